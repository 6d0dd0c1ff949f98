// The BMP header and row layout.

#include "formats/bmp.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace gfx2bmp {
namespace {

// Widens each byte to 32 unsigned bits before shifting, since a byte of 0x80 or more shifted by 24
// would not fit an int, and gives the same value on machines of either byte order.
std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
unsigned le16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return unsigned{b[at]} | unsigned{b[at + 1]} << 8;
}

TEST(Bmp, HeaderFieldsFollowTheImageSize) {
    struct Case {
        std::uint16_t width, height;
        std::uint32_t file_size;
    };
    // Each size is 1078 + padded row length x height: rows of 97 take 100 bytes, so 97 x 2 gives
    // 1278, and with a width of 0 only the 1078 bytes before the pixels remain.
    const Case cases[] = {
        {320, 224, 72758},        {97, 2, 1278},
        {96, 208, 21046},         {0, 5, 1078},
        {40000, 1, 1078 + 40000}, {65535, 65535, 1078u + 65536u * 65535u},  // the largest file still fits in 32 bits
    };
    for (const Case& c : cases) {
        const auto h = bmp_header({c.width, c.height});
        const std::vector<std::uint8_t> b(h.begin(), h.end());
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(le32_at(b, 2), c.file_size) << c.width << "x" << c.height;
        EXPECT_EQ(le32_at(b, 6), 0u);
        EXPECT_EQ(le32_at(b, 10), 1078u);
        EXPECT_EQ(le32_at(b, 14), 40u);
        EXPECT_EQ(le32_at(b, 18), c.width);   // positive even from 32768 on
        EXPECT_EQ(le32_at(b, 22), c.height);  // positive: rows stored bottom-up
        EXPECT_EQ(le16_at(b, 26), 1u);
        EXPECT_EQ(le16_at(b, 28), 8u);
        for (std::size_t at = 30; at < 54; at += 4) EXPECT_EQ(le32_at(b, at), 0u) << at;
    }
}

TEST(Bmp, RowsArePaddedToFourBytesAfterTheHeaderAndPalette) {
    MemorySink sink;
    ColourTable palette{};
    // A single marked byte in a table of zeros shows that the palette is copied unshifted to byte
    // 54.
    palette[5] = 0xAB;
    BmpWriter out(sink, {5, 2}, palette);
    const std::uint8_t bottom[] = {1, 2, 3, 4, 5}, top[] = {6, 7, 8, 9, 10};
    out.write_row(bottom);
    out.write_row(top);
    // 5 pixels take 8 bytes a row, so the file is 1078 + 16 = 1094 bytes, and the size in its
    // header must say the same.
    ASSERT_EQ(sink.bytes.size(), 1078u + 2 * 8);
    EXPECT_EQ(le32_at(sink.bytes, 2), sink.bytes.size());
    EXPECT_EQ(sink.bytes[54 + 5], 0xAB);
    EXPECT_EQ(std::vector<std::uint8_t>(sink.bytes.begin() + 1078, sink.bytes.end()),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0}));
}

}  // namespace
}  // namespace gfx2bmp
