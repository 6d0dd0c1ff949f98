// Ordinary mistakes that used to pass in silence or with a misleading line:
// an option of the other program, a signed number, a list that ends in its
// head or is UTF-16, a prefix without its slash, arguments too many; edits
// that go nowhere; and --check where the data folder cannot be written.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

namespace fs = std::filesystem;

// Ends the warning for a number given with a minus, which is taken modulo 2^32: -200 in hex
// becomes 100000000 - 200 = FFFFFE00. A plus changes no value, so its warning carries a shorter
// text of its own.
const std::string signless = " (numbers have no sign: a minus counts back from 0)";

// Type 0 in the folder (T0.BIN, as write_type0_16x8); types 3 and 4 in data/.
void write_data(const TempDir& dir) {
    // Gives each list type something it can convert in one folder, so a case fails only for the
    // mistake it makes. Type 3 gets a map with the single entry 0 and one cell of 64 bytes, enough
    // for exactly one 8 x 8 picture at offset 0.
    write_type0_16x8(dir);
    fs::create_directory(dir.path() / "data");
    dir.write("data/PAL.BIN", source_palette(rainbow));
    dir.write("data/MAP.BIN", be32(0));
    dir.write("data/CEL.BIN", counting_bytes().substr(0, 64));
    // The type 4 file has its first table at 96 pointing to the pixels at 1264 and its second at
    // 496 pointing to the palette at 752. The palette takes 512 bytes, so 752 + 512 = 1264 and the
    // pixels follow directly.
    std::string t4(752, '\0');
    place(t4, 96, be32(1264));
    place(t4, 496, be32(752));
    // Growing the string fills from byte 752 on, so the palette as well as the 96 x 208 pixels
    // consist of bytes 02; the tables before it keep their zeros and the two offsets.
    t4.resize(1264 + 96 * 208, '\x02');
    dir.write("data/T4.DAT", t4);
}

// The first line names palette, map and cells, in the order they are read; the record gives a
// picture, three hex offsets and its size, and ">" ends the list.
const std::string t3_list = "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 8 8\n>\n";

TEST(Mends, AnOptionThatIsNotTheProgramsIsRefusedWithItsOptions) {
    // The common end of the gfx2bmp messages, added when comparing. The bmp2gfx case spells out
    // its whole line instead, because its list of options differs.
    const std::string gfx2bmp_options =
        "; the options are --format=bmp|png and --palette-file=pal|gpl|act, --transparent=N, --expand=shift|full, "
        "before the conversion type (gfx2bmp --help tells more)\n";
    // `insert` chooses the program: true runs bmp2gfx, false gfx2bmp.
    struct Case {
        bool insert;
        std::vector<std::string> args;
        std::string err;
    };
    // Besides plain unknown options, these cover a foreign option that follows a valid one
    // (--format=png, then --check) and an option without its value: --palette-file alone counts as
    // unknown.
    const std::vector<Case> cases = {
        {false, {"--check", "0", "T0.BIN"}, "gfx2bmp: option --check: an option of bmp2gfx, not of gfx2bmp"},
        {false, {"--palette=write", "0"}, "gfx2bmp: option --palette=write: an option of bmp2gfx, not of gfx2bmp"},
        {false, {"--format=png", "--check", "0"}, "gfx2bmp: option --check: an option of bmp2gfx, not of gfx2bmp"},
        {false, {"--frobble", "0"}, "gfx2bmp: option --frobble: unknown"},
        {false, {"--palette-file", "0"}, "gfx2bmp: option --palette-file: unknown"},
        {true,
         {"--frobble", "0"},
         "bmp2gfx: option --frobble: unknown; the options are --check and --palette=refuse|write|ignore, "
         "--format=bmp|png, --palette-file=pal|gpl|act, before the conversion type (bmp2gfx --help tells more)\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_type0_16x8(dir);
        const Result run = c.insert ? dir.insert(c.args) : dir.run(c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        // Even the banner is absent: the options are refused before anything is printed to
        // standard output.
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.insert ? c.err : c.err + gfx2bmp_options);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"T0.BIN"}) << c.err;
    }
    // Text without a number, not an option, still runs type 0.
    TempDir dir;
    // The text without a number goes on to the banner and the type line, which shows that the
    // option check did not catch it.
    EXPECT_EQ(dir.run({"abc"}).out, banner() + "Convert TYPE 0\n");
}

TEST(Mends, SmallMistakesOfTheArgumentsAndListsAreSaid) {
    // One row is one run of gfx2bmp in a new folder. `args` must hold at least three entries,
    // since the loop looks at args[2] to decide whether a list is needed, and args[0] must be the
    // type, since it goes into the expected output.
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string list;  // written as L.LST
        int status;
        std::string out;          // after the banner and "Convert TYPE n\n"
        std::string err;          // exactly, or its end where the system's reason comes before
        // Needed where a file cannot be opened: the reason in the middle of the line is the
        // system's wording, which differs between platforms.
        bool err_is_end = false;  // after the system's own text
    };
    const std::string listed = "List : L.LST\n";
    const std::string t3_read = listed + "Read : data/PAL.BIN\nRead : data/MAP.BIN\nRead : data/CEL.BIN\n\n";
    // Warnings leave the status at 0, while a list that cannot be used gives 1. In the list with
    // -40, the offset becomes FFFFFFC0, far past the 64 bytes of CEL.BIN, so the sign and the
    // missing bytes give the 2 warnings counted in the closing line; type 0 has no list and no
    // such line. The UTF-16 text is built with its length, 8, because it holds zero bytes at which
    // a plain literal would end.
    const std::vector<Case> cases = {
        {"signed arguments",
         {"0", "T0.BIN", "-200", "200", "400", "A.BMP", "+10", "8"},
         "",
         0,
         "Open T0.BIN File\nMake A.BMP File\n",
         "gfx2bmp: argument 3: warning: palette offset -200 (hex) read as FFFFFE00" + signless +
             "\ngfx2bmp: argument 7: warning: width +10 (hex) read as 10 (numbers have no sign)"
             "\ngfx2bmp: A.BMP: warning: read past the end of T0.BIN; the missing bytes are 0 in the image\n"},
        {"a signed number in a list",
         {"3", "data/", "L.LST"},
         "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 -40 8 8\n>\n",
         0,
         t3_read + "Make : A.BMP\n",
         "gfx2bmp: L.LST: record 1: warning: base offset -40 (hex) read as FFFFFFC0" + signless +
             "\ngfx2bmp: A.BMP: warning: read past the end of data/CEL.BIN; the missing bytes are 0 in the image\n"
             "gfx2bmp: L.LST: 1 image written, 0 records rejected, 2 warnings\n"},
        {"type 2, an empty list",
         {"2", "-", "L.LST"},
         "",
         1,
         listed + not_found,
         "gfx2bmp: L.LST: the list ends before its first data-file name\n"},
        {"type 3, an empty list",
         {"3", "data/", "L.LST"},
         " \r\n",
         1,
         listed + "data/" + not_found,
         "gfx2bmp: L.LST: the list ends before its first data-file name\n"},
        {"type 3, a list of one name",
         {"3", "data/", "L.LST"},
         "PAL.BIN\n",
         1,
         listed + "Read : data/PAL.BIN\ndata/" + not_found,
         "gfx2bmp: L.LST: the list ends before its second data-file name\n"},
        {"type 4, an empty list",
         {"4", "data/", "L.LST"},
         "",
         1,
         listed + "data/" + not_found,
         "gfx2bmp: L.LST: the list ends before its first data-file name\n"},
        {"a UTF-16 list",
         {"3", "data/", "L.LST"},
         std::string("\xFF\xFEP\0A\0L\0", 8),
         1,
         listed,
         "gfx2bmp: L.LST: the list is UTF-16 text (it begins with the byte-order mark FF FE), which cannot be read: "
         "save it as Shift-JIS, or as UTF-8\n"},
        {"type 3, a prefix without its slash",
         {"3", "data", "L.LST"},
         t3_list,
         1,
         listed + "dataPAL.BIN" + not_found,
         "; the prefix data names a folder: write data/\n",
         true},
        {"type 4, a prefix without its slash",
         {"4", "data", "L.LST"},
         "T4.DAT 1 X\n>\n",
         1,
         listed + "dataT4.DAT" + not_found,
         "; the prefix data names a folder: write data/\n",
         true},
        {"type 0, two arguments too many",
         {"0", "T0.BIN", "0", "200", "400", "A.BMP", "10", "8", "10", "8"},
         "",
         0,
         "Open T0.BIN File\nMake A.BMP File\n",
         "gfx2bmp: arguments 9 and 10 (\"10\", \"8\"): warning: ignored: type 0 reads 8 arguments\n"},
        {"type 3, one argument too many",
         {"3", "data/", "L.LST", "A.BMP"},
         t3_list,
         0,
         t3_read + "Make : A.BMP\n",
         "gfx2bmp: argument 4 \"A.BMP\": warning: ignored: type 3 reads 3 arguments\n"
         "gfx2bmp: L.LST: 1 image written, 0 records rejected, 1 warning\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_data(dir);
        // In the type 0 rows the third argument is a palette offset, so no list is written for
        // them.
        if (c.args[2] == "L.LST") dir.write("L.LST", c.list);
        const Result run = dir.run(c.args);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, banner() + "Convert TYPE " + c.args[0] + "\n" + c.out) << c.what;
        if (c.err_is_end) {
            // Three conditions together: something stands before the expected end, the end matches
            // exactly, and the only line break is the last character, so the message is a single
            // line.
            EXPECT_TRUE(run.err.size() > c.err.size() && run.err.ends_with(c.err) &&
                        run.err.find('\n') == run.err.size() - 1)
                << c.what << "\n"
                << run.err;
        } else {
            EXPECT_EQ(run.err, c.err) << c.what;
        }
        // Ties the files to the printed lines: A.BMP must exist exactly when a "Make" line was
        // expected, so a failed run may not leave a picture behind.
        EXPECT_EQ(dir.exists("A.BMP"), c.out.find("Make") != std::string::npos) << c.what;
    }
}

// Flips the bottom-right pixel's lowest bit in an 8-bit BMP: an edit.
void edit_last_pixel(const TempDir& dir, const std::string& name) {
    std::string bmp = dir.read(name);
    // The last byte of the file is a pixel only if the width is a multiple of 4, as with the
    // 8-pixel pictures here; otherwise it would be row padding and no edit at all. The xor changes
    // the byte whatever its value, so exactly one data byte differs afterwards.
    bmp.back() = static_cast<char>(bmp.back() ^ 1);
    dir.write(name, bmp);
}

TEST(Mends, AnEditThatGoesNowhereIsWarnedOfAndFailsTheRun) {
    // One row is a round trip: extract with one set of options, change the folder through `edit`,
    // then insert with another set. The first two rows need no change, because the two sets of
    // options already disagree about the file format.
    struct Case {
        std::string what;
        std::vector<std::string> extract;  // gfx2bmp's options
        std::function<void(const TempDir&)> edit;
        std::vector<std::string> insert;  // bmp2gfx's options
        std::string out;
        std::string err;
    };
    const std::string skipped = "0 pictures read, 1 skipped, 0 refused: nothing changed, nothing written\n";
    const std::string kept =
        "Read A.BMP\nKeep T0.BIN: nothing changed\n1 picture read (0 edited, 1 unedited), 0 skipped, 0 refused: "
        "nothing changed, nothing written\n";
    // In the palette row, age() leaves A.BMP older than A.gpl, which is what makes the palette
    // file look edited. This list is not const, because a row may be added below.
    std::vector<Case> cases = {
        {"PNG pictures without --format=png",
         {"--format=png"},
         [](const TempDir&) {},
         {},
         "Skip A.BMP: not found; its bytes stay as they are\n" + skipped,
         "bmp2gfx: A.BMP: warning: not found, but A.png is there: give --format=png (before the type) to put back "
         "PNG files\n"},
        {"BMP pictures with --format=png",
         {},
         [](const TempDir&) {},
         {"--format=png"},
         "Skip A.png: not found; its bytes stay as they are\n" + skipped,
         "bmp2gfx: A.png: warning: not found, but A.BMP is there: leave out --format=png to put back BMP files\n"},
        {"an edited palette file without --palette-file",
         {"--palette-file=gpl"},
         [](const TempDir& dir) { dir.age("A.BMP"); },
         {},
         kept,
         "bmp2gfx: A.gpl: warning: newer than its picture A.BMP, and not read: give --palette-file=gpl (before the "
         "type) to put back its colours\n"},
    };
    // Only where names are case-sensitive does a.bmp fail to stand in for A.BMP; the Windows
    // program would simply find it.
    if (!windows_program()) {
        cases.push_back({"a picture in another letter case",
                         {},
                         [](const TempDir& dir) { fs::rename(dir.path() / "A.BMP", dir.path() / "a.bmp"); },
                         {},
                         "Skip A.BMP: not found; its bytes stay as they are\n" + skipped,
                         "bmp2gfx: A.BMP: warning: not found, but a.bmp is there: names are case-sensitive here; "
                         "rename it A.BMP\n"});
    }
    for (const Case& c : cases) {
        TempDir dir;
        write_type0_16x8(dir);
        std::vector<std::string> args = c.extract;
        // Options go in front of the type, so the common arguments are appended after them, here
        // and for the insertion.
        args.insert(args.end(), type0_16x8_args.begin(), type0_16x8_args.end());
        ASSERT_EQ(dir.run(args).status, 0) << c.what;
        // Taken before the edit, so that the last check of the loop proves the data file came
        // through the insertion untouched.
        const std::string data = dir.read("T0.BIN");
        c.edit(dir);
        args = c.insert;
        args.insert(args.end(), type0_16x8_args.begin(), type0_16x8_args.end());
        const Result run = dir.insert(args);
        // The warning alone makes the run fail: the output reports 0 refused, yet the status is 1.
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
        EXPECT_EQ(dir.read("T0.BIN"), data) << c.what;
    }

    // A palette file saved with its picture, unedited, goes nowhere and is
    // not meant to: nothing is said.
    TempDir fresh;
    write_type0_16x8(fresh);
    std::vector<std::string> args = {"--palette-file=pal"};
    args.insert(args.end(), type0_16x8_args.begin(), type0_16x8_args.end());
    ASSERT_EQ(fresh.run(args).status, 0);
    // The palette file was asked for at extraction but not here. Since it is not newer than its
    // picture, the run must stay silent and succeed, unlike the aged row above.
    Result run = fresh.insert(type0_16x8_args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Found pictures go back all the same; twelve PNGs of a list are told
    // ten by ten, and an argument too many is warned of once.
    TempDir list;
    write_data(list);
    const auto picture = [](int i) { return std::string("P") + std::to_string(i); };
    // E.BMP is the picture that will be found; P0 to P11 have the same offsets, so they show the
    // same cell.
    std::string records = "PAL.BIN MAP.BIN CEL.BIN\nE.BMP 0 0 0 8 8\n";
    for (int i = 0; i < 12; ++i) records.append(picture(i)).append(".BMP 0 0 0 8 8\n");
    list.write("L.LST", records + ">\n");
    // The first run leaves PNG files and the second BMP files under the same names. Removing the
    // BMP files of P0 to P11 then leaves just their PNG files, while E keeps both.
    ASSERT_EQ(list.run({"--format=png", "3", "data/", "L.LST"}).status, 0);
    ASSERT_EQ(list.run({"3", "data/", "L.LST"}).status, 0);
    for (int i = 0; i < 12; ++i) fs::remove(list.path() / (picture(i) + ".BMP"));
    edit_last_pixel(list, "E.BMP");
    run = list.insert({"3", "data/", "L.LST", "EXTRA"});
    EXPECT_EQ(run.status, 1);
    // Only this line is looked for in the output. It shows that the edit of E.BMP is written
    // although the run ends with status 1 for the other pictures.
    EXPECT_NE(run.out.find("Write data/CEL.BIN: 1 byte changed\n"), std::string::npos) << run.out;
    std::string err = "bmp2gfx: argument 4 \"EXTRA\": warning: ignored: type 3 reads 3 arguments\n";
    // P0 to P9 get a line each; the remaining 12 - 10 = 2 are summed up in the last line.
    for (int i = 0; i < 10; ++i) {
        err.append("bmp2gfx: ").append(picture(i)).append(".BMP: warning: not found, but ").append(picture(i));
        err.append(".png is there: give --format=png (before the type) to put back PNG files\n");
    }
    EXPECT_EQ(run.err, err + "bmp2gfx: warning: and 2 more pictures whose edit goes nowhere, as above\n");
}

TEST(Mends, CheckEndsAsTheRunWhereTheDataFolderCannotBeWritten) {
    // The data file may be written, its folder not: the new copy that goes
    // beside it cannot be made. --check makes it as the run does.
    if (windows_program() || ::geteuid() != 0) GTEST_SKIP() << "POSIX modes, and root to run as another user";
    TempDir dir;
    write_data(dir);
    const std::vector<std::string> args = {"3", "data/", "L.LST"};
    dir.write("L.LST", t3_list);
    ASSERT_EQ(dir.run(args).status, 0);
    edit_last_pixel(dir, "A.BMP");
    const std::string cells = dir.read("data/CEL.BIN");
    // Opens everything except data/ itself: the top folder and CEL.BIN may be written by anyone,
    // so the mode 0555 of data/, which allows reading and entering but not creating files, is the
    // one obstacle left.
    fs::permissions(dir.path(), fs::perms(0777));
    fs::permissions(dir.path() / "data" / "CEL.BIN", fs::perms(0666));
    fs::permissions(dir.path() / "data", fs::perms(0555));
    RunOptions options;
    options.as_user = nobody;
    // The real run comes first and must fail without changing anything, so that --check meets the
    // same folder and the two results can be compared with one set of expectations.
    const Result real = dir.insert(args, options);
    std::vector<std::string> checking = args;
    checking.insert(checking.begin(), "--check");
    const Result check = dir.insert(checking, options);
    for (const Result* run : {&real, &check}) {
        EXPECT_EQ(run->status, 1) << run->out;
        EXPECT_EQ(run->out,
                  "Read A.BMP\n1 picture read (1 edited, 0 unedited), 0 skipped, 0 refused, 1 data file not writable: "
                  "nothing written\n");
        EXPECT_EQ(run->err,
                  "bmp2gfx: data/CEL.BIN: cannot write its new copy beside it, in its folder: Permission denied\n");
    }
    // The edit sits in A.BMP only; the cells must still be as they were after extraction.
    EXPECT_EQ(dir.read("data/CEL.BIN"), cells);
    // Nothing is left beside the data files.
    const auto data_entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path() / "data"))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so they are sorted to match
        // the expected list, which is in byte order.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> data_files = {"CEL.BIN", "MAP.BIN", "PAL.BIN", "T4.DAT"};
    EXPECT_EQ(data_entries(), data_files);
    // Lifts the one obstacle; the edited picture is still there, so the same --check must now
    // succeed.
    fs::permissions(dir.path() / "data", fs::perms(0777));

    // Where the folder can be written, --check makes the copy and removes it.
    const Result may = dir.insert(checking, options);
    EXPECT_EQ(may.status, 0) << may.err;
    EXPECT_EQ(may.out,
              "Read A.BMP\nKeep data/PAL.BIN: nothing changed\nWould write data/CEL.BIN: 1 byte changed\n"
              "1 picture read (1 edited, 0 unedited), 0 skipped, 0 refused: 1 data file would be written\n");
    // Success here means a report only: the cells stay unedited, and the folder listing shows that
    // the trial copy is gone.
    EXPECT_EQ(dir.read("data/CEL.BIN"), cells);
    EXPECT_EQ(data_entries(), data_files);
}

}  // namespace
}  // namespace gfx2bmp::test
