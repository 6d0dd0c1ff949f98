// bmp2gfx end to end: the pictures gfx2bmp extracted, edited or not, put back
// into the data files they came from, by the same arguments and lists.
//
// Every case starts from one of the data sets below, extracts it with
// gfx2bmp, changes bytes of its BMP files as an editor would, and runs
// bmp2gfx on the same arguments.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

namespace fs = std::filesystem;

// A pixel of an extracted BMP to change, and the data-file byte it lies at.
struct Edit {
    std::string picture;
    int x = 0, y = 0;
    std::uint8_t value = 0;
    std::string data_file{};  // where it goes back, and at which offset
    std::size_t offset = 0;
};

struct DataSet {
    std::string name;
    std::function<void(const TempDir&)> write;
    std::vector<std::string> args;        // gfx2bmp's, and bmp2gfx's
    std::vector<std::string> data_files;  // that hold pixels or palettes, in the order bmp2gfx reports them
    std::vector<std::string> pictures;    // in the order of the records
    Edit unshared;                        // a pixel that no other place shares
};

// Type 2: an 8 x 4 image: rows 0 and 1 of span bytes 0 to 15, row 2 skipped,
// row 3 columns 2 to 5 of bytes 16 to 19; the rest of row 3 is stored nowhere.
void write_type2(const TempDir& dir) {
    dir.write("T2.DAT", counting_bytes().substr(1, 20));
    dir.write("T2.LST", "T2.DAT\nA.BMP 8 4 8 2 0 0 1 0 4 1 2 FF\n>\n");
}

// Type 4: two images sharing one palette; image 1's block starts 100 rows
// into image 0's, and its last 100 rows lie past the end of the file.
constexpr std::size_t t4_palette = 752, t4_pixels = t4_palette + 512, t4_row = 96;
void write_type4(const TempDir& dir) {
    std::string data(752, '\0');
    place(data, 96, be32(t4_pixels) + be32(0) + be32(t4_pixels + 100 * t4_row));
    place(data, 496, be32(t4_palette) + be32(0) + be32(t4_palette));
    place(data, t4_palette, source_palette(rainbow));
    std::string pixels;
    for (std::size_t i = 0; i < 158 * t4_row + 50 * t4_row; ++i) pixels += static_cast<char>(1 + i % 251);
    place(data, t4_pixels, pixels);
    dir.write("T4.DAT", data);
    dir.write("T4.LST", "T4.DAT 2 P\n>\n");
}

const std::vector<DataSet>& data_sets() {
    static const std::vector<DataSet> sets = {
        {"type 0",
         write_type0_16x8,
         type0_16x8_args,
         {"T0.BIN"},
         {"A.BMP"},
         {"A.BMP", 9, 7, 0xEE, "T0.BIN", 0x480 + 7 * 8 + 1}},
        {"type 1",
         write_type1_16x8,
         {"1", "T1", "A.BMP", "10", "8"},
         {"T1.CL", "T1.CG"},
         {"A.BMP"},
         {"A.BMP", 0, 0, 0xEE, "T1.CG", 0}},
        {"type 2", write_type2, {"2", "-", "T2.LST"}, {"T2.DAT"}, {"A.BMP"}, {"A.BMP", 3, 3, 0xEE, "T2.DAT", 17}},
        {"type 3",
         write_type3_shared,
         {"3", "", "T3.LST"},
         {"PAL.BIN", "CEL.BIN"},
         {"A.BMP", "B.BMP"},
         {"B.BMP", 7, 15, 0xEE, "CEL.BIN", 0x60 + 7 * 8 + 7}},
        {"type 4",
         write_type4,
         {"4", "", "T4.LST"},
         {"T4.DAT"},
         {"P0.BMP", "P1.BMP"},
         {"P0.BMP", 5, 2, 0xEE, "T4.DAT", t4_pixels + 2 * t4_row + 5}},
    };
    return sets;
}

// Where pixel (x, y) of one of the program's BMPs lies: rows bottom-up.
std::size_t pixel_at(const std::string& bmp, int x, int y) {
    const auto width = static_cast<int>(le32_at(bmp, 18)), height = static_cast<int>(le32_at(bmp, 22));
    return 1078 + static_cast<std::size_t>((height - 1 - y) * ((width + 3) & ~3) + x);
}

void set_pixel(const TempDir& dir, const std::string& picture, int x, int y, std::uint8_t value) {
    std::string bmp = dir.read(picture);
    bmp[pixel_at(bmp, x, y)] = static_cast<char>(value);
    dir.write(picture, bmp);
}

// Everything a run may change: the bytes and times of the data files, and
// which files there are.
struct Snapshot {
    std::map<std::string, std::string> bytes;
    std::map<std::string, fs::file_time_type> times;
    std::vector<std::string> entries;
};

Snapshot snapshot(const TempDir& dir, const DataSet& set) {
    Snapshot s;
    for (const std::string& f : set.data_files) {
        s.bytes[f] = dir.read(f);
        s.times[f] = dir.modified(f);
    }
    s.entries = dir.entries();
    return s;
}

// Extracts the data set; the data files look as if untouched for years.
void extract(const TempDir& dir, const DataSet& set) {
    set.write(dir);
    ASSERT_EQ(dir.run(set.args).status, 0) << set.name;
    for (const std::string& f : set.data_files) dir.age(f);
}

std::string reads(const DataSet& set) {
    std::string s;
    for (const std::string& p : set.pictures) s += "Read " + p + "\n";
    return s;
}

// Every picture has its record from gfx2bmp: `edited` of them differ from it.
std::string count_line(const DataSet& set, const std::string& end, std::size_t edited = 0) {
    const std::size_t n = set.pictures.size();
    return std::to_string(n) + (n == 1 ? " picture read" : " pictures read") + " (" + std::to_string(edited) +
           " edited, " + std::to_string(n - edited) + " unedited), 0 skipped, 0 refused: " + end + "\n";
}

void expect_untouched(const TempDir& dir, const DataSet& set, const Snapshot& before) {
    const Snapshot after = snapshot(dir, set);
    EXPECT_EQ(after.bytes, before.bytes) << set.name;
    EXPECT_EQ(after.times, before.times) << set.name;
    EXPECT_EQ(after.entries, before.entries) << set.name;
}

TEST(Insert, PicturesPutBackUnchangedLeaveEveryDataFileUntouched) {
    for (const DataSet& set : data_sets()) {
        TempDir dir;
        extract(dir, set);
        const Snapshot before = snapshot(dir, set);
        const Result run = dir.insert(set.args);
        EXPECT_EQ(run.status, 0) << set.name << run.err;
        std::string keeps;
        for (const std::string& f : set.data_files) keeps += "Keep " + f + ": nothing changed\n";
        EXPECT_EQ(run.out, reads(set) + keeps + count_line(set, "nothing changed, nothing written")) << set.name;
        EXPECT_EQ(run.err, "") << set.name;
        expect_untouched(dir, set, before);
    }
}

TEST(Insert, AnEditedPixelGoesBackToTheByteItCameFromAndNothingElseChanges) {
    for (const DataSet& set : data_sets()) {
        TempDir dir;
        extract(dir, set);
        const Snapshot before = snapshot(dir, set);
        const Edit& e = set.unshared;
        set_pixel(dir, e.picture, e.x, e.y, e.value);
        std::map<std::string, std::string> edited;
        for (const std::string& p : set.pictures) edited[p] = dir.read(p);

        const Result run = dir.insert(set.args);
        EXPECT_EQ(run.status, 0) << set.name << run.err;
        std::string lines;
        for (const std::string& f : set.data_files)
            lines += f == e.data_file ? "Write " + f + ": 1 byte changed\n" : "Keep " + f + ": nothing changed\n";
        EXPECT_EQ(run.out, reads(set) + lines + count_line(set, "1 data file written", 1)) << set.name;
        std::map<std::string, std::string> expected = before.bytes;
        expected[e.data_file][e.offset] = static_cast<char>(e.value);
        EXPECT_EQ(snapshot(dir, set).bytes, expected) << set.name;
        EXPECT_EQ(dir.entries(), before.entries) << set.name;

        // Extracted again, every picture is the edited one, byte for byte.
        ASSERT_EQ(dir.run(set.args).status, 0) << set.name;
        for (const std::string& p : set.pictures) EXPECT_EQ(dir.read(p), edited[p]) << set.name << " " << p;
    }
}

const DataSet& data_set(const std::string& name) {
    for (const DataSet& set : data_sets())
        if (set.name == name) return set;
    throw std::runtime_error("no data set " + name);
}

TEST(Insert, WhatCannotGoBackIsRefusedEveryProblemReportedAndNothingWritten) {
    struct Case {
        std::string what;
        std::string set;
        std::vector<Edit> edits;  // pixels changed (data_file, offset unused)
        std::vector<std::string> diagnostics;
        std::string counts;  // the closing line, before ": nothing written"
        std::function<void(const TempDir&)> spoil = [](const TempDir&) {};
    };
    const std::vector<Case> cases = {
        {"a shared byte the two places disagree on",
         "type 3",
         {{"A.BMP", 8, 0, 0xEE}},
         {"bmp2gfx: CEL.BIN: byte 0x40 is 0xEE in A.BMP pixel (8, 0) but 0x40 in B.BMP pixel (0, 0); places that "
          "share a byte must agree on it\n"},
         "2 pictures read (1 edited, 1 unedited), 0 skipped, 0 refused, 1 conflicting byte"},
        {"cells n and n + 1, which overlap by 32 bytes",
         "type 1",
         {{"A.BMP", 0, 4, 0xEE}},
         {"bmp2gfx: T1.CG: byte 0x20 is 0xEE in A.BMP pixel (0, 4) but 0x21 in A.BMP pixel (8, 0); places that share "
          "a byte must agree on it\n"},
         "1 picture read (1 edited, 0 unedited), 0 skipped, 0 refused, 1 conflicting byte"},
        {"overlapping type 4 blocks",
         "type 4",
         {{"P1.BMP", 0, 0, 0xEE}},
         {"bmp2gfx: T4.DAT: byte 0x2A70 is 0x3F in P0.BMP pixel (0, 100) but 0xEE in P1.BMP pixel (0, 0); places that "
          "share a byte must agree on it\n"},
         "2 pictures read (1 edited, 1 unedited), 0 skipped, 0 refused, 1 conflicting byte"},
        {"every conflict, not only the first",
         "type 3",
         {{"A.BMP", 8, 0, 0xEE}, {"A.BMP", 9, 0, 0xEE}},
         {"byte 0x40 is 0xEE in A.BMP pixel (8, 0)", "byte 0x41 is 0xEE in A.BMP pixel (9, 0)"},
         "2 pictures read (1 edited, 1 unedited), 0 skipped, 0 refused, 2 conflicting bytes"},
        {"a pixel past the end of its data file that is not 0",
         "type 4",
         {{"P1.BMP", 4, 200, 7}},
         {"bmp2gfx: P1.BMP: pixel (4, 200) lies past the end of T4.DAT, where gfx2bmp reads 0, but it is not "
          "0 (1 such byte): a data file is never extended, so what lies past its end must stay 0\n"},
         "1 picture read (0 edited, 1 unedited), 0 skipped, 1 refused"},
        {"a type 2 pixel that no span places",
         "type 2",
         {{"A.BMP", 6, 3, 9}},
         {"bmp2gfx: A.BMP: pixel (6, 3) is stored nowhere: no span places it, so it must stay 0 (white) (1 such "
          "pixel)\n"},
         "0 pictures read, 0 skipped, 1 refused"},
        {"a picture that cannot be read, beside one that can go back",
         "type 3",
         {{"B.BMP", 7, 15, 0xEE}},
         {"bmp2gfx: A.BMP: the file is cut short: it has 1000 bytes"},
         "1 picture read (1 edited, 0 unedited), 0 skipped, 1 refused",
         [](const TempDir& dir) { dir.write("A.BMP", dir.read("A.BMP").substr(0, 1000)); }},
    };
    for (const Case& c : cases) {
        const DataSet& set = data_set(c.set);
        TempDir dir;
        extract(dir, set);
        const Snapshot before = snapshot(dir, set);
        for (const Edit& e : c.edits) set_pixel(dir, e.picture, e.x, e.y, e.value);
        c.spoil(dir);
        const Result run = dir.insert(set.args);
        EXPECT_EQ(run.status, 1) << c.what;
        for (const std::string& d : c.diagnostics)
            EXPECT_NE(run.err.find(d), std::string::npos) << c.what << "\n" << run.err;
        const std::string closing = c.counts + ": nothing written\n";
        ASSERT_GE(run.out.size(), closing.size()) << c.what;
        EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing) << c.what << "\n" << run.out;
        EXPECT_EQ(run.out.find("Write "), std::string::npos) << c.what;
        expect_untouched(dir, set, before);
    }
}

TEST(Insert, EveryUneditedPictureOverTheSamePlacesGuardsThem) {
    // C and D take exactly B's places; A's pixel (8, 0) shares B's (0, 0).
    // An edit of it is refused, with every picture that shares the byte
    // named, whether the edited picture comes before the others or after.
    const std::string b = "1 10 40 8 10\n";
    for (const std::string& records : {"A.BMP 0 0 0 10 8\nB.BMP " + b + "C.BMP " + b + "D.BMP " + b,
                                       "B.BMP " + b + "C.BMP " + b + "D.BMP " + b + "A.BMP 0 0 0 10 8\n"}) {
        const DataSet set{"type 3, places repeated",
                          [&](const TempDir& dir) {
                              write_type3_shared(dir);
                              dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\n" + records + ">\n");
                          },
                          {"3", "", "T3.LST"},
                          {"PAL.BIN", "CEL.BIN"},
                          {"A.BMP", "B.BMP", "C.BMP", "D.BMP"},
                          {}};
        TempDir dir;
        extract(dir, set);
        const Snapshot before = snapshot(dir, set);
        set_pixel(dir, "A.BMP", 8, 0, 0xEE);
        const Result run = dir.insert(set.args);
        EXPECT_EQ(run.status, 1) << records;
        // The places in the order of the list.
        for (const std::string& places :
             {std::string("0xEE in A.BMP pixel (8, 0)"), std::string("0x40 in B.BMP pixel (0, 0), C.BMP pixel (0, 0) "
                                                                     "and D.BMP pixel (0, 0)")})
            EXPECT_NE(run.err.find(places), std::string::npos) << records << run.err;
        EXPECT_NE(run.err.find("bmp2gfx: CEL.BIN: byte 0x40 is "), std::string::npos) << run.err;
        const std::string closing =
            "4 pictures read (1 edited, 3 unedited), 0 skipped, 0 refused, 1 conflicting byte: nothing written\n";
        ASSERT_GE(run.out.size(), closing.size());
        EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing) << run.out;
        expect_untouched(dir, set, before);
    }
}

TEST(Insert, PicturesOverTheSamePlacesWithOtherPalettesGoBackAsOne) {
    // X and Y show the same cells with two palettes, and carry the same
    // edit: it goes back once, and both count. Past the end of the cell
    // file, where gfx2bmp reads 0, both are refused.
    struct Case {
        std::string what;
        std::string base;  // the base offset of both, hex
        int x;             // the pixel edited in both, on row 0
        std::string closing;
    };
    const std::vector<Case> cases = {
        {"within the cells", "0", 1,
         "2 pictures read (2 edited, 0 unedited), 0 skipped, 0 refused: 1 data file written\n"},
        {"past the end of the cells", "E0", 9, "0 pictures read, 0 skipped, 2 refused: nothing written\n"},
    };
    for (const Case& c : cases) {
        const DataSet set{"type 3, two palettes",
                          [&](const TempDir& dir) {
                              write_type3_shared(dir);
                              dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\nX.BMP 0 0 " + c.base + " 10 8\nY.BMP 1 0 " +
                                                      c.base + " 10 8\n>\n");
                          },
                          {"3", "", "T3.LST"},
                          {"PAL.BIN", "CEL.BIN"},
                          {"X.BMP", "Y.BMP"},
                          {}};
        TempDir dir;
        extract(dir, set);
        const std::string cells = dir.read("CEL.BIN");
        for (const std::string& picture : set.pictures) set_pixel(dir, picture, c.x, 0, 0xEE);
        const Result run = dir.insert(set.args);
        ASSERT_GE(run.out.size(), c.closing.size()) << c.what;
        EXPECT_EQ(run.out.substr(run.out.size() - c.closing.size()), c.closing) << c.what << "\n" << run.out << run.err;
        std::string expected = cells;
        if (c.base == "0") expected[static_cast<std::size_t>(c.x)] = '\xEE';
        EXPECT_TRUE(dir.read("CEL.BIN") == expected) << c.what;
    }
}

TEST(Insert, AnEditedPictureOverAnUneditedOnesPlacesStillMeetsEveryConflict) {
    // Y shows X's cells with another palette and is edited at (1, 0); X is
    // not. Z's pixel (0, 0), edited too, is their pixel (8, 0), which Y shows
    // unchanged: each edit conflicts with the pictures that show its byte
    // unchanged, whichever comes first, and without X, Y's own still does.
    struct Case {
        std::string records;
        std::vector<std::string> places;
        std::string closing;
    };
    const std::string x = "X.BMP 0 0 0 10 8\n", y = "Y.BMP 1 0 0 10 8\n", z = "Z.BMP 1 10 40 8 10\n";
    const std::string both = "3 pictures read (2 edited, 1 unedited), 0 skipped, 0 refused, 2 conflicting bytes";
    const std::vector<Case> cases = {
        {x + y + z,
         {"0xEE in Y.BMP pixel (1, 0)", "X.BMP pixel (8, 0)", "Y.BMP pixel (8, 0)", "Z.BMP pixel (0, 0)"},
         both},
        {z + x + y,
         {"0xEE in Y.BMP pixel (1, 0)", "X.BMP pixel (8, 0)", "Y.BMP pixel (8, 0)", "Z.BMP pixel (0, 0)"},
         both},
        {y + z,
         {"Y.BMP pixel (8, 0)", "0xED in Z.BMP pixel (0, 0)"},
         "2 pictures read (2 edited, 0 unedited), 0 skipped, 0 refused, 1 conflicting byte"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pictures;
        for (const std::string p : {"X.BMP", "Y.BMP", "Z.BMP"})
            if (c.records.find(p) != std::string::npos) pictures.push_back(p);
        const DataSet set{"type 3, places shared",
                          [&](const TempDir& dir) {
                              write_type3_shared(dir);
                              dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\n" + c.records + ">\n");
                          },
                          {"3", "", "T3.LST"},
                          {"PAL.BIN", "CEL.BIN"},
                          pictures,
                          {}};
        TempDir dir;
        extract(dir, set);
        const Snapshot before = snapshot(dir, set);
        set_pixel(dir, "Y.BMP", 1, 0, 0xEE);
        set_pixel(dir, "Z.BMP", 0, 0, 0xED);
        const Result run = dir.insert(set.args);
        EXPECT_EQ(run.status, 1) << c.records;
        for (const std::string& place : c.places)
            EXPECT_NE(run.err.find(place), std::string::npos) << c.records << run.err;
        const std::string closing = c.closing + ": nothing written\n";
        ASSERT_GE(run.out.size(), closing.size());
        EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing) << c.records << run.out << run.err;
        expect_untouched(dir, set, before);
    }
}

TEST(Insert, LayoutIsNeverWritten) {
    // Type 0 with the cells counted from the cell map itself: pixel (0, 0)
    // is the map's first byte. Type 4 with an image over its offset tables.
    struct Case {
        std::string what;
        std::function<void(const TempDir&)> write;
        std::vector<std::string> args;
        Edit edit;
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {"a cell map in the same file as the cells",
         [](const TempDir& dir) {
             std::string data = source_palette(rainbow);
             place(data, 0x200, be32(0) + be32(2) + counting_bytes());
             dir.write("T0.BIN", data);
         },
         {"0", "T0.BIN", "0", "200", "200", "A.BMP", "10", "8"},
         {"A.BMP", 0, 0, 0xEE},
         "bmp2gfx: T0.BIN: byte 0x200 is 0x00 in the cell map of A.BMP but 0xEE in A.BMP pixel (0, 0); layout (cell "
         "maps, offset tables, lists) is never written\n"},
        {"type 4's offset tables",
         [](const TempDir& dir) {
             std::string data(752, '\0');
             place(data, 96, be32(0));  // image 0 starts at byte 0: its rows 1 to 3 hold the first table
             place(data, 496, be32(1024));
             place(data, 1024, source_palette(rainbow));
             dir.write("T4.DAT", data);
             dir.write("T4.LST", "T4.DAT 1 P\n>\n");
         },
         {"4", "", "T4.LST"},
         {"P0.BMP", 3, 1, 0xEE},
         "bmp2gfx: T4.DAT: byte 0x63 is 0x00 in the offset tables of T4.DAT but 0xEE in P0.BMP pixel (3, 1); layout"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.write(dir);
        ASSERT_EQ(dir.run(c.args).status, 0) << c.what;
        const std::vector<std::string> files = dir.entries();
        const std::string data = dir.read(c.args[1] == "" ? "T4.DAT" : c.args[1]);
        set_pixel(dir, c.edit.picture, c.edit.x, c.edit.y, c.edit.value);
        const Result run = dir.insert(c.args);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.diagnostic), std::string::npos) << c.what << "\n" << run.err;
        EXPECT_EQ(dir.read(c.args[1] == "" ? "T4.DAT" : c.args[1]), data) << c.what;
        EXPECT_EQ(dir.entries(), files) << c.what;
    }
}

TEST(Insert, MissingPicturesAndPicturesThatALaterRecordReplacesAreSkipped) {
    // A user may keep only the pictures they edited; and a name that two
    // records give holds the later record's picture.
    TempDir dir;
    write_type3_shared(dir);
    dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\nB.BMP 1 10 40 8 10\nA.BMP 1 0 0 10 8\n>\n");
    ASSERT_EQ(dir.run({"3", "", "T3.LST"}).status, 0);
    // Unedited, the first record's places are not kept: they are not A.BMP's.
    const Result unedited = dir.insert({"3", "", "T3.LST"});
    EXPECT_EQ(unedited.status, 0) << unedited.err;
    EXPECT_EQ(unedited.out,
              "Skip A.BMP: a later record names it too; only the last one is read\n"
              "Read B.BMP\n"
              "Read A.BMP\n"
              "Keep PAL.BIN: nothing changed\n"
              "Keep CEL.BIN: nothing changed\n"
              "2 pictures read (0 edited, 2 unedited), 1 skipped, 0 refused: nothing changed, nothing written\n");
    fs::remove(dir.path() / "B.BMP");
    set_pixel(dir, "A.BMP", 0, 0, 0x77);  // the third record's picture: palette 1
    const Result run = dir.insert({"3", "", "T3.LST"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Skip A.BMP: a later record names it too; only the last one is read\n"
              "Skip B.BMP: not found; its bytes stay as they are\n"
              "Read A.BMP\n"
              "Keep PAL.BIN: nothing changed\n"
              "Write CEL.BIN: 1 byte changed\n"
              "1 picture read (1 edited, 0 unedited), 2 skipped, 0 refused: 1 data file written\n");
    EXPECT_EQ(dir.read("CEL.BIN")[0], '\x77');

    // Not one picture found: most likely the wrong folder.
    fs::remove(dir.path() / "A.BMP");
    const Result none = dir.insert({"3", "", "T3.LST"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err,
              "bmp2gfx: warning: none of the pictures was found: run bmp2gfx in the folder that gfx2bmp ran "
              "in\n");
}

TEST(Insert, PalettesAreComparedAndWrittenOnlyWhenAsked) {
    // Picture A's palette entry 5 becomes (8, 16, 248): exact in 5 bits.
    // Stored word bit 15 is set in the fixture and must stay.
    const auto recolour = [](const TempDir& dir, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        std::string bmp = dir.read("A.BMP");
        bmp[54 + 4 * 5] = static_cast<char>(blue);
        bmp[54 + 4 * 5 + 1] = static_cast<char>(green);
        bmp[54 + 4 * 5 + 2] = static_cast<char>(red);
        bmp[54 + 4 * 5 + 3] = '\x55';  // the fourth byte is not compared
        dir.write("A.BMP", bmp);
    };
    const auto with_bit15 = [](const TempDir& dir) {
        write_type0_16x8(dir);
        std::string data = dir.read("T0.BIN");
        data[10] = static_cast<char>(data[10] | 0x80);
        dir.write("T0.BIN", data);
    };
    const std::vector<std::string>& args = type0_16x8_args;

    struct Case {
        std::string option;
        std::uint8_t red, green, blue;
        int status;
        std::string out_end;
        std::string err;   // a part of it
        std::string word;  // bytes 10 and 11 of T0.BIN afterwards
    };
    const std::vector<Case> cases = {
        {"", 8, 16, 248, 1, "0 pictures read, 0 skipped, 1 refused: nothing written\n",
         "bmp2gfx: A.BMP: palette entry 5 is (8, 16, 248) in the picture but (40, 8, 0) in T0.BIN: use "
         "--palette=write to store the picture's colours, or --palette=ignore to put back its pixels only\n",
         "original"},
        {"--palette=ignore", 8, 16, 248, 0, "nothing changed, nothing written\n", "", "original"},
        {"--palette=write", 8, 16, 248, 0, "1 data file written\n", "", "\xFC\x41"},
        {"--palette=write", 9, 16, 255, 0, "1 data file written\n",
         "bmp2gfx: A.BMP: warning: palette entry 5 (9, 16, 255) is stored as (8, 16, 248): the data files keep 5 "
         "bits a channel\n",
         "\xFC\x41"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        with_bit15(dir);
        ASSERT_EQ(dir.run(args).status, 0);
        const std::string original = dir.read("T0.BIN");
        recolour(dir, c.red, c.green, c.blue);
        std::vector<std::string> full = args;
        if (!c.option.empty()) full.insert(full.begin(), c.option);
        const Result run = dir.insert(full);
        EXPECT_EQ(run.status, c.status) << c.option << run.err;
        EXPECT_NE(run.out.find(c.out_end), std::string::npos) << c.option << run.out;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "") << c.option;
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << c.option << run.err;
        }
        std::string expected = original;
        if (c.word != "original") expected.replace(10, 2, c.word);
        EXPECT_EQ(dir.read("T0.BIN"), expected) << c.option;
        if (c.status == 0) {
            // Extracted again, the picture shows the stored colour.
            ASSERT_EQ(dir.run(args).status, 0);
            const std::string bmp = dir.read("A.BMP");
            EXPECT_EQ(bmp.substr(54 + 4 * 5, 3),
                      c.word == "original" ? std::string("\x00\x08\x28", 3) : std::string("\xF8\x10\x08", 3))
                << c.option;
        }
    }
}

// The picture as an editor that reorders its palette saves it: entry k
// moves to k + 1 (255 to 0), and every pixel with it.
std::string rotated(const std::string& bmp) {
    std::string out = bmp;
    for (std::size_t k = 0; k < 256; ++k) out.replace(54 + 4 * ((k + 1) % 256), 4, bmp.substr(54 + 4 * k, 4));
    for (std::size_t i = 1078; i < bmp.size(); ++i) out[i] = static_cast<char>(static_cast<std::uint8_t>(bmp[i]) + 1);
    return out;
}

TEST(Insert, AReorderedPaletteGoesBackByColourAndIsNeverAPaletteChange) {
    // The type 3 set, with palette 0 (A's) holding two colours twice: entries
    // 0x21 and 0x41 repeat 0x20 and 0x40. A's pixel (8, 0) is byte 0x40, which
    // B's pixel (0, 0) shares; B's pixel (7, 15) is byte 0x9F, B's alone.
    const DataSet& set = data_set("type 3");
    const std::string note =
        ": note: its palette was reordered (as editors that sort or merge colours save it): its pixels go back by "
        "colour, and the stored palette stays as it is\n";
    struct Case {
        std::string what;
        std::string picture;
        std::function<void(std::string&)> edit;  // on the picture gfx2bmp wrote
        int status;
        std::map<std::size_t, std::uint8_t> cells;  // CEL.BIN's bytes that change
        std::vector<std::string> err;               // parts of it; the first one, where status is 0, all of it
    };
    const auto paint = [](int x, int y, std::uint8_t index) {
        return [=](std::string& bmp) { bmp[pixel_at(bmp, x, y)] = static_cast<char>(index); };
    };
    const auto then = [](std::function<void(std::string&)> a, std::function<void(std::string&)> b) {
        return [=](std::string& bmp) {
            a(bmp);
            b(bmp);
        };
    };
    const auto rotate = [](std::string& bmp) { bmp = rotated(bmp); };
    // Every pixel of stored 0x21 shown through 0x20's entry, as an editor
    // that merges duplicate colours leaves it.
    const auto merge = [](std::string& bmp) {
        for (std::size_t i = 1078; i < bmp.size(); ++i)
            if (bmp[i] == '\x22') bmp[i] = '\x21';
    };
    const std::vector<Case> cases = {
        {"unedited", "A.BMP", rotate, 0, {}, {"bmp2gfx: A.BMP" + note}},
        {"unedited, its duplicate colours merged", "A.BMP", then(rotate, merge), 0, {}, {"bmp2gfx: A.BMP" + note}},
        {"a pixel painted with a stored colour",
         "B.BMP",
         then(rotate, paint(7, 15, 0x11)),
         0,
         {{0x9F, 0x10}},
         {"bmp2gfx: B.BMP" + note}},
        {"a colour that two stored entries hold, painted with one of them",
         "A.BMP",
         then(rotate, paint(4, 4, 0x21)),
         0,
         {{36, 0x21}},
         {"bmp2gfx: A.BMP" + note}},
        {"a colour that two stored entries hold, painted with neither",
         "A.BMP",
         then(rotate, paint(4, 4, 0x22)),
         1,
         {},
         {"bmp2gfx: A.BMP: pixel (4, 4) is (0, 80, 32), which the stored palette holds at indices 32 and 33, and its "
          "palette is reordered, so its index does not say which of them it is (1 such pixel): keep the palette's "
          "order when saving\n"}},
        {"a colour the stored palette lacks",
         "A.BMP",
         then(rotate,
              [](std::string& bmp) {
                  bmp.replace(54 + 4 * 255, 3, "\x04\x04\x04");
                  bmp[pixel_at(bmp, 3, 3)] = '\xFF';
              }),
         1,
         {},
         {"bmp2gfx: A.BMP: its palette is reordered (as editors that sort or merge colours save it) and holds (4, 4, "
          "4) (entry 255), which the stored palette lacks: bmp2gfx cannot tell which stored entry a new colour "
          "replaces; keep the palette's order when saving, or change the entry in a palette file\n"}},
        {"a shared byte painted in one picture",
         "A.BMP",
         then(rotate, paint(8, 0, 0x12)),
         1,
         {},
         {"bmp2gfx: CEL.BIN: byte 0x40 is 0x11 in A.BMP pixel (8, 0) but 0x40 in B.BMP pixel (0, 0); places that "
          "share a byte must agree on it, and A.BMP pixel (8, 0) is (136, 40, 16), not (0, 168, 72) as extracted: its "
          "palette was reordered, so it takes the stored index of its colour\n",
          "move the others away first"}},
        {"not reordered: a shared byte painted with a duplicate of its colour",
         "A.BMP",
         paint(8, 0, 0x41),
         1,
         {},
         {"bmp2gfx: CEL.BIN: byte 0x40 is 0x41 in A.BMP pixel (8, 0) but 0x40 in B.BMP pixel (0, 0); places that "
          "share a byte must agree on it, and A.BMP pixel (8, 0) shows the colour it was extracted with, (0, 168, "
          "72), through another palette index (65, not 64)\n",
          "bmp2gfx: a pixel that shows the colour it was extracted with through another palette index was not "
          "edited: save the picture with its palette as gfx2bmp wrote it"}},
    };
    for (const Case& c : cases) {
        for (const std::string mode : {"--palette=refuse", "--palette=write", "--palette=ignore"}) {
            TempDir dir;
            set.write(dir);
            std::string palettes = dir.read("PAL.BIN");
            palettes.replace(2 * 0x21, 2, palettes.substr(2 * 0x20, 2));
            palettes.replace(2 * 0x41, 2, palettes.substr(2 * 0x40, 2));
            dir.write("PAL.BIN", palettes);
            ASSERT_EQ(dir.run(set.args).status, 0);
            for (const std::string& f : set.data_files) dir.age(f);
            const Snapshot before = snapshot(dir, set);
            std::string bmp = dir.read(c.picture);
            c.edit(bmp);
            dir.write(c.picture, bmp);
            std::vector<std::string> args = set.args;
            args.insert(args.begin(), mode);
            const Result run = dir.insert(args);
            const std::string what = c.what + ", " + mode;
            EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
            if (c.status == 0) {
                EXPECT_EQ(run.err, c.err[0]) << what;
            }
            for (const std::string& part : c.err)
                EXPECT_NE(run.err.find(part), std::string::npos) << what << "\n" << run.err;
            // Moving the others away would write a byte nobody edited.
            if (c.what.find("not reordered") == 0) {
                EXPECT_EQ(run.err.find("move the others away"), std::string::npos) << what << "\n" << run.err;
            }
            EXPECT_EQ(run.err.find("--palette="), std::string::npos) << what << "\n" << run.err;
            Snapshot expected = before;
            for (const auto& [offset, value] : c.cells) expected.bytes["CEL.BIN"][offset] = static_cast<char>(value);
            EXPECT_EQ(snapshot(dir, set).bytes, expected.bytes) << what;
            if (c.cells.empty()) {
                EXPECT_EQ(snapshot(dir, set).times, before.times) << what;
            }
        }
    }
}

TEST(Insert, TypeTwoPicturesHaveNoStoredPaletteToWriteTo) {
    const DataSet& set = data_set("type 2");
    for (const std::string option : {"", "--palette=write", "--palette=ignore"}) {
        TempDir dir;
        extract(dir, set);
        std::string bmp = dir.read("A.BMP");
        bmp[54] = '\x10';  // entry 0: no longer white
        dir.write("A.BMP", bmp);
        std::vector<std::string> args = set.args;
        if (!option.empty()) args.insert(args.begin(), option);
        const Result run = dir.insert(args);
        if (option == "--palette=ignore") {
            EXPECT_EQ(run.status, 0) << run.err;
        } else {
            EXPECT_EQ(run.status, 1) << option;
            EXPECT_NE(run.err.find("bmp2gfx: A.BMP: palette entry 0 is (255, 255, 16), not the grey (255, 255, 255): "
                                   "these pictures have no stored palette"),
                      std::string::npos)
                << run.err;
        }
    }
}

TEST(Insert, CheckSaysWhatWouldChangeAndWritesNothing) {
    const DataSet& set = data_set("type 3");
    TempDir dir;
    extract(dir, set);
    const Snapshot before = snapshot(dir, set);
    set_pixel(dir, "B.BMP", 7, 15, 0xEE);
    std::vector<std::string> args = set.args;
    args.insert(args.begin(), "--check");
    const Result run = dir.insert(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reads(set) + "Keep PAL.BIN: nothing changed\nWould write CEL.BIN: 1 byte changed\n" +
                           count_line(set, "1 data file would be written", 1));
    expect_untouched(dir, set, before);
}

TEST(Insert, OptionsStandBeforeTheTypeAndArgumentsAreReadAsGfx2bmpReadsThem) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // a part of it
    };
    const std::vector<Case> cases = {
        {{"--pallete=write", "0"}, 1, "", "bmp2gfx: option --pallete=write: unknown; the options are --check and"},
        {{"--check"}, 1, "", "bmp2gfx: the conversion type is missing after the options"},
        {{"--palette=write", "--palette=ignore", "0"},
         1,
         "",
         "bmp2gfx: option --palette=ignore: the palette is already --palette=write; the options are"},
        // An option after the type must not be ignored while the run writes.
        {{"0", "T0.BIN", "0", "200", "400", "A.BMP", "10", "8", "--check"},
         1,
         "",
         "bmp2gfx: argument 9 \"--check\": options stand before the conversion type; nothing was read or written\n"},
        {{"5", "X"}, 5, "", "bmp2gfx: argument 1 \"5\": conversion type 5 is not one of 0 to 4\n"},
        // Arguments are counted from the type as gfx2bmp counts them.
        {{"--check", "0", "T0.BIN"},
         1,
         "0 pictures read, 0 skipped, 0 refused: the run stopped before its end, nothing written\n",
         "bmp2gfx: argument 3: missing; usage: bmp2gfx 0 DATA-FILE"},
        {{"0", "NONE.BIN", "0", "200", "400", "A.BMP", "10", "8"},
         1,
         "0 pictures read, 0 skipped, 0 refused: the run stopped before its end, nothing written\n",
         "bmp2gfx: NONE.BIN: cannot open: "},
        {{"0", "T0.BIN", "0x0", "200", "400", "A.BMP", "10", "8"},
         0,
         "",
         "bmp2gfx: argument 3 (palette offset) \"0x0\": warning: read as 0 (hex), since \"x0\" after the number is "
         "ignored"},
        {{"0", "T0.BIN", "0", "200", "400", "A.BMP", "10", "9"},
         1,
         "",
         "bmp2gfx: arguments 7 and 8 (width, height): height 9 (hex, 9 pixels) is not a multiple of 8"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_type0_16x8(dir);
        ASSERT_EQ(dir.run(type0_16x8_args).status, 0);
        const std::string data = dir.read("T0.BIN");
        const Result run = dir.insert(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << run.err;
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out) << c.args[0];
        }
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(dir.read("T0.BIN"), data);
    }
    TempDir dir;
    EXPECT_EQ(dir.insert({"--help"}).out.rfind("bmp2gfx: puts pictures", 0), 0u);
    EXPECT_EQ(dir.insert({"--check", "-h"}).out, dir.insert({"--help"}).out);
    EXPECT_EQ(dir.insert({"--version"}).out, "bmp2gfx 0.20\n");
}

TEST(Insert, ARecordThatCannotBeConvertedKeepsTheRunFromWriting) {
    // gfx2bmp converts the other records of such a list, with status 1;
    // bmp2gfx reports the record the same way and writes nothing.
    TempDir dir;
    write_type3_shared(dir);
    dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\nX.BMP 0 0 0 9 8\nB.BMP 1 10 40 8 10\n>\n");
    ASSERT_EQ(dir.run({"3", "", "T3.LST"}).status, 1);
    const std::string cells = dir.read("CEL.BIN");
    set_pixel(dir, "B.BMP", 7, 15, 0xEE);
    const Result run = dir.insert({"3", "", "T3.LST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "bmp2gfx: T3.LST: record 2 (X.BMP): width 9 (hex, 9 pixels) is not a multiple of 8 (images are made "
              "of 8 x 8 cells); not put back\n"
              "bmp2gfx: nothing is put back while list records are rejected: correct or remove them, as "
              "gfx2bmp's diagnostics say\n");
    EXPECT_EQ(run.out,
              "Read A.BMP\nRead B.BMP\n2 pictures read (1 edited, 1 unedited), 0 skipped, 0 refused, 1 record "
              "rejected: nothing written\n");
    EXPECT_EQ(dir.read("CEL.BIN"), cells);
}

TEST(Insert, APictureOfARecordRejectedHalfWayDoesNotHideAnEarlierOne) {
    // Type 2 names a picture before its spans are read; the second record
    // of X.BMP is rejected there, so the X.BMP on disk is the first one's.
    TempDir dir;
    dir.write("D.DAT", counting_bytes().substr(1, 40));
    dir.write("T2.LST", "D.DAT\nX.BMP 4 4 4 4 0 FF\nX.BMP 4 4 4 4 0 0 80 0 4 1 0 FF\n>\n");
    ASSERT_EQ(dir.run({"2", "-", "T2.LST"}).status, 1);
    set_pixel(dir, "X.BMP", 1, 0, 0xEE);
    const Result run = dir.insert({"--check", "2", "-", "T2.LST"});
    EXPECT_EQ(run.out.find("Skip X.BMP"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Read X.BMP\n"), std::string::npos) << run.out;
}

TEST(Insert, ARecordRejectedHalfWayIsSkippedWhereALaterOneNamesItsPicture) {
    // The first record of X.BMP (8 x 4) is rejected at its spans; the X.BMP
    // on disk is the second one's (4 x 4), and is not read for the first.
    TempDir dir;
    dir.write("D.DAT", counting_bytes().substr(1, 40));
    dir.write("T2.LST", "D.DAT\nX.BMP 8 4 4 4 0 0 80 0 4 1 0 FF\nX.BMP 4 4 4 4 0 FF\n>\n");
    ASSERT_EQ(dir.run({"2", "-", "T2.LST"}).status, 1);
    const Result run = dir.insert({"--check", "2", "-", "T2.LST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "Skip X.BMP: a later record names it too; only the last one is read\n"
              "Read X.BMP\n"
              "1 picture read (0 edited, 1 unedited), 1 skipped, 0 refused, 1 record rejected: nothing written\n");
    EXPECT_EQ(run.err.find("X.BMP: 4 x 4 pixels"), std::string::npos) << run.err;
}

TEST(Insert, AListThatStopsWritesNothing) {
    const DataSet& set = data_set("type 3");
    TempDir dir;
    extract(dir, set);
    const Snapshot before = snapshot(dir, set);
    set_pixel(dir, "B.BMP", 7, 15, 0xEE);
    dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\nB.BMP 1 10 40 8 10\n");
    const Result run = dir.insert(set.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bmp2gfx: T3.LST: record 3: the list ends without its end marker \">\"\n");
    EXPECT_EQ(run.out,
              reads(set) +
                  "2 pictures read (1 edited, 1 unedited), 0 skipped, 0 refused: the run stopped before its end, "
                  "nothing written\n");
    expect_untouched(dir, set, before);
}

TEST(Insert, AListOrAPictureCutAtEveryByteChangesTheDataFilesWholeOrNotAtAll) {
    const DataSet& set = data_set("type 3");
    TempDir dir;
    extract(dir, set);
    set_pixel(dir, "A.BMP", 0, 0, 0xEE);
    set_pixel(dir, "B.BMP", 7, 15, 0xEE);
    std::map<std::string, std::string> files;
    for (const std::string& f : dir.entries()) files[f] = dir.read(f);
    // The pictures' records go back with the files they describe.
    const std::string records = dir.read(".gfx2bmp-records");
    ASSERT_EQ(dir.insert(set.args).status, 0);
    const std::string original = files["CEL.BIN"], edited = dir.read("CEL.BIN");
    ASSERT_NE(original, edited);

    // Under Wine every run costs a process start of its own: a sample of the cuts.
    const std::size_t step = windows_program() ? 29 : 1;
    for (const std::string cut : {"T3.LST", "B.BMP"}) {
        for (std::size_t length = 0; length <= files[cut].size(); length += step) {
            for (const auto& [name, bytes] : files) dir.write(name, name == cut ? bytes.substr(0, length) : bytes);
            dir.write(".gfx2bmp-records", records);
            const Result run = dir.insert(set.args);
            const std::string now = dir.read("CEL.BIN");
            const std::string context = cut + " cut to " + std::to_string(length) + " bytes";
            EXPECT_TRUE(now == original || now == edited) << context;
            EXPECT_EQ(run.status == 0, now == edited) << context << "\n" << run.out << run.err;
            if (run.status != 0) {
                EXPECT_NE(run.err, "") << context;
            }
            EXPECT_EQ(dir.read("PAL.BIN"), files["PAL.BIN"]) << context;
            EXPECT_EQ(dir.entries().size(), files.size()) << context << ": a temporary was left";
        }
    }
}

TEST(Insert, ARewrittenDataFileKeepsItsModeAndALinkToItStays) {
    if (windows_program()) GTEST_SKIP() << "POSIX modes and links";
    const DataSet& set = data_set("type 1");
    TempDir dir;
    extract(dir, set);
    fs::rename(dir.path() / "T1.CG", dir.path() / "REAL.CG");
    fs::create_symlink("REAL.CG", dir.path() / "T1.CG");
    fs::permissions(dir.path() / "REAL.CG", fs::perms(0640));
    set_pixel(dir, "A.BMP", 0, 0, 0xEE);
    const Result run = dir.insert(set.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "T1.CG")));
    EXPECT_EQ(dir.read("REAL.CG")[0], '\xEE');
    EXPECT_EQ(fs::status(dir.path() / "REAL.CG").permissions(), fs::perms(0640));
}

TEST(Insert, ADataFileThatCannotBeRewrittenWholeIsReportedWithEverythingElse) {
    // A file under two names (a rename would leave the old bytes under the
    // other), and one the user may not write: each is a problem of its own,
    // found in one run with the others, and nothing is written.
    if (windows_program() || ::geteuid() != 0) GTEST_SKIP() << "POSIX links, and root to run as another user";
    const DataSet& set = data_set("type 3");
    TempDir dir;
    extract(dir, set);
    fs::create_hard_link(dir.path() / "CEL.BIN", dir.path() / "CEL-COPY.BIN");
    set_pixel(dir, "B.BMP", 7, 15, 0xEE);
    Result run = dir.insert(set.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("bmp2gfx: CEL.BIN: has 2 names (hard links), and a rewrite would change it under one of "
                           "them only: make it a file of its own first"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find(", 1 data file not writable: nothing written\n"), std::string::npos) << run.out;
    EXPECT_EQ(dir.read("CEL.BIN"), dir.read("CEL-COPY.BIN"));
    fs::remove(dir.path() / "CEL-COPY.BIN");

    // As a user who may not write the cell file, also with --check, which
    // says what a real run would meet; a conflict elsewhere is found too.
    const std::string cells = dir.read("CEL.BIN");
    fs::permissions(dir.path(), fs::perms(0777));
    fs::permissions(dir.path() / "CEL.BIN", fs::perms(0444));
    set_pixel(dir, "A.BMP", 8, 0, 0x11);
    for (const bool check : {false, true}) {
        std::vector<std::string> args = set.args;
        if (check) args.insert(args.begin(), "--check");
        RunOptions options;
        options.as_user = nobody;
        run = dir.insert(args, options);
        EXPECT_EQ(run.status, 1) << check;
        EXPECT_NE(run.err.find("bmp2gfx: CEL.BIN: cannot be written: Permission denied\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("byte 0x40 is 0x11 in A.BMP pixel (8, 0) but 0x40 in B.BMP pixel (0, 0)"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(dir.read("CEL.BIN"), cells);
    }
}

TEST(Insert, AnOwnerThatCannotBeKeptIsSaid) {
    if (windows_program() || ::geteuid() != 0) GTEST_SKIP() << "POSIX owners, and root to run as another user";
    const DataSet& set = data_set("type 0");
    TempDir dir;
    extract(dir, set);
    fs::permissions(dir.path(), fs::perms(0777));
    fs::permissions(dir.path() / "T0.BIN", fs::perms(0666));
    fs::permissions(dir.path() / ".gfx2bmp-records", fs::perms(0666));
    set_pixel(dir, "A.BMP", 9, 7, 0xEE);
    RunOptions options;
    options.as_user = nobody;
    const Result run = dir.insert(set.args, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "bmp2gfx: T0.BIN: warning: its owner could not be kept: it now belongs to the user who ran "
              "bmp2gfx (its group and mode are kept where allowed)\n");
    struct stat st {};
    ::stat((dir.path() / "T0.BIN").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(Insert, AWriteThatFailsLeavesEveryDataFileAsItWas) {
    // Type 1 with both the palette and the cells changed: the file-size
    // limit lets the palette's copy be written but not the cells'.
    if (windows_program()) GTEST_SKIP() << "a file-size limit is a POSIX resource limit";
    TempDir dir;
    write_type1_16x8(dir);
    dir.write("T1.CG", std::string(40000, '\x01'));
    ASSERT_EQ(dir.run({"1", "T1", "A.BMP", "10", "8"}).status, 0);
    const std::vector<std::string> files = dir.entries();
    const std::string palette = dir.read("T1.CL"), cells = dir.read("T1.CG");
    set_pixel(dir, "A.BMP", 0, 0, 0xEE);
    std::string bmp = dir.read("A.BMP");
    bmp[54] = '\x08';  // entry 0: (0, 0, 8)
    dir.write("A.BMP", bmp);
    const Result run = dir.insert({"--palette=write", "1", "T1", "A.BMP", "10", "8"}, {.file_size_limit = 20000});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("bmp2gfx: T1.CG: cannot write: "), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("T1.CL"), palette);
    EXPECT_EQ(dir.read("T1.CG"), cells);
    EXPECT_EQ(dir.entries(), files);
}

TEST(Insert, AnInterruptLeavesEveryDataFileAsItWasOrAllOfThemChanged) {
    // A type 4 list over four data files of 4 MB each, every one changed:
    // interrupted at random moments, the files are never half-changed, never
    // a mix of old and new, and no temporary file is left.
    if (windows_program()) GTEST_SKIP() << "SIGTERM is a POSIX signal";
    TempDir dir;
    std::string list;
    for (int d = 0; d < 4; ++d) {
        std::string data(752, '\0');
        place(data, 96, be32(1264));
        place(data, 496, be32(752));
        data.resize(4u << 20, '\x03');
        dir.write("D" + std::to_string(d), data);
        list += "D" + std::to_string(d) + " 1 P" + std::to_string(d) + "_\n";
    }
    dir.write("T4.LST", list + ">\n");
    ASSERT_EQ(dir.run({"4", "", "T4.LST"}).status, 0);
    const std::string old_data = dir.read("D0");
    for (int d = 0; d < 4; ++d) set_pixel(dir, "P" + std::to_string(d) + "_0.BMP", 0, 0, 0xEE);
    const std::vector<std::string> files = dir.entries();
    // The old data files come back each time with their pictures' records.
    const std::string records = dir.read(".gfx2bmp-records");

    std::mt19937 random(20261220);
    int interrupted = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        for (int d = 0; d < 4; ++d) dir.write("D" + std::to_string(d), old_data);
        dir.write(".gfx2bmp-records", records);
        RunOptions options;
        options.signal_once_exists = "P0_0.BMP";  // at once: the delay below decides
        options.signal_after = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random));
        const Result run = dir.insert({"4", "", "T4.LST"}, options);
        int changed = 0;
        for (int d = 0; d < 4; ++d) {
            const std::string now = dir.read("D" + std::to_string(d));
            ASSERT_EQ(now.size(), old_data.size());
            const bool is_new = now[1264] == '\xEE';
            EXPECT_EQ(now.substr(1265), old_data.substr(1265));
            changed += is_new ? 1 : 0;
        }
        EXPECT_TRUE(changed == 0 || changed == 4) << changed << " of 4 data files changed";
        // Interrupted before it said so, the run wrote nothing; the lines
        // come only once every file has been replaced.
        const bool wrote = run.out.find("Write D0: 1 byte changed\n") != std::string::npos;
        EXPECT_EQ(changed, wrote ? 4 : 0) << run.out;
        if (run.status == 128 + SIGTERM && !wrote) ++interrupted;
        if (run.status != 128 + SIGTERM) {
            EXPECT_EQ(run.status, 0) << run.err;
        }
        EXPECT_EQ(dir.entries(), files);
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted; make the data files larger";
}

}  // namespace
}  // namespace gfx2bmp::test
