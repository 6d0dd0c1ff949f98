// Fuzz target for the BMP reader: the input read as a BMP file, expected to
// have the size its own header gives, so that headers which hold together
// reach the pixels. An accepted picture is read whole, every row and every
// colour, so the sanitizers see any read outside the input; what the reader
// promises is checked on the way.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "formats/bmp_reader.hpp"
#include "fuzz/picture_check.hpp"

namespace {

// A 1- or 4-bit picture is unpacked into memory of its own: pictures of more
// pixels are only read for their header, to keep the fuzzer's memory small.
constexpr std::uint64_t max_pixels = std::uint64_t{1} << 22;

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
    fuzz::check_picture(gfx2bmp::read_bmp(bytes, width, height), width, height);
    // Another size is never accepted.
    fuzz::check_refusal(gfx2bmp::read_bmp(bytes, width + 1, height));
    fuzz::check_refusal(gfx2bmp::read_bmp(bytes, width, height - 1));
    return 0;
}
