// Type 2 end to end: images assembled in a 128 x 128 buffer from spans of
// pixel bytes that a list file describes, with the grey palette.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

// A row of `width` zero bytes with `bytes` placed at column x.
std::string row(std::size_t width, std::size_t x = 0, const std::string& bytes = "") {
    std::string r(width, '\0');
    place(r, x, bytes);
    return r.substr(0, width);
}

// The BMP of an image, rows given top row first.
std::string grey_bmp(int width, int height, const std::vector<std::string>& rows) {
    return bmp_file(width, height, grey_palette(), rows);
}

// n bytes that differ from their neighbours: 1, 2, ... 250, 1, 2, ...
std::string counting(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(1 + i % 250);
    return s;
}

const std::string head = banner() + "Convert TYPE 2\n";
const std::string opened = "List : LIST.TXT\nRead : DATA\n";

TEST(Type2, AssemblesAnImageFromItsSpans) {
    // Each span row takes a buffer row of its own, whatever the x-starts.
    TempDir dir;
    dir.write("DATA", "ABCDEFGHIJKLMNOP");
    dir.write("LIST.TXT", "DATA\r\nOUT.BMP 8 3\n4 2 1\n3 1 5\nff\n>\n");
    const Result run = dir.run({"2", "-", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, head + opened + "Make : OUT.BMP\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("OUT.BMP"), grey_bmp(8, 3, {row(8, 1, "ABCD"), row(8, 1, "EFGH"), row(8, 5, "IJK")}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATA", "LIST.TXT", "OUT.BMP"}));
}

TEST(Type2, SpansFillTheBufferRowByRow) {
    struct Case {
        const char* what;
        int width, height;
        std::string spans;  // up to and including the terminator
        std::string data;
        std::vector<std::string> rows;  // top row first
    };
    const std::vector<Case> cases = {
        {"a span row past column 127 goes on in the next row, which the next span row overwrites",
         128,
         2,
         "A 1 7C 2 1 3 ff",
         "ABCDEFGHIJKL",
         {row(128, 124, "ABCD"), row(128, 0, "EFGKLJ")}},
        {"length 0 skips rows and reads nothing",
         4,
         5,
         "0 3 0 2 1 1 ff",
         "AB",
         {row(4), row(4), row(4), row(4, 1, "AB"), row(4)}},
        {"row count 0 reads and places nothing", 4, 2, "3 0 1 2 1 0 ff", "AB", {row(4, 0, "AB"), row(4)}},
        {"terminator ff", 2, 1, "2 1 0 ff", "AB", {"AB"}},
        {"terminator FF", 2, 1, "2 1 0 FF", "AB", {"AB"}},
        {"terminator 0FF", 2, 1, "2 1 0 0FF", "AB", {"AB"}},
        {"no spans: all white", 3, 2, "ff", "", {row(3), row(3)}},
        {"width 6: rows padded with zeros, buffer bytes past the width not written",
         6,
         2,
         "8 3 0 ff",
         "ABCDEFGHIJKLMNOPQRSTUVWX",
         {"ABCDEF", "IJKLMN"}},
        {"width 1", 1, 3, "2 3 0 ff", "ABCDEF", {"A", "C", "E"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("DATA", c.data);
        dir.write("LIST.TXT", "DATA OUT.BMP " + hex(static_cast<unsigned>(c.width)) + " " +
                                  hex(static_cast<unsigned>(c.height)) + " " + c.spans + " >");
        const Result run = dir.run({"2", "-", "LIST.TXT"});
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.err;
        EXPECT_EQ(run.out, head + opened + "Make : OUT.BMP\n") << c.what;
        EXPECT_EQ(run.err, "") << c.what;
        EXPECT_EQ(dir.read("OUT.BMP"), grey_bmp(c.width, c.height, c.rows)) << c.what;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATA", "LIST.TXT", "OUT.BMP"})) << c.what;
    }
}

TEST(Type2, EachImageStartsAfreshButTheDataFileReadsOn) {
    // B's span takes the bytes after A's; nothing of A shows in B.
    TempDir dir;
    dir.write("DATA", "ABCDEFGHIJXYZ");
    dir.write("LIST.TXT", "DATA\nA.BMP 4 2 4 2 0 ff\nB.BMP 4 2 2 1 1 ff\n>\n");
    const Result run = dir.run({"2", "-", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, head + opened + "Make : A.BMP\nMake : B.BMP\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("A.BMP"), grey_bmp(4, 2, {"ABCD", "EFGH"}));
    EXPECT_EQ(dir.read("B.BMP"), grey_bmp(4, 2, {row(4, 1, "IJ"), row(4)}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.BMP", "B.BMP", "DATA", "LIST.TXT"}));
}

TEST(Type2, SpansThatLandInsideTheBufferAreConvertedWhateverTheirLength) {
    // 0x600 bytes in one span row fill rows 0 to 11; a span row may end on
    // the buffer's last byte; rows of length 0 past the end write nothing.
    TempDir dir;
    const std::string data = counting(0x600 + 1);
    dir.write("DATA", data);
    dir.write("LIST.TXT", "DATA\nBIG.BMP 80 C 600 1 0 ff\nEDGE.BMP 80 80 0 7F 0 1 1 7F 0 200 0 ff\n>\n");
    const Result run = dir.run({"2", "-", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, head + opened + "Make : BIG.BMP\nMake : EDGE.BMP\n");
    EXPECT_EQ(run.err, "");
    std::vector<std::string> big, edge(127, row(128));
    for (std::size_t r = 0; r < 12; ++r) big.push_back(data.substr(128 * r, 128));
    edge.push_back(row(128, 127, data.substr(0x600)));
    EXPECT_EQ(dir.read("BIG.BMP"), grey_bmp(128, 12, big));
    EXPECT_EQ(dir.read("EDGE.BMP"), grey_bmp(128, 128, edge));
}

TEST(Type2, ARejectedImageIsNotWrittenButItsSpansAreStillRead) {
    // Image A is rejected; B (4 bytes on one row) must take the bytes that
    // follow A's span rows. A file already named A.BMP stays as it was.
    struct Case {
        const char* what;
        std::string image;  // A's header and spans
        std::size_t taken;  // data bytes A's span rows take
        bool made;          // whether A got its Make line
    };
    const std::vector<Case> cases = {
        {"width over 128", "81 1 3 2 0 ff", 6, false},
        {"height over 128", "1 81 3 2 0 ff", 6, false},
        {"a 129th row", "80 80 1 81 0 2 1 0 ff", 131, true},
        {"past the last byte", "80 80 0 7F 0 2 1 7F 3 1 0 ff", 5, true},
        {"x-start past the buffer", "4 4 2 1 0 1 1 4000 ff", 3, true},
        {"a row counter past 65535, which does not wrap to row 1", "4 4 0 FFFF 0 0 2 0 1 1 0 ff", 1, true},
    };
    const std::string data = counting(200);
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("DATA", data);
        dir.write("A.BMP", "BM: an older picture");
        dir.write("LIST.TXT", "DATA\nA.BMP " + c.image + "\nB.BMP 4 1 4 1 0 ff\n>\n");
        const Result run = dir.run({"2", "-", "LIST.TXT"});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, head + opened + (c.made ? "Make : A.BMP\n" : "") + "Make : B.BMP\n") << c.what;
        EXPECT_NE(run.err.find("gfx2bmp: LIST.TXT: record 1 (A.BMP): "), std::string::npos) << run.err;
        EXPECT_EQ(dir.read("A.BMP"), "BM: an older picture") << c.what;
        EXPECT_EQ(dir.read("B.BMP"), grey_bmp(4, 1, {data.substr(c.taken, 4)})) << c.what;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.BMP", "B.BMP", "DATA", "LIST.TXT"})) << c.what;
    }
}

TEST(Type2, BytesBeyondTheEndOfTheDataFileAreZeroWithAWarning) {
    // The second span row finds 2 of its 4 bytes; the rest are 0, not the
    // bytes of the row before.
    TempDir dir;
    dir.write("DATA", "ABCDEF");
    dir.write("LIST.TXT", "DATA OUT.BMP 4 2 4 2 0 ff >");
    const Result run = dir.run({"2", "-", "LIST.TXT"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, head + opened + "Make : OUT.BMP\n");
    EXPECT_NE(run.err.find("gfx2bmp: OUT.BMP: warning: read past the end of DATA"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("OUT.BMP"), grey_bmp(4, 2, {"ABCD", row(4, 0, "EF")}));
}

TEST(Type2, AWarningAboutShortReadsBelongsToTheImageThatHadThem) {
    // R reads past the end of the data file and is then rejected; C reads
    // nothing and must not be warned about.
    TempDir dir;
    dir.write("DATA", "abcd");
    dir.write("LIST.TXT", "DATA R.BMP 8 8 8 1 0 1 1 7F7F ff C.BMP 8 8 ff >");
    const Result run = dir.run({"2", "-", "LIST.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, head + opened + "Make : R.BMP\nMake : C.BMP\n");
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("C.BMP"), grey_bmp(8, 8, std::vector<std::string>(8, row(8))));
}

TEST(Type2, ManyRowsThatPlaceNothingAreQuick) {
    // 400,000 records of 65,535 empty rows each: passed over, not looped over.
    TempDir dir;
    dir.write("DATA", "");
    std::string list = "DATA E.BMP 8 8\n";
    for (int i = 0; i < 400000; ++i) list += "0 FFFF 0\n";
    dir.write("LIST.TXT", list + "ff >");
    const Result run = dir.run({"2", "-", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("E.BMP"), grey_bmp(8, 8, std::vector<std::string>(8, row(8))));
}

TEST(Type2, TheListEndsOnlyWhereAnOutputNameWouldStand) {
    // The first token always names the data file, ">" or not.
    struct Case {
        std::string data_name, list;
        std::string lines;  // after the List line
        bool made;
    };
    const std::vector<Case> cases = {
        {">D", ">D O.BMP 1 1 1 1 0 ff >", "Read : >D\nMake : O.BMP\n", true},
        {"DATA", "DATA\n>END O.BMP 1 1 1 1 0 ff >", "Read : DATA\n", false},
    };
    for (const Case& c : cases) {
        if (windows_forbids(c.data_name)) continue;
        TempDir dir;
        dir.write(c.data_name, "Z");
        dir.write("LIST.TXT", c.list);
        const Result run = dir.run({"2", "-", "LIST.TXT"});
        EXPECT_EQ(run.status, 0) << c.list;
        EXPECT_EQ(run.out, head + "List : LIST.TXT\n" + c.lines) << c.list;
        EXPECT_EQ(run.err, "") << c.list;
        std::vector<std::string> names = {c.data_name, "LIST.TXT"};
        if (c.made) {
            EXPECT_EQ(dir.read("O.BMP"), grey_bmp(1, 1, {"Z"}));
            names.push_back("O.BMP");
        }
        EXPECT_EQ(dir.entries(), names) << c.list;
    }
}

TEST(Type2, AFileThatCannotBeOpenedOrCreatedIsReportedByName) {
    struct Case {
        const char* list;  // nullptr: no list file
        std::string lines;
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {nullptr, "LIST.TXT" + not_found, "gfx2bmp: LIST.TXT: cannot open: "},
        {"NODATA\nA.BMP 1 1 ff\n>\n", "List : LIST.TXT\nNODATA" + not_found, "gfx2bmp: NODATA: cannot open: "},
        {"", "List : LIST.TXT\n" + not_found, "gfx2bmp: LIST.TXT: the list ends before its first data-file name\n"},
        {"DATA\nNO/O.BMP 1 1 ff\n>\n", opened + "NO/O.BMP" + cannot_create, "gfx2bmp: NO/O.BMP: "},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("DATA", "Z");
        if (c.list) dir.write("LIST.TXT", c.list);
        const Result run = dir.run({"2", "-", "LIST.TXT"});
        EXPECT_EQ(run.status, 1) << c.lines;
        EXPECT_EQ(run.out, head + c.lines);
        EXPECT_NE(run.err.find(c.diagnostic), std::string::npos) << run.err;
        EXPECT_EQ(dir.entries().size(), c.list ? 2u : 1u) << c.lines;  // nothing but DATA and the list
    }
}

TEST(Type2, AListWithoutItsEndMarkerStopsWhereTheNextNameShouldBe) {
    TempDir dir;
    dir.write("DATA", "AB");
    dir.write("LIST.TXT", "DATA\nA.BMP 2 1 2 1 0 ff\n");
    const Result run = dir.run({"2", "-", "LIST.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, head + opened + "Make : A.BMP\n" + cannot_create);
    EXPECT_NE(run.err.find("gfx2bmp: LIST.TXT: record 2: the list ends without its end marker \">\""),
              std::string::npos)
        << run.err;
    EXPECT_EQ(dir.read("A.BMP"), grey_bmp(2, 1, {"AB"}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.BMP", "DATA", "LIST.TXT"}));
}

TEST(Type2, AListThatNeverReachesItsTerminatorStopsTheRun) {
    struct Case {
        std::string images;  // after the data-file name
        std::string lines;   // after the Read line
        std::string where, what;
    };
    const std::vector<Case> cases = {
        {"A.BMP 4", "", "record 1: ", "height"},
        {"A.BMP 4 1 2 1", "Make : A.BMP\n", "record 1: ", "x-start"},
        {"A.BMP 4 1 2 1 0\n", "Make : A.BMP\n", "record 1: ", "span length"},
        {"A.BMP 4 1 2 1 zz ff >", "Make : A.BMP\n", "record 1: ", "\"zz\""},
        {"A.BMP 4 1 2 1 0h ff >", "Make : A.BMP\n", "record 1: ", "\"h\""},
        {"A.BMP 4 1 2 1 0 ff B.BMP 4 1 2", "Make : A.BMP\nMake : B.BMP\n", "record 2: ", "row count"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("DATA", "ABCDEF");
        dir.write("LIST.TXT", "DATA " + c.images);
        const Result run = dir.run({"2", "-", "LIST.TXT"});
        EXPECT_EQ(run.status, 1) << c.images;
        EXPECT_EQ(run.out, head + opened + c.lines) << c.images;
        EXPECT_EQ(run.err.find("gfx2bmp: LIST.TXT: " + c.where), 0u) << run.err;
        EXPECT_NE(run.err.find(c.what), std::string::npos) << run.err;
        std::vector<std::string> names = {"DATA", "LIST.TXT"};
        if (c.where == "record 2: ") {
            EXPECT_EQ(dir.read("A.BMP"), grey_bmp(4, 1, {row(4, 0, "AB")}));
            names.insert(names.begin(), "A.BMP");
        }
        EXPECT_EQ(dir.entries(), names) << c.images;
    }
}

}  // namespace
}  // namespace gfx2bmp::test
