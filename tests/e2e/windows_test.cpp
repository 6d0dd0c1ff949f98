// What only the Windows program meets: drive letters and backslashes in
// prefixes and names. Runs when the program under test is the Windows build.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

TEST(Windows, PrefixesAndNamesMayHoldDriveLettersAndBackslashes) {
    if (!windows_program()) GTEST_SKIP() << "for the Windows program";
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    std::filesystem::create_directories(dir.path() / "out");
    dir.write("data/P", std::string(512, '\0'));
    dir.write("data/M", be32(0));
    dir.write("data/C", std::string(64, '\3'));
    dir.write("LIST.TXT", "P M C out\\A.BMP 0 0 0 8 8 >\r\n");
    // Wine shows the Linux root as drive Z:.
    std::string prefix = "Z:" + (dir.path() / "data").string() + "/";
    std::replace(prefix.begin(), prefix.end(), '/', '\\');

    const Result run = dir.run({"3", prefix, "LIST.TXT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, banner() + "Convert TYPE 3\nList : LIST.TXT\nRead : " + prefix + "P\nRead : " + prefix +
                           "M\nRead : " + prefix + "C\n\nMake : out\\A.BMP\n");
    EXPECT_EQ(dir.read("out/A.BMP"),
              bmp_file(8, 8, std::string(1024, '\0'), std::vector<std::string>(8, std::string(8, '\3'))));
}

}  // namespace
}  // namespace gfx2bmp::test
