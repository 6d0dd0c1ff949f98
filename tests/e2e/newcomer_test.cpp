// What a new user meets first: help, a picture named like a data file, empty
// sizes, a list saved with a byte-order mark, a name in the wrong letter case,
// and the line that ends a list run that did not go smoothly.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

namespace fs = std::filesystem;

// Small data sets whose outputs are all fine, for cases that change one thing.
void write_type0(const TempDir& dir) {
    std::string data = source_palette(rainbow);
    // The offsets match the arguments 0, 200 and 400 that the type 0 cases pass for palette, cell
    // map and base. One zero map entry is enough, since a picture of 8 x 8 is a single cell; place
    // extends the string where an offset lies past its end.
    place(data, 0x200, be32(0));
    place(data, 0x400, counting_bytes());
    dir.write("T0.BIN", data);
}
// The three names are the stem T1 plus the endings a type 1 run adds, so the cases pass just "T1".
// 64 bytes are one cell of 8 x 8 pixels at a byte a pixel.
void write_type1(const TempDir& dir) {
    dir.write("T1.CL", source_palette(rainbow));
    dir.write("T1.A", be32(0));
    dir.write("T1.CG", counting_bytes().substr(0, 64));
}
// The records go between the line naming the inputs and the closing ">", so the caller must end
// each of them with a newline, or the ">" would join the last one.
void write_type3(const TempDir& dir, const std::string& records) {
    dir.write("PAL.BIN", source_palette(rainbow));
    dir.write("MAP.BIN", be32(0));
    dir.write("CEL.BIN", counting_bytes().substr(0, 64));
    dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\n" + records + ">\n");
}
// The output name of a picture is the record's stem, the image number and .BMP. A case can pass
// such a name here to make the data file and the picture collide.
void write_type4(const TempDir& dir, const std::string& list, const std::string& name = "T4.DAT") {
    std::string data(752, '\0');
    place(data, 96, be32(1264));
    place(data, 496, be32(752));
    // Just the first entry of each offset table is filled: the one at 96 points to byte 1264, the
    // one at 496 to byte 752, 512 bytes before it. resize fills the added bytes alone, so the
    // tables keep their zeros and everything from 752 on is 2.
    data.resize(1264 + 96 * 208, '\x02');
    dir.write(name, data);
    dir.write("T4.LST", list);
}

// What a type 3 run prints before its first picture. It includes the banner, so cases that add the
// banner themselves cut it off with substr.
const std::string type3_head =
    banner() + "Convert TYPE 3\nList : T3.LST\nRead : PAL.BIN\nRead : MAP.BIN\nRead : CEL.BIN\n\n";

TEST(Newcomer, HelpAndVersionAnswerWithoutTheBanner) {
    TempDir dir;
    for (const std::string ask : {"--help", "-h", "/?"}) {
        const Result run = dir.run({ask});
        EXPECT_EQ(run.status, 0) << ask;
        EXPECT_EQ(run.err, "") << ask;
        // These phrases hold the line breaks of the help text, so wrapping that text differently
        // means changing them here too.
        for (const std::string said :
             {"  gfx2bmp 0 DATA-FILE PALETTE-OFFSET CELL-MAP-OFFSET BASE-OFFSET OUTPUT.BMP\n            WIDTH HEIGHT",
              "  gfx2bmp 1 STEM OUTPUT.BMP WIDTH HEIGHT\n", "  gfx2bmp 2 - LIST-FILE ",
              "  gfx2bmp 3 DATA-FILE-PREFIX LIST-FILE\n", "  gfx2bmp 4 DATA-FILE-PREFIX LIST-FILE\n",
              "Numbers are hexadecimal, without 0x",
              "Output\nnames are relative to the current folder and never get the "
              "prefix",
              "A file\nthat cannot be opened or created stops the run", "README.md"}) {
            EXPECT_NE(run.out.find(said), std::string::npos) << ask << ": " << said;
        }
        // It fits a console of 80 columns.
        for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
            EXPECT_LE(end - at, 80u) << run.out.substr(at, end - at);
        }
        EXPECT_EQ(run.out.find("Convert TYPE"), std::string::npos);
        EXPECT_TRUE(dir.entries().empty());
    }
    const Result version = dir.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "gfx2bmp 0.20\n");
    // Without arguments: the usage text as always, and the summary beside it.
    const Result bare = dir.run({});
    EXPECT_EQ(bare.out, banner() + usage());
    EXPECT_EQ(bare.err, dir.run({"--help"}).out);
}

TEST(Newcomer, APictureNamedLikeOneOfTheRunsInputsCannotBeCreated) {
    // The game's data must never be overwritten with a picture, whichever
    // input the name (or a link) points at.
    struct Case {
        // Names the case in failure messages and also decides whether it runs: with the Windows
        // program the loop skips a case whose text contains "link".
        std::string what;
        std::function<void(const TempDir&)> write;
        std::vector<std::string> args;
        std::string out;  // what follows the banner
        // The output name as the user gave it, which for a link is the link's name and not its
        // target's.
        std::string named;
    };
    const auto link = [](const TempDir& dir) {
        write_type0(dir);
        // The target is relative and so is looked up in the link's own folder. LINK.BMP is spelled
        // unlike any input, so comparing names alone would not find the clash.
        fs::create_symlink("T0.BIN", dir.path() / "LINK.BMP");
    };
    // In the last case the stem T4.DA, image number 0 and .BMP give T4.DA0.BMP, the name its data
    // file was written under. The case before it makes A.BMP first, to show that the check is made
    // at a later record as well.
    const std::vector<Case> cases = {
        {"type 0: the data file",
         write_type0,
         {"0", "T0.BIN", "0", "200", "400", "T0.BIN", "8", "8"},
         "Convert TYPE 0\nOpen T0.BIN File\n",
         "T0.BIN"},
        {"type 0: a link to the data file",
         link,
         {"0", "T0.BIN", "0", "200", "400", "LINK.BMP", "8", "8"},
         "Convert TYPE 0\nOpen T0.BIN File\n",
         "LINK.BMP"},
        {"type 1: the stem's cells", write_type1, {"1", "T1", "T1.CG", "8", "8"}, "Convert TYPE 1\n", "T1.CG"},
        {"type 3: the list",
         [](const TempDir& d) { write_type3(d, "T3.LST 0 0 0 8 8\n"); },
         {"3", "", "T3.LST"},
         type3_head.substr(banner().size()),
         "T3.LST"},
        {"type 3: the cell file, after a good picture",
         [](const TempDir& d) { write_type3(d, "A.BMP 0 0 0 8 8\nCEL.BIN 0 0 0 8 8\n"); },
         {"3", "", "T3.LST"},
         type3_head.substr(banner().size()) + "Make : A.BMP\n",
         "CEL.BIN"},
        {"type 4: the record's data file",
         [](const TempDir& d) { write_type4(d, "T4.DA0.BMP 1 T4.DA\n>\n", "T4.DA0.BMP"); },
         {"4", "", "T4.LST"},
         "Convert TYPE 4\nList : T4.LST\nRead : T4.DA0.BMP\n",
         "T4.DA0.BMP"},
    };
    for (const Case& c : cases) {
        if (windows_program() && c.what.find("link") != std::string::npos) continue;
        TempDir dir;
        c.write(dir);
        std::map<std::string, std::string> before;
        for (const std::string& f : dir.entries()) before[f] = dir.read(f);
        const Result run = dir.run(c.args);
        EXPECT_EQ(run.status, 1) << c.what;
        // The whole of standard output is compared, so the run must print nothing after the
        // refusal.
        EXPECT_EQ(run.out, banner() + c.out + c.named + cannot_create) << c.what;
        EXPECT_NE(run.err.find("gfx2bmp: " + c.named + ": cannot create: it is one of this run's inputs\n"),
                  std::string::npos)
            << c.what << "\n"
            << run.err;
        // Goes through the files that were there before the run, so a good picture made earlier in
        // it, such as A.BMP, is not compared.
        for (const auto& [name, bytes] : before) EXPECT_EQ(dir.read(name), bytes) << c.what << ": " << name;
    }
}

TEST(Newcomer, AnImageWithoutPixelsIsRejectedAndTheSizeIsQuotedAsWritten) {
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::function<void(const TempDir&)> write;
        int status;
        std::string err;
        // The files the run adds to its inputs; a rejected picture must not be among them.
        std::vector<std::string> written;
    };
    // The order matters: the check after the loop takes cases[4], the type 2 list with width 0, so
    // a new case belongs after that one.
    const std::vector<Case> cases = {
        {"type 0, width 0",
         {"0", "T0.BIN", "0", "200", "400", "A.BMP", "0", "8"},
         write_type0,
         1,
         "gfx2bmp: arguments 7 and 8 (width, height): width 0 (hex, 0 pixels): an image of no pixels cannot be "
         "written\n",
         {}},
        {"type 1, a height that loses its digits in 16 bits",
         {"1", "T1", "A.BMP", "8", "10000"},
         write_type1,
         1,
         "gfx2bmp: arguments 4 and 5 (width, height): height 10000 (hex) does not fit in 16 bits: read as 0\n",
         {}},
        {"type 3, a height that is not a multiple of 8",
         {"3", "", "T3.LST"},
         [](const TempDir& d) { write_type3(d, "A.BMP 0 0 0 8 32\nB.BMP 0 0 0 8 8\n"); },
         1,
         "gfx2bmp: T3.LST: record 1 (A.BMP): height 32 (hex, 50 pixels) is not a multiple of 8 (images are made of 8 "
         "x 8 cells); not converted\n"
         "gfx2bmp: T3.LST: 1 image written, 1 record rejected\n",
         {"B.BMP"}},
        {"type 3, width 0",
         {"3", "", "T3.LST"},
         [](const TempDir& d) { write_type3(d, "A.BMP 0 0 0 0 8\n"); },
         1,
         "gfx2bmp: T3.LST: record 1 (A.BMP): width 0 (hex, 0 pixels): an image of no pixels cannot be written; not "
         "converted\n"
         "gfx2bmp: T3.LST: 0 images written, 1 record rejected\n",
         {}},
        {"type 2, width 0 and a second image read in step",
         {"2", "-", "T2.LST"},
         [](const TempDir& d) {
             d.write("T2.DAT", counting_bytes());
             // A.BMP is rejected for its width, but its span of 4 x 2 still uses up 8 bytes of
             // T2.DAT before FF ends the record. The 2 x 1 span of B.BMP therefore starts at byte
             // 8.
             d.write("T2.LST", "T2.DAT\nA.BMP 0 2 4 2 0 FF\nB.BMP 2 1 2 1 0 FF\n>\n");
         },
         1,
         "gfx2bmp: T2.LST: record 1 (A.BMP): width 0 (hex, 0 pixels): an image of no pixels cannot be written; not "
         "converted\n"
         "gfx2bmp: T2.LST: 1 image written, 1 record rejected\n",
         {"B.BMP"}},
        {"type 2, larger than the image buffer",
         {"2", "-", "T2.LST"},
         [](const TempDir& d) {
             d.write("T2.DAT", counting_bytes());
             d.write("T2.LST", "T2.DAT\nA.BMP 81 8 FF\n>\n");
         },
         1,
         "gfx2bmp: T2.LST: record 1 (A.BMP): width 81 (hex, 129 pixels) is larger than the 128 x 128 (80 x 80 hex) "
         "image buffer; not converted\n"
         "gfx2bmp: T2.LST: 0 images written, 1 record rejected\n",
         {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.write(dir);
        const std::vector<std::string> inputs = dir.entries();
        const Result run = dir.run(c.args);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
        std::vector<std::string> expected = inputs;
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        // The new names were appended, while entries() lists B.BMP ahead of CEL.BIN. Comparing the
        // full list also shows that no unexpected file was left in the folder.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected) << c.what;
    }
    // A value that loses its digits in 16 bits says what it became; text after
    // a number says what the number was read as.
    TempDir sizes;
    write_type0(sizes);
    // 16 bits keep the last four digits of 1000C, which are 000C, or 12 pixels. That is not zero,
    // so the width fails on the multiple of 8 instead.
    Result run = sizes.run({"0", "T0.BIN", "0", "200", "400", "A.BMP", "1000C", "8"});
    EXPECT_EQ(run.err,
              "gfx2bmp: arguments 7 and 8 (width, height): width 1000C (hex) does not fit in 16 bits: read as "
              "C (hex, 12 pixels), which is not a multiple of 8 (images are made of 8 x 8 cells)\n");
    // Both effects meet here: "h" ends the number, and 10008 keeps 0008 in 16 bits. A width of 8
    // is valid, so the run warns and still succeeds.
    run = sizes.run({"0", "T0.BIN", "0", "200", "400", "A.BMP", "10008h", "8"});
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind with position 0 matches at the very start or not at all, so this checks how standard
    // error begins and leaves the rest of the warning open.
    EXPECT_EQ(run.err.rfind("gfx2bmp: argument 7 (width) \"10008h\": warning: read as 8 (hex), since \"h\"", 0), 0u)
        << run.err;

    // The second type 2 image took the bytes after the first one's spans.
    TempDir dir;
    cases[4].write(dir);
    dir.run(cases[4].args);
    // Had the rejected record not taken its 8 bytes, B.BMP would hold bytes 0 and 1 rather than 8
    // and 9.
    EXPECT_EQ(dir.read("B.BMP"), bmp_file(2, 1, grey_palette(), {counting_bytes().substr(8, 2)}));
}

TEST(Newcomer, AListSavedWithAByteOrderMarkIsReadAfterItWithOneWarning) {
    TempDir dir;
    write_type3(dir, "A.BMP 0 0 0 8 8\n");
    // The mark lands directly before PAL.BIN, the first name in the list. If it were not skipped,
    // the run would look for a file whose name starts with those three bytes.
    dir.write("T3.LST", "\xEF\xBB\xBF" + dir.read("T3.LST"));
    const Result run = dir.run({"3", "", "T3.LST"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, type3_head + "Make : A.BMP\n");
    // A warning is enough to bring up the closing line, though no record was rejected and the
    // status stays 0.
    EXPECT_EQ(run.err,
              "gfx2bmp: T3.LST: warning: the list begins with a UTF-8 byte-order mark (EF BB BF), which is skipped\n"
              "gfx2bmp: T3.LST: 1 image written, 0 records rejected, 1 warning\n");
    EXPECT_TRUE(dir.exists("A.BMP"));
}

TEST(Newcomer, ANameInTheWrongLetterCaseGetsAHint) {
    if (windows_program()) GTEST_SKIP() << "Windows names are not case-sensitive";
    TempDir dir;
    fs::create_directory(dir.path() / "data");
    // One of the stem's files is enough, because the run asks for data/t1.CL first and stops
    // there.
    dir.write("data/T1.CL", source_palette(rainbow));
    const Result run = dir.run({"1", "data/t1", "A.BMP", "8", "8"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner() + "Convert TYPE 1\nMake:A.BMP File\nNot Found data/t1.CL File\n");
    EXPECT_EQ(run.err,
              "gfx2bmp: data/t1.CL: cannot open: No such file or directory; data/T1.CL exists: names are "
              "case-sensitive here\n");
}

TEST(Newcomer, AListRunThatRejectedRecordsEndsSayingSo) {
    TempDir dir;
    // The count 40 is hexadecimal, 64 images, while the tables hold 32. The bad record stands
    // between two good ones to show that the run goes on: A and C are the 2 images written.
    write_type4(dir, "T4.DAT 1 A\nT4.DAT 40 B\nT4.DAT 1 C\n>\n");
    const Result run = dir.run({"4", "", "T4.LST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "gfx2bmp: T4.LST: record 2 (T4.DAT): image count 40 is outside 0 to 32, the images the offset tables "
              "hold; not converted\n"
              "gfx2bmp: T4.LST: 2 images written, 1 record rejected\n");
    // A run that stops after a rejected record says that it stopped.
    write_type4(dir, "T4.DAT 40 B\nT4.DAT 1\n");
    // This list ends inside record 2, which has no output name, and there is no closing ">", so
    // the run stops there.
    const std::string err = dir.run({"4", "", "T4.LST"}).err;
    // Takes the last line that starts this way, without the newline before it. If no line came
    // before it, rfind would return npos, npos + 1 would wrap to 0, and the whole text would be
    // compared.
    EXPECT_EQ(err.substr(err.rfind("\ngfx2bmp: T4.LST: ") + 1),
              "gfx2bmp: T4.LST: 0 images written, 1 record rejected; the run stopped before the end of the list\n");
    // A run that went smoothly says nothing of the kind.
    write_type4(dir, "T4.DAT 1 A\n>\n");
    EXPECT_EQ(dir.run({"4", "", "T4.LST"}).err, "");
}

}  // namespace
}  // namespace gfx2bmp::test
