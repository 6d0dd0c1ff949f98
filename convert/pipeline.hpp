#pragma once
// Pictures of a list run finished by worker threads, with nothing of it to be
// seen. The main thread walks the list as a run with one thread would: it
// decides each record and prints each line, but what it prints is held
// (read/console.hpp). Each picture it makes becomes a job: a worker does the
// job's work ahead (creates the output, reads the pixels, writes the
// temporary file), and then, on the main thread and in the order of the list,
// the job is committed: the lines printed before it are written, and its
// output is put in place. What the work ahead could not do (an output that
// could not be created, a failed write) is done again at the job's turn, in
// the state a run with one thread would be in then, and only a failure there
// stops the run: what came after it is dropped, unseen.
//
// At most `window` jobs are in flight, so the memory taken is that of a few
// pictures, whatever the length of the list.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "read/console.hpp"

namespace gfx2bmp {

class Pipeline {
public:
    class Job {
    public:
        virtual ~Job() = default;
        // On a worker: everything that nobody sees. Throws nothing: what
        // fails is done again by commit().
        virtual void work() noexcept = 0;
        // On the main thread, in turn: writes what was printed before the
        // job (Console::release), then does what can be seen.
        virtual void commit(Console& console) = 0;
        // Lets go of what the work ahead holds (a temporary file and its
        // space): the job is then done at its turn.
        virtual void recall() = 0;
    };

    // `threads` workers, started with the first job (as many of them as the
    // system gives).
    Pipeline(Console& console, unsigned threads);
    ~Pipeline();  // drops the jobs not committed
    // Tells the workers to end once their job is done, without waiting for
    // them (the destructor does): no job queued after this is taken.
    void end_workers();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Hands over a job, commits the jobs that are done, and waits while too
    // many are in flight. Throws the failure of a job committed meanwhile.
    void submit(std::unique_ptr<Job> job);
    // Hands over a job and nothing more; throws nothing.
    void enqueue(std::unique_ptr<Job> job) noexcept;
    // Commits every job, in order, and writes what was printed after the
    // last. A failure is thrown once everything before it is committed; the
    // jobs after it are dropped, and what was printed after them too.
    void settle();
    bool empty() const { return order_.empty(); }
    // For a job at its turn: every job after it lets go of its work ahead,
    // so that the job finds the system as a run with one thread would.
    // Whether any did.
    bool recall();

private:
    struct Slot {
        std::unique_ptr<Job> job;
        std::atomic<bool> done{false};  // its work is over (or will never be done ahead)
    };

    // The queue's lock: held for a push or a pop only, so a thread that
    // finds it taken spins rather than sleeps.
    class QueueLock {
    public:
        void lock();
        void unlock() { held_.clear(std::memory_order_release); }

    private:
        std::atomic_flag held_ = ATOMIC_FLAG_INIT;
    };

    void start();
    void serve();
    std::shared_ptr<Slot> take();  // a job for a worker, or nothing when stopping
    void push(std::shared_ptr<Slot> slot);
    void mark_done(Slot& slot);
    void wait_until_done(const Slot& slot);
    void commit_front();
    [[noreturn]] void abandon(std::exception_ptr failure);
    void wait_for_workers();

    Console& console_;
    unsigned threads_;
    std::size_t window_;
    std::deque<std::shared_ptr<Slot>> order_;  // main thread only: submitted, not committed

    QueueLock queue_lock_;
    std::deque<std::shared_ptr<Slot>> queue_;  // submitted, not taken by a worker; under queue_lock_
    std::atomic<std::size_t> queued_{0};       // queue_.size(), for a look without the lock
    std::atomic<bool> stopping_{false};

    // Sleeping and waking: workers wait for work_ready_, the main thread for
    // work_done_, both under mutex_, and only after watching for a while.
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::atomic<unsigned> spinning_{0};  // workers watching queued_
    std::atomic<unsigned> sleeping_{0};  // workers waiting for work_ready_
    std::atomic<bool> main_waiting_{false};
    bool started_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace gfx2bmp
