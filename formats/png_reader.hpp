#pragma once
// The PNG files that come back after an image editor, read to the same
// picture as a BMP (formats/bmp_reader.hpp): palette indices and the palette.
//
// Accepted: indexed PNGs (colour type 3) of 1, 2, 4 or 8 bits per pixel,
// every filter type, interlaced (Adam7) or not, with a PLTE of 1 to 256
// colours before the pixel data. Every chunk's CRC is checked; ancillary
// chunks (tRNS, gamma, text, time, ...) are skipped, and so is anything after
// IEND. Refused, with what the file is and what to do: another colour type
// (greys and truecolour have no palette to put back), an unknown critical
// chunk, a bad CRC, a file that ends before IEND, pixel data that does not
// inflate to exactly the rows of the record's size, a pixel beyond the
// palette.
//
// The size is checked against the record's before anything is inflated, and
// inflating stops one byte past the size those rows need, so no header and
// no stream can make the reader take more than one image of memory.

#include <cstdint>
#include <span>

#include "formats/bmp_reader.hpp"

namespace gfx2bmp {

// Whether the bytes begin with the PNG signature.
bool is_png(std::span<const std::uint8_t> bytes);

// Reads a PNG file held in memory; the picture must be expected_width x
// expected_height. The picture owns its pixels: bytes may go once it is read.
PictureRead read_png(std::span<const std::uint8_t> bytes, std::uint32_t expected_width, std::uint32_t expected_height);

}  // namespace gfx2bmp
