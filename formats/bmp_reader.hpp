#pragma once
// The BMP files that come back after an image editor: pictures saved by
// gfx2bmp (or made anew) whose palette indices go back into the data files.
//
// Accepted is what editors save as an indexed Windows BMP:
//
//   offset    size   content
//   0         14     file header: "BM", file size (not trusted: the bytes
//                    at hand count), 2 x 16 bits reserved, pixel-data offset
//   14        H      info header of H = 40, 52, 56, 108 or 124 bytes; read
//                    from it: width (> 0), height (!= 0, negative when rows
//                    are stored top-down), bits per pixel (1, 4 or 8),
//                    compression (0 only), colours used (0: 2^bits)
//   14 + H    4 x n  palette: n entries of blue, green, red, unused
//   offset           rows, each padded to a multiple of 4 bytes; pixels of
//                    1 and 4 bits packed with the leftmost in the high bits
//
// The palette must end at or before the pixel data. Every size is computed
// in 64 bits, so no header value can overflow one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gfx2bmp {

// A palette index reaches 255 at most.
inline constexpr unsigned bmp_max_colours = 256;

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
};

struct PictureRead;

// A picture read from a BMP or a PNG file: width x height palette indices
// and the palette it carries.
class IndexedPicture {
public:
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // The palette entries the file holds (1 to 256); pixels index only these.
    unsigned palette_size() const { return palette_size_; }
    Colour colour(unsigned index) const { return palette_[index]; }  // index < palette_size()
    // Puts a palette file's 256 colours in place of the palette the file
    // carries; the pixels have been checked against that one.
    void use_palette(const std::array<Colour, bmp_max_colours>& colours) {
        if (!own_) own_ = Own{palette_, palette_size_};
        palette_ = colours;
        palette_size_ = bmp_max_colours;
    }
    // The colours the file itself gives its indices (before use_palette),
    // which are what its pixels show in an editor.
    Colour own_colour(unsigned index) const { return own_ ? own_->palette[index] : palette_[index]; }
    unsigned own_palette_size() const { return own_ ? own_->size : palette_size_; }
    // Row y (0 = the top row of the picture, whatever the file's row order):
    // width() indices.
    const std::uint8_t* row(std::uint32_t y) const {
        if (!unpacked_.empty()) return unpacked_.data() + std::size_t{y} * width_;
        return stored_rows_ + std::size_t{bottom_up_ ? height_ - 1 - y : y} * stride_;
    }

private:
    friend PictureRead read_bmp(std::span<const std::uint8_t> bytes, std::uint32_t expected_width,
                                std::uint32_t expected_height);
    friend PictureRead read_png(std::span<const std::uint8_t> bytes, std::uint32_t expected_width,
                                std::uint32_t expected_height);
    IndexedPicture() = default;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    unsigned palette_size_ = 0;
    std::array<Colour, bmp_max_colours> palette_{};
    struct Own {
        std::array<Colour, bmp_max_colours> palette;
        unsigned size;
    };
    std::optional<Own> own_;
    // 8 bits per pixel: the rows as the file stores them, in the caller's bytes.
    const std::uint8_t* stored_rows_ = nullptr;
    std::size_t stride_ = 0;
    bool bottom_up_ = false;
    // 1 and 4 bits per pixel, and every PNG: one index per byte, top row
    // first, width_ bytes a row. Held as a vector, not a pointer into it, so
    // copies stay valid.
    std::vector<std::uint8_t> unpacked_;
};

struct PictureRead {
    std::optional<IndexedPicture> picture;  // set when the file is accepted
    std::string refusal;                    // otherwise: "what it is: what to do", one line, no file name
};

// Reads a BMP file held in memory. The picture must be expected_width x
// expected_height; a file of another size is refused before any pixel is
// decoded, so a huge header costs nothing. For 8 bits per pixel, rows point
// into `bytes` (no copy): bytes must outlive the picture. 1- and 4-bit
// pictures are unpacked into storage the picture owns (one image).
PictureRead read_bmp(std::span<const std::uint8_t> bytes, std::uint32_t expected_width, std::uint32_t expected_height);

// The refusals that every picture format shares: a picture of another size
// than its record's, and a pixel whose index lies beyond the palette.
std::string other_size(std::uint32_t width, std::uint32_t height, std::uint32_t expected_width,
                       std::uint32_t expected_height);
std::string index_beyond_palette(std::uint32_t x, std::uint32_t y, unsigned index, unsigned palette_size);

}  // namespace gfx2bmp
