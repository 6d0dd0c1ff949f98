/*
 * Builds the BMP header in memory and passes header, palette and rows straight to the sink; rows
 * are not counted, so the caller must supply exactly as many as the header promises.
 */
#include "formats/bmp.hpp"

#include "base/bytes.hpp"

namespace gfx2bmp {

std::array<std::uint8_t, bmp_header_size> bmp_header(ImageSize size) {
    // Zeroed first: the fields not set below must read 0.
    std::array<std::uint8_t, bmp_header_size> h{};
    h[0] = 'B';
    h[1] = 'M';
    put_u32le(&h[2], size.file_size());
    put_u32le(&h[10], bmp_pixel_offset);
    put_u32le(&h[14], 40);
    put_u32le(&h[18], size.width);
    put_u32le(&h[22], size.height);
    put_u16le(&h[26], 1);
    put_u16le(&h[28], 8);
    return h;
}

BmpWriter::BmpWriter(ByteSink& sink, ImageSize size, const ColourTable& palette) : sink_(sink), size_(size) {
    sink_.write(bmp_header(size));
    sink_.write(palette);
}

void BmpWriter::write_row(std::span<const std::uint8_t> pixels) {
    static constexpr std::uint8_t padding[3] = {};
    sink_.write(pixels.first(size_.width));
    // Between 0 and 3 bytes: width 5 has stride 8 and gets 3, width 8 gets none.
    sink_.write(std::span(padding, size_.row_stride() - size_.width));
}

void BmpWriter::write_stored_rows(std::span<const std::uint8_t> rows) { sink_.write(rows); }

}  // namespace gfx2bmp
