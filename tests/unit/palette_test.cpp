// Colour conversion: 15-bit big-endian source colours to BMP entries.

#include "formats/palette.hpp"

#include <gtest/gtest.h>

#include <array>

namespace gfx2bmp {
namespace {

// Converts palettes and checks single entries byte by byte, in the stored order blue, green, red,
// zero. One test plants known two-byte colours in an otherwise zero source and looks for each at
// the same index of the result; the other samples the built-in grey table.
TEST(Palette, SourceColoursBecomeBlueGreenRedZero) {
    struct Case {
        std::uint8_t hi, lo;
        std::array<std::uint8_t, 4> entry;
    };
    // Red is the low five bits, green the next five, blue the five above; the top bit is ignored,
    // so 80 00 is black. Each level is multiplied by 8: 1 gives 0x08 and 31 gives 0xF8, not 0xFF.
    const Case cases[] = {
        {0x00, 0x00, {0x00, 0x00, 0x00, 0}}, {0x00, 0x1F, {0x00, 0x00, 0xF8, 0}}, {0x03, 0xE0, {0x00, 0xF8, 0x00, 0}},
        {0x7C, 0x00, {0xF8, 0x00, 0x00, 0}}, {0x7F, 0xFF, {0xF8, 0xF8, 0xF8, 0}}, {0x80, 0x00, {0x00, 0x00, 0x00, 0}},
        {0xFF, 0xFF, {0xF8, 0xF8, 0xF8, 0}}, {0x00, 0x01, {0x00, 0x00, 0x08, 0}},
    };
    // Each case at a palette index of its own, so the entries' places are tested too.
    std::array<std::uint8_t, source_palette_size> source{};
    // Eight cases 31 apart end at index 217, within the 256 colours. Case 2 goes to index 62:
    // source bytes 124 and 125, table bytes 248 to 251.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        source[2 * (i * 31)] = cases[i].hi;
        source[2 * (i * 31) + 1] = cases[i].lo;
    }
    const ColourTable bmp = convert_palette(source.data());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::size_t k = i * 31;
        EXPECT_EQ((std::array{bmp[4 * k], bmp[4 * k + 1], bmp[4 * k + 2], bmp[4 * k + 3]}), cases[i].entry) << k;
    }
}

TEST(Palette, TheGreyRampRunsFromWhiteToBlack) {
    const ColourTable grey = grey_ramp();
    // The level is 255 minus the index; the middle sample, 128 to 127, would catch a ramp with
    // only its ends right.
    for (const auto& [index, level] : {std::pair{0, 255}, std::pair{128, 127}, std::pair{255, 0}}) {
        const std::size_t at = 4 * static_cast<std::size_t>(index);
        EXPECT_EQ((std::array{grey[at], grey[at + 1], grey[at + 2], grey[at + 3]}),
                  (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level),
                                               static_cast<std::uint8_t>(level), 0}));
    }
}

}  // namespace
}  // namespace gfx2bmp
