// The cell table and the bands: which cell lands where, bottom row first.

#include "convert/cells.hpp"
#include "convert/extract.hpp"

#include <gtest/gtest.h>

#include <string>

#include "unit/scratch_dir.hpp"

namespace gfx2bmp {
namespace {

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A cell whose pixel (x, y) is tag * 16 + y * 2 + (x > 3): rows and halves tell apart.
std::string tagged_cell(int tag) {
    std::string s;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += static_cast<char>(tag * 16 + y * 2 + (x > 3));
    return s;
}

// Converts a map over cells stored back to back from byte 0x100 (cell k has
// number 2k), and returns the pixel rows in the order they were written.
std::string convert(const std::string& map, ImageSize size, InputFile::Access access) {
    test::ScratchDir dir;
    std::string cells(0x100, '\0');
    for (int tag = 0; tag < 8; ++tag) cells += tagged_cell(tag);
    std::string error;
    auto map_file = InputFile::open(dir.write("map", map), error, access);
    auto cell_file = InputFile::open(dir.write("cells", cells), error, access);
    CellImage image;
    image.build_cell_table(*map_file, 0, 0x100, size);
    MemorySink sink;
    BmpWriter out(sink, size, ColourTable{});
    copy_out(*cell_file, image, out);
    return std::string(sink.bytes.begin() + 1078, sink.bytes.end());
}

std::string row(int tag, int y) { return tagged_cell(tag).substr(static_cast<std::size_t>(8 * y), 8); }

class Bands : public testing::TestWithParam<InputFile::Access> {};

TEST_P(Bands, OneCellRowIsWrittenBottomRowFirstLeftToRight) {
    // 16 x 8: cells 1 and 2 side by side.
    const std::string rows = convert(be32(2) + be32(4), {16, 8}, GetParam());
    std::string expected;
    for (int y = 7; y >= 0; --y) expected += row(1, y) + row(2, y);
    EXPECT_EQ(rows, expected);
}

TEST_P(Bands, TheBottomCellRowComesFirst) {
    // 8 x 16 whose map holds cell 3 above cell 5: cell 5's rows come first.
    const std::string rows = convert(be32(6) + be32(10), {8, 16}, GetParam());
    std::string expected;
    for (int y = 7; y >= 0; --y) expected += row(5, y);
    for (int y = 7; y >= 0; --y) expected += row(3, y);
    EXPECT_EQ(rows, expected);
}

TEST_P(Bands, ACellUsedAtSeveralPlacesRepeats) {
    const std::string rows = convert(be32(8) + be32(8) + be32(8) + be32(8), {16, 16}, GetParam());
    std::string expected;
    for (int band = 0; band < 2; ++band)
        for (int y = 7; y >= 0; --y) expected += row(4, y) + row(4, y);
    EXPECT_EQ(rows, expected);
}

INSTANTIATE_TEST_SUITE_P(MappedAndCached, Bands, testing::Values(InputFile::Access::map, InputFile::Access::cache));

TEST(CellTable, EntriesBecomeOffsetsBottomRowFirstModulo2To32) {
    // A 2 x 2 map: top row n = 0 and 1, bottom row 2^27 and 2^32 - 1.
    test::ScratchDir dir;
    std::string error;
    auto map =
        InputFile::open(dir.write("map", "skip" + be32(0) + be32(1) + be32(0x08000000) + be32(0xFFFFFFFF)), error);
    CellImage image;
    image.build_cell_table(*map, 4, 0x1000, {16, 16});
    EXPECT_EQ(image.cell_offset(1, 0), 0x1000u);  // top row, left: the base itself
    EXPECT_EQ(image.cell_offset(1, 1), 0x1020u);  // cell 1 is 32 bytes further
    EXPECT_EQ(image.cell_offset(0, 0), 0x1000u);  // 2^27 x 32 wraps to 0
    EXPECT_EQ(image.cell_offset(0, 1), 0x0FE0u);  // the base - 32
}

TEST(CellTable, AMapRowPastTheEndOfTheFileReadsAsCellZero) {
    test::ScratchDir dir;
    std::string error;
    auto map = InputFile::open(dir.write("map", be32(3)), error);
    CellImage image;
    image.build_cell_table(*map, 0, 0x40, {8, 16});
    EXPECT_EQ(image.cell_offset(1, 0), 0x40u + 3 * 32);
    EXPECT_EQ(image.cell_offset(0, 0), 0x40u);
    EXPECT_TRUE(map->take_short_read());
}

}  // namespace
}  // namespace gfx2bmp
