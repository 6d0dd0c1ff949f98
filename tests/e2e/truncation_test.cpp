// Truncation sweeps: a valid run whose list file is cut at every byte, or
// whose data files are cut at their interesting boundaries, never crashes or
// hangs, ends with 0 or 1, says why on standard error when it is 1, and
// leaves only complete BMP files and no temporary file.

#include <gtest/gtest.h>

#include <map>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

// Each byte goes through unsigned char first, because a plain char of 0x80 or more may be negative
// and would not convert to 0x80..0xFF. There is no bounds check: the caller must make sure that at
// + 3 is inside the string.
std::uint32_t le32_of(const std::string& s, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(s[at])} |
           std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 8 |
           std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 16 |
           std::uint32_t{static_cast<unsigned char>(s[at + 3])} << 24;
}

// Every BMP in the folder is whole: its size is what its header says, and
// that is 1078 + the stored row length x the height.
void expect_only_complete_outputs(const TempDir& dir, const std::string& context) {
    for (const std::string& name : dir.entries()) {
        EXPECT_EQ(name.find(".gfx2bmp-"), std::string::npos) << context << ": " << name;
        // The length test comes first so that size() - 4 cannot wrap around on a short name.
        // Inputs such as "D" or "S.CL" are skipped here, but only after the temporary-name check
        // above.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".BMP") continue;
        const std::string bmp = dir.read(name);
        // This has to be fatal: the reads below go as far as byte 25. It returns from this helper
        // only, so the caller carries on.
        ASSERT_GE(bmp.size(), 54u) << context << ": " << name;
        const std::uint32_t width = le32_of(bmp, 18), height = le32_of(bmp, 22);
        EXPECT_EQ(le32_of(bmp, 2), bmp.size()) << context << ": " << name;
        // Rows are padded to a multiple of 4: a 10 x 2 picture has rows of 12 bytes, so the file
        // must be 1078 + 24 = 1102 bytes.
        EXPECT_EQ(bmp.size(), 1078u + ((width + 3) & ~3u) * height) << context << ": " << name;
    }
}

struct Fixture {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string list;  // the name of the file to cut at every byte, if any
    // Each name here must be a key of files; a name that matches none would leave every file whole
    // and the cut untested.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> cuts;  // data file, lengths
};

// The start value wraps at 256, so the fifth cell starts at 0 again, like the first.
std::string cells(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += counting_cell(static_cast<std::uint8_t>(i * 64));
    return s;
}

// Both tables hold big-endian offsets into this same string: the one at 96 points to the pixels at
// 752 + 512 = 1264, the one at 496 to the palette at 752. The pixel block ends the data at 1264 +
// 96 * 208 = 21232 bytes.
std::string type4_data() {
    std::string data(752, '\0');
    place(data, 96, be32(752 + 512) + be32(0) + be32(752 + 512) + be32(0));
    place(data, 496, be32(752) + be32(0) + be32(752) + be32(0));
    place(data, 752, source_palette([](int i) { return static_cast<std::uint16_t>(i * 99); }));
    place(data, 752 + 512, std::string(96 * 208, '\7'));
    return data;
}

std::vector<Fixture> fixtures() {
    const std::string palette = source_palette([](int i) { return static_cast<std::uint16_t>(i * 37); });
    std::string type0;
    place(type0, 0, palette);
    // Tables and cells sit at the hexadecimal offsets passed as "200" and "1000" below, so the two
    // must change together.
    place(type0, 0x200, be32(0) + be32(2) + be32(4) + be32(6));
    place(type0, 0x1000, cells(4));
    std::string spans;
    for (int i = 0; i < 600; ++i) spans += static_cast<char>(i);
    return {
        {"type 0",
         {"0", "D", "0", "200", "1000", "O.BMP", "10", "10"},
         {{"D", type0}},
         "",
         {{"D", {0, 100, 512, 0x204, 0x20C, 0x1000, 0x1020, 0x10C0}}}},
        {"type 1",
         {"1", "S", "O.BMP", "10", "10"},
         {{"S.CL", palette}, {"S.A", be32(0) + be32(2) + be32(4) + be32(6)}, {"S.CG", cells(4)}},
         "",
         {{"S.CL", {0, 1, 511}}, {"S.A", {0, 3, 8, 15}}, {"S.CG", {0, 64, 200}}}},
        {"type 2",
         {"2", "-", "L"},
         {{"L", "D\nA.BMP 6 4\n3 2 0\na 1 7c\n0 1 0\nff\nB.BMP 10 2 20 2 0 FF\n>\n"}, {"D", spans}},
         "L",
         {{"D", {0, 3, 6, 15, 16, 50}}}},
        {"type 3",
         {"3", "", "L"},
         {{"L", "P M C\nA.BMP 0 0 0 10 8\nB.BMP 1 4 40 8 10\n>\n"},
          {"P", palette + std::string(1536, '\0') + palette},
          {"M", be32(0) + be32(2) + be32(4)},
          {"C", cells(6)}},
         "L",
         {{"P", {0, 600, 2048, 2100}}, {"M", {0, 4, 6}}, {"C", {0, 64, 130}}}},
        {"type 4",
         {"4", "", "L"},
         {{"L", "T 2 A\nT 1 B\n>\n"}, {"T", type4_data()}},
         "L",
         {{"T", {0, 96, 100, 496, 600, 752, 1000, 1264, 1264 + 96 * 100}}}},
    };
}

void check(const Fixture& f, const std::string& context, const TempDir& dir) {
    const Result run = dir.run(f.args);
    // Both statuses are accepted because a cut may still leave enough input for a good run.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << context << ": status " << run.status << "\n" << run.err;
    if (run.status == 1) {
        EXPECT_NE(run.err.find("gfx2bmp: "), std::string::npos) << context;
    }
    expect_only_complete_outputs(dir, context);
}

TEST(Truncation, AListCutAtEveryByte) {
    for (const Fixture& f : fixtures()) {
        // Types 0 and 1 have no list, and at("") would throw.
        if (f.list.empty()) continue;
        const std::string& list = f.files.at(f.list);
        for (std::size_t length = 0; length < list.size(); ++length) {
            // A new folder for each cut keeps the outputs of an earlier run from being checked
            // again.
            TempDir dir;
            for (const auto& [name, bytes] : f.files) dir.write(name, name == f.list ? list.substr(0, length) : bytes);
            check(f, std::string(f.what) + " list cut at " + std::to_string(length), dir);
        }
    }
}

TEST(Truncation, DataFilesCutAtTheirBoundaries) {
    for (const Fixture& f : fixtures()) {
        for (const auto& [file, lengths] : f.cuts) {
            for (const std::size_t length : lengths) {
                TempDir dir;
                for (const auto& [name, bytes] : f.files)
                    dir.write(name, name == file ? bytes.substr(0, length) : bytes);
                check(f, std::string(f.what) + " " + file + " cut at " + std::to_string(length), dir);
            }
        }
    }
}

}  // namespace
}  // namespace gfx2bmp::test
