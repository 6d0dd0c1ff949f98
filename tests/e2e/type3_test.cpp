// Type 3 end to end: a list file names a palette file, a cell-map file and a
// cell file, then describes one cell-based image per record
//   OUTPUT  PALETTE-NUMBER  CELL-MAP-OFFSET  BASE-OFFSET  WIDTH  HEIGHT
// up to a token that begins with ">". Palettes lie at palette number x 2048.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

// The data set most tests share. Palette 0 and palette 1 (at byte 2048);
// a 2 x 1 cell map [0, 2] at byte 0 and a 1 x 2 map [0, 1] at byte 0x10;
// the cell file counts up, so a cell shows the offset it was read from.
const std::string palette0 = source_palette(rainbow);
const std::string palette1 = source_palette(other_colours);

std::string palette_file() {
    std::string s;
    place(s, 0, palette0);
    place(s, 2048, palette1);
    return s;
}
std::string map_file() {
    std::string s;
    place(s, 0, be32(0) + be32(2));
    place(s, 0x10, be32(0) + be32(1));
    return s;
}
std::string cell_at(std::size_t offset) { return counting_bytes().substr(offset, 64); }

void write_data(const TempDir& dir, const std::string& prefix) {
    dir.write(prefix + "PAL.BIN", palette_file());
    dir.write(prefix + "MAP.BIN", map_file());
    dir.write(prefix + "CEL.BIN", counting_bytes());
}

const std::string names = "PAL.BIN MAP.BIN CEL.BIN\n";
// "A.BMP 0 0 0 10 8": palette 0, map [0, 2], no base offset, 16 x 8.
const std::string record_a = "A.BMP 0 0 0 10 8\n";
const std::string image_a = bmp_file(16, 8, bmp_palette_of(palette0), rows_of({{cell_at(0), cell_at(0x40)}}));
// Palette 1, map [0, 1] at 0x10, base offset 0x40, 8 x 16.
const std::string image_b = bmp_file(8, 16, bmp_palette_of(palette1), rows_of({{cell_at(0x40)}, {cell_at(0x60)}}));

const std::string head = banner() + "Convert TYPE 3\n";
std::string opening(const std::string& prefix) {
    return "List : LIST.TXT\nRead : " + prefix + "PAL.BIN\nRead : " + prefix + "MAP.BIN\nRead : " + prefix +
           "CEL.BIN\n\n";
}

std::vector<std::string> sorted(std::vector<std::string> names_) {
    std::sort(names_.begin(), names_.end());
    return names_;
}
const std::vector<std::string> data_names = {"CEL.BIN", "LIST.TXT", "MAP.BIN", "PAL.BIN"};
std::vector<std::string> data_and(std::vector<std::string> outputs) {
    outputs.insert(outputs.end(), data_names.begin(), data_names.end());
    return sorted(outputs);
}

TEST(Type3, ConvertsEveryRecordFromTheSharedDataFiles) {
    // The prefix is joined to each data-file name with nothing between and
    // never put in front of an output name. Records share palettes, maps and
    // cells; line ends and tabs are only white space.
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "in");
    write_data(dir, "in/g");
    dir.write("LIST.TXT", "PAL.BIN MAP.BIN\r\nCEL.BIN\r\n" + record_a +
                              "B.BMP\t1\t10\t0:40\t8\t10\r\n"
                              "C.BMP 0 0 40 10 8\r\n"
                              ">\r\n");

    const Result run = dir.run({"3", "in/g", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, head + opening("in/g") + "Make : A.BMP\nMake : B.BMP\nMake : C.BMP\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("A.BMP"), image_a);
    EXPECT_EQ(dir.read("B.BMP"), image_b);
    EXPECT_EQ(dir.read("C.BMP"), bmp_file(16, 8, bmp_palette_of(palette0), rows_of({{cell_at(0x40), cell_at(0x80)}})));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.BMP", "B.BMP", "C.BMP", "LIST.TXT", "in"}));
    std::vector<std::string> inside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "in"))
        inside.push_back(e.path().filename().string());
    EXPECT_EQ(sorted(inside), (std::vector<std::string>{"gCEL.BIN", "gMAP.BIN", "gPAL.BIN"}));
}

TEST(Type3, PaletteNumberTimes2048WrapsIn32Bits) {
    // 2^21 x 2048 is 2^32, which is byte 0 again; 2^21 + 1 is byte 2048.
    TempDir dir;
    write_data(dir, "");
    dir.write("LIST.TXT", names + "W0.BMP 200000 0 0 10 8\nW1.BMP 200001 0 0 10 8\n>\n");
    const Result run = dir.run({"3", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, head + opening("") + "Make : W0.BMP\nMake : W1.BMP\n");
    EXPECT_EQ(run.err, "");
    const auto rows = rows_of({{cell_at(0), cell_at(0x40)}});
    EXPECT_EQ(dir.read("W0.BMP"), bmp_file(16, 8, bmp_palette_of(palette0), rows));
    EXPECT_EQ(dir.read("W1.BMP"), bmp_file(16, 8, bmp_palette_of(palette1), rows));
}

TEST(Type3, OneFileNamedThreeTimesServesAsAllThreeDataFiles) {
    // Palette at 0, a 2 x 2 map at 0x800, cells from base offset 0x1000;
    // each opening reads from its own place.
    TempDir dir;
    std::string all;
    place(all, 0, palette1);
    place(all, 0x800, be32(1) + be32(3) + be32(0) + be32(2));
    place(all, 0x1000, counting_bytes());
    dir.write("ALL.BIN", all);
    dir.write("LIST.TXT", "ALL.BIN ALL.BIN ALL.BIN\nO.BMP 0 800 1000 10 10\n>\n");

    const Result run = dir.run({"3", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, head + "List : LIST.TXT\nRead : ALL.BIN\nRead : ALL.BIN\nRead : ALL.BIN\n\nMake : O.BMP\n");
    EXPECT_EQ(dir.read("O.BMP"), bmp_file(16, 16, bmp_palette_of(palette1),
                                          rows_of({{cell_at(0x20), cell_at(0x60)}, {cell_at(0), cell_at(0x40)}})));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"ALL.BIN", "LIST.TXT", "O.BMP"}));
}

TEST(Type3, BytesBeyondADataFileAreZeroWithOneWarningForThatImage) {
    // The first record's palette and its second cell lie past the ends of
    // their files; the second record is whole and gets no warning.
    TempDir dir;
    write_data(dir, "");
    dir.write("MAP.BIN", be32(0) + be32(0x100));
    dir.write("LIST.TXT", names + "S.BMP 2 0 0 10 8\nA.BMP 0 0 0 8 8\n>\n");
    const Result run = dir.run({"3", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, head + opening("") + "Make : S.BMP\nMake : A.BMP\n");
    EXPECT_EQ(run.err.rfind("gfx2bmp: S.BMP: warning: read past the end of ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("PAL.BIN"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("CEL.BIN"), std::string::npos) << run.err;
    // One warning, and the line that ends a run that warned.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_NE(run.err.find("\ngfx2bmp: LIST.TXT: 2 images written, 0 records rejected, 1 warning\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.read("S.BMP"),
              bmp_file(16, 8, std::string(1024, '\0'), rows_of({{cell_at(0), std::string(64, '\0')}})));
    EXPECT_EQ(dir.read("A.BMP"), bmp_file(8, 8, bmp_palette_of(palette0), rows_of({{cell_at(0)}})));
}

TEST(Type3, TwoRecordsNamingOneOutputLeaveTheSecondImage) {
    TempDir dir;
    write_data(dir, "");
    dir.write("LIST.TXT", names + "O.BMP 0 0 0 10 8\nO.BMP 1 10 40 8 10\n>\n");
    const Result run = dir.run({"3", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, head + opening("") + "Make : O.BMP\nMake : O.BMP\n");
    EXPECT_EQ(dir.read("O.BMP"), image_b);
    EXPECT_EQ(dir.entries(), data_and({"O.BMP"}));
}

TEST(Type3, ATokenBeginningWithGreaterThanEndsTheList) {
    // Nothing after the marker is read, however unreadable; a ">" further
    // inside a token is part of an ordinary output name.
    struct Case {
        std::string records;
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {">", {}},
        {">END\n", {}},
        {record_a + ">END zz 1Fh ?", {"A.BMP"}},
        {"A>.BMP 0 0 0 10 8\n>", {"A>.BMP"}},
    };
    for (const Case& c : cases) {
        if (!c.outputs.empty() && windows_forbids(c.outputs.back())) continue;
        TempDir dir;
        write_data(dir, "");
        dir.write("LIST.TXT", names + c.records);
        const Result run = dir.run({"3", "", "LIST.TXT"});
        EXPECT_EQ(run.status, 0) << c.records;
        std::string makes;
        for (const std::string& output : c.outputs) makes += "Make : " + output + "\n";
        EXPECT_EQ(run.out, head + opening("") + makes);
        EXPECT_EQ(run.err, "");
        for (const std::string& output : c.outputs) EXPECT_EQ(dir.read(output), image_a) << output;
        EXPECT_EQ(dir.entries(), data_and(c.outputs)) << c.records;
    }
}

TEST(Type3, AListWithoutItsEndMarkerConvertsEveryRecordThenFails) {
    // The empty name read at the end cannot be created: the line names
    // nothing. With or without white space after the last number.
    for (const std::string& records : {record_a, record_a.substr(0, record_a.size() - 1)}) {
        TempDir dir;
        write_data(dir, "");
        dir.write("LIST.TXT", names + records);
        const Result run = dir.run({"3", "", "LIST.TXT"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, head + opening("") + "Make : A.BMP\n" + cannot_create);
        EXPECT_EQ(run.err.rfind("gfx2bmp: LIST.TXT: record 2: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("without its end marker \">\""), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(dir.read("A.BMP"), image_a);
        EXPECT_EQ(dir.entries(), data_and({"A.BMP"}));
    }
}

TEST(Type3, AnOutputThatCannotBeCreatedStopsTheRunAndKeepsEarlierImages) {
    TempDir dir;
    write_data(dir, "");
    dir.write("LIST.TXT", names + record_a + "NO/B.BMP 1 10 40 8 10\nC.BMP 0 0 0 10 8\n>\n");
    const Result run = dir.run({"3", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, head + opening("") + "Make : A.BMP\nNO/B.BMP" + cannot_create);
    EXPECT_NE(run.err.find("gfx2bmp: NO/B.BMP: cannot create: "), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("A.BMP"), image_a);
    EXPECT_EQ(dir.entries(), data_and({"A.BMP"}));
}

TEST(Type3, AMissingListOrDataFileIsNamedAsOpened) {
    // Data files are named with the prefix; a list that ends before its third
    // name says so, after the line of the prefix alone.
    struct Case {
        std::string missing, list, out;
        std::string diagnostic{};  // where not the missing file's "cannot open"
    };
    const std::string names_line = "PAL.BIN MAP.BIN CEL.BIN\n" + record_a + ">\n";
    const std::vector<Case> cases = {
        {"LIST.TXT", names_line, "LIST.TXT" + not_found},
        {"p_PAL.BIN", names_line, "List : LIST.TXT\np_PAL.BIN" + not_found},
        {"p_MAP.BIN", names_line, "List : LIST.TXT\nRead : p_PAL.BIN\np_MAP.BIN" + not_found},
        {"p_CEL.BIN", names_line, "List : LIST.TXT\nRead : p_PAL.BIN\nRead : p_MAP.BIN\np_CEL.BIN" + not_found},
        {"p_", "PAL.BIN MAP.BIN\n", "List : LIST.TXT\nRead : p_PAL.BIN\nRead : p_MAP.BIN\np_" + not_found,
         "gfx2bmp: LIST.TXT: the list ends before its third data-file name\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_data(dir, "p_");
        dir.write("LIST.TXT", c.list);
        std::filesystem::remove(dir.path() / c.missing);
        const Result run = dir.run({"3", "p_", "LIST.TXT"});
        EXPECT_EQ(run.status, 1) << c.missing;
        EXPECT_EQ(run.out, head + c.out);
        if (c.diagnostic.empty()) {
            EXPECT_NE(run.err.find("gfx2bmp: " + c.missing + ": cannot open: "), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, c.diagnostic);
        }
        std::vector<std::string> left = {"LIST.TXT", "p_CEL.BIN", "p_MAP.BIN", "p_PAL.BIN"};
        std::erase(left, c.missing);
        EXPECT_EQ(dir.entries(), sorted(left)) << c.missing;
    }
}

TEST(Type3, ANameEndsAtANulByteBothWhenPrintedAndWhenCreated) {
    TempDir dir;
    dir.write("P", std::string(512, '\0'));
    dir.write("M", be32(0));
    dir.write("C", std::string(64, '\3'));
    dir.write("LIST.TXT", std::string("P M C A.BMP\0zz 0 0 0 8 8 >", 27));
    const Result run = dir.run({"3", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, banner() + "Convert TYPE 3\nList : LIST.TXT\nRead : P\nRead : M\nRead : C\n\nMake : A.BMP\n");
    EXPECT_EQ(dir.read("A.BMP"),
              bmp_file(8, 8, std::string(1024, '\0'), std::vector<std::string>(8, std::string(8, '\3'))));
}

TEST(Type3, ARecordWithASizeThatIsNotAMultipleOf8IsRejectedAndTheRestConverted) {
    // The rejected records get no "Make" line and their output names are
    // left alone; the run ends with status 1.
    TempDir dir;
    write_data(dir, "");
    dir.write("A.BMP", "BM: an older picture");
    dir.write("LIST.TXT", names + "A.BMP 0 0 0 C 8\nB.BMP 0 0 0 10 8\nD.BMP 1 10 40 8 4\n>\n");
    const Result run = dir.run({"3", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, head + opening("") + "Make : B.BMP\n");
    EXPECT_NE(run.err.find("gfx2bmp: LIST.TXT: record 1 (A.BMP): width C (hex, 12 pixels) is not a multiple of 8"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("gfx2bmp: LIST.TXT: record 3 (D.BMP): height 4 (hex, 4 pixels) is not a multiple of 8"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(dir.read("A.BMP"), "BM: an older picture");
    EXPECT_EQ(dir.read("B.BMP"), image_a);
    EXPECT_EQ(dir.entries(), data_and({"A.BMP", "B.BMP"}));
}

TEST(Type3, ANumberFieldWithoutANumberStopsTheRunAtThatRecord) {
    // A token that is no number, a number with text stuck to it, or the end
    // of the list inside a record: the record is not written, earlier
    // outputs stay.
    struct Case {
        std::string record, diagnostic;
    };
    const std::vector<Case> cases = {
        {"B.BMP zz 0 0 8 8\n>\n", "gfx2bmp: LIST.TXT: record 2: expected the palette number"},
        {"B.BMP 0 0 0 1Fh 8\n>\n", "gfx2bmp: LIST.TXT: record 2: the width"},
        {"B.BMP 0 0 0 8 8h\n>\n", "gfx2bmp: LIST.TXT: record 2: the height"},
        {"B.BMP 0 0", "gfx2bmp: LIST.TXT: record 2: the list ends where the base offset"},
        {"B.BMP\n", "gfx2bmp: LIST.TXT: record 2: the list ends where the palette number"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_data(dir, "");
        dir.write("LIST.TXT", names + record_a + c.record);
        const Result run = dir.run({"3", "", "LIST.TXT"});
        EXPECT_EQ(run.status, 1) << c.record;
        EXPECT_EQ(run.out, head + opening("") + "Make : A.BMP\n") << c.record;
        EXPECT_EQ(run.err.rfind(c.diagnostic, 0), 0u) << run.err;
        EXPECT_EQ(dir.read("A.BMP"), image_a);
        EXPECT_EQ(dir.entries(), data_and({"A.BMP"})) << c.record;
    }
}

}  // namespace
}  // namespace gfx2bmp::test
