// List runs with one thread and with eight: the pictures of a list run are
// filled by worker threads, and nothing of that may show. Random lists, each
// with a failure placed at a random record, are run both ways in two folders
// holding the same files; standard output, standard error, the status and
// every file left must be the same.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <sstream>

#include <unistd.h>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

// Every entry of a folder: its mode, then its bytes (a folder shows as "<dir>").
std::map<std::string, std::string> snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.entries()) {
        const auto mode = static_cast<unsigned>(std::filesystem::status(dir.path() / name).permissions());
        files[name] =
            std::to_string(mode) + ":" + (std::filesystem::is_directory(dir.path() / name) ? "<dir>" : dir.read(name));
    }
    return files;
}

// A run, and the folder it left.
struct Outcome {
    Result result;
    std::map<std::string, std::string> files;
};

// The files a run starts with: name -> bytes ("<dir>" makes a folder), and
// the modes of some.
struct Fixture {
    std::map<std::string, std::string> files;
    std::map<std::string, std::filesystem::perms> modes;
    std::string& operator[](const std::string& name) { return files[name]; }
    std::size_t count(const std::string& name) const { return files.count(name); }
};

Outcome run_in_fresh_folder(const Fixture& fixture, const std::vector<std::string>& args, RunOptions options) {
    TempDir dir;
    for (const auto& [name, bytes] : fixture.files) {
        if (bytes == "<dir>") {
            std::filesystem::create_directories(dir.path() / name);
        } else {
            dir.write(name, bytes);
        }
    }
    for (const auto& [name, mode] : fixture.modes) std::filesystem::permissions(dir.path() / name, mode);
    if (options.as_user >= 0) {
        // Another user runs it: the folder and the files are everyone's.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
        for (const auto& [name, bytes] : fixture.files)
            if (bytes != "<dir>") std::filesystem::permissions(dir.path() / name, std::filesystem::perms(0666));
    }
    Outcome o{dir.run(args, options), {}};
    o.files = snapshot(dir);
    return o;
}

void expect_same_both_ways(const Fixture& fixture, const std::vector<std::string>& args, const std::string& what,
                           RunOptions options = {}) {
    options.threads = "1";
    const Outcome one = run_in_fresh_folder(fixture, args, options);
    options.threads = "8";
    const Outcome eight = run_in_fresh_folder(fixture, args, options);
    EXPECT_EQ(eight.result.out, one.result.out) << what;
    EXPECT_EQ(eight.result.err, one.result.err) << what;
    EXPECT_EQ(eight.result.status, one.result.status) << what;
    EXPECT_EQ(eight.files.size(), one.files.size()) << what;
    for (const auto& [name, bytes] : one.files) {
        const auto it = eight.files.find(name);
        if (it == eight.files.end()) {
            ADD_FAILURE() << what << ": " << name << " is missing with 8 threads";
        } else if (it->second != bytes) {
            ADD_FAILURE() << what << ": " << name << " differs with 8 threads";
        }
    }
}

// A random number below n.
unsigned below(std::mt19937& random, unsigned n) { return static_cast<unsigned>(random() % n); }

std::string random_bytes(std::mt19937& random, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

// Tokens separated by spaces.
std::string fields(std::initializer_list<std::string> tokens) {
    std::string s;
    for (const std::string& t : tokens) {
        if (!s.empty()) s.push_back(' ');
        s.append(t);
    }
    return s;
}

std::string picture_name(const char* stem, unsigned n) {
    std::string s(stem);
    s += std::to_string(n);
    s += ".BMP";
    return s;
}

// Where a list run may stop, or go wrong, at one record.
enum class Trouble { none, missing_folder, directory, input_name, cut_list, write_fails, count };

const char* name_of(Trouble f) {
    switch (f) {
        case Trouble::none:
            return "no failure";
        case Trouble::missing_folder:
            return "an output in a missing folder";
        case Trouble::directory:
            return "a folder where an output goes";
        case Trouble::input_name:
            return "an output named like an input";
        case Trouble::cut_list:
            return "a list cut short";
        case Trouble::write_fails:
            return "an output too large to write";
        case Trouble::count:
            break;
    }
    return "?";
}

// A type 3 list of `images` small pictures, some of them rejected, some
// reading past the end of the cells, some (with repeat_names) repeating an
// earlier output's name, and `failure` at record `at`.
struct Type3List {
    Fixture fixture;
    std::vector<std::string> args{"3", "", "LIST.TXT"};
    RunOptions options{};
};

Type3List type3_list(std::mt19937& random, unsigned images, Trouble failure, unsigned at, bool repeat_names = true,
                     bool png_and_palette_files = false) {
    Type3List t;
    if (png_and_palette_files) t.args.insert(t.args.begin(), {"--format=png", "--palette-file=gpl"});
    t.fixture["PAL.BIN"] = random_bytes(random, 4 * 2048);
    std::string map;
    for (int i = 0; i < 1024; ++i) map += be32(below(random, 600));  // cells up to 600 x 32 bytes: some past the end
    t.fixture["MAP.BIN"] = map;
    t.fixture["CEL.BIN"] = random_bytes(random, 16384);
    std::string list = "PAL.BIN MAP.BIN CEL.BIN\n";
    std::vector<std::string> written;
    for (unsigned r = 0; r < images; ++r) {
        std::string name = picture_name("P", r);
        if (repeat_names && !written.empty() && below(random, 50) == 0) {
            name = written[below(random, static_cast<unsigned>(written.size()))];
        }
        if (repeat_names && below(random, 100) == 0) {
            // One there already, with a mode of its own that it keeps.
            t.fixture[name] = "old";
            t.fixture.modes[name] = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
        }
        unsigned width = 8 * (1 + below(random, 2)), height = 8 * (1 + below(random, 2));
        if (below(random, 60) == 0) width = 9;                                   // rejected: not a multiple of 8
        const unsigned palette = below(random, 60) == 0 ? 7 : below(random, 4);  // 7: past the end of the file
        if (r == at) {
            switch (failure) {
                case Trouble::missing_folder:
                    name = "NO/" + name;
                    break;
                case Trouble::directory:
                    // A folder where the picture goes, or with palette files
                    // where its palette file goes.
                    name = picture_name("D", r);
                    t.fixture[png_and_palette_files ? "D" + std::to_string(r) + ".gpl" : name] = "<dir>";
                    break;
                case Trouble::input_name:
                    name = "CEL.BIN";
                    break;
                case Trouble::write_fails:
                    width = height = 0x100;
                    t.options.file_size_limit = 20000;
                    break;
                case Trouble::cut_list:
                    // Cut in the middle of the record, at a random byte.
                    list += (name + " 1 0 0 8 8").substr(0, 1 + below(random, 12));
                    t.fixture["LIST.TXT"] = list;
                    return t;
                default:
                    break;
            }
        }
        written.push_back(name);
        list += fields({name, hex(palette), hex(below(random, 4000)), hex(below(random, 64) * 32), hex(width),
                        hex(height)}) +
                "\n";
    }
    t.fixture["LIST.TXT"] = list + ">\n";
    return t;
}

// Under Wine a file costs a hundred times more: shorter lists there.
unsigned scaled(unsigned images) { return windows_program() ? images / 10 : images; }

// The trouble of a round: a file-size limit is a POSIX resource limit.
Trouble trouble_of_round(int round) {
    const auto trouble = static_cast<Trouble>(round % static_cast<int>(Trouble::count));
    return windows_program() && trouble == Trouble::write_fails ? Trouble::none : trouble;
}

TEST(Threads, Type3ListsLookTheSameWithOneThreadAndWithEight) {
    std::mt19937 random(20261220);
    for (int round = 0; round < 14; ++round) {
        const Trouble failure = trouble_of_round(round);
        const unsigned images = scaled(1500 + below(random, 1500));
        const unsigned at = below(random, images);
        // Every third round writes PNGs and palette files: two outputs a picture.
        const bool formats = round % 3 == 2;
        const Type3List t = type3_list(random, images, failure, at, true, formats);
        expect_same_both_ways(t.fixture, t.args,
                              std::string(name_of(failure)) + " at record " + std::to_string(at) +
                                  (formats ? ", PNG and palette files" : ""),
                              t.options);
    }
}

// A type 3 list of `pictures` square pictures of `side` (hex) scattered over
// its cells, and the cells with 40 random bytes changed: the pictures that
// show a changed byte are the edited ones.
struct EditedCells {
    Type3List list;
    std::string changed;
};

EditedCells edited_cells(std::mt19937& random, unsigned pictures, const std::string& side) {
    EditedCells e{type3_list(random, 0, Trouble::none, 0, false), {}};
    std::string list = "PAL.BIN MAP.BIN CEL.BIN\n";
    for (unsigned r = 0; r < pictures; ++r) {
        list += fields({picture_name("P", r), hex(below(random, 4)), hex(4 * below(random, 768)),
                        hex(32 * below(random, 64)), side, side}) +
                "\n";
    }
    e.list.fixture["LIST.TXT"] = list + ">\n";
    e.changed = e.list.fixture.files.at("CEL.BIN");
    for (int i = 0; i < 40; ++i) e.changed[below(random, static_cast<unsigned>(e.changed.size()))] ^= 0x5A;
    return e;
}

// Extracts the pictures, then again from the changed cells over them, as an
// editor would save them, their records staying: bmp2gfx is to put back
// exactly the changed bytes.
void extract_edited(const TempDir& dir, const EditedCells& e) {
    const Type3List& t = e.list;
    for (const auto& [name, bytes] : t.fixture.files) dir.write(name, bytes);
    dir.run(t.args);
    const std::string records = dir.read(".gfx2bmp-records");
    dir.write("CEL.BIN", e.changed);
    dir.run(t.args);
    dir.write(".gfx2bmp-records", records);
    dir.write("CEL.BIN", t.fixture.files.at("CEL.BIN"));
}

// bmp2gfx over those pictures in a folder of their own, with `threads` (and
// at most `files` open files, where given): its run, and the cell file after it.
struct PutBack {
    Result run;
    std::string cells;
};

PutBack put_back_edited(const EditedCells& e, const std::string& threads, std::optional<std::uint64_t> files = {}) {
    TempDir dir;
    extract_edited(dir, e);
    RunOptions options;
    options.program = RunOptions::Program::bmp2gfx;
    options.threads = threads;
    options.open_files_limit = files;
    Result run = dir.run(e.list.args, options);
    return {std::move(run), dir.read("CEL.BIN")};
}

TEST(Threads, Bmp2gfxPutsBackEditedPicturesAlikeWithOneThreadAndWithEight) {
    // Hundreds of pictures edited as the data would show them with some
    // bytes of the cell file changed (their records staying): bmp2gfx reads
    // them ahead on its workers, and puts back exactly those bytes.
    std::mt19937 random(20261221);
    // 128 x 128: 256 cells of the map's 1024, over the cells' 16 KB.
    const EditedCells e = edited_cells(random, scaled(300), "80");
    std::map<std::string, Result> runs;
    for (const std::string threads : {"1", "8"}) {
        const PutBack back = put_back_edited(e, threads);
        const Result& run = back.run;
        EXPECT_NE(run.out.find(" edited, "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Write CEL.BIN: "), std::string::npos) << threads << " threads\n" << run.out << run.err;
        EXPECT_TRUE(back.cells == e.changed) << threads << " threads";
        runs[threads] = run;
    }
    EXPECT_EQ(runs["8"].out, runs["1"].out);
    EXPECT_EQ(runs["8"].err, runs["1"].err);
    EXPECT_EQ(runs["8"].status, runs["1"].status);
}

TEST(Threads, Bmp2gfxWithFewFilesPutsBackWhatItPutsBackWithOneThread) {
    // The edited pictures read ahead hold their files until their turn: where
    // the system gives few, a picture is read again at its turn rather than
    // refused, and the run is the run with one thread.
    if (windows_program()) GTEST_SKIP() << "POSIX resource limits";
#ifndef GFX2BMP_PROGRAM_SANITIZED  // its runtime opens files of its own
    std::mt19937 random(20261222);
    const EditedCells e = edited_cells(random, 120, "40");
    for (const std::uint64_t files : {24u, 28u, 32u}) {
        std::map<std::string, Result> runs;
        for (const std::string threads : {"1", "8"}) runs[threads] = put_back_edited(e, threads, files).run;
        EXPECT_EQ(runs["8"].out, runs["1"].out) << files << " files at most\n" << runs["8"].err;
        EXPECT_EQ(runs["8"].err, runs["1"].err) << files << " files at most";
        EXPECT_EQ(runs["8"].status, runs["1"].status) << files << " files at most";
    }
#endif
}

TEST(Threads, Bmp2gfxShortOfFilesNeverPutsBackAnEditedPictureUnchecked) {
    // Every picture has a record. Where the system gives too few files to
    // read one back (the pictures read ahead hold some), the picture is not
    // put back as one without a record, which would skip the check that the
    // data still hold what it was made from: the run refuses and writes
    // nothing, or puts back exactly the edits.
    if (windows_program()) GTEST_SKIP() << "POSIX resource limits";
#ifndef GFX2BMP_PROGRAM_SANITIZED  // its runtime opens files of its own
    std::mt19937 random(20261223);
    const EditedCells e = edited_cells(random, 120, "40");
    const std::string& original = e.list.fixture.files.at("CEL.BIN");
    for (const std::string threads : {"1", "8"}) {
        for (std::uint64_t files = 12; files <= 40; ++files) {
            const PutBack back = put_back_edited(e, threads, files);
            const std::string at = threads + " threads, " + std::to_string(files) + " files at most\n";
            EXPECT_EQ(back.run.out.find("without a record"), std::string::npos) << at << back.run.out;
            if (back.run.status == 0) {
                EXPECT_TRUE(back.cells == e.changed) << at << back.run.out;
            } else {
                EXPECT_TRUE(back.cells == original) << at << back.run.out << back.run.err;
            }
        }
    }
#endif
}

TEST(Threads, Type2ListsWithPicturesRejectedHalfWayLookTheSame) {
    // A type 2 record is rejected after its output was created when a span
    // leaves the image buffer: that picture is dropped, and with eight
    // threads only the check that it could be created remains of it.
    std::mt19937 random(2);
    for (int round = 0; round < 6; ++round) {
        Fixture fixture;
        fixture["DATA"] = random_bytes(random, 200000);
        std::string list = "DATA\n";
        const unsigned images = scaled(1500);
        const unsigned at = below(random, images);
        const Trouble failure = trouble_of_round(round);
        RunOptions options;
        for (unsigned r = 0; r < images; ++r) {
            std::string name = picture_name("S", r % (images * 2 / 3));  // the last third replace earlier ones
            unsigned width = 1 + below(random, 32), height = 1 + below(random, 32);
            if (r == at && failure == Trouble::missing_folder) name = "NO/" + name;
            if (r == at && failure == Trouble::input_name) name = "DATA";
            if (r == at && failure == Trouble::write_fails) {
                width = height = 0x80;
                options.file_size_limit = 10000;
            }
            if (r == at && failure == Trouble::cut_list) break;
            list += fields({name, hex(width), hex(height)});
            const unsigned spans = 1 + below(random, 3);
            for (unsigned k = 0; k < spans; ++k) {
                // Now and then a span that ends past the 128 x 128 buffer.
                const unsigned x = below(random, 40) == 0 ? 0x7F : below(random, 16);
                list += ' ';
                list += fields({hex(1 + below(random, 16)), hex(1 + below(random, 8)), hex(x)});
            }
            list += " FF\n";
        }
        if (!(failure == Trouble::cut_list)) list += ">\n";
        fixture["LIST.TXT"] = list;
        expect_same_both_ways(fixture, {"2", "-", "LIST.TXT"},
                              std::string(name_of(failure)) + " at record " + std::to_string(at), options);
    }
}

TEST(Threads, AType4DataFileWrittenByAnEarlierRecordIsReadOnceItIsInPlace) {
    // Record 2 reads the first picture of record 1 as its data file, and
    // record 3 writes over it again; record 4 reads it then.
    std::mt19937 random(4);
    Fixture fixture;
    std::string data = random_bytes(random, 80000);
    for (int k = 0; k < 32; ++k) {
        place(data, 96 + 8 * static_cast<std::size_t>(k), be32(1024 + 512 * static_cast<unsigned>(k)));
        place(data, 496 + 8 * static_cast<std::size_t>(k), be32(60000 + 64 * static_cast<unsigned>(k)));
    }
    fixture["D.BIN"] = data;
    fixture["LIST.TXT"] =
        "D.BIN 20 OUT\n"
        "OUT0.BMP 3 X\n"
        "D.BIN 1 OUT\n"
        "OUT0.BMP 2 Y\n"
        "OUT1.BMP 2 OUT\n"
        ">\n";
    expect_same_both_ways(fixture, {"4", "", "LIST.TXT"}, "type 4");
}

TEST(Threads, AType4DataFileNamedLikeAnOutputInOtherLettersIsLookedForOnceThatIsInPlace) {
    // Record 1 writes out0.BMP; record 2 asks for OUT0.BMP, which is not
    // there: the diagnostic names the file that differs in letter case only,
    // as it does once out0.BMP is in place.
    std::mt19937 random(5);
    Fixture fixture;
    fixture["D.BIN"] = random_bytes(random, 30000);
    fixture["LIST.TXT"] = "D.BIN 20 out\nOUT0.BMP 3 X\n>\n";
    expect_same_both_ways(fixture, {"4", "", "LIST.TXT"}, "letter case");
}

TEST(Threads, FewFilesOrNoThreadsGiveTheSameRun) {
    // Files held by the pictures in flight do not make a data file fail to
    // open; and where the system gives no threads, every picture is made on
    // the spot.
    if (windows_program()) GTEST_SKIP() << "POSIX resource limits";
    std::mt19937 random(6);
    Fixture fixture;
    fixture["D.BIN"] = random_bytes(random, 30000);
    std::string list;
    for (unsigned r = 0; r < 300; ++r)
        list += "D.BIN 4 " + picture_name("A", r).substr(0, 1 + std::to_string(r).size()) + "_\n";
    fixture["LIST.TXT"] = list + ">\n";
#ifndef GFX2BMP_PROGRAM_SANITIZED  // its runtime opens files and starts threads of its own
    for (const std::uint64_t files : {12u, 16u, 20u, 28u}) {
        RunOptions options;
        options.open_files_limit = files;
        expect_same_both_ways(fixture, {"4", "", "LIST.TXT"}, std::to_string(files) + " files at most", options);
    }
    // (LeakSanitizer needs a thread of its own at the end, as well.)
    if (::geteuid() == 0) {
        RunOptions options;
        // A user of this test's own: the limit counts every process of the
        // user, and other tests run as nobody at the same time.
        options.as_user = 100000 + static_cast<int>(::getpid());
        options.process_limit = 1;
        const Outcome alone = run_in_fresh_folder(fixture, {"4", "", "LIST.TXT"}, options);
        EXPECT_EQ(alone.result.status, 0) << alone.result.err;  // it did run
        expect_same_both_ways(fixture, {"4", "", "LIST.TXT"}, "no threads", options);
    }
#endif
}

TEST(Threads, AnInterruptLeavesCompleteOutputsOnlyAndTheirLines) {
    // Interrupted at a random moment with eight threads: every output there
    // is complete and is one whose line was printed, the lines are those of
    // the run with one thread up to some point, and no temporary file is left.
    if (windows_program()) GTEST_SKIP() << "SIGTERM is a POSIX signal";
    std::mt19937 random(7);
    const Type3List t = type3_list(random, 3000, Trouble::none, 0, false);
    RunOptions reference_options;
    reference_options.threads = "1";
    const Outcome reference = run_in_fresh_folder(t.fixture, t.args, reference_options);
    ASSERT_EQ(reference.result.status, 1);  // some records are rejected
    for (int round = 0; round < 12; ++round) {
        RunOptions options;
        options.threads = "8";
        options.signal_once_exists = "LIST.TXT";
        options.signal_after = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random));
        const Outcome cut = run_in_fresh_folder(t.fixture, t.args, options);
        const std::string& out = cut.result.out;
        EXPECT_EQ(reference.result.out.substr(0, out.size()), out) << "round " << round;
        for (const auto& [name, bytes] : cut.files) {
            const auto it = reference.files.find(name);
            if (it == reference.files.end()) {
                ADD_FAILURE() << name << " was left (round " << round << ")";
                continue;
            }
            if (t.fixture.count(name) != 0) continue;
            EXPECT_NE(out.find("Make : " + name + "\n"), std::string::npos) << name << " without its line";
            EXPECT_EQ(bytes, it->second) << name << " is not complete";
        }
    }
}

TEST(Threads, TheNumberOfThreadsIsAWholeNumberFrom1To64) {
    Fixture fixture;
    fixture["DATA"] = std::string(64, 'x');
    fixture["LIST.TXT"] = "DATA\nA.BMP 8 8 8 8 0 FF\n>\n";
    for (const std::string value : {"0", "65", "eight", "-1", " 4"}) {
        RunOptions options;
        options.threads = value;
        const Outcome o = run_in_fresh_folder(fixture, {"2", "-", "LIST.TXT"}, options);
        EXPECT_EQ(o.result.status, 0) << value;
        EXPECT_EQ(o.files.count("A.BMP"), 1u) << value;
        EXPECT_NE(
            o.result.err.find("gfx2bmp: GFX2BMP_THREADS \"" + value + "\": not a whole number from 1 to 64; using "),
            std::string::npos)
            << value << ": " << o.result.err;
    }
    RunOptions options;
    options.threads = "64";
    EXPECT_EQ(run_in_fresh_folder(fixture, {"2", "-", "LIST.TXT"}, options).result.err, "");
}

}  // namespace
}  // namespace gfx2bmp::test
