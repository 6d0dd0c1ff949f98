#pragma once
// Colours. A source palette, as the data files store it, is 256 colours of
// 16 bits, big-endian, red in bits 0-4, green in 5-9, blue in 10-14 and bit 15
// unused. A colour table is what a picture carries, BMP or PNG alike: 256
// entries of blue, green, red and 0, as a BMP stores it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gfx2bmp {

inline constexpr std::size_t source_palette_size = 512;
inline constexpr std::size_t bmp_palette_size = 1024;

using ColourTable = std::array<std::uint8_t, bmp_palette_size>;

// How a 5-bit level becomes an 8-bit one. `shift`, by a shift left by 3, so
// level 31 is 248, not 255: that is how the images have always been
// converted. `full` also repeats the top 3 bits below them, (x << 3) |
// (x >> 2), so 31 is 255 and 0 stays 0. Either comes back exactly by a shift
// right by 3.
enum class Expansion { shift, full };
std::uint8_t widen(unsigned level, Expansion expansion);
// Whether an 8-bit level is level `level` widened either way.
bool widens(std::uint8_t value, unsigned level);

ColourTable convert_palette(const std::uint8_t* source, Expansion expansion = Expansion::shift);

// The palette of images without colours of their own: index 0 is white and
// index 255 black.
ColourTable grey_ramp();

}  // namespace gfx2bmp
