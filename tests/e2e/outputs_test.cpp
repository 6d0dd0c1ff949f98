// What happens to output files when a run fails: nothing half-written,
// nothing lost, nothing left behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

bool is_temporary(const std::string& name) { return name.find(".gfx2bmp-") != std::string::npos; }

// A type 0 data set for a 320 x 256 image (83,000 bytes of output).
void write_type0_data(const TempDir& dir) {
    std::string data(0x200, '\0');
    for (int i = 0; i < 40 * 32; ++i) data += be32(static_cast<std::uint32_t>(2 * (i % 5)));
    place(data, 0x2000,
          counting_cell(10) + counting_cell(80) + counting_cell(150) + counting_cell(200) + counting_cell(3));
    dir.write("DATA.BIN", data);
}

const std::vector<std::string> type0_args = {"0", "DATA.BIN", "0", "200", "2000", "OUT.BMP", "140", "100"};

TEST(Outputs, AWriteThatFailsPartWayLeavesTheExistingFileAsItWas) {
    if (windows_program()) GTEST_SKIP() << "a file-size limit is a POSIX resource limit";
    TempDir dir;
    write_type0_data(dir);
    dir.write("OUT.BMP", "BM: an older picture");
    const Result run = dir.run(type0_args, {.file_size_limit = 40000});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner() + "Convert TYPE 0\nOpen DATA.BIN File\nMake OUT.BMP File\n");
    EXPECT_NE(run.err.find("gfx2bmp: OUT.BMP: cannot write: "), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("OUT.BMP"), "BM: an older picture");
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
    dir.write("OUT.BMP", "BM: old");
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

TEST(Outputs, APipeOrADeviceIsWrittenInPlaceNotReplaced) {
    // A plain create writes into /dev/null or a named pipe; replacing the
    // name by a file would destroy them. A private pipe stands for both.
    if (windows_program()) GTEST_SKIP() << "named pipes of the POSIX kind";
    TempDir dir;
    write_type0_data(dir);
    const std::string pipe = (dir.path() / "PIPE.BMP").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The reader holds the pipe open without waiting for a writer, and reads
    // until the run has ended and the pipe is drained.
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> run_ended{false};
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, 50);
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
            if (n <= 0 && run_ended) break;
        }
    });
    std::vector<std::string> args = type0_args;
    args[5] = "PIPE.BMP";
    const Result run = dir.run(args);
    run_ended = true;
    reader.join();
    ::close(fd);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    args[5] = "FILE.BMP";
    ASSERT_EQ(dir.run(args).status, 0);
    EXPECT_EQ(received, dir.read("FILE.BMP"));
}

TEST(Outputs, ALoopOfLinksCannotBeCreatedAndAPipeIsNoInput) {
    if (windows_program()) GTEST_SKIP() << "POSIX links and pipes";
    TempDir dir;
    write_type0_data(dir);
    std::filesystem::create_symlink("LOOP-B", dir.path() / "LOOP-A");
    std::filesystem::create_symlink("LOOP-A", dir.path() / "LOOP-B");
    std::vector<std::string> args = type0_args;
    args[5] = "LOOP-A";
    Result run = dir.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner() + "Convert TYPE 0\nOpen DATA.BIN File\nLOOP-A" + cannot_create);
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(dir.path() / "LOOP-A")));

    // A pipe nobody writes to would make a plain open wait for ever.
    ASSERT_EQ(::mkfifo((dir.path() / "FIFO.BIN").c_str(), 0644), 0);
    args = type0_args;
    args[1] = "FIFO.BIN";
    run = dir.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner() + "Convert TYPE 0\nFIFO.BIN" + not_found_type0);
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
}

TEST(Outputs, AFileThatCannotBeReplacedIsReportedBeforeAnythingIsWritten) {
    // Run as an ordinary user: a file it may not write, and in a sticky
    // folder (such as /tmp) a writable file of another user, which a rename
    // may not replace. Both are "cannot be created", and stay as they were.
    if (windows_program() || ::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    for (const auto& [folder_mode, file_mode] : {std::pair{0777, 0644}, std::pair{01777, 0666}}) {
        TempDir dir;
        write_type0_data(dir);
        dir.write("OUT.BMP", "root's picture");
        std::filesystem::permissions(dir.path() / "OUT.BMP", std::filesystem::perms(file_mode));
        std::filesystem::permissions(dir.path(), std::filesystem::perms(folder_mode));
        RunOptions options;
        options.as_user = nobody;
        const Result run = dir.run(type0_args, options);
        EXPECT_EQ(run.status, 1) << folder_mode;
        EXPECT_EQ(run.out, banner() + "Convert TYPE 0\nOpen DATA.BIN File\nOUT.BMP" + cannot_create) << folder_mode;
        EXPECT_EQ(dir.read("OUT.BMP"), "root's picture");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATA.BIN", "OUT.BMP"}));
    }
}

TEST(Outputs, ASignalIgnoredByTheCallerStaysIgnored) {
    // As under nohup: a hang-up does not end the run.
    if (windows_program()) GTEST_SKIP() << "POSIX signals";
    TempDir dir;
    dir.write("P", std::string(512, '\x11'));
    dir.write("M", std::string(4 * 128 * 128, '\0'));
    dir.write("C", counting_cell(1));
    std::string list = "P M C\n";
    for (int i = 0; i < 400; ++i) list += "IMG" + std::to_string(i) + ".BMP 0 0 0 400 400\n";
    dir.write("LIST.TXT", list + ">\n");
    RunOptions options;
    options.signal_once_exists = "IMG1.BMP";
    options.signal = SIGHUP;
    options.ignored_signal = SIGHUP;
    const Result run = dir.run({"3", "", "LIST.TXT"}, options);
    ASSERT_TRUE(run.signalled) << "the run ended before the hang-up; make the list longer";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(dir.exists("IMG399.BMP"));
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
    ASSERT_TRUE(run.signalled) << "the run ended before the interrupt; make the list longer";
    EXPECT_EQ(run.status, 128 + SIGTERM);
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
