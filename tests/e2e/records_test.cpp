// The records gfx2bmp keeps beside its pictures (.gfx2bmp-records), seen
// from outside: the mistakes they catch, in both programs, for every type
// where each applies, and what a kill at any moment leaves.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

namespace fs = std::filesystem;

const std::string records = ".gfx2bmp-records";

struct DataSet {
    std::string name;
    std::function<void(const TempDir&)> write;
    std::vector<std::string> args;        // gfx2bmp's, and bmp2gfx's
    std::vector<std::string> data_files;  // that hold pixels or palettes
    std::vector<std::string> pictures;    // in the order of the records
    std::string shared;                   // type 3 and 4: the picture that shares a byte with the first
};

// Type 2: an 8 x 2 image of span bytes 0 to 15.
void write_type2(const TempDir& dir) {
    dir.write("T2.DAT", counting_bytes().substr(1, 16));
    dir.write("T2.LST", "T2.DAT\nA.BMP 8 2 8 2 0 FF\n>\n");
}

// Type 4: two images sharing one palette; image 1's block starts 100 rows
// into image 0's: P1's pixel (0, 0) is P0's pixel (0, 100).
void write_type4(const TempDir& dir) {
    constexpr std::size_t palette = 752, pixels = palette + 512, row = 96;
    std::string data(752, '\0');
    place(data, 96, be32(pixels) + be32(0) + be32(pixels + 100 * row));
    place(data, 496, be32(palette) + be32(0) + be32(palette));
    place(data, palette, source_palette(rainbow));
    std::string bytes;
    for (std::size_t i = 0; i < 308 * row; ++i) bytes += static_cast<char>(1 + i % 251);
    place(data, pixels, bytes);
    dir.write("T4.DAT", data);
    dir.write("T4.LST", "T4.DAT 2 P\n>\n");
}

const std::vector<DataSet>& data_sets() {
    static const std::vector<DataSet> sets = {
        {"type 0", write_type0_16x8, type0_16x8_args, {"T0.BIN"}, {"A.BMP"}, ""},
        {"type 1", write_type1_16x8, {"1", "T1", "A.BMP", "10", "8"}, {"T1.CL", "T1.CG"}, {"A.BMP"}, ""},
        {"type 2", write_type2, {"2", "-", "T2.LST"}, {"T2.DAT"}, {"A.BMP"}, ""},
        {"type 3", write_type3_shared, {"3", "", "T3.LST"}, {"PAL.BIN", "CEL.BIN"}, {"A.BMP", "B.BMP"}, "B.BMP"},
        {"type 4", write_type4, {"4", "", "T4.LST"}, {"T4.DAT"}, {"P0.BMP", "P1.BMP"}, "P1.BMP"},
    };
    return sets;
}

const DataSet& data_set(const std::string& name) {
    for (const DataSet& set : data_sets())
        if (set.name == name) return set;
    throw std::runtime_error("no data set " + name);
}

std::size_t pixel_at(const std::string& bmp, int x, int y) {
    const auto width = static_cast<int>(le32_at(bmp, 18)), height = static_cast<int>(le32_at(bmp, 22));
    return 1078 + static_cast<std::size_t>((height - 1 - y) * ((width + 3) & ~3) + x);
}

// Changes pixel (x, y) as an editor would: the file is written anew.
void set_pixel(const TempDir& dir, const std::string& picture, int x, int y, std::uint8_t value) {
    std::string bmp = dir.read(picture);
    bmp[pixel_at(bmp, x, y)] = static_cast<char>(value);
    dir.write(picture, bmp);
}

std::uint8_t pixel(const TempDir& dir, const std::string& picture, int x, int y) {
    const std::string bmp = dir.read(picture);
    return static_cast<std::uint8_t>(bmp[pixel_at(bmp, x, y)]);
}

std::map<std::string, std::string> read_all(const TempDir& dir, const std::vector<std::string>& names) {
    std::map<std::string, std::string> files;
    for (const std::string& n : names) files[n] = dir.read(n);
    return files;
}

void extract(const TempDir& dir, const DataSet& set) {
    set.write(dir);
    const Result run = dir.run(set.args);
    ASSERT_EQ(run.status, 0) << set.name << run.err;
    for (const std::string& f : set.data_files) dir.age(f);
}

bool is_list(const DataSet& set) { return set.args[0] >= "2"; }

TEST(Records, GfxToBmpNeverReplacesAFileThatIsNotAPicture) {
    for (const DataSet& set : data_sets()) {
        TempDir dir;
        set.write(dir);
        const std::string& name = set.pictures[0];
        const std::string notes = "# my notes on the game\n";
        dir.write(name, notes);
        const Result run = dir.run(set.args);
        EXPECT_EQ(run.status, 1) << set.name;
        const std::string line = name + cannot_create;
        ASSERT_GE(run.out.size(), line.size()) << set.name;
        EXPECT_EQ(run.out.substr(run.out.size() - line.size()), line) << set.name << run.out;
        EXPECT_NE(run.err.find("gfx2bmp: " + name +
                               ": cannot create: it is not a picture: gfx2bmp replaces only BMP and PNG files\n"),
                  std::string::npos)
            << set.name << run.err;
        EXPECT_EQ(dir.read(name), notes) << set.name;

        // An empty file, a BMP and a PNG are replaced, as before.
        for (const std::string& before : {std::string(), std::string("BM"), std::string("\x89PNG\r\n\x1A\n")}) {
            dir.write(name, before);
            EXPECT_EQ(dir.run(set.args).status, 0) << set.name;
            EXPECT_EQ(dir.read(name).substr(0, 2), "BM") << set.name;
            fs::remove(dir.path() / records);
        }
    }
}

TEST(Records, ATypoInACommandLineOrAListLeavesUneditedPicturesUnwritten) {
    // The base offset 1000 written as 1100, the type 3 record's cell-map
    // offset 10 as 18: unedited pictures write nothing whatever the typo,
    // and an edited one is refused.
    struct Case {
        std::string set;
        std::function<std::vector<std::string>(const TempDir&)> typo;  // the arguments with the typo
    };
    const std::vector<Case> cases = {
        {"type 0",
         [](const TempDir&) {
             std::vector<std::string> args = type0_16x8_args;
             args[4] += "8";
             return args;
         }},
        {"type 3",
         [](const TempDir& dir) {
             dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\nB.BMP 1 18 40 8 10\n>\n");
             return data_set("type 3").args;
         }},
    };
    for (const Case& c : cases) {
        const DataSet& set = data_set(c.set);
        TempDir dir;
        extract(dir, set);
        const std::map<std::string, std::string> data = read_all(dir, set.data_files);
        const std::vector<std::string> args = c.typo(dir);
        Result run = dir.insert(args);
        EXPECT_EQ(run.status, 0) << c.set << run.err;
        const std::string n = std::to_string(set.pictures.size());
        EXPECT_NE(run.out.find(n + (n == "1" ? " picture read" : " pictures read") + " (0 edited, " + n +
                               " unedited), 0 skipped, 0 refused: nothing changed, nothing written\n"),
                  std::string::npos)
            << c.set << run.out;
        EXPECT_EQ(read_all(dir, set.data_files), data) << c.set;

        const std::string& edited = set.pictures.back();
        set_pixel(dir, edited, 1, 1, 0xEE);
        run = dir.insert(args);
        EXPECT_EQ(run.status, 1) << c.set;
        EXPECT_NE(run.err.find("bmp2gfx: " + edited +
                               ": made from other data: it was extracted with other arguments, or the data files "
                               "changed since; extract it again and redo the edit\n"),
                  std::string::npos)
            << c.set << run.err;
        EXPECT_EQ(read_all(dir, set.data_files), data) << c.set;
    }
}

TEST(Records, ExtractingAgainKeepsEditedPicturesUnlessAskedToReplaceThem) {
    for (const DataSet& set : data_sets()) {
        TempDir dir;
        extract(dir, set);
        const std::map<std::string, std::string> extracted = read_all(dir, set.pictures);
        const std::string& name = set.pictures[0];
        set_pixel(dir, name, 2, 1, 0xEE);
        const std::string edited = dir.read(name);

        Result run = dir.run(set.args);
        EXPECT_EQ(run.status, 1) << set.name;
        EXPECT_NE(run.err.find("gfx2bmp: " + name +
                               ": warning: edited since gfx2bmp wrote it, so it is kept: put it back with bmp2gfx "
                               "first, or remove it (--replace-edited replaces it)\n"),
                  std::string::npos)
            << set.name << run.err;
        if (is_list(set)) {
            EXPECT_NE(run.err.find(", 1 edited picture kept, 1 warning\n"), std::string::npos) << run.err;
        }
        EXPECT_EQ(dir.read(name), edited) << set.name;
        // Kept again: the record still says what gfx2bmp wrote.
        EXPECT_EQ(dir.run(set.args).status, 1) << set.name;

        // Put back, it is what gfx2bmp writes: replaced without a word.
        run = dir.insert(set.args);
        ASSERT_EQ(run.status, 0) << set.name << run.err;
        run = dir.run(set.args);
        EXPECT_EQ(run.status, 0) << set.name << run.err;
        EXPECT_EQ(run.err, "") << set.name;
        EXPECT_EQ(pixel(dir, name, 2, 1), 0xEE) << set.name;

        // --replace-edited replaces it.
        set_pixel(dir, name, 3, 1, 0xEF);
        std::vector<std::string> args = set.args;
        args.insert(args.begin(), "--replace-edited");
        run = dir.run(args);
        EXPECT_EQ(run.status, 0) << set.name << run.err;
        EXPECT_EQ(pixel(dir, name, 3, 1), static_cast<std::uint8_t>(extracted.at(name)[pixel_at(edited, 3, 1)]))
            << set.name;
    }
}

std::vector<std::string> with_option(const std::string& option, std::vector<std::string> args) {
    args.insert(args.begin(), option);
    return args;
}

// Line n (from 1) of a text file, replaced by `text`.
std::string line_replaced(std::string file, std::size_t n, const std::string& text) {
    std::size_t at = 0;
    for (std::size_t i = 1; i < n; ++i) at = file.find('\n', at) + 1;
    return file.replace(at, file.find('\n', at) - at, text);
}

// A palette file's colour 1 made (8, 16, 24), as an editor saves it.
struct PaletteKind {
    std::string kind;
    std::string (*edit)(std::string file);
};
const std::vector<PaletteKind>& palette_kinds() {
    static const std::vector<PaletteKind> kinds = {
        {"pal", [](std::string f) { return line_replaced(f, 5, "8 16 24\r"); }},
        {"gpl", [](std::string f) { return line_replaced(f, 6, "  8  16  24\tIndex 1"); }},
        {"act", [](std::string f) { return f.replace(3, 3, "\x08\x10\x18"); }},
    };
    return kinds;
}

TEST(Records, AnEditedPaletteFileIsKeptWithItsPictureUntilItIsPutBack) {
    for (const DataSet& set : data_sets()) {
        for (const PaletteKind& k : palette_kinds()) {
            SCOPED_TRACE(set.name + ", " + k.kind);
            TempDir dir;
            const std::vector<std::string> args = with_option("--palette-file=" + k.kind, set.args);
            set.write(dir);
            ASSERT_EQ(dir.run(args).status, 0);
            const std::string& picture = set.pictures[0];
            const std::string palette = picture.substr(0, picture.size() - 3) + k.kind;
            // Unedited, it is replaced without a word, with its picture as
            // written or saved again as it was.
            Result run = dir.run(args);
            EXPECT_EQ(run.status, 0) << run.err;
            dir.age(picture);
            run = dir.run(args);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");

            const std::string written = dir.read(palette), edited = k.edit(written);
            ASSERT_NE(edited, written);
            dir.write(palette, edited);
            const std::map<std::string, std::string> pictures = read_all(dir, set.pictures);
            // Kept with its picture as written, and as saved again.
            for (const bool saved_again : {false, true}) {
                if (saved_again) dir.age(picture);
                run = dir.run(args);
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.err.find("gfx2bmp: " + palette +
                                       ": warning: edited since gfx2bmp wrote it, so it is kept, and its picture " +
                                       picture + " is not written: put it back with bmp2gfx --palette-file=" + k.kind +
                                       " first, or remove it (--replace-edited replaces it)\n"),
                          std::string::npos)
                    << run.err;
                if (is_list(set)) {
                    EXPECT_NE(run.err.find(", 1 edited picture kept, 1 warning\n"), std::string::npos);
                }
                EXPECT_EQ(dir.read(palette), edited);
                EXPECT_EQ(read_all(dir, set.pictures), pictures);
            }
            // Its picture gone, it is kept all the same.
            fs::remove(dir.path() / picture);
            EXPECT_EQ(dir.run(args).status, 1);
            EXPECT_EQ(dir.read(palette), edited);
            EXPECT_FALSE(dir.exists(picture));
            dir.write(picture, pictures.at(picture));

            // --replace-edited replaces it.
            run = dir.run(with_option("--replace-edited", args));
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(dir.read(palette), written);

            // Put back, it is what gfx2bmp writes: replaced without a word.
            // (Type 2's grey ramp is stored nowhere: its colours cannot go
            // back. Type 4's pictures share their palette: all are edited.)
            if (set.name == "type 2") continue;
            std::map<std::string, std::string> palettes;
            for (const std::string& p : set.pictures) {
                const std::string name = p.substr(0, p.size() - 3) + k.kind;
                palettes[name] = k.edit(dir.read(name));
                dir.write(name, palettes[name]);
            }
            run = dir.insert(with_option("--palette=write", args));
            ASSERT_EQ(run.status, 0) << run.err;
            run = dir.run(args);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            for (const auto& [name, bytes] : palettes) EXPECT_EQ(dir.read(name), bytes) << name;
        }
    }
}

TEST(Records, AnUneditedPictureIsReplacedByOneOfAnotherSize) {
    // A width corrected on the command line: the picture there, as written
    // or saved again unchanged, with its palette file or without, is no edit.
    const DataSet& set = data_set("type 0");
    for (const bool saved_again : {false, true}) {
        for (const std::string option : {"--format=bmp", "--palette-file=gpl"}) {
            SCOPED_TRACE(option + std::string(saved_again ? ", saved again" : ""));
            TempDir dir;
            set.write(dir);
            ASSERT_EQ(dir.run(with_option(option, set.args)).status, 0);
            if (saved_again) dir.age("A.BMP");
            std::vector<std::string> narrower = with_option(option, set.args);
            narrower[7] = "8";
            const Result run = dir.run(narrower);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(le32_at(dir.read("A.BMP"), 18), 8u);
        }
    }
}

TEST(Records, APaletteFileThatGfxToBmpCannotReadIsNeverReplaced) {
    // Whatever the records say, with and without them: a file of that name
    // may be the user's, or an edit that an editor saved short.
    const DataSet& set = data_set("type 3");
    struct Case {
        std::string bytes;
        std::string why;
    };
    std::string gimp;
    {
        TempDir dir;
        set.write(dir);
        ASSERT_EQ(dir.run(with_option("--palette-file=gpl", set.args)).status, 0);
        gimp = dir.read("A.gpl");
    }
    const std::vector<Case> cases = {
        {"# my notes on the game\n", "line 1 \"# my notes on the game\" is not \"GIMP Palette\": not a GIMP palette"},
        {gimp.substr(0, gimp.rfind('\n', gimp.size() - 2) + 1),
         "it holds 255 colours, fewer than the 256 of a picture's palette"},
        {std::string(2u << 20, 'x'), "it is 2097152 bytes long"},
    };
    for (const Case& c : cases) {
        for (const bool records_kept : {true, false}) {
            SCOPED_TRACE(c.why + (records_kept ? "" : ", --no-records"));
            TempDir dir;
            set.write(dir);
            std::vector<std::string> args = with_option("--palette-file=gpl", set.args);
            if (!records_kept) args = with_option("--no-records", args);
            ASSERT_EQ(dir.run(args).status, 0);
            const std::map<std::string, std::string> pictures = read_all(dir, set.pictures);
            dir.write("A.gpl", c.bytes);
            for (const std::string replace : {"", "--replace-edited"}) {
                const Result run = dir.run(replace.empty() ? args : with_option(replace, args));
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.err.find("gfx2bmp: A.gpl: cannot create: it is not a palette file that gfx2bmp can "
                                       "read (" +
                                       c.why +
                                       "): gfx2bmp replaces only palette files it can read; correct it, "
                                       "or move it away\n"),
                          std::string::npos)
                    << run.err;
                EXPECT_EQ(dir.read("A.gpl"), c.bytes);
                EXPECT_EQ(read_all(dir, set.pictures), pictures);
            }
        }
    }
}

TEST(Records, ThePaletteFileThatABmpAndAPngShareIsToldByEitherOnesRecord) {
    // A.BMP and A.png both write A.gpl: one edited after a run in one format
    // is kept by a run in the other, whose picture has no record yet; one
    // that is not edited, or has been put back, is replaced without a word.
    const std::vector<std::pair<std::string, std::string>> formats = {{"bmp", "A.png"}, {"png", "A.BMP"}};
    for (const DataSet& set : {data_set("type 0"), data_set("type 3")}) {
        for (const PaletteKind& k : palette_kinds()) {
            for (const auto& [first, other_picture] : formats) {
                for (const bool edited : {false, true}) {
                    SCOPED_TRACE(set.name + ", " + k.kind + ", from " + first + (edited ? ", edited" : ""));
                    const auto args = [&](const std::string& format) {
                        return with_option("--format=" + format, with_option("--palette-file=" + k.kind, set.args));
                    };
                    const std::string then = first == "bmp" ? "png" : "bmp", palette = "A." + k.kind;
                    TempDir dir;
                    set.write(dir);
                    ASSERT_EQ(dir.run(args(first)).status, 0);
                    if (!edited) {
                        const Result run = dir.run(args(then));
                        EXPECT_EQ(run.status, 0) << run.err;
                        EXPECT_EQ(run.err, "");
                        EXPECT_TRUE(dir.exists(other_picture));
                        continue;
                    }
                    const std::string bytes = k.edit(dir.read(palette));
                    dir.write(palette, bytes);
                    Result run = dir.run(args(then));
                    EXPECT_EQ(run.status, 1);
                    EXPECT_NE(run.err.find("gfx2bmp: " + palette +
                                           ": warning: edited since gfx2bmp wrote it, so it is kept, and its picture " +
                                           other_picture + " is not written: put it back with bmp2gfx --format=" +
                                           first + " --palette-file=" + k.kind + " first, or remove it"),
                              std::string::npos)
                        << run.err;
                    EXPECT_EQ(dir.read(palette), bytes);
                    EXPECT_FALSE(dir.exists(other_picture));

                    ASSERT_EQ(dir.insert(with_option("--palette=write", args(first))).status, 0);
                    run = dir.run(args(then));
                    EXPECT_EQ(run.status, 0) << run.err;
                    EXPECT_EQ(run.err, "");
                    EXPECT_EQ(dir.read(palette), bytes);
                }
            }
        }
    }
}

TEST(Records, AnEditedPictureThatCannotBeToldIsNotReplaced) {
    // As a user who may replace the pictures but not read what tells an
    // edited one: its folder's records, or the picture itself. It stays as
    // it is, and the run says why.
    if (windows_program() || ::geteuid() != 0) GTEST_SKIP() << "POSIX permissions, and root to run as another user";
    struct Case {
        std::string what;
        std::string unreadable;  // "": the picture itself
        std::string why;
    };
    const std::vector<Case> cases = {
        {"its records", ".gfx2bmp-records",
         ": cannot create: its record cannot be read (.gfx2bmp-records: Permission denied)\n"},
        {"the picture", "", ": cannot create: it cannot be read to tell what it is (Permission denied)\n"},
    };
    for (const Case& c : cases) {
        for (const DataSet& set : data_sets()) {
            SCOPED_TRACE(c.what + ", " + set.name);
            TempDir dir;
            extract(dir, set);
            const std::string& name = set.pictures[0];
            set_pixel(dir, name, 2, 1, 0xEE);
            const std::string edited = dir.read(name);
            fs::permissions(dir.path(), fs::perms(0777));
            for (const auto& entry : fs::directory_iterator(dir.path())) fs::permissions(entry, fs::perms(0666));
            fs::permissions(dir.path() / (c.unreadable.empty() ? name : c.unreadable), fs::perms(0600));
            if (c.unreadable.empty()) fs::permissions(dir.path() / name, fs::perms(0222));
            RunOptions options;
            options.as_user = nobody;
            const Result run = dir.run(set.args, options);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("gfx2bmp: " + name + c.why), std::string::npos) << run.err;
            fs::permissions(dir.path() / name, fs::perms(0644));
            EXPECT_EQ(dir.read(name), edited);
        }
    }
}

TEST(Records, AnEditedPaletteFileWhosePictureIsGoneStaysWhereItsRecordCannotBeRead) {
    // Records that may be written but not read (as where no descriptor is
    // free as they are read): the record that tells the edit is not there
    // to be seen, and the palette file is not replaced unseen.
    if (windows_program() || ::geteuid() != 0) GTEST_SKIP() << "POSIX permissions, and root to run as another user";
    for (const DataSet& set : data_sets()) {
        SCOPED_TRACE(set.name);
        TempDir dir;
        set.write(dir);
        const std::vector<std::string> args = with_option("--palette-file=gpl", set.args);
        ASSERT_EQ(dir.run(args).status, 0);
        const std::string& picture = set.pictures[0];
        const std::string palette = picture.substr(0, picture.size() - 3) + "gpl";
        const std::string edited = palette_kinds()[1].edit(dir.read(palette));
        dir.write(palette, edited);
        fs::remove(dir.path() / picture);
        fs::permissions(dir.path(), fs::perms(0777));
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::permissions(entry, fs::perms(0666));
        fs::permissions(dir.path() / records, fs::perms(0222));
        RunOptions options;
        options.as_user = nobody;
        const Result run = dir.run(args, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("gfx2bmp: " + picture +
                               ": cannot create: its record cannot be read (.gfx2bmp-records: Permission denied)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(dir.read(palette), edited);
    }
}

TEST(Records, WithoutRecordsNothingIsKeptOrWritten) {
    const DataSet& set = data_set("type 3");
    TempDir dir;
    set.write(dir);
    std::vector<std::string> args = set.args;
    args.insert(args.begin(), "--no-records");
    ASSERT_EQ(dir.run(args).status, 0);
    EXPECT_FALSE(dir.exists(records));
    set_pixel(dir, "B.BMP", 7, 15, 0xEE);
    Result run = dir.insert(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 pictures read, 0 skipped, 0 refused: 1 data file written\n"), std::string::npos)
        << run.out;
    EXPECT_FALSE(dir.exists(records));

    // Records beside pictures made with them: read by neither program.
    ASSERT_EQ(dir.run(set.args).status, 0);
    set_pixel(dir, "B.BMP", 7, 15, 0xEF);
    run = dir.run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(pixel(dir, "B.BMP", 7, 15), 0xEF);
}

TEST(Records, AStalePictureDoesNotRevertAnEditMadeSince) {
    // The second picture's shared pixel is edited and put back while the
    // first is away; the first, as it was extracted before, then edited
    // elsewhere, is refused rather than put back over that edit.
    struct Shared {
        std::string set;
        int x, y;          // the pixel of the second picture
        int other_x = 10;  // a pixel of the first that nothing shares
    };
    for (const Shared& s : {Shared{"type 3", 0, 0}, Shared{"type 4", 0, 0}}) {
        const DataSet& set = data_set(s.set);
        TempDir dir;
        extract(dir, set);
        const std::string& first = set.pictures[0];
        const std::string old_copy = dir.read(first);
        fs::remove(dir.path() / first);
        set_pixel(dir, set.shared, s.x, s.y, 0xEE);
        ASSERT_EQ(dir.insert(set.args).status, 0) << s.set;
        const std::map<std::string, std::string> data = read_all(dir, set.data_files);

        dir.write(first, old_copy);
        set_pixel(dir, first, s.other_x, 1, 0xEF);
        fs::remove(dir.path() / set.shared);
        const Result run = dir.insert(set.args);
        EXPECT_EQ(run.status, 1) << s.set;
        EXPECT_NE(run.err.find("bmp2gfx: " + first + ": made from other data: "), std::string::npos)
            << s.set << run.err;
        const std::string closing = "0 pictures read, 1 skipped, 1 refused: nothing written\n";
        ASSERT_GE(run.out.size(), closing.size()) << s.set;
        EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing) << s.set << run.out;
        EXPECT_EQ(read_all(dir, set.data_files), data) << s.set;
    }
}

TEST(Records, AnUneditedPictureKeepsItsCellsWhereItsLayoutClosesTheMapFirst) {
    // Type 1 closes the cell map before the cells are read. B.BMP, a copy of
    // A.BMP without a record, changes a byte of cell 1 (at 32) that only
    // that cell shows, in the unedited A.BMP too: a conflict, nothing written.
    const DataSet& set = data_set("type 1");
    TempDir dir;
    extract(dir, set);
    dir.write("B.BMP", dir.read("A.BMP"));
    set_pixel(dir, "B.BMP", 8, 7, 0xEE);
    dir.write("two.txt", "1 T1 A.BMP 10 8\n1 T1 B.BMP 10 8\n");
    const std::map<std::string, std::string> data = read_all(dir, set.data_files);
    const Result run = dir.insert({"@two.txt"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("0xEE in B.BMP pixel (8, 7)"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("1 conflicting byte: nothing written\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_all(dir, set.data_files), data);
}

TEST(Records, ARunThatWaitsForAnotherReadsTheRecordsAsTheOtherLeftThem) {
    // While this run waits for a lock on T1.CG, A.BMP's data change and
    // gfx2bmp extracts it again: this run then finds it unedited, as the
    // records now say.
    if (windows_program()) GTEST_SKIP() << "the lock is taken with flock";
    TempDir dir;
    write_type0_16x8(dir);
    write_type1_16x8(dir);
    dir.write("two.txt", "0 T0.BIN 0 200 400 A.BMP 10 8\n1 T1 B.BMP 10 8\n");
    ASSERT_EQ(dir.run({"@two.txt"}).status, 0);
    const int held = ::open((dir.path() / "T1.CG").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Result run;
    std::thread waiting([&] { run = dir.insert({"@two.txt"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string data = dir.read("T0.BIN");
    data[0x400] = static_cast<char>(data[0x400] ^ 0x55);
    dir.write("T0.BIN", data);
    const Result again = dir.run(type0_16x8_args);
    ::flock(held, LOCK_UN);
    ::close(held);
    waiting.join();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("T1.CG: waiting for another run"), std::string::npos) << run.err;
    const std::string closing =
        "2 pictures read (0 edited, 2 unedited), 0 skipped, 0 refused: nothing changed, nothing written\n";
    ASSERT_GE(run.out.size(), closing.size());
    EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing) << run.out;
    EXPECT_EQ(dir.read("T0.BIN"), data);
}

TEST(Records, ALineThatStopsAtAnInputLeavesTheNextLinesPicturesTheirOwnRecords) {
    // The first line names a data file as its picture and stops; the next
    // line names one picture twice, and the first of the two is skipped.
    TempDir dir;
    write_type0_16x8(dir);
    write_type3_shared(dir);
    ASSERT_EQ(dir.run({"3", "", "T3.LST"}).status, 0);
    dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\nA.BMP 0 0 0 10 8\n>\n");
    dir.write("two.txt", "0 T0.BIN 0 200 400 T0.BIN 10 8\n3 \"\" T3.LST\n");
    const Result run = dir.insert({"@two.txt"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("Skip A.BMP: a later record names it too; only the last one is read\nRead A.BMP\n"),
              std::string::npos)
        << run.out;
}

TEST(Records, APictureThatIsAnInputStopsItsLineHoweverItIsFound) {
    // The first line stops at a picture that is one of its inputs: one with
    // a record, now another name of the cell file; one whose record is
    // rejected half-way, in the middle of its list or at its end. A picture
    // after it is never made. The next line names one picture twice, and
    // only the first of the two is skipped.
    struct Case {
        std::string what;
        std::string first_line;
        std::function<void(const TempDir&)> prepare;
    };
    const std::string bad_span = "T2.DAT 8 4 4001 1 0 FF\n";  // ends past the image buffer
    const std::vector<Case> cases = {
        {"a picture read ahead", "3 \"\" T3.LST",
         [](const TempDir& dir) {
             fs::remove(dir.path() / "B.BMP");
             fs::create_hard_link(dir.path() / "CEL.BIN", dir.path() / "B.BMP");
             dir.write("T3.LST",
                       "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\nB.BMP 1 10 40 8 10\nA.BMP 0 0 0 10 8\n>\n");
         }},
        {"a record rejected before the next picture", "2 - T2.LST",
         [&](const TempDir& dir) {
             dir.write("T2.DAT", std::string(40, '\x01'));
             dir.write("T2.LST", "T2.DAT\n" + bad_span + "A.BMP 8 4 8 4 0 FF\n>\n");
         }},
        {"a record rejected at the end of its list", "2 - T2.LST",
         [&](const TempDir& dir) {
             dir.write("T2.DAT", std::string(40, '\x01'));
             dir.write("T2.LST", "T2.DAT\n" + bad_span + ">\n");
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_type3_shared(dir);
        ASSERT_EQ(dir.run({"3", "", "T3.LST"}).status, 0);
        c.prepare(dir);
        dir.write("TWICE.LST", "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\nA.BMP 0 0 0 10 8\n>\n");
        dir.write("two.txt", c.first_line + "\n3 \"\" TWICE.LST\n");
        const Result run = dir.insert({"@two.txt"});
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find("is one of this run's inputs"), std::string::npos) << c.what << "\n" << run.err;
        EXPECT_NE(run.out.find("Skip A.BMP: a later record names it too; only the last one is read\nRead A.BMP\n"),
                  std::string::npos)
            << c.what << "\n"
            << run.out;
    }
}

TEST(Records, ALineThatStopsAtAnInputOpensNoDataFileAfterIt) {
    // P0.BMP, which has a record, is now a name of T4.DAT: its line stops
    // there, with workers as with one thread, and T4B.DAT, which the next
    // record names, is never opened: another run that reads it keeps this
    // one waiting for nothing.
    if (windows_program()) GTEST_SKIP() << "the lock is taken with flock";
    for (const std::string threads : {"1", "8"}) {
        TempDir dir;
        write_type4(dir);
        ASSERT_EQ(dir.run({"4", "", "T4.LST"}).status, 0);
        dir.write("T4B.DAT", dir.read("T4.DAT"));
        fs::remove(dir.path() / "P0.BMP");
        fs::create_hard_link(dir.path() / "T4.DAT", dir.path() / "P0.BMP");
        dir.write("T4.LST", "T4.DAT 1 P\nT4B.DAT 1 Q\n>\n");
        const int held = ::open((dir.path() / "T4B.DAT").c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_SH), 0);
        RunOptions options;
        options.program = RunOptions::Program::bmp2gfx;
        options.threads = threads;
        Result run;
        std::atomic<bool> done{false};
        std::thread running([&] {
            run = dir.run({"4", "", "T4.LST"}, options);
            done = true;
        });
        // It ends at once; a run that waits for the lock ends once it is let go.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool ended_while_held = done;
        ::flock(held, LOCK_UN);
        ::close(held);
        running.join();
        EXPECT_TRUE(ended_while_held) << threads << " threads\n" << run.err;
        EXPECT_EQ(run.status, 1) << threads << " threads\n" << run.err;
        EXPECT_NE(run.err.find("P0.BMP: cannot be a picture: it is one of this run's inputs"), std::string::npos)
            << threads << " threads\n"
            << run.err;
        EXPECT_EQ(run.err.find("T4B.DAT"), std::string::npos) << threads << " threads\n" << run.err;
    }
}

TEST(Records, PicturesWithoutARecordGoBackAsBeforeWithANote) {
    const DataSet& set = data_set("type 3");
    TempDir dir;
    extract(dir, set);
    // A's record is gone (as if A had been made without records).
    std::string lines = dir.read(records);
    dir.write(records, lines + "- A.BMP\n");
    set_pixel(dir, "A.BMP", 2, 1, 0xEE);
    const Result run = dir.insert(set.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "bmp2gfx: note: 1 picture has no record of gfx2bmp's (written before records, or with --no-records): "
              "it goes back compared pixel by pixel\n");
    EXPECT_NE(run.out.find("2 pictures read (0 edited, 1 unedited, 1 without a record), 0 skipped, 0 refused: 1 data "
                           "file written\n"),
              std::string::npos)
        << run.out;
}

TEST(Records, TheRecordsFileStaysSmallOverManyRuns) {
    // Every run over 32 pictures adds a removal and a record for each; a
    // file that is mostly dead is written anew with the live records only.
    TempDir dir;
    std::string d(752, '\0');
    for (std::size_t i = 0; i < 32; ++i) place(d, 96 + 4 * i, be32(1264));
    place(d, 496, be32(752));
    d.resize(1264 + 96 * 208, 'x');
    dir.write("D", d);
    dir.write("T4.LST", "D 32 P\n>\n");
    std::size_t most = 0;
    for (int run = 0; run < 6; ++run) {
        ASSERT_EQ(dir.run({"4", "", "T4.LST"}).status, 0);
        const std::string file = dir.read(records);
        most = std::max(most, static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')));
    }
    EXPECT_LE(most, 1 + 3 * 32u);
    // Compacted, it still holds every picture: edited, one is kept.
    set_pixel(dir, "P7.BMP", 1, 1, 0xEE);
    EXPECT_EQ(dir.run({"4", "", "T4.LST"}).status, 1);
    EXPECT_EQ(pixel(dir, "P7.BMP", 1, 1), 0xEE);
}

TEST(Records, PicturesInManyFoldersKeepTheirRecordsWhereTheSystemGivesFewFiles) {
    // bmp2gfx's survey reads the records of one folder after another: it
    // holds the file of one folder at a time, so that a folder met late
    // still has its records (without them, a stale picture there would go
    // back over what the data files hold now).
    if (windows_program()) GTEST_SKIP() << "POSIX resource limits";
#ifndef GFX2BMP_PROGRAM_SANITIZED  // its runtime opens files of its own
    constexpr int folders = 40;
    TempDir dir;
    std::string list = "T2.DAT\n";
    for (int k = 0; k < folders; ++k) {
        const std::string folder = std::to_string(k) + "D";
        fs::create_directory(dir.path() / folder);
        list += folder + "/A.BMP 8 2 8 2 0 FF\n";
    }
    dir.write("T2.DAT", std::string(16 * folders, 'x'));
    dir.write("T2.LST", list + ">\n");
    ASSERT_EQ(dir.run({"2", "-", "T2.LST"}).status, 0);
    RunOptions options;
    options.open_files_limit = 20;
    options.threads = "1";  // no picture in flight holds a file meanwhile
    const Result run = dir.insert({"2", "-", "T2.LST"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("40 pictures read (0 edited, 40 unedited), 0 skipped, 0 refused: nothing changed, "
                           "nothing written\n"),
              std::string::npos)
        << run.out;
#endif
}

// A fault of the looks at a picture: `looks` of them in a row fail with `error`.
struct StatFault {
    const char* error;
    int looks;
};

// Runs `program` in the folder under strace, with the stats of `path` from
// the k-th on failing as `fault` says (k = 0: none); its exit status. Each
// call's line goes to `trace`.
int run_with_a_failed_stat(const TempDir& dir, const char* program, const std::vector<std::string>& args,
                           const std::string& path, int k, const std::string& threads, const std::string& trace,
                           StatFault fault = {"ENOENT", 1}) {
    // (LeakSanitizer cannot run under a tracer: a sanitized build goes without it.)
    std::string command = "cd '" + dir.path().string() + "' && ASAN_OPTIONS=detect_leaks=0 GFX2BMP_THREADS=" + threads +
                          " strace -f -qq -o '" + trace + "' -P '" + path + "' -e trace=%%stat";
    if (k > 0)
        command += std::string(" -e inject=%%stat:error=") + fault.error + ":when=" + std::to_string(k) + ".." +
                   std::to_string(k + fault.looks - 1);
    command += std::string(" '") + program + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How many times the traced run looked at the path (by name or by a file
// open on it).
int stats_in(const std::string& trace) {
    std::ifstream in(trace);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find("stat") != std::string::npos && line.find("resumed>") == std::string::npos ? 1 : 0;
    return n;
}

// Runs `program` once to count its looks at `path` (its status must be
// `status`), then again with each fault starting at each look; `check`
// gets each of those runs' status and what to say of it.
void for_each_failed_look(
    const TempDir& dir, const char* program, const std::vector<std::string>& args, const std::string& path,
    const std::string& threads, int status, const std::vector<StatFault>& faults,
    const std::function<void(int status, const StatFault& fault, const std::string& what)>& check) {
    const std::string trace = (dir.path() / "trace").string();
    ASSERT_EQ(run_with_a_failed_stat(dir, program, args, path, 0, threads, trace), status);
    const int looks = stats_in(trace);
    ASSERT_GT(looks, 0);
    for (const StatFault& fault : faults)
        for (int k = 1; k <= looks; ++k) {
            const int run = run_with_a_failed_stat(dir, program, args, path, k, threads, trace, fault);
            check(run, fault,
                  "looks " + std::to_string(k) + " to " + std::to_string(k + fault.looks - 1) + " of " +
                      std::to_string(looks) + " failed with " + fault.error);
        }
}

TEST(Records, APictureWhoseSizeAndTimeCannotBeReadIsNeitherReplacedNorPutBackUnchecked) {
    // Its file changed or vanished between two looks at it, or the system
    // failed a few looks in a row and then gave them again: whichever look
    // at it fails, gfx2bmp does not replace an edited picture, and bmp2gfx
    // does not put back a stale one over the edit made since.
    if (windows_program()) GTEST_SKIP() << "strace is for Linux";
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    const DataSet& set = data_set("type 3");
    const std::string& first = set.pictures[0];
    // One look that finds nothing; and an I/O error that lasts a few looks,
    // the look for the name (lstat) among them, which is not to be taken
    // for a name that nothing has.
    const std::vector<StatFault> faults = {{"ENOENT", 1}, {"EIO", 4}};
    for (const std::string threads : {"1", "8"}) {
        SCOPED_TRACE(threads + " threads");
        TempDir dir;
        extract(dir, set);
        set_pixel(dir, first, 10, 1, 0xEF);
        const std::string edited = dir.read(first);
        for_each_failed_look(dir, GFX2BMP_EXE, set.args, first, threads, 1, faults,
                             [&](int status, const StatFault&, const std::string& what) {
                                 EXPECT_EQ(dir.read(first), edited) << "gfx2bmp, " << what;
                                 EXPECT_EQ(status, 1) << "gfx2bmp, " << what;
                             });

        // The stale picture of AStalePictureDoesNotRevertAnEditMadeSince.
        fs::remove(dir.path() / first);
        ASSERT_EQ(dir.run(set.args).status, 0);
        const std::string old_copy = dir.read(first);
        fs::remove(dir.path() / first);
        set_pixel(dir, set.shared, 0, 0, 0xEE);
        ASSERT_EQ(dir.insert(set.args).status, 0);
        const std::map<std::string, std::string> data = read_all(dir, set.data_files);
        dir.write(first, old_copy);
        set_pixel(dir, first, 10, 1, 0xEF);
        fs::remove(dir.path() / set.shared);
        for_each_failed_look(dir, BMP2GFX_EXE, set.args, first, threads, 1, faults,
                             [&](int status, const StatFault& fault, const std::string& what) {
                                 EXPECT_EQ(read_all(dir, set.data_files), data) << "bmp2gfx, " << what;
                                 // A picture that the system says nothing has is skipped; one it
                                 // fails to look at does not end the run as if all went back.
                                 if (std::string_view(fault.error) != "ENOENT") {
                                     EXPECT_EQ(status, 1) << "bmp2gfx, " << what;
                                 }
                             });
    }
}

TEST(Records, WhatIsNoFileAtAPictureWithARecordIsNotTakenForOneThatCannotBeLookedAt) {
    // A folder, a pipe or a link to nothing has no size and time to be
    // read, but holds no edit either: making the output decides, as it does
    // for a name without a record.
    if (windows_program()) GTEST_SKIP() << "named pipes and links of the POSIX kind";
    const DataSet& set = data_set("type 3");
    const std::string& first = set.pictures[0];
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        int status;
        std::string diagnostic;  // on standard error, if the run fails
    };
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, 1,
         "gfx2bmp: " + first + ": cannot create: is a directory\n"},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("GONE.BMP", p); }, 0, ""},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 0, ""},
    };
    for (const std::string threads : {"1", "8"})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + ", " + threads + " threads");
            TempDir dir;
            extract(dir, set);
            const fs::path at = dir.path() / first;
            fs::remove(at);
            c.make(at);
            // The picture fits in the pipe's buffer: it is read once the run is over.
            const int reader = fs::is_fifo(at) ? ::open(at.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            RunOptions options;
            options.environment = {{"GFX2BMP_THREADS", threads}};
            const Result run = dir.run(set.args, options);
            EXPECT_EQ(run.status, c.status) << run.err;
            if (c.status != 0) {
                EXPECT_NE(run.err.find(c.diagnostic), std::string::npos) << run.err;
            }
            if (fs::is_symlink(fs::symlink_status(at))) {
                EXPECT_EQ(dir.read("GONE.BMP").substr(0, 2), "BM");
            }
            if (reader >= 0) {
                char head[2] = {};
                EXPECT_EQ(::read(reader, head, 2), 2);
                EXPECT_EQ(std::string(head, 2), "BM");
                ::close(reader);
            }
        }
}

TEST(Records, AKillAtAnyMomentLeavesNoRecordThatClaimsAnotherPicture) {
    // Extracted from one version of the data, then from another while it
    // is killed at random moments: whatever was left, no record claims a
    // picture other than the file under its name, so a run to the end keeps
    // none of them as edited.
    if (windows_program()) GTEST_SKIP() << "SIGKILL is a POSIX signal";
    TempDir dir;
    std::string list;
    constexpr int pictures = 32;
    const auto data = [](char fill) {
        std::string d(752, '\0');
        for (int i = 0; i < pictures; ++i) place(d, 96 + 4 * static_cast<std::size_t>(i), be32(1264));
        place(d, 496, be32(752));
        d.resize(1264 + 96 * 208, fill);
        return d;
    };
    dir.write("T4.LST", "D 32 P\n>\n");
    std::mt19937 random(20261221);
    int killed = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        dir.write("D", data(static_cast<char>('a' + attempt % 2)));
        RunOptions options;
        options.signal = SIGKILL;
        options.signal_once_exists = "D";
        options.signal_after = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 6000)(random));
        const Result run = dir.run({"4", "", "T4.LST"}, options);
        if (run.status == 128 + SIGKILL) ++killed;
        const Result after = dir.run({"4", "", "T4.LST"});
        EXPECT_EQ(after.status, 0) << after.err;
        EXPECT_EQ(after.err.find("kept"), std::string::npos) << after.err;
    }
    EXPECT_GT(killed, 0) << "no run was killed";
}

}  // namespace
}  // namespace gfx2bmp::test
