#pragma once
// What writes one picture into a sink, whatever its file format: it is made
// with the picture's size and palette, and given the rows bottom row first,
// the order in which the converters assemble them (a BMP stores them so).
// finish() completes the file once the last row is in: a BMP is then
// complete already, a PNG, whose rows run top-down, is only written then.

#include <cstdint>
#include <span>

namespace gfx2bmp {

struct ImageSize;  // formats/bmp.hpp

class ImageWriter {
public:
    virtual ~ImageWriter() = default;

    virtual ImageSize size() const = 0;
    // One row of width bytes.
    virtual void write_row(std::span<const std::uint8_t> pixels) = 0;
    // Whole rows laid out at the BMP's stored row length (ImageSize::row_stride),
    // padding included, bottom row first.
    virtual void write_stored_rows(std::span<const std::uint8_t> rows) = 0;
    virtual void finish() = 0;
};

}  // namespace gfx2bmp
