// Type 1 end to end: one cell-based image stored as three files that share a
// stem: the source palette in STEM.CL, the cell map in STEM.A (both from byte
// 0) and the cells in STEM.CG at cell number x 32, with no base offset.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

// A cell file whose bytes are 0, 1, 2, ... 255: the 64 bytes from entry x 32
// on tell every cell number apart, overlapping cells included.
std::string counting_cells() { return counting_bytes(); }
std::string cell_of(const std::string& cells, std::uint32_t entry) { return cells.substr(entry * 32, 64); }

// A 16 x 24 image: two cells across, three down, entries in map order.
const std::vector<std::uint32_t> entries_2x3 = {0, 1, 4, 6, 2, 0};
std::string map_2x3() {
    std::string map;
    for (const std::uint32_t e : entries_2x3) map += be32(e);
    return map;
}
std::string expected_2x3(const std::string& source) {
    const std::string cells = counting_cells();
    const auto c = [&](std::size_t i) { return cell_of(cells, entries_2x3[i]); };
    return bmp_file(16, 24, bmp_palette_of(source), rows_of({{c(0), c(1)}, {c(2), c(3)}, {c(4), c(5)}}));
}

void write_stem(const TempDir& dir, const std::string& stem) {
    dir.write(stem + ".CL", source_palette(rainbow));
    dir.write(stem + ".A", map_2x3());
    dir.write(stem + ".CG", counting_cells());
}

const std::string head = banner() + "Convert TYPE 1\n";

std::string read_lines(const std::string& stem) {
    return "Read:" + stem + ".CL File\nRead:" + stem + ".A File\nRead:" + stem + ".CG File\n";
}

TEST(Type1, ConvertsTheThreeFilesOfAStem) {
    // A stem with a point gets the extensions after the whole stem; bytes
    // after the palette and after the cell map change nothing.
    struct Case {
        std::string stem, output;
        bool surplus;
    };
    for (const Case& c : {Case{"S", "OUT.BMP", false}, Case{"PIC.V2", "pic.bmp", true}}) {
        TempDir dir;
        write_stem(dir, c.stem);
        if (c.surplus) {
            dir.write(c.stem + ".CL", source_palette(rainbow) + source_palette(other_colours));
            dir.write(c.stem + ".A", map_2x3() + be32(3) + be32(5) + be32(7));
        }
        const Result run = dir.run({"1", c.stem, c.output, "10", "18"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, head + "Make:" + c.output + " File\n" + read_lines(c.stem));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read(c.output), expected_2x3(source_palette(rainbow))) << c.stem;
        std::vector<std::string> expected = {c.stem + ".A", c.stem + ".CG", c.stem + ".CL", c.output};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected) << c.stem;
    }
}

TEST(Type1, ACellMapShorterThanTheImageReadsAsCellZeroWithAWarning) {
    // Only the top cell row is stored: the two rows below are entry 0.
    TempDir dir;
    write_stem(dir, "S");
    dir.write("S.A", be32(4) + be32(6));
    const Result run = dir.run({"1", "S", "OUT.BMP", "10", "18"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, head + "Make:OUT.BMP File\n" + read_lines("S"));
    EXPECT_NE(run.err.find("gfx2bmp: OUT.BMP: warning: read past the end of S.A"), std::string::npos) << run.err;
    const std::string cells = counting_cells();
    const std::string zero = cell_of(cells, 0);
    EXPECT_EQ(dir.read("OUT.BMP"),
              bmp_file(16, 24, bmp_palette_of(source_palette(rainbow)),
                       rows_of({{cell_of(cells, 4), cell_of(cells, 6)}, {zero, zero}, {zero, zero}})));
}

TEST(Type1, TextAfterASizeIsIgnoredWithAWarning) {
    TempDir dir;
    write_stem(dir, "S");
    const Result run = dir.run({"1", "S", "OUT.BMP", "10h", "18"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, head + "Make:OUT.BMP File\n" + read_lines("S"));
    EXPECT_EQ(
        run.err.rfind(
            "gfx2bmp: argument 4 (width) \"10h\": warning: read as 10 (hex), since \"h\" after the number is ignored",
            0),
        0u)
        << run.err;
    EXPECT_EQ(dir.read("OUT.BMP"), expected_2x3(source_palette(rainbow)));
}

TEST(Type1, AMissingInputLeavesNoOutputAndAnExistingOneUnchanged) {
    // The lines of the inputs read before the missing one are printed; a
    // folder in an input's place counts as missing.
    struct Case {
        std::string missing;
        bool folder;
        std::string lines_before;
    };
    const std::vector<Case> cases = {
        {"S.CL", false, ""},
        {"S.A", false, "Read:S.CL File\n"},
        {"S.CG", false, "Read:S.CL File\nRead:S.A File\n"},
        {"S.A", true, "Read:S.CL File\n"},
    };
    for (const Case& c : cases) {
        for (const bool existing : {false, true}) {
            TempDir dir;
            write_stem(dir, "S");
            std::filesystem::remove(dir.path() / c.missing);
            if (c.folder) std::filesystem::create_directory(dir.path() / c.missing);
            if (existing) dir.write("OUT.BMP", "BM: an older picture");
            const Result run = dir.run({"1", "S", "OUT.BMP", "10", "18"});
            EXPECT_EQ(run.status, 1) << c.missing;
            EXPECT_EQ(run.out, head + "Make:OUT.BMP File\n" + c.lines_before + "Not Found " + c.missing + " File\n");
            EXPECT_NE(run.err.find("gfx2bmp: " + c.missing + ": cannot open: "), std::string::npos) << run.err;
            std::vector<std::string> expected = {"S.A", "S.CG", "S.CL"};
            if (!c.folder) std::erase(expected, c.missing);
            if (existing) {
                EXPECT_EQ(dir.read("OUT.BMP"), "BM: an older picture") << c.missing;
                expected.push_back("OUT.BMP");
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(dir.entries(), expected) << c.missing << (existing ? " with an existing output" : "");
        }
    }
}

TEST(Type1, AnOutputThatCannotBeCreatedStopsBeforeAnyInputIsOpened) {
    // No input exists: had one been looked for, its not-found line would show.
    for (const std::string output : {"NO/SUCH/OUT.BMP", "FOLDER"}) {
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "FOLDER");
        const Result run = dir.run({"1", "S", output, "10", "18"});
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_EQ(run.out, head + output + cannot_create);
        EXPECT_NE(run.err.find("gfx2bmp: " + output + ": cannot create: "), std::string::npos) << run.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"FOLDER"}) << output;
    }
}

TEST(Type1, BadArgumentsStopTheRunBeforeAnyFileIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {{"1"}, "gfx2bmp: argument 2: missing; usage: gfx2bmp 1 "},
        {{"1", "S", "OUT.BMP", "10"}, "gfx2bmp: argument 5: missing; usage: gfx2bmp 1 "},
        {{"1", "S", "OUT.BMP", "w", "18"}, "gfx2bmp: argument 4 (width) \"w\": not a hexadecimal number"},
        {{"1", "S", "OUT.BMP", "C", "18"},
         "gfx2bmp: arguments 4 and 5 (width, height): width C (hex, 12 pixels) is not a multiple of 8"},
        {{"1", "S", "OUT.BMP", "10", "1F"},
         "gfx2bmp: arguments 4 and 5 (width, height): height 1F (hex, 31 pixels) is not a multiple of 8"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_stem(dir, "S");
        dir.write("OUT.BMP", "BM: an older picture");
        const Result run = dir.run(c.args);
        EXPECT_EQ(run.status, 1) << c.diagnostic;
        EXPECT_EQ(run.out, head) << c.diagnostic;
        EXPECT_EQ(run.err.rfind(c.diagnostic, 0), 0u) << run.err;
        EXPECT_EQ(dir.read("OUT.BMP"), "BM: an older picture") << c.diagnostic;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"OUT.BMP", "S.A", "S.CG", "S.CL"})) << c.diagnostic;
    }
}

}  // namespace
}  // namespace gfx2bmp::test
