// The hashes of a picture's rows and head (formats/fingerprint.cpp), built
// for AVX2: this file alone is compiled with -mavx2, and used only where the
// processor has it. The hash is xxHash's XXH3 whatever instructions compute
// it, so the fingerprints are the same bytes either way.
//
// It includes nothing that defines functions other than xxHash's own, which
// XXH_INLINE_ALL makes static, and the compiler's intrinsics: no AVX2 copy
// of a function that the rest of the program shares can reach the link.

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "formats/row_hash.hpp"

namespace gfx2bmp::detail {

std::uint64_t rows_hash_avx2(const std::uint8_t* rows, std::size_t stride, std::size_t width, std::size_t count,
                             std::uint64_t seed) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += XXH3_64bits_withSeed(rows + i * stride, width, seed - i);
    return sum;
}

std::uint64_t head_hash_avx2(std::uint32_t width, std::uint32_t height, const std::uint8_t* table) {
    // Room for the last colours' store, which writes 4 bytes past them.
    std::uint8_t head[head_size + 4];
    for (unsigned i = 0; i < 4; ++i) {
        head[i] = static_cast<std::uint8_t>(width >> (8 * i));
        head[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
    }
    // Four colours at a time: blue, green, red, unused to red, green, blue.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (unsigned k = 0; k < head_colours; k += 4) {
        const __m128i bgra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 4 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(head + 8 + 3 * k), _mm_shuffle_epi8(bgra, order));
    }
    return XXH3_64bits(head, head_size);
}

}  // namespace gfx2bmp::detail
