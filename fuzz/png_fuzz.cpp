// Fuzz target for the PNG reader and the palette-file readers: the input
// read as a PNG file, expected to have the size its own IHDR gives (capped),
// so that headers which hold together reach the inflating, the filters and
// the passes; and read as each kind of palette file. An accepted picture is
// read whole, every row and every colour, so the sanitizers see any read
// outside what it holds; what the readers promise is checked on the way.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "formats/palette_file.hpp"
#include "formats/png_reader.hpp"
#include "fuzz/picture_check.hpp"

namespace {

// The rows are inflated into memory of the reader's own: pictures of more
// pixels are only read for their chunks, to keep the fuzzer's memory small.
constexpr std::uint64_t max_pixels = std::uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // IHDR's width and height, where a PNG's first chunk holds them.
    std::uint32_t width = 1, height = 1;
    if (size >= 24) {
        width = gfx2bmp::get_u32be(data + 16);
        height = gfx2bmp::get_u32be(data + 20);
        if (std::uint64_t{width} * height > max_pixels) width = height = 1;
    }
    fuzz::check_picture(gfx2bmp::read_png(bytes, width, height), width, height);
    // Another size is never accepted.
    fuzz::check_refusal(gfx2bmp::read_png(bytes, width + 1, height));
    for (const auto kind :
         {gfx2bmp::PaletteFileKind::pal, gfx2bmp::PaletteFileKind::gpl, gfx2bmp::PaletteFileKind::act}) {
        const gfx2bmp::PaletteFileRead read = gfx2bmp::read_palette_file(kind, bytes);
        if (read.colours ? !read.refusal.empty() : !fuzz::one_line(read.refusal)) std::abort();
    }
    return 0;
}
