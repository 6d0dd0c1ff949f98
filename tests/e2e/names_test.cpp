// Japanese names: Shift-JIS lists and Unicode command lines naming data files
// and outputs. The Windows program reaches the file system through Unicode
// on any code page (tests/windows/run runs these tests in a Japanese and a
// Western locale and with the UTF-8 code page), and Wine writes its names
// as UTF-8; the Linux program does so with --names=cp932. Either way every
// file lies under the UTF-8 spelling of its name, and the lines printed are
// Shift-JIS, byte for byte the same.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

// Each name in Shift-JIS (as a list holds it and a line prints it) and in
// UTF-8 (as a command line gives it and the file system keeps it). Most end
// in a character whose second Shift-JIS byte is 0x5C, a backslash.
struct Name {
    std::string sjis, utf8;
};

const Name zuhyou{"\x90\x7d\x95\x5c", "\xe5\x9b\xb3\xe8\xa1\xa8"};  // 図表
const Name hyou{"\x95\x5c", "\xe8\xa1\xa8"};                        // 表
const Name so{"\x83\x5c", "\xe3\x82\xbd"};                          // ソ
const Name nou{"\x94\x5c", "\xe8\x83\xbd"};                         // 能
const Name shin{"\x90\x5c", "\xe7\x94\xb3"};                        // 申
const Name gu{"\x83\x4f", "\xe3\x82\xb0"};  // グ: differs from バ in its second byte, O against o
const Name ba{"\x83\x6f", "\xe3\x83\x90"};  // バ
const Name shiryou{"\x8e\x91\x97\xbf", "\xe8\xb3\x87\xe6\x96\x99"};  // 資料, a folder
const Name sehyou{"\x94\x77\x95\x5c", "\xe8\x83\x8c\xe8\xa1\xa8"};   // 背表
const Name hiru{"\x92\x8b", "\xe6\x98\xbc"};                         // 昼
const Name yoru{"\x96\xe9", "\xe5\xa4\x9c"};                         // 夜
const Name sora{"\x8b\xf3", "\xe7\xa9\xba"};                         // 空
const std::string han = "\xed\x95\x9c";                              // 한, which Shift-JIS lacks

// What makes the programs take a Shift-JIS list's names for their
// characters: nothing on Windows, --names=cp932 elsewhere.
std::vector<std::string> shift_jis_names(std::vector<std::string> args) {
    if (!windows_program()) args.insert(args.begin(), "--names=cp932");
    return args;
}

const std::string zero_palette(512, '\0');
// An 8 x 8 picture of one cell whose pixels are all `value`, on the grey
// palette a zero source palette gives.
std::string one_cell_bmp(char value) {
    return bmp_file(8, 8, std::string(1024, '\0'), std::vector<std::string>(8, std::string(8, value)));
}

TEST(Names, Type3ListOfShiftJisNamesInAJapaneseFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / shiryou.utf8);
    dir.write(shiryou.utf8 + "/" + hyou.utf8, zero_palette);
    dir.write(shiryou.utf8 + "/" + so.utf8, be32(0));
    dir.write(shiryou.utf8 + "/" + nou.utf8, std::string(64, '\3') + std::string(64, '\5'));
    // 図表 has no extension; グ and バ must not be taken for one file;
    // 申.BMP lies in the folder.
    dir.write("LIST.TXT", hyou.sjis + " " + so.sjis + " " + nou.sjis + "\r\n" + zuhyou.sjis + " 0 0 0 8 8\r\n" +
                              gu.sjis + ".BMP 0 0 0 8 8\r\n" + ba.sjis + ".BMP 0 0 40 8 8\r\n" + shiryou.sjis + "/" +
                              shin.sjis + ".BMP 0 0 40 8 8\r\n>\r\n");

    const Result run = dir.run(shift_jis_names({"3", shiryou.utf8 + "/", "LIST.TXT"}));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string folder = shiryou.sjis + "/";
    EXPECT_EQ(run.out, banner() + "Convert TYPE 3\nList : LIST.TXT\nRead : " + folder + hyou.sjis +
                           "\nRead : " + folder + so.sjis + "\nRead : " + folder + nou.sjis +
                           "\n\nMake : " + zuhyou.sjis + "\nMake : " + gu.sjis + ".BMP\nMake : " + ba.sjis +
                           ".BMP\nMake : " + folder + shin.sjis + ".BMP\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read(zuhyou.utf8), one_cell_bmp('\3'));
    EXPECT_EQ(dir.read(gu.utf8 + ".BMP"), one_cell_bmp('\3'));
    EXPECT_EQ(dir.read(ba.utf8 + ".BMP"), one_cell_bmp('\5'));
    EXPECT_EQ(dir.read(shiryou.utf8 + "/" + shin.utf8 + ".BMP"), one_cell_bmp('\5'));
    // Sorted by their UTF-8 bytes.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"LIST.TXT", gu.utf8 + ".BMP", ba.utf8 + ".BMP", zuhyou.utf8, shiryou.utf8}));

    // bmp2gfx puts an edited picture back into the data file 能, rewritten
    // in its Japanese folder.
    std::string edited = dir.read(ba.utf8 + ".BMP");
    edited[1078] = '\7';  // the bottom row's first pixel: the cell's byte 56
    dir.write(ba.utf8 + ".BMP", edited);
    dir.write(shiryou.utf8 + "/" + shin.utf8 + ".BMP", edited);
    const Result back = dir.insert(shift_jis_names({"3", shiryou.utf8 + "/", "LIST.TXT"}));
    EXPECT_EQ(back.status, 0) << back.err;
    std::string cells = std::string(64, '\3') + std::string(64, '\5');
    cells[64 + 56] = '\7';
    EXPECT_EQ(dir.read(shiryou.utf8 + "/" + nou.utf8), cells) << back.out << back.err;
    EXPECT_EQ(dir.read(shiryou.utf8 + "/" + hyou.utf8), zero_palette);
}

TEST(Names, Types0And1TakeUnicodeCommandLines) {
    TempDir dir;
    // 背表 holds the palette at 0, the cell map at 0x200 and the cell at 0x400.
    std::string data(0x440, '\0');
    place(data, 0x400, std::string(64, '\4'));
    dir.write(sehyou.utf8, data);
    dir.write(hyou.utf8 + ".CL", zero_palette);
    dir.write(hyou.utf8 + ".A", be32(0));
    dir.write(hyou.utf8 + ".CG", std::string(64, '\6'));

    const Result type0 = dir.run(shift_jis_names({"0", sehyou.utf8, "0", "200", "400", zuhyou.utf8, "8", "8"}));
    EXPECT_EQ(type0.status, 0) << type0.err;
    EXPECT_EQ(type0.out, banner() + "Convert TYPE 0\nOpen " + sehyou.sjis + " File\nMake " + zuhyou.sjis + " File\n");
    EXPECT_EQ(type0.err, "");
    EXPECT_EQ(dir.read(zuhyou.utf8), one_cell_bmp('\4'));

    const Result type1 = dir.run(shift_jis_names({"1", hyou.utf8, shin.utf8, "8", "8"}));
    EXPECT_EQ(type1.status, 0) << type1.err;
    EXPECT_EQ(type1.out, banner() + "Convert TYPE 1\nMake:" + shin.sjis + " File\nRead:" + hyou.sjis +
                             ".CL File\nRead:" + hyou.sjis + ".A File\nRead:" + hyou.sjis + ".CG File\n");
    EXPECT_EQ(type1.err, "");
    EXPECT_EQ(dir.read(shin.utf8), one_cell_bmp('\6'));

    // bmp2gfx rewrites the data file 背表 beside itself.
    std::string edited = dir.read(zuhyou.utf8);
    edited[1078] = '\1';
    dir.write(zuhyou.utf8, edited);
    const Result back = dir.insert(shift_jis_names({"0", sehyou.utf8, "0", "200", "400", zuhyou.utf8, "8", "8"}));
    EXPECT_EQ(back.status, 0) << back.err;
    place(data, 0x400 + 56, "\1");
    EXPECT_EQ(dir.read(sehyou.utf8), data);
}

TEST(Names, Types2And4ListShiftJisNames) {
    TempDir dir;
    dir.write(hyou.utf8, "ABCDEFGHIJKLMNOP");
    dir.write("SPANS.TXT", hyou.sjis + "\r\n" + zuhyou.sjis + " 8 3\n4 2 1\n3 1 5\nff\n>\n");
    const Result type2 = dir.run(shift_jis_names({"2", "-", "SPANS.TXT"}));
    EXPECT_EQ(type2.status, 0) << type2.err;
    EXPECT_EQ(type2.out,
              banner() + "Convert TYPE 2\nList : SPANS.TXT\nRead : " + hyou.sjis + "\nMake : " + zuhyou.sjis + "\n");
    EXPECT_EQ(type2.err, "");
    const auto row = [](std::size_t x, const std::string& bytes) {
        std::string r(8, '\0');
        r.replace(x, bytes.size(), bytes);
        return r;
    };
    EXPECT_EQ(dir.read(zuhyou.utf8), bmp_file(8, 3, grey_palette(), {row(1, "ABCD"), row(1, "EFGH"), row(5, "IJK")}));

    // A type 4 data file: the first offset table at 96 gives the pixels, the
    // second at 496 the palette.
    std::string data(0x8000, '\0');
    for (std::size_t i = 0x1000; i < 0x1000 + 96 * 208; ++i) data[i] = static_cast<char>(i % 253);
    place(data, 96, be32(0x1000));
    place(data, 496, be32(0x800));
    dir.write(nou.utf8, data);
    dir.write("IMAGES.TXT", nou.sjis + " 1 " + shin.sjis + "\r\n>\r\n");
    const Result type4 = dir.run(shift_jis_names({"4", "", "IMAGES.TXT"}));
    EXPECT_EQ(type4.status, 0) << type4.err;
    EXPECT_EQ(type4.out,
              banner() + "Convert TYPE 4\nList : IMAGES.TXT\nRead : " + nou.sjis + "\nMake : " + shin.sjis + "0.BMP\n");
    EXPECT_EQ(type4.err, "");
    std::vector<std::string> rows;
    for (std::size_t r = 0; r < 208; ++r) rows.push_back(data.substr(0x1000 + 96 * r, 96));
    EXPECT_EQ(dir.read(shin.utf8 + "0.BMP"), bmp_file(96, 208, std::string(1024, '\0'), rows));
}

// A list saved as UTF-8: 昼, 夜 and 空 are three pictures, and 한, which
// Shift-JIS lacks, is a fourth, printed as "?".
const std::string utf8_records = "P M C\r\n" + hiru.utf8 + ".BMP 0 0 0 8 8\r\n" + yoru.utf8 + ".BMP 0 0 0 8 8\r\n" +
                                 sora.utf8 + ".BMP 0 0 0 8 8\r\n" + han + ".BMP 0 0 0 8 8\r\n>\r\n";
const std::string utf8_lines =
    "Make : " + hiru.sjis + ".BMP\nMake : " + yoru.sjis + ".BMP\nMake : " + sora.sjis + ".BMP\nMake : ?.BMP\n";

void write_one_cell_data(const TempDir& dir) {
    dir.write("P", zero_palette);
    dir.write("M", be32(0));
    dir.write("C", std::string(64, '\2'));
}

TEST(Names, Utf8ListsByByteOrderMarkOrOption) {
    struct Case {
        const char* what;
        std::string mark;
        std::vector<std::string> options;  // besides what Linux needs to take names for text
    };
    const std::vector<Case> cases = {
        {"a byte-order mark", "\xef\xbb\xbf", {}},
        {"--names=utf8", "", {"--names=utf8"}},
        {"--names=utf8 and a mark", "\xef\xbb\xbf", {"--names=utf8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_one_cell_data(dir);
        dir.write("LIST.TXT", c.mark + utf8_records);
        std::vector<std::string> args = c.options;
        // Elsewhere names are bytes unless an option says otherwise.
        if (!windows_program() && args.empty()) args.push_back("--names=utf8");
        for (const char* arg : {"3", "", "LIST.TXT"}) args.push_back(arg);
        const Result run = dir.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, banner() + "Convert TYPE 3\nList : LIST.TXT\nRead : P\nRead : M\nRead : C\n\n" + utf8_lines);
        EXPECT_EQ(
            run.err,
            c.mark.empty()
                ? ""
                : "gfx2bmp: LIST.TXT: warning: the list begins with a UTF-8 byte-order mark "
                  "(EF BB BF), which is skipped\ngfx2bmp: LIST.TXT: 4 images written, 0 records rejected, 1 warning\n");
        for (const std::string& name : {hiru.utf8, yoru.utf8, sora.utf8, han})
            EXPECT_EQ(dir.read(name + ".BMP"), one_cell_bmp('\2')) << name;
    }
}

TEST(Names, AUtf8ListWithoutMarkOrOptionIsShiftJisWithAWarningOnWindows) {
    TempDir dir;
    write_one_cell_data(dir);
    dir.write("LIST.TXT", utf8_records);
    const Result run = dir.run({"3", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    if (windows_program()) {
        EXPECT_EQ(run.err,
                  "gfx2bmp: LIST.TXT: warning: the list reads as UTF-8 text, but its names are read as Shift-JIS; if "
                  "it is UTF-8, give --names=utf8 (before the type)\ngfx2bmp: LIST.TXT: 4 images written, 0 records "
                  "rejected, 1 warning\n");
    } else {
        // Names are bytes here, and UTF-8 bytes name UTF-8 files: as before.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read(hiru.utf8 + ".BMP"), one_cell_bmp('\2'));
    }
    // Said explicitly, Shift-JIS draws no warning.
    const Result told = dir.run({"--names=cp932", "3", "", "LIST.TXT"});
    EXPECT_EQ(told.err, "");
}

TEST(Names, WithoutTheOptionAShiftJisNameFoundInUtf8GetsAHint) {
    if (windows_program()) GTEST_SKIP() << "Windows takes every name for its characters";
    TempDir dir;
    std::filesystem::create_directories(dir.path() / shiryou.utf8);
    dir.write(shiryou.utf8 + "/" + hyou.utf8, zero_palette);
    dir.write("LIST.TXT", hyou.sjis + " M C\r\nA.BMP 0 0 0 8 8\r\n>\r\n");
    const Result run = dir.run({"3", shiryou.utf8 + "/", "LIST.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner() + "Convert TYPE 3\nList : LIST.TXT\n" + shiryou.utf8 + "/" + hyou.sjis + not_found);
    EXPECT_EQ(run.err, "gfx2bmp: " + shiryou.utf8 + "/" + hyou.sjis +
                           ": cannot open: No such file or directory; its Shift-JIS name exists here in UTF-8: give "
                           "--names=cp932 (before the type)\n");
}

TEST(Names, TheOptionTakesTwoValues) {
    TempDir dir;
    const Result gfx2bmp = dir.run({"--names=sjis", "3", "", "LIST.TXT"});
    EXPECT_EQ(gfx2bmp.status, 1);
    EXPECT_EQ(gfx2bmp.out, "");
    EXPECT_EQ(gfx2bmp.err,
              "gfx2bmp: option --names=sjis: unknown; it is --names=cp932|utf8, before the conversion type (gfx2bmp "
              "--help tells more)\n");
    const Result bmp2gfx = dir.insert({"--names=utf8", "--names=cp932", "3", "", "LIST.TXT"});
    EXPECT_EQ(bmp2gfx.status, 1);
    EXPECT_EQ(bmp2gfx.err,
              "bmp2gfx: option --names=cp932: the encoding of names is already --names=utf8; it is --names=cp932|utf8, "
              "before the "
              "conversion type (bmp2gfx --help tells more)\n");
}

}  // namespace
}  // namespace gfx2bmp::test
