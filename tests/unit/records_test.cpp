// The pictures' records as a folder keeps them in memory: an entry a name,
// pointing at the name's last line, read back when asked for.

#include "files/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "unit/scratch_dir.hpp"

namespace gfx2bmp {
namespace {

Record record_of(unsigned k) {
    return {{0x1000u + k, 0x2000u + k}, {0x3000u + k, 0x4000u + k}, {1078u + k, 1'700'000'000'123'456'789 + k}};
}

std::string name_of(unsigned k) { return "PICTURE_" + std::to_string(k) + ".BMP"; }

std::size_t lines_of(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

void every_name_has_its_last_line(const test::ScratchDir& dir, bool kept_open) {
    constexpr unsigned names = 5000;  // many times the small table
    const auto path = [&](unsigned k) { return dir.file(name_of(k)); };
    // What each name's record must be: k's second record for even k, none
    // for odd k below 1000 (removed), k's first otherwise.
    const auto expected = [](unsigned k) -> std::optional<Record> {
        if (k % 2 == 0) return record_of(k + names);
        if (k < 1000) return std::nullopt;
        return record_of(k);
    };
    {
        Records records(true);
        records.keep_open(kept_open);
        std::string error;
        for (unsigned k = 0; k < names; ++k) {
            ASSERT_TRUE(records.forget(path(k), error)) << error;
            records.note(path(k), record_of(k));
        }
        for (unsigned k = 0; k < names; k += 2) {
            ASSERT_TRUE(records.forget(path(k), error)) << error;
            records.note(path(k), record_of(k + names));
        }
        for (unsigned k = 1; k < 1000; k += 2) ASSERT_TRUE(records.forget(path(k), error)) << error;
        for (unsigned k = 0; k < names; ++k) {
            const Record* found = records.find(path(k));
            ASSERT_EQ(found != nullptr, expected(k).has_value()) << k;
            if (found != nullptr) {
                EXPECT_EQ(*found, *expected(k)) << k;
            }
        }
        records.close();
        EXPECT_FALSE(records.take_warning());
    }
    Records again(true);
    for (unsigned k = 0; k < names; ++k) {
        const Record* found = again.find(path(k));
        ASSERT_EQ(found != nullptr, expected(k).has_value()) << k;
        if (found != nullptr) {
            EXPECT_EQ(*found, *expected(k)) << k;
        }
    }
    EXPECT_EQ(again.find(dir.file("PICTURE_.BMP")), nullptr);
}

// More names than wait in the small table, and a file larger than one read:
// names recorded twice, removed, and recorded again, in one run and the next,
// with the files closed after each read and write, and kept open.
TEST(Records, EveryNameHasItsLastLineInTheRunAndInTheNext) {
    for (const bool kept_open : {false, true}) {
        SCOPED_TRACE(kept_open ? "kept open" : "closed each time");
        test::ScratchDir dir;
        every_name_has_its_last_line(dir, kept_open);
    }
}

// A file is loaded alike whether it is read in one piece or in
// many: a last line cut short (a run killed while it wrote) is no record,
// and the next line goes on a line of its own; a file that is not ours
// gives no record and is left as it is.
TEST(Records, AFileLoadsAlikeInOnePieceOrManyAndWhateverItsEnd) {
    for (const unsigned names : {10u, 2000u}) {  // 1 KB, and 220 KB: over one read
        SCOPED_TRACE(names);
        test::ScratchDir dir;
        {
            Records records(true);
            for (unsigned k = 0; k < names; ++k) records.note(dir.file(name_of(k)), record_of(k));
            records.close();
        }
        const std::string file = dir.file(std::string(records_file_name));
        std::ofstream(file, std::ios::binary | std::ios::app) << "+ 0123456789abcdef";
        {
            Records records(true);
            for (unsigned k = 0; k < names; ++k) {
                const Record* found = records.find(dir.file(name_of(k)));
                ASSERT_NE(found, nullptr) << k;
                EXPECT_EQ(*found, record_of(k)) << k;
            }
            records.note(dir.file("LAST.BMP"), record_of(names));
            records.close();
        }
        Records again(true);
        ASSERT_NE(again.find(dir.file("LAST.BMP")), nullptr);
        EXPECT_EQ(*again.find(dir.file("LAST.BMP")), record_of(names));
        ASSERT_NE(again.find(dir.file(name_of(names - 1))), nullptr);

        const std::string theirs = "notes of another program\n" + std::string(names * 110, 'x') + "\n";
        dir.write(std::string(records_file_name), theirs);
        Records other(true);
        EXPECT_EQ(other.find(dir.file(name_of(0))), nullptr);
        other.note(dir.file(name_of(0)), record_of(0));
        other.close();
        EXPECT_EQ(dir.read(std::string(records_file_name)), theirs);
    }
}

// A file that is mostly dead lines is rewritten with the live ones at the
// close, and what the run finds after it is still each name's last record.
TEST(Records, CompactionKeepsTheLastRecordOfEachName) {
    test::ScratchDir dir;
    Records records(true);
    std::string error;
    for (unsigned k = 0; k < 100; ++k) {
        ASSERT_TRUE(records.forget(dir.file("A.BMP"), error)) << error;
        records.note(dir.file("A.BMP"), record_of(k));
    }
    records.note(dir.file("B.BMP"), record_of(7));
    ASSERT_TRUE(records.forget(dir.file("B.BMP"), error)) << error;
    records.close();
    const std::string text = dir.read(std::string(records_file_name));
    EXPECT_EQ(lines_of(text), 2u) << text;  // the header and A's last record
    ASSERT_NE(records.find(dir.file("A.BMP")), nullptr);
    EXPECT_EQ(*records.find(dir.file("A.BMP")), record_of(99));
    EXPECT_EQ(records.find(dir.file("B.BMP")), nullptr);
    Records again(true);
    ASSERT_NE(again.find(dir.file("A.BMP")), nullptr);
    EXPECT_EQ(*again.find(dir.file("A.BMP")), record_of(99));
}

// A run that keeps in memory only the records it will ask for again finds
// those (and what it notes after), finds none of the others, and leaves the
// file, mostly dead lines as it is, whole: a compaction that knew only the
// kept records would lose the rest.
TEST(Records, KeptOnlyTheRecordsAskedForAgainTheFileKeepsEveryRecord) {
    test::ScratchDir dir;
    constexpr unsigned names = 300;
    const auto path = [&](unsigned k) { return dir.file(name_of(k)); };
    {
        Records records(true);
        for (unsigned k = 0; k < names; ++k) records.note(path(k), record_of(k));
        records.close();
    }
    // Each record's line twice more: the file is mostly dead lines.
    std::string before = dir.read(std::string(records_file_name));
    const std::string body = before.substr(before.find('\n') + 1);
    before += body + body;
    dir.write(std::string(records_file_name), before);
    {
        Records records(true);
        for (unsigned k = 0; k < names; ++k) ASSERT_NE(records.find(path(k)), nullptr) << k;
        for (unsigned k = 0; k < names; k += 7) records.will_ask(path(k));
        records.will_ask(dir.file("NEVER.BMP"));
        records.keep_only_asked();
        for (unsigned k = 0; k < names; ++k) {
            const Record* found = records.find(path(k));
            ASSERT_EQ(found != nullptr, k % 7 == 0) << k;
            if (found != nullptr) {
                EXPECT_EQ(*found, record_of(k)) << k;
            }
        }
        records.note(path(7), record_of(1000));
        records.note(dir.file("NEW.BMP"), record_of(1001));
        ASSERT_NE(records.find(path(7)), nullptr);
        EXPECT_EQ(*records.find(path(7)), record_of(1000));
        records.close();
        EXPECT_FALSE(records.take_warning());
    }
    const std::string after = dir.read(std::string(records_file_name));
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(lines_of(after), lines_of(before) + 2);
    Records again(true);
    for (unsigned k = 0; k < names; ++k) {
        const Record* found = again.find(path(k));
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(*found, k == 7 ? record_of(1000) : record_of(k)) << k;
    }
    ASSERT_NE(again.find(dir.file("NEW.BMP")), nullptr);
    EXPECT_EQ(*again.find(dir.file("NEW.BMP")), record_of(1001));
}

// Kept only the records asked for, among them names noted since the file was
// read, the large table may hold as many entries as before, other ones:
// each is found all the same.
TEST(Records, KeptOnlyTheRecordsAskedForAsManyAsBeforeEachIsFound) {
    test::ScratchDir dir;
    constexpr unsigned names = 300, noted = 30;
    const auto path = [&](unsigned k) { return dir.file(name_of(k)); };
    {
        Records records(true);
        for (unsigned k = 0; k < names; ++k) records.note(path(k), record_of(k));
        records.close();
    }
    Records records(true);
    for (unsigned k = 0; k < names; ++k) ASSERT_NE(records.find(path(k)), nullptr) << k;
    for (unsigned k = names; k < names + noted; ++k) records.note(path(k), record_of(k));
    for (unsigned k = noted; k < names + noted; ++k) records.will_ask(path(k));
    records.keep_only_asked();
    for (unsigned k = 0; k < names + noted; ++k) {
        const Record* found = records.find(path(k));
        ASSERT_EQ(found != nullptr, k >= noted) << k;
        if (found != nullptr) {
            EXPECT_EQ(*found, record_of(k)) << k;
        }
    }
}

// The line an entry points at is read back when asked for: where it names
// another name (the file was rewritten under the run, or two names share a
// hash), the name has no record rather than the other's.
TEST(Records, ALineThatNamesAnotherNameIsNoRecord) {
    test::ScratchDir dir;
    {
        Records records(true);
        records.note(dir.file("AAAA.BMP"), record_of(1));
        records.close();
    }
    Records records(true);
    ASSERT_NE(records.find(dir.file("AAAA.BMP")), nullptr);
    std::string text = dir.read(std::string(records_file_name));
    const std::size_t at = text.find("AAAA.BMP");
    ASSERT_NE(at, std::string::npos);
    dir.write(std::string(records_file_name), text.replace(at, 4, "BBBB"));
    EXPECT_EQ(records.find(dir.file("AAAA.BMP")), nullptr);
    Records later(true);
    EXPECT_EQ(later.find(dir.file("AAAA.BMP")), nullptr);
    ASSERT_NE(later.find(dir.file("BBBB.BMP")), nullptr);
    EXPECT_EQ(*later.find(dir.file("BBBB.BMP")), record_of(1));
}

// Kept open, the file may be replaced by another run (its compaction renames
// a new file over it): what is written then goes to the new file, which
// names no picture that the run replaced. So too where the old file keeps
// another name (a link to it; a network file system keeps one, hidden, for
// a file that is still open).
TEST(Records, LinesWrittenAfterAnotherRunReplacedTheFileGoToTheNewOne) {
#ifdef _WIN32
    GTEST_SKIP() << "a file open for appending cannot be replaced there";
#endif
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "the old file keeps another name" : "the old file has no name left");
        test::ScratchDir dir;
        Records records(true);
        records.keep_open(true);
        std::string error;
        records.note(dir.file("A.BMP"), record_of(1));
        records.note(dir.file("B.BMP"), record_of(2));
        ASSERT_TRUE(records.forget(dir.file("A.BMP"), error)) << error;  // the file is open from here on
        const std::string before = dir.read(std::string(records_file_name));
        if (linked) std::filesystem::create_hard_link(dir.file(std::string(records_file_name)), dir.file("old"));
        dir.write("other", before);
        std::filesystem::rename(dir.file("other"), dir.file(std::string(records_file_name)));
        ASSERT_TRUE(records.forget(dir.file("B.BMP"), error)) << error;
        records.close();
        EXPECT_EQ(dir.read(std::string(records_file_name)), before + "- B.BMP\n");
        Records again(true);
        EXPECT_EQ(again.find(dir.file("A.BMP")), nullptr);
        EXPECT_EQ(again.find(dir.file("B.BMP")), nullptr);
    }
}

// A folder's records file that holds A.BMP's record (record_of(1)): its name.
std::string write_a_record_of_a(const test::ScratchDir& dir) {
    Records records(true);
    records.note(dir.file("A.BMP"), record_of(1));
    records.close();
    return dir.file(std::string(records_file_name));
}

// The records file made one that is there but cannot be read (a folder of
// its name, the file kept aside), and back.
void make_unreadable(const test::ScratchDir& dir) {
    std::filesystem::rename(dir.file(std::string(records_file_name)), dir.file("kept"));
    std::filesystem::create_directory(dir.file(std::string(records_file_name)));
}

void make_readable(const test::ScratchDir& dir) {
    std::filesystem::remove(dir.file(std::string(records_file_name)));
    std::filesystem::rename(dir.file("kept"), dir.file(std::string(records_file_name)));
}

// A records file that is there but cannot be read (here a folder of that
// name) is said to be so, and read again once it can be: a run that lacked
// a descriptor for a moment finds its records after all.
TEST(Records, AFileThatCannotBeReadIsSaidSoAndReadAgainOnceItCan) {
    test::ScratchDir dir;
    const std::string file = write_a_record_of_a(dir);
    make_unreadable(dir);
    Records records(true);
    const std::optional<std::string> why = records.unreadable(dir.file("A.BMP"));
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->rfind(file + ": ", 0), 0u) << *why;
    EXPECT_EQ(records.find(dir.file("A.BMP")), nullptr);
    make_readable(dir);
    ASSERT_NE(records.find(dir.file("A.BMP")), nullptr);
    EXPECT_EQ(*records.find(dir.file("A.BMP")), record_of(1));
    EXPECT_FALSE(records.unreadable(dir.file("A.BMP")).has_value());
}

// A name whose record could not be read when the folder's file was loaded
// may have one on disk: before its file is replaced, its removal is written
// out all the same (here once the file can be written to, after a line of
// this run's own is noted), so that a crash never leaves that record
// claiming the new file.
TEST(Records, ANameOfAFileThatCouldNotBeReadIsForgottenOnDisk) {
    test::ScratchDir dir;
    write_a_record_of_a(dir);
    make_unreadable(dir);
    Records records(true);
    ASSERT_TRUE(records.unreadable(dir.file("A.BMP")).has_value());
    records.note(dir.file("B.BMP"), record_of(2));
    make_readable(dir);
    std::string error;
    ASSERT_TRUE(records.forget(dir.file("A.BMP"), error)) << error;
    // Not closed: what a crash right after the file's replacement leaves.
    Records after(true);
    EXPECT_EQ(after.find(dir.file("A.BMP")), nullptr);
}

// A folder whose file could not be read when the run first needed it (no
// descriptor free: a list run's pictures in flight hold them), and that the
// run has written lines of its own to since, knows only those lines: the
// records of the file's other names are still on disk, and must stay. Here
// the run rewrites its own pictures until their lines are mostly dead, as
// a run that would have compacted the file does.
TEST(Records, AFileThatCouldNotBeReadKeepsItsRecordsWhateverTheRunWrites) {
    test::ScratchDir dir;
    write_a_record_of_a(dir);
    make_unreadable(dir);
    Records records(true);
    ASSERT_TRUE(records.unreadable(dir.file("A.BMP")).has_value());
    records.note(dir.file("B.BMP"), record_of(2));
    make_readable(dir);
    std::string error;
    for (unsigned round = 0; round < 4; ++round) {
        for (unsigned k = 0; k < 40; ++k) {
            ASSERT_TRUE(records.forget(dir.file(name_of(k)), error)) << error;
            records.note(dir.file(name_of(k)), record_of(100 * round + k));
        }
    }
    records.close();
    EXPECT_FALSE(records.take_warning());

    Records after(true);
    ASSERT_NE(after.find(dir.file("A.BMP")), nullptr);
    EXPECT_EQ(*after.find(dir.file("A.BMP")), record_of(1));
    ASSERT_NE(after.find(dir.file("B.BMP")), nullptr);
    EXPECT_EQ(*after.find(dir.file("B.BMP")), record_of(2));
    for (unsigned k = 0; k < 40; ++k) {
        ASSERT_NE(after.find(dir.file(name_of(k))), nullptr) << k;
        EXPECT_EQ(*after.find(dir.file(name_of(k))), record_of(300 + k)) << k;
    }
}

#ifndef _WIN32
// Every descriptor of the process taken, as a list run's pictures in flight
// may take them: none is free while it lives.
class NoDescriptorFree {
public:
    NoDescriptorFree() {
        ::getrlimit(RLIMIT_NOFILE, &was_);
        rlimit low = was_;
        low.rlim_cur = std::min<rlim_t>(was_.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken_.push_back(fd);
    }
    ~NoDescriptorFree() {
        for (const int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &was_);
    }
    NoDescriptorFree(const NoDescriptorFree&) = delete;
    NoDescriptorFree& operator=(const NoDescriptorFree&) = delete;

private:
    rlimit was_{};
    std::vector<int> taken_;
};

// A removal that cannot go out for want of a descriptor fails, and its file
// is not replaced; the records noted before it, of pictures in place, are
// not lost with it: they go out with a later write.
TEST(Records, ARemovalWithNoDescriptorFreeLosesNoRecordNotedBefore) {
    test::ScratchDir dir;
    write_a_record_of_a(dir);
    Records records(true);
    ASSERT_NE(records.find(dir.file("A.BMP")), nullptr);
    records.note(dir.file("B.BMP"), record_of(2));
    std::string error;
    {
        const NoDescriptorFree none;
        EXPECT_FALSE(records.forget(dir.file("A.BMP"), error));
    }
    EXPECT_FALSE(error.empty());
    ASSERT_NE(records.find(dir.file("A.BMP")), nullptr);
    EXPECT_EQ(*records.find(dir.file("A.BMP")), record_of(1));
    ASSERT_TRUE(records.forget(dir.file("A.BMP"), error)) << error;
    records.note(dir.file("A.BMP"), record_of(3));
    records.close();
    EXPECT_FALSE(records.take_warning());

    Records after(true);
    ASSERT_NE(after.find(dir.file("A.BMP")), nullptr);
    EXPECT_EQ(*after.find(dir.file("A.BMP")), record_of(3));
    ASSERT_NE(after.find(dir.file("B.BMP")), nullptr);
    EXPECT_EQ(*after.find(dir.file("B.BMP")), record_of(2));
}
#endif

// A folder's first picture is forgotten without its records read: the
// removal goes out at once, on a line of its own, so that a crash right
// after the picture's file is replaced leaves no old record claiming it. A
// file not ours is left byte for byte. What the run asks of the folder
// after that reads the file, with that line and what the run noted since.
TEST(Records, AFolderFirstForgottenUnreadLosesNoLine) {
    enum class Before { nothing, records, cut_short, not_ours };
    for (const Before before : {Before::nothing, Before::records, Before::cut_short, Before::not_ours}) {
        for (const bool kept_open : {false, true}) {
            SCOPED_TRACE(static_cast<int>(before) * 2 + (kept_open ? 1 : 0));
            test::ScratchDir dir;
            const std::string file = dir.file(std::string(records_file_name));
            if (before == Before::records || before == Before::cut_short) {
                Records earlier(true);
                earlier.note(dir.file("A.BMP"), record_of(1));
                earlier.note(dir.file("C.BMP"), record_of(3));
                earlier.close();
            }
            if (before == Before::cut_short) std::ofstream(file, std::ios::binary | std::ios::app) << "+ 0123";
            if (before == Before::not_ours) dir.write(std::string(records_file_name), "notes of another program\n");
            const std::string theirs = dir.read(std::string(records_file_name));
            const bool ours = before != Before::not_ours;
            const std::optional<Record> c = before == Before::records || before == Before::cut_short
                                                ? std::optional<Record>(record_of(3))
                                                : std::nullopt;
            const auto found = [&](Records& records, const char* name) {
                const Record* r = records.find(dir.file(name));
                return r != nullptr ? std::optional<Record>(*r) : std::nullopt;
            };

            Records run(true);
            run.keep_open(kept_open);
            std::string error;
            ASSERT_TRUE(run.forget(dir.file("A.BMP"), error)) << error;
            {
                // A crash now: A's file replaced, its new record not yet written.
                Records crashed(true);
                EXPECT_EQ(found(crashed, "A.BMP"), std::nullopt);
                EXPECT_EQ(found(crashed, "C.BMP"), c);
            }
            run.note(dir.file("A.BMP"), record_of(5));
            {
                // Another run appends meanwhile: A's line, still to be
                // written, lands after D's.
                Records other(true);
                other.note(dir.file("D.BMP"), record_of(4));
                other.close();
            }
            EXPECT_EQ(found(run, "A.BMP"), ours ? std::optional<Record>(record_of(5)) : std::nullopt);
            EXPECT_EQ(found(run, "D.BMP"), ours ? std::optional<Record>(record_of(4)) : std::nullopt);
            EXPECT_EQ(found(run, "C.BMP"), c);
            ASSERT_TRUE(run.forget(dir.file("C.BMP"), error)) << error;
            run.note(dir.file("B.BMP"), record_of(2));
            run.close();
            EXPECT_FALSE(run.take_warning());

            Records after(true);
            EXPECT_EQ(found(after, "A.BMP"), ours ? std::optional<Record>(record_of(5)) : std::nullopt);
            EXPECT_EQ(found(after, "B.BMP"), ours ? std::optional<Record>(record_of(2)) : std::nullopt);
            EXPECT_EQ(found(after, "C.BMP"), std::nullopt);
            EXPECT_EQ(found(after, "D.BMP"), ours ? std::optional<Record>(record_of(4)) : std::nullopt);
            if (!ours) {
                EXPECT_EQ(dir.read(std::string(records_file_name)), theirs);
            }
        }
    }
}

// A folder's first picture is forgotten and noted without its records
// read, so that such a run cannot tell how much of the file is dead: run
// after run of one picture written anew (removed before each, as a build
// that makes each picture afresh does) would grow the file without end.
// Such a run reads it after all, and compacts it, once it has grown past
// a size it had not reached: the file stays small, and is read seldom.
TEST(Records, RunsThatEachWriteOneNewPictureLeaveTheFileSmall) {
    test::ScratchDir dir;
    const std::string file = dir.file(std::string(records_file_name));
    std::uintmax_t most = 0;
    constexpr unsigned runs = 2000;  // about 200 KB of lines, uncompacted
    for (unsigned run = 0; run < runs; ++run) {
        Records records(true);
        std::string error;
        ASSERT_TRUE(records.forget(dir.file("A.BMP"), error)) << error;
        records.note(dir.file("A.BMP"), record_of(run));
        records.close();
        EXPECT_FALSE(records.take_warning());
        most = std::max(most, std::filesystem::file_size(file));
    }
    EXPECT_LE(most, 96u * 1024);
    Records after(true);
    ASSERT_NE(after.find(dir.file("A.BMP")), nullptr);
    EXPECT_EQ(*after.find(dir.file("A.BMP")), record_of(runs - 1));
}

// A record whose line cannot be read back when asked for (the file not to
// be opened then: no descriptor free) is not a name without a record: the
// folder's records are said to be unreadable until a find reads it.
TEST(Records, ARecordWhoseLineCannotBeReadBackIsSaidSo) {
    test::ScratchDir dir;
    const std::string file = write_a_record_of_a(dir);
    Records records(true);
    EXPECT_FALSE(records.unreadable(dir.file("A.BMP")).has_value());
    make_unreadable(dir);
    EXPECT_EQ(records.find(dir.file("A.BMP")), nullptr);
    const std::optional<std::string> why = records.unreadable(dir.file("A.BMP"));
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->rfind(file + ": ", 0), 0u) << *why;
    make_readable(dir);
    ASSERT_NE(records.find(dir.file("A.BMP")), nullptr);
    EXPECT_FALSE(records.unreadable(dir.file("A.BMP")).has_value());
}

// A find that could not read the folder's records (no descriptor free),
// then an unreadable that could (a worker let go of one meanwhile): the
// find's "no record" does not stand, and the records are said unreadable
// still, until a find reads them. Else a picture with a record would go
// back as one without, unchecked.
TEST(Records, RecordsReadOnlyAfterAFindLackedThemAreNotSaidReadableUntilFound) {
    test::ScratchDir dir;
    write_a_record_of_a(dir);
    make_unreadable(dir);
    Records records(true);
    EXPECT_EQ(records.find(dir.file("A.BMP")), nullptr);
    make_readable(dir);
    EXPECT_TRUE(records.unreadable(dir.file("A.BMP")).has_value());
    ASSERT_NE(records.find(dir.file("A.BMP")), nullptr);
    EXPECT_EQ(*records.find(dir.file("A.BMP")), record_of(1));
    EXPECT_FALSE(records.unreadable(dir.file("A.BMP")).has_value());
}

}  // namespace
}  // namespace gfx2bmp
