// A picture's fingerprint is stored in its record: its rows must hash as
// xxHash's XXH3 hashes them, and the AVX2 path of the row hash must give
// exactly what the plain one gives, on short rows and long.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "formats/fingerprint.hpp"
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

TEST(Fingerprint, RowsHashAsXxHashHashesThemWithTheirSeeds) {
    // Rows short and long (xxHash hashes rows of over 240 bytes another
    // way), each with its own seed (its number + 1), given bottom row first.
    std::mt19937 random(20261221);
    for (const std::uint32_t width : {7u, 240u, 241u, 320u, 2048u}) {
        constexpr std::uint32_t height = 64;
        std::vector<std::uint8_t> rows(std::size_t{width} * height);
        for (std::uint8_t& b : rows) b = static_cast<std::uint8_t>(random());
        std::uint64_t sum = 0;
        for (std::uint32_t y = 0; y < height; ++y)
            sum += XXH3_64bits_withSeed(rows.data() + std::size_t{y} * width, width, XXH64_hash_t{y} + 1);
        Fingerprinting hash(width, height, Colours{});
        for (std::uint32_t y = height; y-- > 0;) hash.row(y, rows.data() + std::size_t{y} * width);
        EXPECT_EQ(hash.result().rows, sum) << width;
    }
}

}  // namespace
}  // namespace gfx2bmp
