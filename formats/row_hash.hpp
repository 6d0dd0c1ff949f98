#pragma once
// The hashes of a picture's rows for its fingerprint (formats/fingerprint.hpp),
// with the fastest instructions the processor has: the sum of the hashes of
// `count` rows of `width` pixels, `stride` bytes apart, the first seeded with
// `seed` and each next with one less (the rows of a BMP, bottom up: a row's
// seed is its number from the top, plus one).

#include <cstddef>
#include <cstdint>

namespace gfx2bmp::detail {

// The head is hashed from the width, the height (4 bytes each, least
// significant first) and red, green and blue of each of 256 colours.
constexpr unsigned head_colours = 256;
constexpr std::size_t head_size = 8 + 3 * head_colours;

#if defined(GFX2BMP_ROW_HASH_AVX2)
// The hash of a head whose colours come from a BMP's table (blue, green,
// red, unused: 1024 bytes).
std::uint64_t head_hash_avx2(std::uint32_t width, std::uint32_t height, const std::uint8_t* table);
// Only where the processor has AVX2 (formats/row_hash_avx2.cpp).
std::uint64_t rows_hash_avx2(const std::uint8_t* rows, std::size_t stride, std::size_t width, std::size_t count,
                             std::uint64_t seed);
#endif

// Without the AVX2 path: the plain one (formats/fingerprint.cpp).
std::uint64_t rows_hash_plain(const std::uint8_t* rows, std::size_t stride, std::size_t width, std::size_t count,
                              std::uint64_t seed);

}  // namespace gfx2bmp::detail
