// Type 4 end to end: 96 x 208 images found through the two offset tables of
// list-named data files, written as numbered BMP files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

constexpr std::size_t pixel_bytes = 96 * 208;

struct Image {
    std::uint32_t pixels;   // offset of 208 rows of 96 bytes, top row first
    std::uint32_t palette;  // offset of a 512-byte source palette
};

// A data file of `size` bytes of a pattern in which every 96-byte row and
// every palette is different, with the tables of `images` on top. Only bytes
// 0-3 of each table record are set: bytes 4-7 keep the pattern, and the
// header outside the tables too, so a reader that used them would go wrong.
std::string data_file(std::size_t size, const std::vector<Image>& images, unsigned seed = 0) {
    std::string file(size, '\0');
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    for (std::size_t k = 0; k < images.size(); ++k) {
        place(file, 96 + 8 * k, be32(images[k].pixels));
        place(file, 496 + 8 * k, be32(images[k].palette));
    }
    return file;
}

// n bytes of file from offset; bytes past its end are 0.
std::string bytes_at(const std::string& file, std::uint64_t offset, std::size_t n) {
    std::string part = offset < file.size() ? file.substr(static_cast<std::size_t>(offset), n) : std::string();
    part.resize(n, '\0');
    return part;
}

// The BMP that image makes of file, for rows and palette as stored there.
std::string expected_bmp(const std::string& file, Image image) {
    const std::string pixels = bytes_at(file, image.pixels, pixel_bytes);
    std::vector<std::string> rows;
    for (std::size_t r = 0; r < 208; ++r) rows.push_back(pixels.substr(96 * r, 96));
    return bmp_file(96, 208, bmp_palette_of(bytes_at(file, image.palette, 512)), rows);
}

// The output name of image k of base name base: A0.BMP, A10.BMP.
std::string numbered(const std::string& base, std::size_t k) {
    std::string name = base;
    name += std::to_string(k);
    name += ".BMP";
    return name;
}

const std::string head = banner() + "Convert TYPE 4\n";

TEST(Type4, ConvertsEveryImageOfEveryRecordThroughItsOffsetTables) {
    // X.BIN: image 1 lies before image 0 and overlaps it; its palette is at
    // an odd offset. Y.BIN has tables of its own.
    TempDir dir;
    const std::vector<Image> x = {{0x1000, 0x800}, {0x0360, 0x6001}};
    const std::vector<Image> y = {{0x2345, 0x400}};
    const std::string x_data = data_file(0x8000, x, 1), y_data = data_file(0x8000, y, 2);
    dir.write("X.BIN", x_data);
    dir.write("Y.BIN", y_data);
    dir.write("LIST.TXT", "X.BIN 2 A\r\nY.BIN\t1\nB\n>\n");

    const Result run = dir.run({"4", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              head + "List : LIST.TXT\nRead : X.BIN\nMake : A0.BMP\nMake : A1.BMP\nRead : Y.BIN\nMake : B0.BMP\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("A0.BMP"), expected_bmp(x_data, x[0]));
    EXPECT_EQ(dir.read("A1.BMP"), expected_bmp(x_data, x[1]));
    EXPECT_EQ(dir.read("B0.BMP"), expected_bmp(y_data, y[0]));
    EXPECT_EQ(dir.read("B0.BMP").size(), 21046u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A0.BMP", "A1.BMP", "B0.BMP", "LIST.TXT", "X.BIN", "Y.BIN"}));
}

TEST(Type4, ImagesAreNumberedInDecimalAndMayShareBlocks) {
    // Twelve images over three pixel blocks and two palettes: images with
    // equal offsets get equal rows or palettes.
    TempDir dir;
    const std::uint32_t blocks[] = {0x800, 0x5800, 0xA800};
    const std::uint32_t palettes[] = {0x400, 0x600};
    std::vector<Image> images;
    for (std::size_t k = 0; k < 12; ++k) images.push_back({blocks[k % 3], palettes[k % 2]});
    const std::string data = data_file(0x10000, images);
    dir.write("X.BIN", data);
    dir.write("LIST.TXT", "X.BIN 12 A >");

    const Result run = dir.run({"4", "", "LIST.TXT"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string lines = head + "List : LIST.TXT\nRead : X.BIN\n";
    for (std::size_t k = 0; k < 12; ++k) lines += "Make : " + numbered("A", k) + "\n";
    EXPECT_EQ(run.out, lines);
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(dir.read(numbered("A", k)), expected_bmp(data, images[k])) << k;
    EXPECT_EQ(dir.read("A0.BMP"), dir.read("A6.BMP"));
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"A0.BMP", "A1.BMP", "A10.BMP", "A11.BMP", "A2.BMP", "A3.BMP", "A4.BMP",
                                        "A5.BMP", "A6.BMP", "A7.BMP", "A8.BMP", "A9.BMP", "LIST.TXT", "X.BIN"}));
}

TEST(Type4, TheListEndsOnlyAtAMarkerInTheFirstPlaceOfARecord) {
    const std::vector<Image> x = {{0x800, 0x400}}, y = {{0x1000, 0x600}};
    const std::string x_data = data_file(0x8000, x, 3), y_data = data_file(0x8000, y, 4);
    struct Case {
        std::string list;
        std::string lines;  // after the List line
        std::vector<std::pair<std::string, std::string>> outputs;
    };
    const std::vector<Case> cases = {
        {">", "", {}},
        {">END X.BIN 1 A >", "", {}},
        {"X.BIN 0 A >", "Read : X.BIN\n", {}},
        {"X.BIN 1 >B >", "Read : X.BIN\nMake : >B0.BMP\n", {{">B0.BMP", expected_bmp(x_data, x[0])}}},
        // A later record with the same base name replaces the earlier image.
        {"X.BIN 1 A Y.BIN 1 A >",
         "Read : X.BIN\nMake : A0.BMP\nRead : Y.BIN\nMake : A0.BMP\n",
         {{"A0.BMP", expected_bmp(y_data, y[0])}}},
    };
    for (const Case& c : cases) {
        if (!c.outputs.empty() && windows_forbids(c.outputs.front().first)) continue;
        TempDir dir;
        dir.write("X.BIN", x_data);
        dir.write("Y.BIN", y_data);
        dir.write("LIST.TXT", c.list);
        const Result run = dir.run({"4", "", "LIST.TXT"});
        EXPECT_EQ(run.status, 0) << c.list;
        EXPECT_EQ(run.out, head + "List : LIST.TXT\n" + c.lines) << c.list;
        EXPECT_EQ(run.err, "") << c.list;
        std::vector<std::string> names = {"LIST.TXT", "X.BIN", "Y.BIN"};
        for (const auto& [name, bytes] : c.outputs) {
            EXPECT_EQ(dir.read(name), bytes) << c.list;
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.entries(), names) << c.list;
    }
}

TEST(Type4, ThePrefixGoesBeforeDataFileNamesOnly) {
    // Decoy X.BIN and Y.BIN lie in the current folder; only the prefixed
    // names count. The second record's data file is missing under the prefix.
    for (const std::string prefix : {"DATA", "in/"}) {
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "in");
        const std::vector<Image> x = {{0x800, 0x400}};
        const std::string data = data_file(0x8000, x, 5);
        dir.write(prefix + "X.BIN", data);
        dir.write("X.BIN", data_file(0x8000, x, 6));
        dir.write("Y.BIN", data_file(0x8000, x, 7));
        dir.write("LIST.TXT", "X.BIN 1 A Y.BIN 1 B >");

        const Result run = dir.run({"4", prefix, "LIST.TXT"});
        EXPECT_EQ(run.status, 1) << prefix;
        EXPECT_EQ(run.out, head + "List : LIST.TXT\nRead : X.BIN\nMake : A0.BMP\n" + prefix + "Y.BIN" + not_found)
            << prefix;
        EXPECT_NE(run.err.find("gfx2bmp: " + prefix + "Y.BIN: cannot open: "), std::string::npos) << run.err;
        EXPECT_EQ(dir.read("A0.BMP"), expected_bmp(data, x[0])) << prefix;
        std::vector<std::string> names = {"A0.BMP", "LIST.TXT", "X.BIN", "Y.BIN", "in"};
        if (prefix == "DATA") names.insert(names.begin() + 1, "DATAX.BIN");
        EXPECT_EQ(dir.entries(), names) << prefix;
    }
}

TEST(Type4, AMissingListFileIsReportedByName) {
    for (const bool directory : {false, true}) {
        TempDir dir;
        if (directory) std::filesystem::create_directory(dir.path() / "LIST.TXT");
        const Result run = dir.run({"4", "", "LIST.TXT"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, head + "LIST.TXT" + not_found);
        EXPECT_EQ(dir.entries().size(), directory ? 1u : 0u);
    }
}

TEST(Type4, AnOutputThatCannotBeCreatedIsReportedByItsFullName) {
    // Image 0 is made; image 1 would overwrite a folder.
    TempDir dir;
    const std::vector<Image> x = {{0x800, 0x400}, {0x800, 0x400}};
    dir.write("X.BIN", data_file(0x8000, x));
    std::filesystem::create_directory(dir.path() / "A1.BMP");
    dir.write("LIST.TXT", "X.BIN 3 A >");
    const Result run = dir.run({"4", "", "LIST.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, head + "List : LIST.TXT\nRead : X.BIN\nMake : A0.BMP\nA1.BMP" + cannot_create);
    EXPECT_NE(run.err.find("gfx2bmp: A1.BMP: "), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("A0.BMP"), expected_bmp(dir.read("X.BIN"), x[0]));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A0.BMP", "A1.BMP", "LIST.TXT", "X.BIN"}));
}

TEST(Type4, ACountOutside0To32RejectsOnlyItsRecord) {
    // The next record, from the same file, is still converted; 32 images,
    // the whole table, are fine.
    std::vector<Image> images;
    for (std::uint32_t k = 0; k < 32; ++k) images.push_back({0x800 + 0x100 * k, 0x7F00 - 0x20 * k});
    const std::string data = data_file(0x8000 + pixel_bytes, images, 8);
    for (const std::string count : {"32", "33", "-1", "40000"}) {
        TempDir dir;
        dir.write("X.BIN", data);
        dir.write("LIST.TXT", "X.BIN " + count + " A\nX.BIN 1 B\n>\n");
        const Result run = dir.run({"4", "", "LIST.TXT"});

        std::string lines = head + "List : LIST.TXT\nRead : X.BIN\n";
        std::vector<std::string> names = {"B0.BMP", "LIST.TXT", "X.BIN"};
        if (count == "32") {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            for (std::size_t k = 0; k < 32; ++k) lines += "Make : " + numbered("A", k) + "\n";
            EXPECT_EQ(dir.read("A31.BMP"), expected_bmp(data, images[31]));
            for (std::size_t k = 0; k < 32; ++k) names.push_back(numbered("A", k));
            std::sort(names.begin(), names.end());
        } else {
            EXPECT_EQ(run.status, 1) << count;
            EXPECT_NE(run.err.find("gfx2bmp: LIST.TXT: record 1 (X.BIN): image count "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("outside 0 to 32"), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.out, lines + "Read : X.BIN\nMake : B0.BMP\n") << count;
        EXPECT_EQ(dir.read("B0.BMP"), expected_bmp(data, images[0])) << count;
        EXPECT_EQ(dir.entries(), names) << count;
    }
}

TEST(Type4, BytesBeyondTheEndOfADataFileAreZeroWithAWarning) {
    struct Case {
        std::string data;
        std::size_t count;
        std::vector<Image> images;  // as the tables give them, read past the end as 0
        std::string warned;         // the output whose warning is expected
    };
    // Image 1's last rows and most of its palette are past the end, after a
    // complete image 0; no byte of image 0 may show in them.
    const std::size_t size = 0x800 + pixel_bytes;
    const std::vector<Image> two = {
        {0x800, 0x400}, {static_cast<std::uint32_t>(size - 96 * 100 - 40), static_cast<std::uint32_t>(size - 100)}};
    // A file of 100 bytes: the pixel offset (bytes 96-99) is 0, the palette
    // table lies past the end, so the palette offset is 0 as well.
    const std::string tiny = data_file(100, {{0, 0}}).substr(0, 100);
    const std::vector<Case> cases = {
        {data_file(size, two, 9), 2, two, "A1.BMP"},
        {tiny, 1, {{0, 0}}, "A0.BMP"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("X.BIN", c.data);
        dir.write("LIST.TXT", "X.BIN " + std::to_string(c.count) + " A >");
        const Result run = dir.run({"4", "", "LIST.TXT"});
        EXPECT_EQ(run.status, 0) << c.warned;
        std::string lines = head + "List : LIST.TXT\nRead : X.BIN\n";
        for (std::size_t k = 0; k < c.count; ++k) lines += "Make : " + numbered("A", k) + "\n";
        EXPECT_EQ(run.out, lines);
        EXPECT_NE(run.err.find("gfx2bmp: " + c.warned + ": warning: read past the end of X.BIN"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("A0.BMP") == std::string::npos, c.warned != "A0.BMP") << run.err;
        for (std::size_t k = 0; k < c.count; ++k) {
            const std::string name = numbered("A", k);
            EXPECT_EQ(dir.read(name).size(), 21046u) << name;
            EXPECT_EQ(dir.read(name), expected_bmp(c.data, c.images[k])) << name;
        }
    }
}

TEST(Type4, AListCutShortStopsTheRun) {
    struct Case {
        std::string list;
        std::string lines;  // after the List line
        std::string where, what;
    };
    const std::vector<Case> cases = {
        {"X.BIN", "Read : X.BIN\n", "record 1: ", "image count"},
        {"X.BIN 1", "Read : X.BIN\n", "record 1: ", "output base name"},
        {"X.BIN two A >", "Read : X.BIN\n", "record 1: ", "\"two\""},
        {"X.BIN 1 A\nX.BIN 1\n", "Read : X.BIN\nMake : A0.BMP\nRead : X.BIN\n", "record 2: ", "output base name"},
    };
    const std::vector<Image> x = {{0x800, 0x400}};
    const std::string data = data_file(0x8000, x);
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("X.BIN", data);
        dir.write("LIST.TXT", c.list);
        const Result run = dir.run({"4", "", "LIST.TXT"});
        EXPECT_EQ(run.status, 1) << c.list;
        EXPECT_EQ(run.out, head + "List : LIST.TXT\n" + c.lines) << c.list;
        EXPECT_EQ(run.err.find("gfx2bmp: LIST.TXT: " + c.where), 0u) << run.err;
        EXPECT_NE(run.err.find(c.what), std::string::npos) << run.err;
        std::vector<std::string> names = {"LIST.TXT", "X.BIN"};
        if (c.lines.find("Make") != std::string::npos) {
            EXPECT_EQ(dir.read("A0.BMP"), expected_bmp(data, x[0]));
            names.insert(names.begin(), "A0.BMP");
        }
        EXPECT_EQ(dir.entries(), names) << c.list;
    }
}

TEST(Type4, AListWithoutItsEndMarkerTriesThePrefixAloneAsTheDataFile) {
    // After a complete record the list ends: the prefix alone is opened, and
    // the run stops whether or not that works.
    struct Case {
        std::string prefix;
        std::string lines;  // after the record's lines
    };
    const std::vector<Case> cases = {
        {"in/", "in/" + not_found}, {"", not_found}, {"P", "Read : \n"},  // P is a file
    };
    const std::vector<Image> x = {{0x800, 0x400}};
    const std::string data = data_file(0x8000, x);
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "in");
        dir.write("P", data);
        dir.write(c.prefix + "X.BIN", data);
        dir.write("LIST.TXT", "X.BIN 1 A\n");
        const Result run = dir.run({"4", c.prefix, "LIST.TXT"});
        EXPECT_EQ(run.status, 1) << c.prefix;
        EXPECT_EQ(run.out, head + "List : LIST.TXT\nRead : X.BIN\nMake : A0.BMP\n" + c.lines) << c.prefix;
        EXPECT_NE(run.err.find("gfx2bmp: LIST.TXT: record 2: the list ends without its end marker \">\""),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(dir.read("A0.BMP"), expected_bmp(data, x[0])) << c.prefix;
        std::vector<std::string> names = {"A0.BMP", "LIST.TXT", "P", "in"};
        if (c.prefix != "in/") names.push_back(c.prefix + "X.BIN");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.entries(), names) << c.prefix;
    }
}

}  // namespace
}  // namespace gfx2bmp::test
