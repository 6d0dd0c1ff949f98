#pragma once
// The hash of one row of a picture's fingerprint (formats/fingerprint.hpp),
// with the fastest instructions the processor has.

#include <cstddef>
#include <cstdint>

namespace gfx2bmp::detail {

#if defined(GFX2BMP_ROW_HASH_AVX2)
// Only where the processor has AVX2 (formats/row_hash_avx2.cpp).
std::uint64_t row_hash_avx2(const std::uint8_t* pixels, std::size_t width, std::uint64_t seed);
#endif

// Without the AVX2 path: the plain one (formats/fingerprint.cpp).
std::uint64_t row_hash_plain(const std::uint8_t* pixels, std::size_t width, std::uint64_t seed);

}  // namespace gfx2bmp::detail
