/*
 * Converts 16-bit source colours into the byte table a picture carries, and builds the grey table.
 * convert_palette() takes each big-endian colour apart and passes its levels through widen(),
 * which widens() also uses to test a level.
 */
#include "formats/palette.hpp"

#include "base/bytes.hpp"

namespace gfx2bmp {

std::uint8_t widen(unsigned level, Expansion expansion) {
    // The mask lets callers pass a shifted colour with higher bits still in it. Level 16 becomes
    // 128, or 132 with `full`.
    const unsigned shifted = (level & 0x1Fu) << 3;
    return static_cast<std::uint8_t>(expansion == Expansion::full ? shifted | (level & 0x1Fu) >> 2 : shifted);
}

bool widens(std::uint8_t value, unsigned level) {
    return value == widen(level, Expansion::shift) || value == widen(level, Expansion::full);
}

ColourTable convert_palette(const std::uint8_t* source, Expansion expansion) {
    ColourTable bmp{};
    for (std::size_t k = 0; k < 256; ++k) {
        const unsigned c = get_u16be(source + 2 * k);
        bmp[4 * k + 0] = widen(c >> 10, expansion);  // blue
        bmp[4 * k + 1] = widen(c >> 5, expansion);   // green
        bmp[4 * k + 2] = widen(c, expansion);        // red
        bmp[4 * k + 3] = 0;
    }
    return bmp;
}

ColourTable grey_ramp() {
    ColourTable bmp{};
    for (std::size_t i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(255 - i);
        bmp[4 * i + 0] = bmp[4 * i + 1] = bmp[4 * i + 2] = level;
        bmp[4 * i + 3] = 0;
    }
    return bmp;
}

}  // namespace gfx2bmp
