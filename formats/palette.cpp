#include "formats/palette.hpp"

#include "base/bytes.hpp"

namespace gfx2bmp {

ColourTable convert_palette(const std::uint8_t* source) {
    ColourTable bmp{};
    for (std::size_t k = 0; k < 256; ++k) {
        const unsigned c = get_u16be(source + 2 * k);
        bmp[4 * k + 0] = static_cast<std::uint8_t>((c >> 10 & 0x1F) << 3);  // blue
        bmp[4 * k + 1] = static_cast<std::uint8_t>((c >> 5 & 0x1F) << 3);   // green
        bmp[4 * k + 2] = static_cast<std::uint8_t>((c & 0x1F) << 3);        // red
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
