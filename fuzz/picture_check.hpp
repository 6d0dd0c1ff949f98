#pragma once
// What the picture readers promise, checked by the fuzz targets of both: a
// refusal is one line, "what it is: what to do"; an accepted picture has the
// size asked for, 1 to 256 colours and no index beyond them, and is read
// whole, every row and every colour, so the sanitizers see any read outside
// what it holds.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/bmp_reader.hpp"

namespace fuzz {

// Where the colours read go, so that reading them is not optimised away.
inline volatile unsigned colour_sum;

inline bool one_line(const std::string& refusal) {
    return !refusal.empty() && refusal.find('\n') == std::string::npos && refusal.find(": ") != std::string::npos;
}

inline void check_refusal(const gfx2bmp::PictureRead& read) {
    if (read.picture || !one_line(read.refusal)) std::abort();
}

inline void check_picture(const gfx2bmp::PictureRead& read, std::uint32_t width, std::uint32_t height) {
    if (!read.picture) return check_refusal(read);
    const gfx2bmp::IndexedPicture& picture = *read.picture;
    if (!read.refusal.empty() || picture.width() != width || picture.height() != height) std::abort();
    const unsigned entries = picture.palette_size();
    if (entries < 1 || entries > gfx2bmp::bmp_max_colours) std::abort();
    unsigned sum = 0;
    for (unsigned i = 0; i < entries; ++i) {
        const gfx2bmp::Colour c = picture.colour(i);
        sum += unsigned{c.red} + c.green + c.blue;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = picture.row(y);
        for (std::uint32_t x = 0; x < width; ++x)
            if (row[x] >= entries) std::abort();
    }
    colour_sum = sum;
}

}  // namespace fuzz
