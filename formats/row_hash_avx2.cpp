// The hash of a picture's row (formats/fingerprint.cpp), built for AVX2: this
// file alone is compiled with -mavx2, and used only where the processor has
// it. The hash is xxHash's XXH3 whatever instructions compute it, so the
// fingerprints are the same bytes either way.
//
// It includes nothing that defines functions other than xxHash's own, which
// XXH_INLINE_ALL makes static: no AVX2 copy of a function that the rest of
// the program shares can reach the link.

#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "formats/row_hash.hpp"

namespace gfx2bmp::detail {

std::uint64_t row_hash_avx2(const std::uint8_t* pixels, std::size_t width, std::uint64_t seed) {
    return XXH3_64bits_withSeed(pixels, width, seed);
}

}  // namespace gfx2bmp::detail
