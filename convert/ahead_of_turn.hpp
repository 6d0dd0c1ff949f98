#pragma once
// Work for the items of a list known in advance, done on worker threads a few
// items ahead of the main thread, which takes each result at the item's turn.
// bmp2gfx's insertion reads its edited pictures so (convert/insert.cpp): the
// insertion's thread then only claims their bytes.
//
// At most `most_ahead` items, and about `most_bytes` of them (as bytes_of
// says), are worked on or wait for their turn at once; the item whose turn
// is next is always worked on. An item the main thread passes over is
// dropped, its result with it; one not yet begun at its turn is not worked
// on at all (take gives nothing, and the main thread does the work itself).
//
// The state of every item is under one mutex: an item's work (a picture
// read) takes far longer than the lock.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "system/platform.hpp"

namespace gfx2bmp {

template <class Result>
class AheadOfTurn {
public:
    // Item k's work, on a worker: its result, or nothing (the main thread
    // then does it); one that throws gives nothing.
    using Work = std::function<std::optional<Result>(std::size_t k)>;
    using Bytes = std::function<std::uint64_t(std::size_t k)>;

    AheadOfTurn(std::size_t items, unsigned threads, Work work, Bytes bytes_of, std::size_t most_ahead = 16,
                std::uint64_t most_bytes = std::uint64_t{32} << 20)
        : work_(std::move(work)),
          bytes_of_(std::move(bytes_of)),
          most_ahead_(most_ahead),
          most_bytes_(most_bytes),
          slots_(items) {
        if (threads <= 1 || items == 0) return;
        // Reserved first: a growth that failed with workers running would end the process.
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                workers_.emplace_back([this] {
                    platform::become_worker();
                    serve();
                });
            } catch (const std::system_error&) {
                break;  // the system gives no more threads: those there are do the work
            }
        }
    }
    ~AheadOfTurn() { stop(); }
    AheadOfTurn(const AheadOfTurn&) = delete;
    AheadOfTurn& operator=(const AheadOfTurn&) = delete;

    // Whether any worker runs (else take gives nothing).
    bool working() const { return !workers_.empty(); }

    // No more work ahead: the workers end once their items are done, and
    // every result not taken is let go of, with what it holds (files).
    // From then on take gives nothing: the main thread does the work.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_workers_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
        for (Slot& slot : slots_) slot.result.reset();
        held_ = 0;
    }

    // Item k's result, at its turn: the items before it not taken are
    // dropped, and so is every item once the turn is past it. Nothing where
    // its work was not begun, or gave nothing, or k's turn is over.
    std::optional<Result> take(std::size_t k) {
        if (workers_.empty()) return std::nullopt;
        std::unique_lock lock(mutex_);
        while (turn_ < slots_.size() && turn_ < k) drop(turn_++);
        if (turn_ != k || k >= slots_.size()) {
            wake_if_room();
            return std::nullopt;
        }
        Slot& slot = slots_[k];
        std::optional<Result> result;
        if (slot.state != State::waiting) {
            // Begun: its worker finishes it (the turn is still k, so the
            // worker leaves the result here).
            main_waiting_ = true;
            done_.wait(lock, [&] { return slot.state == State::done; });
            main_waiting_ = false;
            result = std::move(slot.result);
        }
        drop(k);
        ++turn_;
        wake_if_room();
        return result;
    }

private:
    enum class State { waiting, working, done, dropped };
    struct Slot {
        State state = State::waiting;
        std::uint64_t bytes = 0;  // what its work holds, about
        std::optional<Result> result;
    };

    // Lets go of item k's result (one still worked on is let go of by its
    // worker, once it is done).
    void drop(std::size_t k) {
        Slot& slot = slots_[k];
        if (slot.state == State::working) return;
        slot.result.reset();
        held_ -= slot.bytes;
        slot.bytes = 0;
        slot.state = State::dropped;
    }
    // Whether there is an item a worker may begin now.
    bool room() {
        if (next_ < turn_) next_ = turn_;
        if (next_ >= slots_.size() || next_ >= turn_ + most_ahead_) return false;
        return next_ == turn_ || held_ + bytes_of_(next_) <= most_bytes_;
    }
    // One sleeping worker is woken where one can begin an item: a wake-up
    // costs the main thread a system call, and waking them all, a fight
    // for the lock.
    void wake_if_room() {
        if (sleeping_ > 0 && room()) wake_workers_.notify_one();
    }
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++sleeping_;
            wake_workers_.wait(lock, [&] { return stopping_ || room(); });
            --sleeping_;
            if (stopping_) return;
            const std::size_t k = next_++;
            Slot& slot = slots_[k];
            if (slot.state != State::waiting) continue;
            slot.state = State::working;
            slot.bytes = bytes_of_(k);
            held_ += slot.bytes;
            lock.unlock();
            std::optional<Result> result;
            try {
                result = work_(k);
            } catch (...) {
                // Out of memory, say: the main thread does the work at its turn.
            }
            lock.lock();
            slot.result = std::move(result);
            slot.state = State::done;
            if (k < turn_) drop(k);  // passed over while it was worked on
            if (main_waiting_ && k == turn_) done_.notify_one();
            // Another worker may begin the next item (this one goes on itself).
            if (sleeping_ > 0 && room() && next_ + 1 < turn_ + most_ahead_) wake_workers_.notify_one();
        }
    }

    Work work_;
    Bytes bytes_of_;
    std::size_t most_ahead_;
    std::uint64_t most_bytes_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable wake_workers_, done_;
    std::size_t turn_ = 0;  // the next item the main thread may take
    std::size_t next_ = 0;  // the next item to be worked on
    std::uint64_t held_ = 0;
    unsigned sleeping_ = 0;  // workers waiting for an item to begin
    bool main_waiting_ = false;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace gfx2bmp
