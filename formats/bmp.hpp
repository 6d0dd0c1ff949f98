#pragma once
// The BMP files the program writes: uncompressed, 8 bits per pixel, a
// 256-entry palette, rows stored bottom-up.
//
//   offset  size        content
//   0       54          header (below)
//   54      1024        palette
//   1078    S x height  rows, the bottom row first; each is width bytes of
//                       palette indices, then S - width zero bytes, where the
//                       stored row length S is width rounded up to 4
//
// Header, all fields little-endian:
//   0  "BM"            14  40 (info header size)   30  0 (no compression)
//   2  file size       18  width  (32 bits)         34  0 (pixel data size)
//   6  0, 0            22  height (32 bits, > 0)    38  0, 0 (resolution)
//   10 1078            26  1 (planes)               46  0 (colours: all 256)
//                      28  8 (bits per pixel)       50  0 (important colours)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_sink.hpp"
#include "formats/image_writer.hpp"
#include "formats/palette.hpp"

namespace gfx2bmp {

inline constexpr std::size_t bmp_header_size = 54;
inline constexpr std::uint32_t bmp_pixel_offset = bmp_header_size + bmp_palette_size;

// An image's size, and what follows from it.
struct ImageSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    // The cell-based images are grids of 8 x 8 cells.
    unsigned cells_across() const { return width >> 3u; }
    unsigned cells_down() const { return height >> 3u; }
    std::uint32_t row_stride() const { return (width + 3u) & ~3u; }
    // At most 1078 + 65536 x 65535, which fits in 32 bits.
    std::uint32_t file_size() const { return bmp_pixel_offset + row_stride() * height; }
};

std::array<std::uint8_t, bmp_header_size> bmp_header(ImageSize size);

// Writes one BMP to a sink: the header and the palette at once, then the
// rows, bottom row first.
class BmpWriter final : public ImageWriter {
public:
    BmpWriter(ByteSink& sink, ImageSize size, const ColourTable& palette);

    ImageSize size() const override { return size_; }
    // One row of width bytes; the padding to the stored row length is added.
    void write_row(std::span<const std::uint8_t> pixels) override;
    // Rows already laid out at the stored row length, padding included.
    void write_stored_rows(std::span<const std::uint8_t> rows) override;
    // The last row completes a BMP.
    void finish() override {}

private:
    ByteSink& sink_;
    ImageSize size_;
};

}  // namespace gfx2bmp
