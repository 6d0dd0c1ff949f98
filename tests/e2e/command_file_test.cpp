// Command files: "gfx2bmp @FILE" must do exactly what running its lines one
// by one does, and "bmp2gfx @FILE" must put every line's pictures back in one
// commit, or write nothing. The data are the samples' (samples/make_samples.py
// writes them into the test's folder), whose five command lines cover every
// type.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

namespace fs = std::filesystem;

// Each entry holds the words of one run, and its index plus one is its line number in the command
// files built from it. No word holds a space, which lets joined() write them without quotes.
const std::vector<std::vector<std::string>> sample_lines = {
    {"0", "data/T0.BIN", "0", "200", "1000", "out/T0.BMP", "50", "20"},
    {"1", "data/T1", "out/T1.BMP", "40", "28"},
    {"2", "-", "data/T2.LST"},
    {"3", "data/", "data/T3.LST"},
    {"4", "data/", "data/T4.LST"},
};

// Must run before any command line of the samples, since they read from data/ and some name
// pictures in out/. A failed ASSERT_EQ leaves only this function: the test is marked as failed,
// but its caller goes on.
void write_samples(const TempDir& dir) {
    const std::string command =
        "/usr/bin/python3 " GFX2BMP_SAMPLES "/make_samples.py " + (dir.path() / "data").string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::create_directory(dir.path() / "out");
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    // The separator is left out while s is empty, so {"2", "-", "data/T2.LST"} becomes "2 -
    // data/T2.LST". Nothing is quoted: a word with a space would read back as two.
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// Every file below the folder, by its path, with its bytes.
std::map<std::string, std::string> files_of(const TempDir& dir, const std::string& skip = "") {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        // Names are relative and use forward slashes, so that the same file in two temporary
        // folders gets the same key. The skipped name is compared in this form too.
        const std::string name = fs::relative(entry.path(), dir.path()).generic_string();
        // (The records hold the times the pictures were written at.)
        if (entry.is_regular_file() && name != skip && !name.ends_with(".gfx2bmp-records"))
            files[name] = dir.read(name);
    }
    return files;
}

// The names of the files that differ between two folders' files (only in
// one, or other bytes): the maps themselves are too long to print.
std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
    std::vector<std::string> names;
    // contains() has to come first, as at() throws for a name that b lacks. This loop finds the
    // files missing from b and those with other bytes; the second adds only what a lacks, so no
    // name is listed twice.
    for (const auto& [name, bytes] : a)
        if (!b.contains(name) || b.at(name) != bytes) names.push_back(name);
    for (const auto& [name, bytes] : b)
        if (!a.contains(name)) names.push_back(name);
    return names;
}

// What running the lines one by one shows: the lines of standard output one
// after the other, the diagnostics with "FILE:N: " after the program's name,
// and the worst status.
Result one_by_one(const TempDir& dir, const std::vector<std::pair<unsigned, std::vector<std::string>>>& lines,
                  const std::string& file, bool insert) {
    Result all;
    // Zero is the floor for the std::max below: statuses 0, 1, 0 give 1, and an empty list of
    // lines gives 0.
    all.status = 0;
    for (const auto& [number, words] : lines) {
        // The runs share one folder and go in order, so a later line sees the files that earlier
        // ones wrote, as it would within a command file.
        const Result r = insert ? dir.insert(words) : dir.run(words);
        all.out += r.out;
        std::istringstream err(r.err);
        const std::string program = insert ? "bmp2gfx: " : "gfx2bmp: ";
        for (std::string line; std::getline(err, line);) {
            if (line.starts_with(program)) line.insert(program.size(), file + ":" + std::to_string(number) + ": ");
            all.err += line + "\n";
        }
        all.status = std::max(all.status, r.status);
    }
    return all;
}

// Each case runs in two fresh folders with the same samples: in one its lines run separately, in
// the other a single run takes the command file. Output, diagnostics, status and files must then
// agree, so no expected text is spelled out here.
TEST(CommandFile, RunsEveryLineAsItsOwnRun) {
    struct Case {
        std::string name;
        std::string text;  // the command file; its command lines below, by line number
        std::vector<std::pair<unsigned, std::vector<std::string>>> lines;
    };
    std::string samples;
    std::vector<std::pair<unsigned, std::vector<std::string>>> sample_numbers;
    for (std::size_t i = 0; i < sample_lines.size(); ++i) {
        samples += joined(sample_lines[i]) + "\n";
        sample_numbers.push_back({static_cast<unsigned>(i + 1), sample_lines[i]});
    }
    const std::vector<Case> cases = {
        {"the samples' five lines", samples, sample_numbers},
        {"as a batch file writes them: the program's name, comments, blank lines, CR LF, quotes",
         "@rem not a command\r\nREM the samples\r\n\r\n# one more\r\n:: and one\r\ngfx2bmp.exe 0 data/T0.BIN 0 200 "
         "1000 "
         "\"out/T0 copy.BMP\" 50 20\r\n  GFX2BMP   4 data/ data/T4.LST\r\n",
         {{6, {"0", "data/T0.BIN", "0", "200", "1000", "out/T0 copy.BMP", "50", "20"}},
          {7, {"4", "data/", "data/T4.LST"}}}},
        {"lines that fail stop only themselves: not found, cannot create, rejected, an unknown type",
         "0 data/NONE.BIN 0 200 1000 out/N.BMP 50 20\n"
         "3 data/ data/T3.LST\n"
         "1 data/T1 nofolder/T1.BMP 40 28\n"
         "0 data/T0.BIN 0 200 1000 out/R.BMP 51 20\n"
         "9 whatever\n"
         "--format=png 2 - data/T2.LST\n",
         {{1, {"0", "data/NONE.BIN", "0", "200", "1000", "out/N.BMP", "50", "20"}},
          {2, {"3", "data/", "data/T3.LST"}},
          {3, {"1", "data/T1", "nofolder/T1.BMP", "40", "28"}},
          {4, {"0", "data/T0.BIN", "0", "200", "1000", "out/R.BMP", "51", "20"}},
          {5, {"9", "whatever"}},
          {6, {"--format=png", "2", "-", "data/T2.LST"}}}},
        {"a list after a line that warned counts only its own warnings (none here)",
         "0 data/T0.BIN 0 1700 1000 out/W.BMP 50 20\n4 data/ data/T4.LST\n",
         {{1, {"0", "data/T0.BIN", "0", "1700", "1000", "out/W.BMP", "50", "20"}}, {2, {"4", "data/", "data/T4.LST"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir apart, together;
        write_samples(apart);
        write_samples(together);
        together.write("lines.txt", c.text);
        const Result expected = one_by_one(apart, c.lines, "lines.txt", false);
        const Result run = together.run({"@lines.txt"});
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(run.err, expected.err);
        EXPECT_EQ(run.status, expected.status);
        // The command file exists in only one of the two folders, so it is left out of the
        // comparison. Comparing with an empty list makes a failure print the names that differ.
        EXPECT_EQ(differing(files_of(together, "lines.txt"), files_of(apart)), std::vector<std::string>{});
    }
}

TEST(CommandFile, OptionsBeforeTheFileGoToEveryLine) {
    TempDir apart, together;
    write_samples(apart);
    write_samples(together);
    std::string text;
    std::vector<std::pair<unsigned, std::vector<std::string>>> lines;
    for (std::size_t i = 0; i < sample_lines.size(); ++i) {
        text += joined(sample_lines[i]) + "\n";
        // The separate runs get the options in front of their own words, while the command file's
        // text stays without them; there they are given once, before @lines.txt.
        std::vector<std::string> words = {"--format=png", "--palette-file=gpl"};
        words.insert(words.end(), sample_lines[i].begin(), sample_lines[i].end());
        lines.push_back({static_cast<unsigned>(i + 1), words});
    }
    together.write("lines.txt", text);
    const Result expected = one_by_one(apart, lines, "lines.txt", false);
    const Result run = together.run({"--format=png", "--palette-file=gpl", "@lines.txt"});
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(differing(files_of(together, "lines.txt"), files_of(apart)), std::vector<std::string>{});
}

// Every case must end with status 1, no standard output and an unchanged folder, even where a
// valid line stands before the faulty one.
TEST(CommandFile, AFileThatCannotRunRunsNothing) {
    struct Case {
        std::string name;
        std::string text;  // the file's bytes; nothing: no file
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no such file", "", {"@none.txt"}, "gfx2bmp: none.txt: cannot open: "},
        {"only comments",
         "rem nothing\n# here\n\n",
         {"@lines.txt"},
         "gfx2bmp: lines.txt: holds no command line; nothing was run\n"},
        {"a quote left open",
         "3 data/ data/T3.LST\n0 data/T0.BIN 0 200 1000 \"out/A.BMP 50 20\n",
         {"@lines.txt"},
         "gfx2bmp: lines.txt: line 2: a double quote is not closed; nothing was run\n"},
        {"a batch file's own commands (its @echo off is passed over)",
         "@echo off\n3 data/ data/T3.LST\nset X=1\n@cd data\n",
         {"@lines.txt"},
         "gfx2bmp: lines.txt:3: \"set\" is not a conversion type: each line holds what follows the program's name "
         "in a batch file\n"
         "gfx2bmp: lines.txt:4: \"@cd\": a command file cannot run another\n"
         "gfx2bmp: lines.txt: nothing was run\n"},
        {"saved as UTF-16",
         std::string("\xFF\xFE"
                     "3\0 \0",
                     6),
         {"@lines.txt"},
         "gfx2bmp: lines.txt: it is UTF-16 text, which cannot be read: save it as Shift-JIS, or as UTF-8; nothing was "
         "run\n"},
        {"arguments after it",
         "3 data/ data/T3.LST\n",
         {"@lines.txt", "3"},
         "gfx2bmp: argument \"3\" after @lines.txt: the command file's lines hold the arguments; nothing was run\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_samples(dir);
        // Only the first case has both an empty text and @none.txt, so it alone runs without
        // lines.txt being written.
        if (c.text != "" || c.args[0] != "@none.txt") dir.write("lines.txt", c.text);
        // Taken after lines.txt is written, so the command file is in both snapshots and needs no
        // skipping.
        const auto before = files_of(dir);
        const Result run = dir.run(c.args);
        EXPECT_EQ(run.out, "");
        // Only the beginning is compared, because the first case's text stops before the reason
        // for the failed opening. A shorter diagnostic still fails, as substr then returns less
        // than c.err.
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(differing(files_of(dir), before), std::vector<std::string>{});
    }
}

// ---- bmp2gfx: one commit for the whole file ----

// Changes the index of pixel (x, y) of an 8-bit bottom-up BMP (y from the top).
void edit_pixel(const TempDir& dir, const std::string& name, int x, int y, std::uint8_t value) {
    // Offsets 10, 18 and 22 of a BMP hold the start of the pixels, the width and the height. Rows
    // are padded to a multiple of 4 bytes and stored from the bottom: at 50 by 20 the stride is
    // 52, and pixel (1, 1) lies (20 - 1 - 1) * 52 + 1 = 937 bytes after the start. x and y are not
    // checked against the size.
    std::string bmp = dir.read(name);
    const std::uint32_t offset = le32_at(bmp, 10);
    const int width = static_cast<int>(le32_at(bmp, 18)), height = static_cast<int>(le32_at(bmp, 22));
    const int stride = (width + 3) / 4 * 4;
    bmp[offset + static_cast<std::size_t>((height - 1 - y) * stride + x)] = static_cast<char>(value);
    dir.write(name, bmp);
}

std::string sample_file() {
    std::string text;
    for (const auto& line : sample_lines) text += "bmp2gfx " + joined(line) + "\n";
    return text;
}

TEST(CommandFilePutBack, EveryLineGoesBackInOneCommit) {
    TempDir apart, together;
    for (const TempDir* dir : {&apart, &together}) {
        write_samples(*dir);
        // The pictures have to exist before they can be edited, and both folders get the same two
        // edits, so that any later difference comes from the way of putting them back.
        for (const auto& line : sample_lines) ASSERT_EQ(dir->run(line).status, 0);
        edit_pixel(*dir, "out/T0.BMP", 1, 1, 7);
        edit_pixel(*dir, "out/T4A_1.BMP", 10, 10, 3);
    }
    together.write("insert.txt", sample_file());
    // One by one, each line writes what it changed; together, the same bytes
    // in one commit, every data file written once.
    for (const auto& line : sample_lines) ASSERT_EQ(apart.insert(line).status, 0);
    const Result run = together.insert({"@insert.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Fixes the length of the whole report at 21 lines, so that a line too many or too few fails
    // even though the checks below look only for single lines.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 12 + 8 + 1) << run.out;
    EXPECT_NE(run.out.find("Write data/T0.BIN: 1 byte changed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Write data/T4A.DAT: 1 byte changed\n"), std::string::npos) << run.out;
    // The leading line end makes the summary start a line of its own. Its counts follow from the
    // two edits above: 2 edited and 10 unedited make the 12 pictures, and each edit touches
    // another data file.
    EXPECT_NE(run.out.find("\n12 pictures read (2 edited, 10 unedited), 0 skipped, 0 refused: 2 data files written\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(differing(files_of(together, "insert.txt"), files_of(apart)), std::vector<std::string>{});
}

TEST(CommandFilePutBack, ARefusalOnAnyLineWritesNothing) {
    struct Case {
        std::string name;
        std::string text;  // the command file
        std::string err;   // a diagnostic it must give
    };
    // In the conflict case both lines show the 1000 bytes from 200 on, but only out/T0.BMP gets
    // the edit. The line that stops comes after the five of sample_file(), hence insert.txt:6.
    const std::vector<Case> cases = {
        // Line 4's picture is no longer an 8-bit BMP: line 1's edit must not go in either.
        {"a picture refused on line 4", sample_file(), "out/T3_DAY.BMP"},
        // The same bytes shown by pictures of two lines, edited in one only.
        {"a conflict between two lines",
         "0 data/T0.BIN 0 200 1000 out/T0.BMP 50 20\n0 data/T0.BIN 0 200 1000 out/T0B.BMP 50 20\n", "byte 0x"},
        {"a line that stops", sample_file() + "0 data/NONE.BIN 0 200 1000 out/N.BMP 50 20\n",
         "insert.txt:6: data/NONE.BIN"},
        {"--check on one line only", "--check " + joined(sample_lines[0]) + "\n" + joined(sample_lines[3]) + "\n",
         "--check is on some lines only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_samples(dir);
        for (const auto& line : sample_lines) ASSERT_EQ(dir.run(line).status, 0);
        ASSERT_EQ(dir.run({"0", "data/T0.BIN", "0", "200", "1000", "out/T0B.BMP", "50", "20"}).status, 0);
        // Without an edit waiting to go in, an unchanged folder would prove nothing about the
        // refusal.
        edit_pixel(dir, "out/T0.BMP", 1, 1, 7);
        // Chosen by the case's name, so the two strings must stay the same; otherwise the picture
        // keeps its format and the case has nothing to refuse.
        if (c.name == "a picture refused on line 4") {
            std::string day = dir.read("out/T3_DAY.BMP");
            day[28] = 24;  // bits per pixel
            dir.write("out/T3_DAY.BMP", day);
        }
        dir.write("insert.txt", c.text);
        // Taken after the edits and after insert.txt is written, so that only what the run itself
        // does can show up as a difference.
        const auto before = files_of(dir);
        const Result run = dir.insert({"@insert.txt"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(differing(files_of(dir), before), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace gfx2bmp::test
