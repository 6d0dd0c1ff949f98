// Fuzz target for the BMP reader: the input read as a BMP file, expected to
// have the size its own header gives, so that headers which hold together
// reach the pixels. An accepted picture is read whole, every row and every
// colour, so the sanitizers see any read outside the input; what the reader
// promises is checked on the way.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "image/bmp_reader.hpp"
#include "image/bytes.hpp"

namespace {

// A 1- or 4-bit picture is unpacked into memory of its own: pictures of more
// pixels are only read for their header, to keep the fuzzer's memory small.
constexpr std::uint64_t max_pixels = std::uint64_t{1} << 22;

// Where the colours read go, so that reading them is not optimised away.
volatile unsigned colour_sum;

void check_refusal(const gfx2bmp::BmpRead& read) {
    // One line, "what it is: what to do".
    if (read.picture || read.refusal.empty() || read.refusal.find('\n') != std::string::npos ||
        read.refusal.find(": ") == std::string::npos)
        std::abort();
}

void check(const gfx2bmp::BmpRead& read, std::uint32_t width, std::uint32_t height) {
    if (!read.picture) return check_refusal(read);
    const gfx2bmp::BmpPicture& picture = *read.picture;
    if (!read.refusal.empty() || picture.width() != width || picture.height() != height) std::abort();
    const unsigned entries = picture.palette_size();
    if (entries < 1 || entries > gfx2bmp::bmp_max_colours) std::abort();
    unsigned sum = 0;
    for (unsigned i = 0; i < entries; ++i) {
        const gfx2bmp::BmpColour c = picture.colour(i);
        sum += unsigned{c.red} + c.green + c.blue;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = picture.row(y);
        for (std::uint32_t x = 0; x < width; ++x)
            if (row[x] >= entries) std::abort();
    }
    colour_sum = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // The header's width and height (a negative height: top-down rows).
    std::uint32_t width = 1, height = 1;
    if (size >= 26) {
        width = gfx2bmp::get_u32le(data + 18);
        const std::uint32_t height_field = gfx2bmp::get_u32le(data + 22);
        height = height_field < 0x80000000u ? height_field : 0u - height_field;
        if (std::uint64_t{width} * height > max_pixels) width = height = 1;
    }
    check(gfx2bmp::read_bmp(bytes, width, height), width, height);
    // Another size is never accepted.
    check_refusal(gfx2bmp::read_bmp(bytes, width + 1, height));
    check_refusal(gfx2bmp::read_bmp(bytes, width, height - 1));
    return 0;
}
