// What happens to output files when a run fails: nothing half-written,
// nothing lost, nothing left behind.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

bool is_temporary(const std::string& name) { return name.find(".gfx2bmp-") != std::string::npos; }

// A type 0 data set for a 320 x 256 image (83,000 bytes of output).
void write_type0_data(const TempDir& dir) {
    std::string data(0x200, '\0');
    for (int i = 0; i < 40 * 32; ++i) data += be32(static_cast<std::uint32_t>(2 * (i % 5)));
    place(data, 0x2000, counting_cell(10) + counting_cell(80) + counting_cell(150) + counting_cell(200) + counting_cell(3));
    dir.write("DATA.BIN", data);
}

const std::vector<std::string> type0_args = {"0", "DATA.BIN", "0", "200", "2000", "OUT.BMP", "140", "100"};

TEST(Outputs, AWriteThatFailsPartWayLeavesTheExistingFileAsItWas) {
    if (windows_program()) GTEST_SKIP() << "a file-size limit is a POSIX resource limit";
    TempDir dir;
    write_type0_data(dir);
    dir.write("OUT.BMP", "an older picture");
    const Result run = dir.run(type0_args, {.file_size_limit = 40000});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner() + "Convert TYPE 0\nOpen DATA.BIN File\nMake OUT.BMP File\n");
    EXPECT_NE(run.err.find("gfx2bmp: OUT.BMP: cannot write: "), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("OUT.BMP"), "an older picture");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATA.BIN", "OUT.BMP"}));
}

TEST(Outputs, AFolderInTheWayOrMissingCannotBeCreated) {
    for (const char* name : {"FOLDER", "FOLDER/", "MISSING/OUT.BMP"}) {
        TempDir dir;
        write_type0_data(dir);
        std::filesystem::create_directory(dir.path() / "FOLDER");
        std::vector<std::string> args = type0_args;
        args[5] = name;
        const Result run = dir.run(args);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.out, banner() + "Convert TYPE 0\nOpen DATA.BIN File\n" + name + cannot_create);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATA.BIN", "FOLDER"})) << name;
    }
}

TEST(Outputs, AnyNameAPlainCreateAcceptsCanBeCreated) {
    // 250 bytes: a temporary name built from it would be too long.
    TempDir dir;
    write_type0_data(dir);
    std::vector<std::string> args = type0_args;
    args[5] = std::string(246, 'N') + ".BMP";
    const Result run = dir.run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATA.BIN", args[5]}));
}

TEST(Outputs, AClosedStandardOutputDoesNotLoseTheOutput) {
    // The data file is short, so a warning is written while the output is
    // pending; with standard output a closed pipe the run still completes.
    TempDir dir;
    dir.write("DATA.BIN", std::string(0x300, '\0'));
    const Result run = dir.run(type0_args, {.closed_stdout = true});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATA.BIN", "OUT.BMP"}));
}

TEST(Outputs, AReplacedFileKeepsItsModeAndANewOneGetsTheUsualMode) {
    if (windows_program()) GTEST_SKIP() << "Windows files have no POSIX mode";
    TempDir dir;
    write_type0_data(dir);
    dir.write("OUT.BMP", "old");
    std::filesystem::permissions(dir.path() / "OUT.BMP", std::filesystem::perms(0604));
    ASSERT_EQ(dir.run(type0_args).status, 0);
    std::vector<std::string> args = type0_args;
    args[5] = "NEW.BMP";
    ASSERT_EQ(dir.run(args).status, 0);
    EXPECT_EQ(dir.read("OUT.BMP"), dir.read("NEW.BMP"));

    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ::stat((dir.path() / "OUT.BMP").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    ::stat((dir.path() / "NEW.BMP").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST(Outputs, AnInterruptLeavesFinishedFilesCompleteAndNoTemporaryFile) {
    if (windows_program()) GTEST_SKIP() << "SIGTERM is a POSIX signal; Windows programs get Ctrl-C from the console";
    // A type 3 list long enough to be stopped in the middle.
    TempDir dir;
    std::string cells;
    for (int i = 0; i < 64; ++i) cells += counting_cell(static_cast<std::uint8_t>(i));
    std::string map;
    for (int i = 0; i < 256 * 256; ++i) map += be32(static_cast<std::uint32_t>(2 * (i * 7 % 64)));
    dir.write("P", std::string(512, '\x11'));
    dir.write("M", map);
    dir.write("C", cells);
    std::string list = "P M C\n";
    for (int i = 0; i < 400; ++i) list += "IMG" + std::to_string(i % 50) + ".BMP 0 0 0 800 800\n";
    dir.write("LIST.TXT", list + ">\n");

    const Result run = dir.run({"3", "", "LIST.TXT"}, {.signal_once_exists = "IMG1.BMP"});
    ASSERT_EQ(run.status, 128 + SIGTERM) << "the run ended before the interrupt; make the list longer";
    int finished = 0;
    for (const std::string& name : dir.entries()) {
        EXPECT_FALSE(is_temporary(name)) << name;
        if (name.rfind("IMG", 0) == 0) {
            // Its line was printed before the interrupt, not lost in a buffer.
            EXPECT_NE(run.out.find("Make : " + name + "\n"), std::string::npos) << name;
            EXPECT_EQ(std::filesystem::file_size(dir.path() / name), 1078u + 2048u * 2048u) << name;
            ++finished;
        }
    }
    EXPECT_GT(finished, 0);
}

}  // namespace
}  // namespace gfx2bmp::test
