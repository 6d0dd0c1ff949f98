// Work done on worker threads ahead of the main thread's turn: each result
// reaches its turn whole, whatever the workers were doing when it came, and
// the items passed over or not begun are dropped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "convert/ahead_of_turn.hpp"

namespace gfx2bmp {
namespace {

TEST(AheadOfTurn, EveryResultTakenAtItsTurnIsItsOwnWhateverTheWorkersTimes) {
    // Random work times, the main thread sometimes faster than the workers
    // (it waits for an item being worked on) and sometimes slower; some
    // items passed over. Each result taken is the item's own.
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        const std::size_t items = 200;
        std::vector<int> delays(items);
        for (int& d : delays) d = static_cast<int>(random() % 200);
        const unsigned threads = 1 + static_cast<unsigned>(round % 8);
        std::atomic<bool> first_begun{false};
        AheadOfTurn<std::string> ahead(
            items, threads,
            [&](std::size_t k) -> std::optional<std::string> {
                if (k == 0) first_begun = true;
                std::this_thread::sleep_for(std::chrono::microseconds(delays[k]));
                return std::to_string(k);
            },
            [](std::size_t) { return std::uint64_t{1000}; }, 4, 3000);
        // With workers, the first item is begun before its turn, however
        // busy the machine: its take waits for it, and at least one result
        // is taken.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (threads > 1 && !first_begun && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::size_t taken = 0;
        for (std::size_t k = 0; k < items; ++k) {
            if (k > 0 && random() % 10 == 0) continue;  // passed over
            if (random() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            const std::optional<std::string> got = ahead.take(k);
            if (got) {
                EXPECT_EQ(*got, std::to_string(k));
                ++taken;
            }
        }
        if (threads == 1) {
            EXPECT_EQ(taken, 0u);  // the main thread does the work
        } else {
            EXPECT_GT(taken, 0u) << threads << " threads";
        }
    }
}

TEST(AheadOfTurn, TheMainThreadWaitsForTheItemBeingWorkedOn) {
    // Item 0's work is held until the main thread takes it: the take waits,
    // and gets it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> begun{false};
    AheadOfTurn<int> ahead(
        2, 2,
        [&](std::size_t k) -> std::optional<int> {
            if (k == 0) {
                begun = true;
                released.wait();
            }
            return static_cast<int>(k) + 100;
        },
        [](std::size_t) { return std::uint64_t{1}; });
    while (!begun) std::this_thread::yield();
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
    });
    EXPECT_EQ(ahead.take(0), 100);
    EXPECT_EQ(ahead.take(1), 101);
    EXPECT_EQ(ahead.take(1), std::nullopt);  // its turn is over
    later.join();
}

TEST(AheadOfTurn, NoMoreThanTheWindowIsWorkedOnAhead) {
    // With nothing taken, only the first `most_ahead` items are begun, and
    // only as many as the bytes allow beyond the first.
    std::atomic<int> begun{0};
    {
        AheadOfTurn<int> ahead(
            100, 8,
            [&](std::size_t) -> std::optional<int> {
                ++begun;
                return 1;
            },
            [](std::size_t) { return std::uint64_t{10}; }, 6, 45);
        // Waits until `n` are begun (a loaded machine may take long), then a
        // little longer for any beyond.
        const auto settled_at = [&](int n) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (begun.load() < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return begun.load();
        };
        EXPECT_EQ(settled_at(4), 4);  // 4 x 10 bytes fit in 45, a fifth does not
        EXPECT_EQ(ahead.take(3), 1);  // 0 to 2 dropped: room for more
        EXPECT_EQ(settled_at(8), 8);
    }
}

TEST(AheadOfTurn, StoppedWhileWorkedOnItLetsGoOfEveryResultAndGivesNoMore) {
    // Stopped with an item still worked on and others done, waiting for
    // their turn: the worker ends once it is done, every result not taken
    // is let go of (a picture read ahead holds a file), and the main thread
    // does the rest itself. The destructor then has nothing left to stop.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    const auto token = std::make_shared<int>(0);
    AheadOfTurn<std::shared_ptr<int>> ahead(
        8, 4,
        [&](std::size_t k) -> std::optional<std::shared_ptr<int>> {
            if (k == 1) {
                held = true;
                released.wait();
            }
            return token;
        },
        [](std::size_t) { return std::uint64_t{1}; });
    ASSERT_TRUE(ahead.working());
    ahead.take(0);  // given, or done here where no worker began it yet
    while (!held) std::this_thread::yield();
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
    });
    ahead.stop();
    later.join();
    EXPECT_FALSE(ahead.working());
    EXPECT_EQ(token.use_count(), 1);
    for (std::size_t k = 1; k < 8; ++k) EXPECT_EQ(ahead.take(k), std::nullopt) << k;
}

}  // namespace
}  // namespace gfx2bmp
