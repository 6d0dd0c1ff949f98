// A picture's fingerprint is stored in its record: the AVX2 path of the row
// hash must give exactly what the plain one gives, on short rows and long.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "formats/row_hash.hpp"

namespace gfx2bmp {
namespace {

TEST(Fingerprint, TheAvx2RowHashIsThePlainOne) {
#if defined(GFX2BMP_ROW_HASH_AVX2)
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 random(20261220);
    std::vector<std::uint8_t> row(70000);
    for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(random());
    // xxHash's own ranges (up to 16, 128, 240 bytes, then by stripes and
    // blocks of 1024), and widths a picture has.
    for (const std::size_t width :
         {0u, 1u, 3u, 16u, 17u, 128u, 129u, 240u, 241u, 320u, 1023u, 1024u, 1025u, 2048u, 65535u, 70000u}) {
        for (const std::uint64_t seed : {1u, 2u, 224u, 65536u}) {
            EXPECT_EQ(detail::row_hash_avx2(row.data(), width, seed), detail::row_hash_plain(row.data(), width, seed))
                << width << " " << seed;
        }
    }
#else
    GTEST_SKIP() << "built without the AVX2 path";
#endif
}

}  // namespace
}  // namespace gfx2bmp
