#pragma once
// What the PNG reader and writer share: the file's layout, for the indexed
// pictures the programs exchange with image editors.
//
//   8 bytes   signature 89 50 4E 47 0D 0A 1A 0A
//   chunks    each: length (32 bits, big-endian, at most 2^31 - 1), type
//             (4 ASCII letters), the data, then a CRC-32 of type and data
//
// Chunks read and written: IHDR (first; 13 bytes: width, height, bit depth,
// colour type, compression, filter and interlace method), PLTE (the
// palette, 3 bytes a colour), IDAT (the pixel rows, each preceded by its
// filter type, as one zlib stream split over consecutive chunks), IEND (last,
// empty). A type whose first letter is lower case is ancillary: a reader may
// skip it. Upper case is critical: a reader that does not know it must stop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gfx2bmp::png {

inline constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

using ChunkType = std::array<std::uint8_t, 4>;
inline constexpr ChunkType ihdr = {'I', 'H', 'D', 'R'};
inline constexpr ChunkType plte = {'P', 'L', 'T', 'E'};
inline constexpr ChunkType trns = {'t', 'R', 'N', 'S'};
inline constexpr ChunkType idat = {'I', 'D', 'A', 'T'};
inline constexpr ChunkType iend = {'I', 'E', 'N', 'D'};

inline constexpr std::size_t ihdr_size = 13;
// Length, type, and CRC around each chunk's data.
inline constexpr std::size_t chunk_overhead = 12;
// A chunk's length field may not reach 2^31.
inline constexpr std::uint32_t max_chunk_length = 0x7FFFFFFFu;

// IHDR's colour types.
inline constexpr std::uint8_t colour_grey = 0;
inline constexpr std::uint8_t colour_rgb = 2;
inline constexpr std::uint8_t colour_indexed = 3;
inline constexpr std::uint8_t colour_grey_alpha = 4;
inline constexpr std::uint8_t colour_rgba = 6;

// The filter types a row may begin with.
enum Filter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// The CRC-32 of a chunk: its type, then its data.
std::uint32_t chunk_crc(const ChunkType& type, std::span<const std::uint8_t> data);

}  // namespace gfx2bmp::png
