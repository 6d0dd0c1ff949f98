// bmp2gfx's commits under faults: killed at every step, two runs at once,
// another program changing a data file meanwhile, a data file cut short while
// either program reads it, the order of flushes and renames, and what a
// rewritten file keeps.

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view repaired = ": repaired after a run that stopped during its commit: ";

// "D0", "P0_0.BMP": built by appending (g++ 12 warns wrongly of "D" + a string).
std::string numbered(std::string prefix, int n, std::string_view suffix = {}) {
    prefix += std::to_string(n);
    prefix += suffix;
    return prefix;
}

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A type 4 list over n data files of one picture each, every picture edited:
// the data files before and after, and the edited pictures.
struct Commit {
    std::vector<std::string> args{"4", "", "T4.LST"};
    std::vector<std::string> data;
    std::string old_data, new_data;
    std::map<std::string, std::string> pictures;  // the edited ones
    std::vector<std::string> entries;             // every file there should be
    std::string records;                          // the pictures' records, as extracted

    Commit(const TempDir& dir, int n) {
        std::string list;
        old_data.assign(752, '\0');
        place(old_data, 96, be32(1264));
        place(old_data, 496, be32(752));
        old_data.resize(64u << 10, '\x03');
        for (int d = 0; d < n; ++d) {
            data.push_back(numbered("D", d));
            dir.write(data.back(), old_data);
            list += data.back() + numbered(" 1 P", d, "_\n");
        }
        dir.write("T4.LST", list + ">\n");
        EXPECT_EQ(dir.run(args).status, 0);
        for (int d = 0; d < n; ++d) {
            const std::string name = numbered("P", d, "_0.BMP");
            std::string bmp = dir.read(name);
            bmp[1078] = '\xEE';  // the bottom row's first pixel
            pictures[name] = bmp;
            dir.write(name, bmp);
        }
        entries = dir.entries();
        records = dir.read(".gfx2bmp-records");
        EXPECT_EQ(dir.insert(args).status, 0);
        new_data = dir.read(data.front());
        EXPECT_NE(new_data, old_data);
    }
    // The data and the edited pictures as before the put-back, and their
    // records, which say the pictures are edits of that data.
    void restore(const TempDir& dir) const {
        for (const std::string& d : data) dir.write(d, old_data);
        for (const auto& [name, bytes] : pictures) dir.write(name, bytes);
        dir.write(".gfx2bmp-records", records);
    }
    // How many data files are new: 0 or all, never a mix, and none missing.
    std::size_t new_files(const TempDir& dir, const std::string& context) const {
        std::size_t changed = 0;
        for (const std::string& d : data) {
            if (!dir.exists(d)) {
                ADD_FAILURE() << context << ": " << d << " is missing";
                continue;
            }
            const std::string now = dir.read(d);
            EXPECT_TRUE(now == old_data || now == new_data) << context << ": " << d << " is neither old nor new";
            if (now == new_data) ++changed;
        }
        EXPECT_TRUE(changed == 0 || changed == data.size()) << context << ": " << changed << " new";
        return changed;
    }
};

// A FAT file system mounted over the folder, where the machine lets a root
// user mount one (a loop device), until destroyed; else nothing.
class FatFolder {
public:
    explicit FatFolder(const TempDir& dir) : image_(dir.path().string() + ".img"), folder_(dir.path().string()) {
        if (::geteuid() != 0 || std::system("command -v mkfs.vfat >/dev/null 2>&1") != 0) return;
        const std::string make = "truncate -s 8M '" + image_ + "' && mkfs.vfat '" + image_ + "' >/dev/null 2>&1";
        mounted_ = std::system(make.c_str()) == 0 &&
                   std::system(("mount -o loop '" + image_ + "' '" + folder_ + "' 2>/dev/null").c_str()) == 0;
    }
    ~FatFolder() {
        if (mounted_) (void)std::system(("umount '" + folder_ + "'").c_str());
        std::error_code ignored;
        fs::remove(image_, ignored);
    }
    FatFolder(const FatFolder&) = delete;
    FatFolder& operator=(const FatFolder&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string image_, folder_;
    bool mounted_ = false;
};

// Kills bmp2gfx at every step of its commit in turn, each time twice: then
// runs gfx2bmp, or bmp2gfx again, and looks at what they find and leave.
void kill_at_every_step(const TempDir& dir, int n, const std::vector<std::pair<std::string, std::string>>& env,
                        const std::string& how) {
    const Commit commit(dir, n);
    int kills = 0;
    for (int step = 1;; ++step) {
        bool completed = false;
        for (const bool then_bmp2gfx : {false, true}) {
            commit.restore(dir);
            const std::string context = how + ", " + std::to_string(n) + " data files, killed at step " +
                                        std::to_string(step) + (then_bmp2gfx ? ", then bmp2gfx" : ", then gfx2bmp");
            RunOptions options;
            options.environment = env;
            options.environment.emplace_back("GFX2BMP_TEST_KILL_AT", std::to_string(step));
            const Result killed = dir.insert(commit.args, options);
            if (killed.status == 0) {
                completed = true;
                break;
            }
            ASSERT_EQ(killed.status, 128 + SIGKILL) << context << "\n" << killed.err;
            ++kills;
            bool marked = false;
            for (const std::string& e : dir.entries()) marked = marked || e.ends_with(".gfx2bmp-commit");
            RunOptions next_options;
            next_options.environment = env;
            // (gfx2bmp keeps the edited pictures it meets, which says nothing of
            // the repair: it replaces them here.)
            std::vector<std::string> extract{"--replace-edited"};
            extract.insert(extract.end(), commit.args.begin(), commit.args.end());
            const Result next = then_bmp2gfx ? dir.insert(commit.args, next_options) : dir.run(extract);
            EXPECT_EQ(next.status, 0) << context << "\n" << next.out << next.err;
            const std::size_t now_new = commit.new_files(dir, context);
            // bmp2gfx puts the edits back, on the old files or the new.
            if (then_bmp2gfx) {
                EXPECT_EQ(now_new, commit.data.size()) << context;
            }
            EXPECT_EQ(dir.entries(), commit.entries) << context << ": files left beside the data";
            // The repair says so, one line for each file of the commit.
            const std::string program = then_bmp2gfx ? "bmp2gfx: " : "gfx2bmp: ";
            EXPECT_EQ(count(next.err, repaired), marked ? commit.data.size() : 0u) << context << "\n" << next.err;
            for (const std::string& d : commit.data) {
                if (marked) {
                    EXPECT_NE(next.err.find(program + d + std::string(repaired)), std::string::npos) << context << "\n"
                                                                                                     << next.err;
                }
            }
        }
        if (completed) break;
    }
    EXPECT_GT(kills, 10) << how << ": too few steps to kill at";
}

TEST(Commit, AKillAtEveryStepIsPutRightByTheNextRunOfEitherProgram) {
    if (windows_program()) {
        // The Windows program ends itself at the step (TerminateProcess, the
        // status a kill gives here): one commit of two files, as every run
        // under Wine costs a process start of its own.
        TempDir dir;
        kill_at_every_step(dir, 2, {}, "on Windows");
        return;
    }
    for (const int n : {1, 2, 4}) {
        TempDir dir;
        kill_at_every_step(dir, n, {}, "with hard links");
    }
    // Where there are no hard links the originals move aside.
    for (const int n : {1, 2, 4}) {
        TempDir dir;
        kill_at_every_step(dir, n, {{"GFX2BMP_TEST_NO_LINKS", "1"}}, "without hard links");
    }
}

TEST(Commit, AKillAtEveryStepOnAFatFileSystem) {
    if (windows_program()) GTEST_SKIP() << "SIGKILL and the test hooks are POSIX";
    for (const int n : {1, 2, 4}) {
        TempDir dir;
        const FatFolder fat(dir);  // unmounted before the folder is removed
        if (!fat.mounted())
            GTEST_SKIP() << "no FAT file system can be mounted here (root, mkfs.vfat, vfat, a loop device)";
        kill_at_every_step(dir, n, {}, "on FAT");
    }
}

TEST(Commit, TwoRunsAtOnceEditingDifferentPicturesOfOneDataFileBothLand) {
    // Under Wine each run costs a process start of its own: fewer pairs.
    const int pairs = windows_program() ? 8 : 30;
    // Type 3: A and B keep their cells in CEL.BIN; each run puts back one of them.
    TempDir dir;
    std::string palettes = source_palette(rainbow);
    place(palettes, 2048, source_palette(other_colours));
    dir.write("PAL.BIN", palettes);
    // B's palettes are a file of their own: a run that holds them, and then
    // finds the others taken, lets them go while it waits and reads again.
    dir.write("PAL2.BIN", palettes);
    // Cells n and n + 1 overlap by 32 bytes: A's are 0 and 2, B's 4 and 6.
    std::string maps = be32(0) + be32(2);
    place(maps, 0x10, be32(4) + be32(6));
    dir.write("MAP.BIN", maps);
    std::string cells;
    for (int i = 0; i < 4 * 64; ++i) cells += static_cast<char>(i);
    cells.resize(1u << 20, '\x05');  // large enough for the two runs to overlap
    dir.write("CEL.BIN", cells);
    dir.write("A.LST", "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\n>\n");
    dir.write("B.LST", "PAL2.BIN MAP.BIN CEL.BIN\nB.BMP 1 10 0 10 8\n>\n");
    ASSERT_EQ(dir.run({"3", "", "A.LST"}).status, 0);
    ASSERT_EQ(dir.run({"3", "", "B.LST"}).status, 0);
    std::string a = dir.read("A.BMP"), b = dir.read("B.BMP");
    // The bottom row's first pixel: cell 0 of A (byte 56 of CEL.BIN) and
    // cell 4 of B (byte 128 + 56).
    a[1078] = '\xE1';
    b[1078] = '\xE2';
    dir.write("A.BMP", a);
    dir.write("B.BMP", b);
    // Put back, the pictures' records say so: each pair starts from the
    // records that make them edits of the cells as extracted.
    const std::string records = dir.read(".gfx2bmp-records");
    int waited = 0, restarted = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        dir.write("CEL.BIN", cells);
        dir.write(".gfx2bmp-records", records);
        Result first, second;
        std::thread other([&] { first = dir.insert({"3", "", "A.LST"}); });
        second = dir.insert({"3", "", "B.LST"});
        other.join();
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        const std::string now = dir.read("CEL.BIN");
        EXPECT_EQ(now[56], '\xE1') << "pair " << pair << ": A's edit was lost";
        EXPECT_EQ(now[128 + 56], '\xE2') << "pair " << pair << ": B's edit was lost";
        waited += static_cast<int>(count(first.err + second.err, ": waiting for another run that reads or writes it"));
        restarted += static_cast<int>(count(first.err + second.err, "MAP.BIN: waiting"));
        EXPECT_EQ(dir.read("PAL.BIN"), palettes);
        EXPECT_EQ(dir.read("PAL2.BIN"), palettes);
    }
    std::cout << waited << " of " << pairs << " pairs met at a lock\n"
              << restarted << " of them after one run had locked a file\n";
}

TEST(Commit, ADataFileChangedByAnotherProgramBeforeTheCommitIsRefusedAndKept) {
    if (windows_program()) GTEST_SKIP() << "the test hooks stop the process with SIGSTOP";
    TempDir dir;
    const Commit commit(dir, 2);
    std::string theirs = commit.old_data;
    theirs[5000] = '\x44';
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"in place",
         [&] {
             std::fstream f(dir.path() / "D1", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(5000);
             f.put('\x44');
         }},
        {"replaced",
         [&] {
             dir.write("D1.new", theirs);
             fs::rename(dir.path() / "D1.new", dir.path() / "D1");
         }},
    };
    for (const auto& [how, change] : changes) {
        commit.restore(dir);
        std::function<void()> when_stopped = change;
        RunOptions options;
        options.environment = {{"GFX2BMP_TEST_STOP_AT", "compare"}};
        options.when_stopped = &when_stopped;
        const Result run = dir.insert(commit.args, options);
        EXPECT_EQ(run.status, 1) << how;
        EXPECT_NE(run.err.find("bmp2gfx: D1: cannot write: it was changed by another program during this run"),
                  std::string::npos)
            << how << "\n"
            << run.err;
        EXPECT_NE(run.out.find("nothing written\n"), std::string::npos) << how << run.out;
        EXPECT_EQ(dir.read("D1"), theirs) << how << ": the other program's bytes are gone";
        EXPECT_EQ(dir.read("D0"), commit.old_data) << how;
        EXPECT_EQ(dir.entries(), commit.entries) << how;
    }
}

TEST(Commit, ADataFileCutShortWhileEitherProgramReadsItIsSaidNeverACrash) {
    if (windows_program()) GTEST_SKIP() << "the test hooks stop the process with SIGSTOP";
    // Type 0 with its cells past the first pages: cut short to one page,
    // the map still reads and the cells are gone.
    TempDir dir;
    std::string data = source_palette(rainbow);
    place(data, 0x200, be32(0) + be32(4));
    std::string cells;
    for (int i = 0; i < 0x200; ++i) cells += static_cast<char>(i);
    place(data, 0x8000, cells);
    data.resize(0x10000, '\x07');
    const std::vector<std::string> args{"0", "T0.BIN", "0", "200", "8000", "A.BMP", "10", "8"};
    dir.write("T0.BIN", data);
    ASSERT_EQ(dir.run(args).status, 0);
    std::string bmp = dir.read("A.BMP");
    bmp[1078] = '\x11';
    for (const bool inserting : {false, true}) {
        dir.write("T0.BIN", data);
        dir.write("A.BMP", bmp);
        const std::vector<std::string> entries = dir.entries();
        std::function<void()> cut = [&] { fs::resize_file(dir.path() / "T0.BIN", 0x1000); };
        RunOptions options;
        options.environment = {{"GFX2BMP_TEST_STOP_AT", "data-opened"}};
        options.when_stopped = &cut;
        // (gfx2bmp would keep the edited picture without reading its cells.)
        std::vector<std::string> extract{"--replace-edited"};
        extract.insert(extract.end(), args.begin(), args.end());
        const Result run = inserting ? dir.insert(args, options) : dir.run(extract, options);
        const std::string program = inserting ? "bmp2gfx" : "gfx2bmp";
        EXPECT_EQ(run.status, 1) << program << "\n" << run.err;
        EXPECT_NE(run.err.find(program + ": T0.BIN: cut short or "), std::string::npos) << program << "\n" << run.err;
        EXPECT_EQ(dir.entries(), entries) << program << ": something was left";
        EXPECT_EQ(dir.read("T0.BIN").size(), 0x1000u) << program;
    }
}

TEST(Commit, AnInterruptBeforeTheCommitPointPutsBackAndOneAfterItChangesNothing) {
    if (windows_program()) GTEST_SKIP() << "the test hooks interrupt with SIGINT";
    TempDir dir;
    const Commit commit(dir, 2);
    commit.restore(dir);
    RunOptions before;
    before.environment = {{"GFX2BMP_TEST_INTERRUPT_AT", "compare"}};
    Result run = dir.insert(commit.args, before);
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(commit.new_files(dir, "interrupted before"), 0u);
    EXPECT_EQ(dir.entries(), commit.entries);
    RunOptions after;
    after.environment = {{"GFX2BMP_TEST_INTERRUPT_AT", "committed"}};
    run = dir.insert(commit.args, after);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(": 2 data files written\n"), std::string::npos) << run.out;
    EXPECT_EQ(commit.new_files(dir, "interrupted after"), 2u);
    EXPECT_EQ(dir.entries(), commit.entries);
}

TEST(Commit, FlushesAndRenamesComeInTheirOrder) {
    if (windows_program()) GTEST_SKIP() << "strace is for Linux";
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const Commit commit(dir, 2);
    commit.restore(dir);
    const std::string trace = (dir.path() / "trace").string();
    // (LeakSanitizer cannot run under a tracer: a sanitized build goes without it.)
    std::string command = "cd '" + dir.path().string() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -y -o '" + trace +
                          "' -e trace=fsync,fdatasync,openat,rename,renameat,renameat2,link,linkat,unlink,unlinkat '" +
                          BMP2GFX_EXE + "'";
    for (const std::string& a : commit.args) command += " '" + a + "'";
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0);
    std::ifstream in(trace);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" = -1 ") == std::string::npos) calls.push_back(line);
    }
    fs::remove(trace);
    const auto first = [&](const std::function<bool(const std::string&)>& is) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (is(calls[i])) return i;
        return calls.size();
    };
    const auto last = [&](const std::function<bool(const std::string&)>& is) {
        std::size_t found = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (is(calls[i])) found = i;
        return found;
    };
    const auto has = [](const std::string& s, std::initializer_list<std::string_view> parts) {
        for (std::string_view p : parts)
            if (s.find(p) == std::string::npos) return false;
        return true;
    };
    const std::string folder = ">)";  // an fd of the folder itself: "fsync(4</path>)"
    const std::size_t new_flushed = last([&](const std::string& c) { return has(c, {"fsync(", "gfx2bmp-new>"}); });
    const std::size_t journal_made = first([&](const std::string& c) {
        return has(c, {"openat(", "D0.gfx2bmp-journal", "O_CREAT"});
    });
    const std::size_t journal_flushed = first([&](const std::string& c) {
        return has(c, {"fsync(", "D0.gfx2bmp-journal>"});
    });
    const std::size_t first_rename = first([&](const std::string& c) { return has(c, {"rename", "gfx2bmp-new\""}); });
    const std::size_t last_rename = last([&](const std::string& c) { return has(c, {"rename", "gfx2bmp-new\""}); });
    const std::size_t folder_flushed = first([&](const std::string& c) {
        return c.find("fsync(") != std::string::npos && c.find(dir.path().string() + folder) != std::string::npos &&
               &c - calls.data() > static_cast<std::ptrdiff_t>(last_rename);
    });
    const std::size_t journal_removed = first([&](const std::string& c) {
        return has(c, {"unlink", "D0.gfx2bmp-journal"});
    });
    const std::size_t old_removed = first([&](const std::string& c) { return has(c, {"unlink", "gfx2bmp-old"}); });
    std::ostringstream all;
    for (const std::string& c : calls) all << c << "\n";
    ASSERT_LT(old_removed, calls.size()) << all.str();
    EXPECT_LT(new_flushed, journal_made) << all.str();
    EXPECT_LT(journal_made, journal_flushed) << all.str();
    EXPECT_LT(journal_flushed, first_rename) << all.str();
    EXPECT_EQ(count(all.str(), "gfx2bmp-commit>) = 0"), 2u) << "each marker flushed\n" << all.str();
    EXPECT_LT(last_rename, folder_flushed) << all.str();
    EXPECT_LT(folder_flushed, journal_removed) << all.str();
    EXPECT_LT(journal_removed, old_removed) << all.str();
}

TEST(Commit, ARewrittenDataFileKeepsItsModeOwnerGroupAndExtendedAttributes) {
    if (windows_program() || ::geteuid() != 0) GTEST_SKIP() << "POSIX owners, and root to give a file another";
    TempDir dir;
    const Commit commit(dir, 1);
    commit.restore(dir);
    const std::string d0 = (dir.path() / "D0").string();
    ASSERT_EQ(::chown(d0.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(d0.c_str(), 0640), 0);
    const bool attributes = ::setxattr(d0.c_str(), "user.gfx2bmp-test", "kept", 4, 0) == 0;
    const Result run = dir.insert(commit.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("D0"), commit.new_data);
    struct stat st {};
    ASSERT_EQ(::stat(d0.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    if (!attributes) {
        std::cout << "the file system here keeps no user extended attributes: not checked\n";
        return;
    }
    char value[16] = {};
    EXPECT_EQ(::getxattr(d0.c_str(), "user.gfx2bmp-test", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
}

}  // namespace
}  // namespace gfx2bmp::test

namespace gfx2bmp::test {
namespace {

// A commit over two folders (one command file, a type 0 picture of a data
// file in each), killed at every step; the next run is another's: the files
// moved to another folder meanwhile, or run with the other way of reading
// names. Its journal must still be read right, or the repair must stop and
// remove nothing: never a data file missing, never a mix.
TEST(Commit, AKilledCommitIsPutRightByARunFromAnotherFolderOrWithOtherNames) {
    if (windows_program()) GTEST_SKIP() << "SIGKILL and the test hooks are POSIX";
    struct Case {
        std::string how;
        std::string x, y;                 // the data files, as the file system spells them
        std::vector<std::string> killed;  // the options of the run that is killed
        std::vector<std::string> next;    // and of the run after it
        bool moved;
    };
    const std::vector<Case> cases = {
        {"moved to another folder", "a/X", "b/Y", {}, {}, true},
        // 背表 in Shift-JIS, as the command file names it; the files are named in UTF-8.
        {"killed with --names=cp932, put right without",
         "a/X",
         "b/\xe8\x83\x8c\xe8\xa1\xa8",
         {"--names=cp932"},
         {},
         false},
    };
    for (const Case& c : cases) {
        for (const bool links : {true, false}) {
            TempDir first, second;
            const std::string sjis_y = c.y == "b/Y" ? "b/Y" : "b/\x94\x77\x95\x5c";
            std::string data(0x440, '\0');
            place(data, 0x400, std::string(64, '\x04'));
            const std::string lines =
                "0 " + c.x + " 0 200 400 x.bmp 8 8\n0 " + (c.killed.empty() ? c.y : sjis_y) + " 0 200 400 y.bmp 8 8\n";
            std::vector<std::pair<std::string, std::string>> env;
            if (!links) env.emplace_back("GFX2BMP_TEST_NO_LINKS", "1");
            bool completed = false;
            for (int step = 1; !completed && step < 200; ++step) {
                const std::string context =
                    c.how + (links ? "" : ", without hard links") + ", killed at step " + std::to_string(step);
                for (const TempDir* d : {&first, &second}) fs::remove_all(d->path()), fs::create_directory(d->path());
                fs::create_directories(first.path() / "a");
                fs::create_directories(first.path() / "b");
                first.write(c.x, data);
                first.write(c.y, data);
                first.write("c.txt", lines);
                std::vector<std::string> extract = c.killed;
                extract.push_back("@c.txt");
                ASSERT_EQ(first.run(extract).status, 0) << context;
                for (const char* picture : {"x.bmp", "y.bmp"}) {
                    std::string bmp = first.read(picture);
                    bmp[1078] = '\x01';
                    first.write(picture, bmp);
                }
                RunOptions kill;
                kill.environment = env;
                kill.environment.emplace_back("GFX2BMP_TEST_KILL_AT", std::to_string(step));
                const Result killed = first.insert(extract, kill);
                if (killed.status == 0) {
                    completed = true;
                    break;
                }
                ASSERT_EQ(killed.status, 128 + SIGKILL) << context << "\n" << killed.err;
                const TempDir& now = c.moved ? second : first;
                if (c.moved) {
                    for (const auto& entry : fs::directory_iterator(first.path()))
                        fs::rename(entry.path(), second.path() / entry.path().filename());
                }
                std::vector<std::string> next = c.next;
                next.push_back("@c.txt");
                RunOptions again;
                again.environment = env;
                const Result repair = now.run(next, again);
                ASSERT_TRUE(now.exists(c.x) && now.exists(c.y)) << context << ": a data file is missing\n"
                                                                << repair.err;
                const bool x_new = now.read(c.x) != data, y_new = now.read(c.y) != data;
                EXPECT_EQ(x_new, y_new) << context << ": one data file old, the other new\n" << repair.err;
            }
            EXPECT_TRUE(completed) << c.how;
        }
    }
}

}  // namespace
}  // namespace gfx2bmp::test
