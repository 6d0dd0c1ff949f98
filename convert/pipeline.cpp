#include "convert/pipeline.hpp"

#include <system_error>
#include <utility>

#include "system/platform.hpp"

namespace gfx2bmp {

namespace {
// Jobs in flight per worker: enough that no worker waits for the main
// thread, few enough that the pictures in flight stay a handful.
constexpr std::size_t jobs_per_worker = 4;
}  // namespace

// No wake-up is lost. Each thread sleeps on a condition of its own:
//   a worker   on work_ready_, until queue_ holds a job or stopping_ is set;
//   the main   on work_done_, until the slot it waits for is done.
// Both conditions change only under mutex_, and each waiter tests its
// condition under mutex_ and, finding it false, goes to sleep in the same
// step (condition_variable::wait releases the mutex only once the thread is
// among the waiters). So a change either happens before the test, which then
// sees it, or after the waiter sleeps, and the notify that follows every
// change reaches it:
//   - a job pushed: notify_one wakes one sleeping worker, if any. A job can
//     stay queued only while every worker sleeps; a worker that sleeps after
//     the push tested the queue after it and found it empty, so the job was
//     taken. The workers asleep at the push were all asleep at its notify,
//     which woke one of them; it takes the front job, and, working, tests
//     the queue again before it sleeps. No queued job waits for a worker.
//   - a slot done: only the main thread waits on work_done_, so notify_one
//     reaches it whenever it sleeps; it tests its own slot again.
//   - stopping: notify_all, under the same rule, wakes every worker.
// Two condition variables, not one: with one shared by both kinds of
// waiter, the notify_one of a push could wake the main thread in place of a
// worker, and the job would wait.

Pipeline::Pipeline(Console& console, unsigned threads)
    : console_(console), threads_(threads), window_(jobs_per_worker * threads) {}

Pipeline::~Pipeline() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    // Jobs not committed go with their temporary files.
    queue_.clear();
    order_.clear();
    if (console_.holding()) console_.drop_held();
}

void Pipeline::start() {
    started_ = true;
    workers_.reserve(threads_);
    for (unsigned i = 0; i < threads_; ++i) {
        try {
            workers_.emplace_back([this] {
                platform::become_worker();
                serve();
            });
        } catch (const std::system_error&) {
            // The system gives no more threads: those there are do the work,
            // and with none every job is done at its turn.
            break;
        }
    }
}

std::shared_ptr<Pipeline::Slot> Pipeline::take() {
    std::unique_lock lock(mutex_);
    work_ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (stopping_) return nullptr;
    std::shared_ptr<Slot> slot = std::move(queue_.front());
    queue_.pop_front();
    return slot;
}

void Pipeline::serve() {
    while (const std::shared_ptr<Slot> slot = take()) {
        slot->job->work();
        {
            const std::lock_guard lock(mutex_);
            slot->done = true;
        }
        work_done_.notify_one();
    }
}

bool Pipeline::is_done(const Slot& slot) {
    const std::lock_guard lock(mutex_);
    return slot.done;
}

void Pipeline::wait_until_done(const Slot& slot) {
    std::unique_lock lock(mutex_);
    work_done_.wait(lock, [&] { return slot.done; });
}

void Pipeline::push(std::shared_ptr<Slot> slot) {
    console_.hold();
    if (!started_) start();
    if (workers_.empty()) {
        slot->done = true;  // no worker: done at its turn
        order_.push_back(std::move(slot));
        return;
    }
    order_.push_back(slot);
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(slot));
    }
    work_ready_.notify_one();
}

void Pipeline::enqueue(std::unique_ptr<Job> job) noexcept {
    try {
        auto slot = std::make_shared<Slot>();
        slot->job = std::move(job);
        push(std::move(slot));
    } catch (...) {
        // Out of memory or threads: the job is dropped, and with it only
        // the check that its output could have been created.
    }
}

void Pipeline::submit(std::unique_ptr<Job> job) {
    auto slot = std::make_shared<Slot>();
    slot->job = std::move(job);
    push(std::move(slot));
    for (;;) {
        if (!is_done(*order_.front()) && order_.size() <= window_) break;
        commit_front();
        if (order_.empty()) break;
    }
}

void Pipeline::commit_front() {
    const std::shared_ptr<Slot> slot = std::move(order_.front());
    order_.pop_front();
    wait_until_done(*slot);
    try {
        const Console::Direct direct(console_);
        slot->job->commit(console_);
    } catch (...) {
        abandon(std::current_exception());
    }
    if (order_.empty()) console_.release_all();
}

void Pipeline::wait_for_workers() {
    {
        // Jobs not yet taken never will be: they are done at their turn.
        const std::lock_guard lock(mutex_);
        for (const std::shared_ptr<Slot>& slot : queue_) slot->done = true;
        queue_.clear();
    }
    for (const std::shared_ptr<Slot>& slot : order_) wait_until_done(*slot);
}

bool Pipeline::recall() {
    wait_for_workers();
    for (const std::shared_ptr<Slot>& slot : order_) slot->job->recall();
    return !order_.empty();
}

void Pipeline::abandon(std::exception_ptr failure) {
    wait_for_workers();
    order_.clear();
    console_.drop_held();
    std::rethrow_exception(failure);
}

void Pipeline::settle() {
    while (!order_.empty()) commit_front();
    // What was printed after the last job (or held for a picture that never
    // became one).
    if (console_.holding()) console_.release_all();
}

}  // namespace gfx2bmp
