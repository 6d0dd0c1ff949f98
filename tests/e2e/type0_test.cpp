// Type 0 end to end: one cell-based image from one data file at offsets given
// on the command line.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

// Standard output of each run here starts with this text, even when the arguments are rejected, so
// it is printed before they are checked.
const std::string head = banner() + "Convert TYPE 0\n";

TEST(Type0, ConvertsTheImageAtTheGivenOffsets) {
    // Palette at 0, a 2 x 1 cell map at 0x200, cell n at 0x1000 + n x 32.
    TempDir dir;
    const std::string palette = source_palette(rainbow);
    const std::string a = counting_cell(0), b = counting_cell(100);
    std::string data;
    place(data, 0, palette);
    // Cells are 64 bytes but numbers count in 32-byte steps, so the cell stored right after number
    // 0 is number 2: 0x1000 + 2 x 32 = 0x1040.
    place(data, 0x200, be32(0) + be32(2));
    place(data, 0x1000, a + b);
    dir.write("DATA.BIN", data);

    // After the type come the data file, the palette, map and cell offsets, the output name, then
    // width and height. Numbers are hexadecimal without a prefix, so "10" asks for 16 pixels.
    const Result run = dir.run({"0", "DATA.BIN", "0", "200", "1000", "OUT.BMP", "10", "8"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, head + "Open DATA.BIN File\nMake OUT.BMP File\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("OUT.BMP"), bmp_file(16, 8, bmp_palette_of(palette), rows_of({{a, b}})));
    // The whole folder is compared, so a leftover working file would fail the test too.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATA.BIN", "OUT.BMP"}));
}

TEST(Type0, CellNumbersCountIn32ByteStepsFromTheBaseOffsetAndWrap) {
    // Cell numbers 1 (32 bytes after the base), 2^27 (wraps to the base
    // itself) and 0xFFFFFFFF (the base - 32, modulo 2^32), in an 8 x 24
    // image; the palette lies after the map in the file.
    TempDir dir;
    const std::string palette = source_palette([](int i) { return static_cast<std::uint16_t>(0x7FFF - i); });
    std::string data;
    // Times 32, modulo 2^32, these become 0x20, 0 and 0xFFFFFFE0. Added to the base 0x2000 they
    // give 0x2020, 0x2000 and, after a second wrap, 0x1FE0.
    place(data, 0x100, be32(1) + be32(0x08000000) + be32(0xFFFFFFFF));
    place(data, 0x400, palette);
    // The block starts 32 bytes before the base so that the wrapped last entry has data to land
    // on.
    place(data, 0x1FE0, counting_cell(1) + counting_cell(65) + counting_cell(129));  // distinct bytes
    dir.write("D", data);

    const Result run = dir.run({"0", "D", "400", "100", "2000", "O.BMP", "8", "18"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The expected cells are cut from the file at the computed offsets, because cell 0 overlaps
    // both others: it takes the last 32 bytes of the first block and the first 32 of the second.
    const std::string cell1 = data.substr(0x2020, 64), cell0 = data.substr(0x2000, 64), last = data.substr(0x1FE0, 64);
    EXPECT_EQ(dir.read("O.BMP"), bmp_file(8, 24, bmp_palette_of(palette), rows_of({{cell1}, {cell0}, {last}})));
}

TEST(Type0, ImagesLargerThan320By256AreConvertedWhole) {
    // 336 x 264: 42 x 33 cells, each place a cell of its own.
    TempDir dir;
    const int across = 42, down = 33;
    std::string data;
    place(data, 0, source_palette(rainbow));
    std::vector<std::vector<std::string>> map(down);
    std::string cell_map;
    for (int r = 0; r < down; ++r) {
        for (int c = 0; c < across; ++c) {
            // Row-major numbering, the order in which the map is stored and in which the cells are
            // later appended.
            const auto n = static_cast<std::uint32_t>(r * across + c);
            cell_map += be32(2 * n);  // cells back to back: numbers 0, 2, 4, ...
            // The cast keeps n x 7 modulo 256. Since 7 is odd, start values repeat only every 256
            // cells, so neighbours differ both across (by 7) and down (by 42 x 7 = 294, which is
            // 38).
            map[static_cast<std::size_t>(r)].push_back(counting_cell(static_cast<std::uint8_t>(n * 7)));
        }
    }
    place(data, 0x200, cell_map);
    std::string cells;
    for (const auto& row : map)
        for (const auto& c : row) cells += c;
    // The map takes 1386 x 4 = 0x15A8 bytes from 0x200, so it ends well below the cells at
    // 0x10000.
    place(data, 0x10000, cells);
    dir.write("BIG", data);

    // 150 and 108 are hexadecimal for 336 and 264.
    const Result run = dir.run({"0", "BIG", "0", "200", "10000", "BIG.BMP", "150", "108"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("BIG.BMP"), bmp_file(336, 264, bmp_palette_of(source_palette(rainbow)), rows_of(map)));
}

TEST(Type0, BytesBeyondTheEndOfTheDataFileAreZeroWithAWarning) {
    // The second cell lies past the end of the file: its pixels are 0.
    TempDir dir;
    std::string data;
    place(data, 0, source_palette(rainbow));
    // Number 0x1000 points to 0x300 + 0x1000 x 32 = 0x20300, while the file ends at 0x340, after
    // its single cell.
    place(data, 0x200, be32(0) + be32(0x1000));
    place(data, 0x300, counting_cell(9));
    dir.write("SHORT.BIN", data);

    const Result run = dir.run({"0", "SHORT.BIN", "0", "200", "300", "OUT.BMP", "10", "8"});
    // A short read is only a warning: the run still succeeds and writes the image.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, head + "Open SHORT.BIN File\nMake OUT.BMP File\n");
    EXPECT_NE(run.err.find("gfx2bmp: OUT.BMP: warning: read past the end of SHORT.BIN"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("OUT.BMP"), bmp_file(16, 8, bmp_palette_of(source_palette(rainbow)),
                                            rows_of({{counting_cell(9), std::string(64, '\0')}})));
}

TEST(Type0, AMissingDataFileCreatesNoOutput) {
    // The second pass puts a folder in the data file's place, which must be reported just like a
    // missing file.
    for (const bool directory : {false, true}) {
        TempDir dir;
        if (directory) std::filesystem::create_directory(dir.path() / "DATA.BIN");
        const Result run = dir.run({"0", "DATA.BIN", "0", "200", "1000", "OUT.BMP", "10", "8"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, head + "DATA.BIN" + not_found_type0);
        // The text after "cannot open: " is left out of the comparison.
        EXPECT_NE(run.err.find("gfx2bmp: DATA.BIN: cannot open: "), std::string::npos) << run.err;
        EXPECT_FALSE(dir.exists("OUT.BMP"));
    }
}

TEST(Type0, AnOutputThatCannotBeCreatedIsReportedAfterTheOpenLine) {
    TempDir dir;
    dir.write("DATA.BIN", std::string(0x2000, '\1'));
    // The parent folders do not exist. Type 0 opens its input before creating the output, so the
    // Open line comes first; type 1 works the other way round.
    const Result run = dir.run({"0", "DATA.BIN", "0", "200", "1000", "NO/SUCH/OUT.BMP", "10", "8"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, head + "Open DATA.BIN File\nNO/SUCH/OUT.BMP" + cannot_create);
    // The missing parent folders must not be created either.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"DATA.BIN"});
}

TEST(Type0, BadArgumentsStopTheRunBeforeAnyFileIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string diagnostic;
    };
    // Each case breaks one thing: a missing argument, reported by the first absent position, a
    // value that is no number, or a size that is not a multiple of 8. In the last, -4 wraps in 16
    // bits to 65536 - 4 = 65532, which leaves 4 when divided by 8, so a warning precedes the
    // error.
    const std::vector<Case> cases = {
        {{"0", "DATA.BIN", "0", "200", "1000", "OUT.BMP", "10"}, "gfx2bmp: argument 8: missing; usage: gfx2bmp 0 "},
        {{"0"}, "gfx2bmp: argument 2: missing; usage: gfx2bmp 0 "},
        {{"0", "DATA.BIN", "zz", "200", "1000", "OUT.BMP", "10", "8"},
         "gfx2bmp: argument 3 (palette offset) \"zz\": not a hexadecimal number"},
        {{"0", "DATA.BIN", "0", ":200", "1000", "OUT.BMP", "10", "8"},
         "gfx2bmp: argument 4 (cell-map offset) \":200\": not a hexadecimal number"},
        {{"0", "DATA.BIN", "0", "200", "1000", "OUT.BMP", "", "8"},
         "gfx2bmp: argument 7 (width) \"\": not a hexadecimal number"},
        {{"0", "DATA.BIN", "0", "200", "1000", "OUT.BMP", "C", "8"},
         "gfx2bmp: arguments 7 and 8 (width, height): width C (hex, 12 pixels) is not a multiple of 8"},
        {{"0", "DATA.BIN", "0", "200", "1000", "OUT.BMP", "10", "-4"},
         "gfx2bmp: argument 8: warning: height -4 (hex) read as FFFC (numbers have no sign: a minus counts back from "
         "0)\ngfx2bmp: arguments 7 and 8 (width, height): height -4 (hex, 65532 pixels) is not a multiple of 8"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The data file exists, so a failure can only come from the arguments.
        dir.write("DATA.BIN", std::string(0x2000, '\0'));
        const Result run = dir.run(c.args);
        EXPECT_EQ(run.status, 1) << c.diagnostic;
        EXPECT_EQ(run.out, head) << c.diagnostic;
        // Searching backwards from position 0 can match only there, so the diagnostic must open
        // the error output while the text after it stays free.
        EXPECT_EQ(run.err.rfind(c.diagnostic, 0), 0u) << run.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"DATA.BIN"}) << c.diagnostic;
    }
}

TEST(Type0, TextAfterANumberIsIgnoredWithAWarning) {
    // "0x200" reads as 0 and "8h" as 8; both are warned about and the image
    // is converted with those values: the map is read from byte 0.
    TempDir dir;
    std::string data;
    // Entry 2 selects the second cell, at 0x1000 + 2 x 32 = 0x1040. The palette moves to 0x400 to
    // leave byte 0 to the map.
    place(data, 0, be32(2));
    place(data, 0x400, source_palette(rainbow));
    place(data, 0x1000, counting_cell(3) + counting_cell(77));
    dir.write("DATA.BIN", data);

    const Result run = dir.run({"0", "DATA.BIN", "400", "0x200", "1000", "OUT.BMP", "8h", "8"});
    EXPECT_EQ(run.status, 0);
    // Two warnings are expected in one run, so each is searched for instead of comparing the whole
    // error output.
    EXPECT_NE(
        run.err.find(
            "argument 4 (cell-map offset) \"0x200\": warning: read as 0 (hex), since \"x200\" after the number is "
            "ignored (numbers are hexadecimal, without 0x: write 200)"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("argument 7 (width) \"8h\": warning"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("OUT.BMP"),
              bmp_file(8, 8, bmp_palette_of(source_palette(rainbow)), rows_of({{counting_cell(77)}})));
}

}  // namespace
}  // namespace gfx2bmp::test
