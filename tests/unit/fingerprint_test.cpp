// A picture's fingerprint is stored in its record: its rows must hash as
// xxHash's XXH3 hashes them, and the AVX2 path of the row hash must give
// exactly what the plain one gives, on short rows and long.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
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
            EXPECT_EQ(detail::rows_hash_avx2(row.data(), 0, width, 1, seed),
                      detail::rows_hash_plain(row.data(), 0, width, 1, seed))
                << width << " " << seed;
        }
        // Several rows in one call, each with its own seed.
        const std::size_t count = width > 0 && width <= row.size() / 3 ? 3 : 1;
        EXPECT_EQ(detail::rows_hash_avx2(row.data(), width, width, count, 224),
                  detail::rows_hash_plain(row.data(), width, width, count, 224))
            << width;
    }
#else
    GTEST_SKIP() << "built without the AVX2 path";
#endif
}

TEST(Fingerprint, RowsHashAsXxHashHashesThemWithTheirSeeds) {
    // Rows short and long (xxHash hashes rows of over 240 bytes another
    // way), each with its own seed (its number + 1), given bottom row first;
    // and rows of no pixels, which a BMP stores in no bytes.
    std::mt19937 random(20261221);
    for (const std::uint32_t width : {7u, 240u, 241u, 320u, 2048u, 0u}) {
        constexpr std::uint32_t height = 64;
        std::vector<std::uint8_t> rows(std::size_t{width} * height);
        for (std::uint8_t& b : rows) b = static_cast<std::uint8_t>(random());
        std::uint64_t sum = 0;
        for (std::uint32_t y = 0; y < height; ++y)
            sum += XXH3_64bits_withSeed(rows.data() + std::size_t{y} * width, width, XXH64_hash_t{y} + 1);
        Fingerprinting hash(width, height, Colours{});
        for (std::uint32_t y = height; y-- > 0;) hash.row(y, rows.data() + std::size_t{y} * width);
        EXPECT_EQ(hash.result().rows, sum) << width;

        // The same rows as a BMP stores them (bottom up, each padded to 4
        // bytes), given to a writer in two pieces of many rows each.
        const ImageSize size{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
        const std::size_t stride = size.row_stride();
        std::vector<std::uint8_t> stored(stride * height, 0xee);
        for (std::uint32_t y = 0; y < height; ++y)
            std::copy_n(rows.data() + std::size_t{y} * width, width, stored.data() + (height - 1 - y) * stride);
        ColourTable table{};
        for (std::uint8_t& b : table) b = static_cast<std::uint8_t>(random());
        FingerprintingWriter writer(size, table, nullptr);
        writer.write_stored_rows(std::span(stored).first(10 * stride));
        writer.write_stored_rows(std::span(stored).subspan(10 * stride));
        writer.finish();
        EXPECT_EQ(writer.result().rows, sum) << width;
        // Its head is that of the table's colours.
        EXPECT_EQ(writer.result().head, Fingerprinting(width, height, colours_of(table)).result().head) << width;
        // Which is xxHash's hash of the width and the height, 4 bytes each
        // from the least significant, then red, green and blue of each colour.
        std::vector<std::uint8_t> head;
        for (const std::uint32_t v : {width, height})
            for (unsigned i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        for (unsigned k = 0; k < 256; ++k)
            for (const unsigned c : {2u, 1u, 0u}) head.push_back(table[4 * k + c]);
        EXPECT_EQ(writer.result().head, XXH3_64bits(head.data(), head.size())) << width;
    }
}

}  // namespace
}  // namespace gfx2bmp
