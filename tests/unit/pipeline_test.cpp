// The pipeline of list runs: jobs worked on by threads, committed in order,
// what is printed held until its turn, and a failure that drops everything
// after it unseen.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/entry.hpp"
#include "convert/pipeline.hpp"
#include "system/platform.hpp"
#include "unit/scratch_dir.hpp"

namespace gfx2bmp {
namespace {

// A job that takes a random while, then prints its number at its turn, or
// fails there.
class Numbered final : public Pipeline::Job {
public:
    // `mark`: what was printed before it.
    Numbered(int n, bool fails, std::vector<int>& worked_on, std::uint64_t mark)
        : n_(n), fails_(fails), worked_on_(worked_on), mark_(mark) {}
    void work() noexcept override {
        std::this_thread::sleep_for(std::chrono::microseconds(std::hash<int>{}(n_ * 7919) % 300));
        worked_ = true;
    }
    void commit(Console& console) override {
        EXPECT_TRUE(worked_ || recalled_) << n_;
        console.release(mark_);
        if (fails_) throw std::runtime_error("job " + std::to_string(n_) + " failed");
        console.print(std::to_string(n_) + "\n");
        worked_on_.push_back(n_);
    }
    void recall() override { recalled_ = true; }

private:
    int n_;
    bool fails_;
    std::vector<int>& worked_on_;
    std::uint64_t mark_;
    bool worked_ = false;
    bool recalled_ = false;
};

TEST(Pipeline, CommitsInOrderAndWritesWhatWasPrintedBetweenJobsInPlace) {
    std::ostringstream out, err;
    Console console(out, err);
    std::vector<int> committed;
    std::string expected;
    {
        Pipeline pipeline(console, 4);
        for (int n = 0; n < 200; ++n) {
            console.print("before " + std::to_string(n) + "\n");
            pipeline.submit(std::make_unique<Numbered>(n, false, committed, console.mark()));
            expected += "before " + std::to_string(n) + "\n" + std::to_string(n) + "\n";
        }
        console.print("after\n");
        pipeline.settle();
    }
    EXPECT_EQ(out.str(), expected + "after\n");
    EXPECT_EQ(committed.size(), 200u);
    EXPECT_FALSE(console.holding());
}

TEST(Pipeline, AFailureAtItsTurnDropsWhatCameAfterIt) {
    std::ostringstream out, err;
    Console console(out, err);
    std::vector<int> committed;
    std::string expected;
    Pipeline pipeline(console, 4);
    try {
        for (int n = 0; n < 300; ++n) {
            console.print("before " + std::to_string(n) + "\n");
            console.warning("warned " + std::to_string(n));
            if (n < 150) expected += "before " + std::to_string(n) + "\n";
            if (n < 150) expected += std::to_string(n) + "\n";
            pipeline.submit(std::make_unique<Numbered>(n, n == 150, committed, console.mark()));
        }
        pipeline.settle();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 150 failed");
    }
    // Job 150's own lines come out before it fails, as they would on the spot.
    expected += "before 150\n";
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(console.warnings(), 151u) << "warnings after the failure are not counted";
    EXPECT_EQ(committed.size(), 150u);
    EXPECT_FALSE(console.holding());
}

TEST(Pipeline, RecalledJobsAreDoneAtTheirTurn) {
    // Recalling while jobs are queued and in work: every job still commits,
    // in order, whether it was worked on ahead or not.
    std::ostringstream out, err;
    Console console(out, err);
    std::vector<int> committed;
    Pipeline pipeline(console, 3);
    for (int n = 0; n < 100; ++n) {
        pipeline.submit(std::make_unique<Numbered>(n, false, committed, console.mark()));
        if (n % 17 == 0) pipeline.recall();
    }
    pipeline.settle();
    ASSERT_EQ(committed.size(), 100u);
    for (int n = 0; n < 100; ++n) EXPECT_EQ(committed[static_cast<std::size_t>(n)], n);
}

// A job that notes whether it goes on a thread other than the one that made it.
class Placed final : public Pipeline::Job {
public:
    explicit Placed(std::atomic<int>& elsewhere) : elsewhere_(elsewhere) {}
    ~Placed() override {
        if (std::this_thread::get_id() != made_on_) ++elsewhere_;
    }
    void work() noexcept override {}
    void commit(Console&) override {}
    void recall() override {}

private:
    std::atomic<int>& elsewhere_;
    std::thread::id made_on_ = std::this_thread::get_id();
};

TEST(Pipeline, AJobGoesOnTheThreadThatMadeIt) {
    // What a job holds (a record's line, its buffers) is taken on the main
    // thread and let go of there: memory that one thread takes and another
    // frees costs both the allocator's lock. Jobs that take no time are
    // committed as soon as a worker marks them done.
    std::ostringstream out, err;
    Console console(out, err);
    std::atomic<int> elsewhere{0};
    {
        Pipeline pipeline(console, 4);
        for (int n = 0; n < 20000; ++n) pipeline.submit(std::make_unique<Placed>(elsewhere));
        pipeline.settle();
    }
    EXPECT_EQ(elsewhere.load(), 0);
}

TEST(Pipeline, AnInterruptLeavesNoNamedTemporaryBehind) {
    // Where the system has no anonymous files, outputs are written under
    // temporary names; an interrupt at any moment removes all of them, and
    // what is left is complete.
    test::ScratchDir dir;
    std::string cells(8192, '\0');
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<char>(i * 7);
    dir.write("PAL.BIN", std::string(512, '\x11'));
    dir.write("MAP.BIN", std::string(4096, '\0'));
    dir.write("CEL.BIN", cells);
    std::string list = "PAL.BIN MAP.BIN CEL.BIN\n";
    for (int i = 0; i < 2000; ++i) {
        list += 'P';
        list += std::to_string(i);
        list += ".BMP 0 0 ";
        list += std::to_string(i % 64);
        list += "0 10 10\n";
    }
    dir.write("LIST.TXT", list + ">\n");
    const std::size_t image_size = 1078 + 16 * 16;

    std::mt19937 random(3);
    for (int round = 0; round < 8; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.file("").c_str()) != 0) ::_exit(127);
            ::setenv("GFX2BMP_THREADS", "8", 1);
            platform::allow_anonymous_outputs(false);
            platform::install_interrupt_cleanup();
            std::ostringstream out, err;
            Console console(out, err);
            const std::vector<std::string> args = {"gfx2bmp", "3", "", "LIST.TXT"};
            ::_exit(run(args, console));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
            const std::string name = entry.path().filename().string();
            // (The pictures' records are a file of the folder's, not a temporary.)
            if (name.ends_with(".BIN") || name == "LIST.TXT" || name == ".gfx2bmp-records") continue;
            EXPECT_TRUE(name.starts_with("P") && name.ends_with(".BMP")) << name << " was left (round " << round << ")";
            EXPECT_EQ(entry.file_size(), image_size) << name;
            std::filesystem::remove(entry.path());
        }
    }
}

}  // namespace
}  // namespace gfx2bmp
