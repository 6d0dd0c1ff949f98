#pragma once
// Fingerprints of pictures (base/fingerprint.hpp): the same for a BMP and a
// PNG of one picture, and for the picture gfx2bmp writes and the one it would
// write, so that a picture's file can be told from what it was made as
// without comparing it pixel by pixel with the data files.
//
// The head is a hash of the width, the height and the 256 colours (entries a
// file lacks count as black: no pixel can show them). Each row is hashed on
// its own, seeded with its number, and the row hashes are added up: rows can
// come in any order (a BMP's bottom-up, a PNG's top-down, bands of a layout),
// and a picture is never held whole to be fingerprinted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/fingerprint.hpp"
#include "formats/bmp.hpp"
#include "formats/bmp_reader.hpp"
#include "formats/image_writer.hpp"
#include "formats/palette.hpp"

namespace gfx2bmp {

using Colours = std::array<Colour, bmp_max_colours>;

class Fingerprinting {
public:
    Fingerprinting(std::uint32_t width, std::uint32_t height, const Colours& colours);
    // The colours of a BMP palette table (blue, green, red, unused).
    Fingerprinting(std::uint32_t width, std::uint32_t height, const ColourTable& table);
    // Picture row y (0 = the top row): width indices.
    void row(std::uint32_t y, const std::uint8_t* pixels) { sum_ += rows_hash(pixels, 0, 1, std::uint64_t{y} + 1); }
    // `count` rows `stride` bytes apart, bottom up: picture row y, then the
    // one above it, and so on.
    void rows_up(std::uint32_t y, const std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
        sum_ += rows_hash(rows, stride, count, std::uint64_t{y} + 1);
    }
    Fingerprint result() const { return {head_, sum_}; }

private:
    std::uint64_t rows_hash(const std::uint8_t* rows, std::size_t stride, std::size_t count, std::uint64_t seed) const;

    std::uint32_t width_;
    bool avx2_;  // rows hashed with AVX2 (formats/row_hash.hpp)
    std::uint64_t head_ = 0;
    std::uint64_t sum_ = 0;
};

// The colours of a BMP palette table (blue, green, red, unused).
Colours colours_of(const ColourTable& table);

Fingerprint fingerprint_of(const IndexedPicture& picture);

// Fingerprints the rows it is given, bottom row first as every ImageWriter
// takes them, and passes them on to `next` where there is one.
class FingerprintingWriter final : public ImageWriter {
public:
    FingerprintingWriter(ImageSize size, const ColourTable& palette, ImageWriter* next);

    ImageSize size() const override { return size_; }
    void write_row(std::span<const std::uint8_t> pixels) override;
    void write_stored_rows(std::span<const std::uint8_t> rows) override;
    void finish() override;
    Fingerprint result() const { return hash_.result(); }

private:
    ImageSize size_;
    Fingerprinting hash_;
    ImageWriter* next_;
    std::uint32_t rows_left_;  // the next row given is row rows_left_ - 1
};

}  // namespace gfx2bmp
