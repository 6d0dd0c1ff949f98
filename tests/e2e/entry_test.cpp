// The entry: banner, usage text, and the choice of converter.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

TEST(Entry, WithoutArgumentsPrintsTheBannerAndTheUsageText) {
    TempDir dir;
    const Result run = dir.run({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner() + usage());
    // The English summary, for those whose terminal does not show Shift-JIS.
    EXPECT_EQ(run.err.rfind("gfx2bmp: converts graphics", 0), 0u) << run.err;
    // Byte for byte: the title line in Shift-JIS, "0.20" after "Ver".
    EXPECT_EQ(run.out.substr(0, 15), "\n\x83\x5e\x83\x8b\x83\x7e\x83\x69 BMP f");
}

TEST(Entry, ArgumentOneChoosesTheConverterAsADecimalTokenIn16Bits) {
    // With nothing after argument 1 every converter stops at its first
    // argument check, after the announcement.
    const std::pair<const char*, int> cases[] = {
        {"0", 0}, {"4", 4}, {"abc", 0}, {"65537", 1}, {"3rd", 3}, {"+2", 2}, {"65536", 0}, {"", 0},
    };
    for (const auto& [argument, type] : cases) {
        TempDir dir;
        const Result run = dir.run({argument});
        EXPECT_EQ(run.out, banner() + "Convert TYPE " + std::to_string(type) + "\n") << argument;
        EXPECT_EQ(run.status, 1) << argument;
        EXPECT_EQ(run.err.rfind("gfx2bmp: argument 2: missing; usage: gfx2bmp " + std::to_string(type) + " ", 0), 0u)
            << run.err;
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(Entry, AnUnknownTypeEndsWithItsLowEightBits) {
    const std::pair<const char*, int> cases[] = {{"5", 5}, {"7", 7}, {"-1", 255}, {"300", 44}, {"256", 1}, {"-256", 1}};
    for (const auto& [argument, status] : cases) {
        TempDir dir;
        const Result run = dir.run({argument, "DATA.BIN", "LIST.TXT"});
        EXPECT_EQ(run.status, status) << argument;
        EXPECT_EQ(run.out, banner()) << argument;
        EXPECT_NE(run.err.find("is not one of 0 to 4"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace gfx2bmp::test
