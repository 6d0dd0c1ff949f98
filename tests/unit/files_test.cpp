// Inputs read as zeros past their end; outputs appear only when complete.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/failure.hpp"
#include "files/input_file.hpp"
#include "files/journal.hpp"
#include "files/output_file.hpp"
#include "files/rewrite.hpp"
#include "system/platform.hpp"
#include "unit/scratch_dir.hpp"

namespace gfx2bmp {
namespace {

class Inputs : public testing::TestWithParam<InputFile::Access> {};

TEST_P(Inputs, BytesPastTheEndReadAsZeroAndAreNoted) {
    test::ScratchDir dir;
    std::string bytes(3 * 64 * 1024 + 17, '\0');  // several cache blocks
    // The division term shifts the pattern from block to block. Without it the bytes would repeat
    // every 256, and a block read from 64 KiB away would look right; with it, bytes that far apart
    // differ by 5 or 6 modulo 256.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::string error;
    auto file = InputFile::open(dir.write("in", bytes), error, GetParam());
    ASSERT_TRUE(file) << error;

    struct Case {
        std::uint64_t offset;
        std::size_t count;
    };
    // Inside, across block boundaries, straddling the end, wholly past it.
    for (const Case c : {Case{0, 64}, Case{65536 - 10, 40}, Case{1000, 3 * 65536}, Case{bytes.size() - 5, 64},
                         Case{bytes.size() + 100, 64}, Case{0xFFFFFFF0, 64}}) {
        std::string expected(c.count, '\0');
        // substr throws when the offset is past the end, so a range wholly outside stays all
        // zeros. For the one starting 5 bytes before the end, 5 real bytes are followed by 59
        // zeros.
        if (c.offset < bytes.size())
            expected.replace(0, std::min(c.count, bytes.size() - c.offset), bytes.substr(c.offset, c.count));
        const bool past_end = c.offset + c.count > bytes.size();

        // The filler shows that the zeros are written by the read and were not there before.
        std::string got(c.count, '\x55');
        file->read(c.offset, reinterpret_cast<std::uint8_t*>(got.data()), got.size());
        EXPECT_EQ(got, expected) << c.offset;
        EXPECT_EQ(file->take_short_read(), past_end) << c.offset;

        std::string scratch(c.count, '\x55');
        // The bytes are looked at through the returned pointer only: the test does not ask whether
        // fetch filled scratch.
        const std::uint8_t* p = file->fetch(c.offset, c.count, reinterpret_cast<std::uint8_t*>(scratch.data()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), c.count), expected) << c.offset;
        EXPECT_EQ(file->take_short_read(), past_end) << c.offset;
    }
}

// The forward access gets the same cases, though their offsets go back from 65526 to 1000 and each
// range is asked for twice, so it has to cope with going backwards.
INSTANTIATE_TEST_SUITE_P(EveryAccess, Inputs,
                         testing::Values(InputFile::Access::map, InputFile::Access::cache, InputFile::Access::forward));

TEST(Inputs, ADirectoryOrAMissingFileDoesNotOpen) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    std::string error;
    EXPECT_FALSE(InputFile::open(dir.file("folder"), error));
    EXPECT_EQ(error, "is a directory");
    EXPECT_FALSE(InputFile::open(dir.file("missing"), error));
    EXPECT_FALSE(InputFile::open("", error));
}

// Callers pass temporary strings that are gone after the call, so the tests count on
// OutputFile::write not keeping the span.
void write(OutputFile& out, const std::string& bytes) {
    out.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Every output test runs with anonymous temporary files and with named ones.
class Outputs : public testing::TestWithParam<bool> {
protected:
    // The setting belongs to the process, not to one file, so TearDown puts back true for the
    // tests that follow, even after an ASSERT has ended a test early.
    void SetUp() override { platform::allow_anonymous_outputs(GetParam()); }
    void TearDown() override { platform::allow_anonymous_outputs(true); }
};

TEST_P(Outputs, AppearOnlyWhenPublished) {
    test::ScratchDir dir;
    dir.write("OLD.BMP", "old contents");
    std::string error;
    {
        auto out = OutputFile::create(dir.file("OLD.BMP"), error);
        ASSERT_TRUE(out) << error;
        write(*out, std::string(300000, 'x'));  // more than the write buffer
        EXPECT_EQ(dir.read("OLD.BMP"), "old contents");
    }  // dropped unpublished
    EXPECT_EQ(dir.read("OLD.BMP"), "old contents");
    EXPECT_EQ(dir.count(), 1u);

    auto out = OutputFile::create(dir.file("OLD.BMP"), error);
    write(*out, "new ");
    write(*out, std::string(300000, 'y'));
    out->publish();
    EXPECT_EQ(dir.read("OLD.BMP"), "new " + std::string(300000, 'y'));
    EXPECT_EQ(dir.count(), 1u);
}

TEST_P(Outputs, GetTheModeAPlainCreateWouldGive) {
    test::ScratchDir dir;
    // The mask is shared by the whole process, so it is fixed here for a known result, 0666
    // without 022 = 0644, and put back once both files are published. 0640 does not come from that
    // mask, so finding it shows that the replaced file's mode was carried over.
    const mode_t old_mask = ::umask(022);
    std::string error;
    auto fresh = OutputFile::create(dir.file("NEW.BMP"), error);
    fresh->publish();
    dir.write("KEPT.BMP", "x");
    ::chmod(dir.file("KEPT.BMP").c_str(), 0640);
    auto replaced = OutputFile::create(dir.file("KEPT.BMP"), error);
    replaced->publish();
    ::umask(old_mask);

    struct stat st {};
    ::stat(dir.file("NEW.BMP").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ::stat(dir.file("KEPT.BMP").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_P(Outputs, ASymbolicLinkHasItsTargetReplaced) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.file("real"));
    dir.write("real/T.BMP", "old");
    // The target is relative to the link's folder, not the working directory. Renaming over the
    // link itself would turn it into a plain file and leave real/T.BMP old.
    std::filesystem::create_symlink("real/T.BMP", dir.file("LINK.BMP"));
    std::string error;
    auto out = OutputFile::create(dir.file("LINK.BMP"), error);
    ASSERT_TRUE(out) << error;
    write(*out, "new");
    out->publish();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("LINK.BMP")));
    EXPECT_EQ(dir.read("real/T.BMP"), "new");
}

TEST_P(Outputs, NamesThatCannotBeCreatedAreRefused) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    std::string error;
    for (const std::string& name :
         {dir.file("folder"), dir.file("folder/"), dir.file("missing/OUT.BMP"), std::string()}) {
        EXPECT_FALSE(OutputFile::create(name, error)) << name;
    }
    EXPECT_EQ(dir.count(), 1u);
}

TEST_P(Outputs, RewritesOfSeveralFilesChangeThemTogether) {
    // Copies changed through their maps, then put in place at once: until
    // then, and when dropped, the files stay as they were.
    test::ScratchDir dir;
    dir.write("A.DAT", std::string(5000, 'a'));
    dir.write("B.DAT", "bbbb");
    ::chmod(dir.file("B.DAT").c_str(), 0640);
    std::string error;
    auto a = InputFile::open(dir.file("A.DAT"), error);
    auto b = InputFile::open(dir.file("B.DAT"), error);
    {
        Rewrite dropped(dir.file("A.DAT"), *a);
        dropped.bytes()[0] = 'X';
    }
    EXPECT_EQ(dir.count(), 2u);
    Rewrite ra(dir.file("A.DAT"), *a), rb(dir.file("B.DAT"), *b);
    ra.bytes()[4999] = 'Y';
    rb.bytes()[0] = 'Z';
    EXPECT_EQ(dir.read("A.DAT"), std::string(5000, 'a'));
    bool said = false;
    Rewrite* both[] = {&ra, &rb};
    // The callback runs once the files are replaced. Setting said from what B.DAT holds at that
    // moment shows both that it was called and that it was not too early.
    EXPECT_TRUE(Rewrite::commit(both, [&] {
        // Said while the files are already in place.
        said = dir.read("B.DAT") == "Zbbb";
    }));
    EXPECT_TRUE(said);
    EXPECT_EQ(dir.read("A.DAT"), std::string(4999, 'a') + "Y");
    EXPECT_EQ(dir.read("B.DAT"), "Zbbb");
    struct stat st {};
    ::stat(dir.file("B.DAT").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.count(), 2u) << "a temporary or a backup was left";
}

TEST(Rewrites, AReplacementThatFailsPutsBackTheOnesBeforeIt) {
    // Named temporaries, and the second one gone before the files are put in
    // place: its rename fails, and the first file gets its old bytes back.
    platform::allow_anonymous_outputs(false);
    test::ScratchDir dir;
    dir.write("A.DAT", "aaaa");
    dir.write("B.DAT", "bbbb");
    std::string error;
    auto a = InputFile::open(dir.file("A.DAT"), error);
    auto b = InputFile::open(dir.file("B.DAT"), error);
    {
        Rewrite ra(dir.file("A.DAT"), *a), rb(dir.file("B.DAT"), *b);
        ra.bytes()[0] = 'X';
        rb.bytes()[0] = 'Y';
        // This needs temporaries with names: an anonymous one has no entry in the folder to
        // remove. Taking away B's new contents makes its replacement fail.
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
            if (entry.path().filename().string().starts_with(".B.DAT.")) std::filesystem::remove(entry.path());
        // A comes first, so it has been replaced by the time B fails and has to be put back.
        Rewrite* both[] = {&ra, &rb};
        try {
            Rewrite::commit(both, [] { ADD_FAILURE() << "said to be written"; });
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_NE(failure.diagnostic.find("B.DAT: cannot write: "), std::string::npos) << failure.diagnostic;
            EXPECT_NE(failure.diagnostic.find("every data file is left as it was"), std::string::npos);
        }
    }
    // A plain TEST has no TearDown, so it restores the setting itself. The checks before this line
    // do not return early, so it is reached after they fail too.
    platform::allow_anonymous_outputs(true);
    EXPECT_EQ(dir.read("A.DAT"), "aaaa");
    EXPECT_EQ(dir.read("B.DAT"), "bbbb");
    EXPECT_EQ(dir.count(), 2u) << "a temporary or a backup was left";
}

INSTANTIATE_TEST_SUITE_P(AnonymousAndNamed, Outputs, testing::Bool());

TEST(Outputs, AnInterruptRemovesANamedTemporaryFile) {
    // In a child: a named temporary file half written, then SIGTERM.
    test::ScratchDir dir;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The signal kills the process it is raised in, hence the child, and the cleanup is
        // installed there only. A named file is needed because an anonymous one would vanish with
        // the process anyway.
        platform::allow_anonymous_outputs(false);
        platform::install_interrupt_cleanup();
        std::string error;
        auto out = OutputFile::create(dir.file("HALF.BMP"), error);
        write(*out, std::string(300000, 'h'));
        // No destructor runs when a signal ends the process, so only the installed cleanup can
        // remove the file. Should raise return, the exit status 0 would fail the parent's check
        // for death by SIGTERM.
        std::raise(SIGTERM);
        ::_exit(0);  // not reached
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(dir.count(), 0u);
}

}  // namespace
}  // namespace gfx2bmp

namespace gfx2bmp {
namespace {

TEST(Journals, ACommitOverTwoFoldersIsPutRightFromEitherFile) {
    // A commit that died half-way: X (in a/) replaced, Y (in b/) not yet.
    // Each marker names every file relative to its own folder; a repair
    // from Y's puts X back too, and leaves nothing beside them.
    for (const bool made : {false, true}) {
        // With made false, Y still has its old bytes beside a -new file and X's journal file
        // exists: the repair goes back to the old bytes. With made true, both files are replaced,
        // only the backups remain and there is no journal file: the repair keeps the new bytes.
        test::ScratchDir dir;
        std::filesystem::create_directories(dir.file("a"));
        std::filesystem::create_directories(dir.file("b/c"));
        const std::string x = dir.file("a/X"), y = dir.file("b/c/Y");
        Journal journal;
        journal.journal = companion(x, "journal");
        journal.entries = {{x, companion(x, "new"), companion(x, "old")},
                           {y, companion(y, "new"), companion(y, "old")}};
        dir.write("a/X", "new X");
        dir.write("a/.X.gfx2bmp-old", "old X");
        dir.write("b/c/Y", made ? "new Y" : "old Y");
        if (made) {
            dir.write("b/c/.Y.gfx2bmp-old", "old Y");
        } else {
            dir.write("b/c/.Y.gfx2bmp-new", "new Y");
            dir.write("a/.X.gfx2bmp-journal", "");
        }
        for (const std::string& data : {x, y}) {
            const std::string marker = companion(data, "commit");
            const std::optional<std::string> text = journal_text(journal, marker);
            ASSERT_TRUE(text);
            // The unnamed stream closes at the end of the statement, so the marker is completely
            // written before anything reads it.
            std::ofstream(marker, std::ios::binary) << *text;
            // Cut short, it is no journal at all.
            const std::string cut = marker + "-cut";
            std::ofstream(cut, std::ios::binary) << text->substr(0, text->size() - 2);
            EXPECT_FALSE(read_journal(cut));
            std::filesystem::remove(cut);
        }
        const std::optional<Journal> read = read_journal(companion(y, "commit"));
        ASSERT_TRUE(read);
        ASSERT_EQ(read->entries.size(), 2u);
        // A path read from Y's marker may be spelled differently from x, so files are compared,
        // not strings. equivalent needs files that exist, as both do; the journal file is absent
        // when made is true, so that path is compared through weakly_canonical, which accepts
        // missing ones.
        EXPECT_TRUE(std::filesystem::equivalent(read->entries[0].data, x));
        EXPECT_TRUE(std::filesystem::equivalent(read->entries[1].data, y));
        EXPECT_EQ(std::filesystem::weakly_canonical(read->journal), std::filesystem::weakly_canonical(journal.journal));

        std::vector<std::string> said;
        // Only y is given, so a/X can be put right only through the paths in the marker.
        repair_commit(y, [&](const std::string& line) { said.push_back(line); });
        const std::string as = made ? "new " : "old ";
        EXPECT_EQ(dir.read("a/X"), as + "X");
        EXPECT_EQ(dir.read("b/c/Y"), as + "Y");
        EXPECT_EQ(dir.count(), 2u);
        std::size_t left = 0;
        // count() sees only a and b, so leftovers inside the folders need the recursive walk.
        for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(dir.file(""))) ++left;
        EXPECT_EQ(left, 5u) << "a, a/X, b, b/c, b/c/Y and nothing else";
        // Stops before said[1] is read if fewer lines came. One line is expected for each entry,
        // with Y second as in the journal.
        ASSERT_EQ(said.size(), 2u);
        EXPECT_EQ(said[1], y + ": repaired after a run that stopped during its commit: " +
                               (made ? "as that run wrote it" : "as it was before that run"));
    }
}

}  // namespace
}  // namespace gfx2bmp
