#include "formats/png_writer.hpp"

// next_in points at bytes that zlib only reads.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

#include "base/bytes.hpp"
#include "base/failure.hpp"

namespace gfx2bmp {

namespace {

constexpr std::uint8_t eight_bits = 8;
// IDAT chunks of this size: a reader buffers one chunk at most, and a CRC
// covers no more than a chunk.
constexpr std::size_t idat_size = 64 * 1024;
// zlib takes at most 2^32 - 1 bytes a call; an image may have more.
constexpr std::size_t deflate_piece = std::size_t{1} << 30;

}  // namespace

std::uint32_t png::chunk_crc(const ChunkType& type, std::span<const std::uint8_t> data) {
    uLong crc = crc32(0L, type.data(), static_cast<uInt>(type.size()));
    // A chunk's data reaches 2^31 - 1 bytes at most, which fits in a uInt.
    // (Given no bytes, crc32 would start afresh: IEND's data is empty.)
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

PngWriter::PngWriter(ByteSink& sink, ImageSize size, const ColourTable& palette,
                     std::optional<std::uint8_t> transparent)
    : sink_(sink),
      size_(size),
      palette_(palette),
      transparent_(transparent),
      rows_((std::size_t{size.width} + 1) * size.height, png::none) {}

void PngWriter::write_row(std::span<const std::uint8_t> pixels) {
    if (given_ >= size_.height) return;
    // Filter type None: indices are not levels, so the differences that the
    // other filters store compress no better for an indexed picture.
    const std::size_t row = size_.height - 1u - given_++;
    std::copy_n(pixels.begin(), size_.width, rows_.begin() + static_cast<std::ptrdiff_t>(row * (size_.width + 1u) + 1));
}

void PngWriter::write_stored_rows(std::span<const std::uint8_t> rows) {
    const std::size_t stride = size_.row_stride();
    for (std::size_t at = 0; at + stride <= rows.size(); at += stride) write_row(rows.subspan(at, size_.width));
}

void PngWriter::chunk(const png::ChunkType& type, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 8> head{};
    put_u32be(head.data(), static_cast<std::uint32_t>(data.size()));
    std::copy(type.begin(), type.end(), head.begin() + 4);
    sink_.write(head);
    sink_.write(data);
    std::array<std::uint8_t, 4> crc{};
    put_u32be(crc.data(), png::chunk_crc(type, data));
    sink_.write(crc);
}

void PngWriter::write_idat() {
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
    std::vector<std::uint8_t> out(idat_size);
    std::size_t fed = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (z.avail_in == 0 && fed < rows_.size()) {
            const std::size_t piece = std::min(deflate_piece, rows_.size() - fed);
            z.next_in = rows_.data() + fed;
            z.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = deflate(&z, fed == rows_.size() ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            deflateEnd(&z);
            if (result == Z_MEM_ERROR) throw std::bad_alloc();
            fail("zlib cannot compress a picture (deflate: " + std::to_string(result) + ")");
        }
        const std::size_t made = out.size() - z.avail_out;
        if (made > 0) chunk(png::idat, std::span(out.data(), made));
    }
    deflateEnd(&z);
}

void PngWriter::finish() {
    sink_.write(png::signature);
    std::array<std::uint8_t, png::ihdr_size> header{};
    put_u32be(&header[0], size_.width);
    put_u32be(&header[4], size_.height);
    header[8] = eight_bits;
    header[9] = png::colour_indexed;
    // header[10 ... 12]: deflate, adaptive filtering, no interlace: all 0.
    chunk(png::ihdr, header);
    std::array<std::uint8_t, 3 * 256> colours{};
    for (std::size_t k = 0; k < 256; ++k) {
        colours[3 * k + 0] = palette_[4 * k + 2];  // red
        colours[3 * k + 1] = palette_[4 * k + 1];  // green
        colours[3 * k + 2] = palette_[4 * k + 0];  // blue
    }
    chunk(png::plte, colours);
    if (transparent_) {
        // An alpha a palette entry, up to the last one that is not opaque:
        // the entries after it are opaque without one.
        std::vector<std::uint8_t> alphas(std::size_t{*transparent_} + 1, 0xFF);
        alphas.back() = 0;
        chunk(png::trns, alphas);
    }
    write_idat();
    chunk(png::iend, {});
    rows_ = {};
}

}  // namespace gfx2bmp
