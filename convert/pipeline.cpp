#include "convert/pipeline.hpp"

#include <system_error>
#include <utility>

#include "system/platform.hpp"

namespace gfx2bmp {

namespace {
// Jobs in flight per worker: enough that no worker waits for the main
// thread, few enough that the pictures in flight stay a handful.
constexpr std::size_t jobs_per_worker = 4;
// The main thread hands over a job every few tens of microseconds, and
// putting a worker to sleep and waking it again costs the main thread about
// as much as the job saves it. So an idle worker first watches the queue for
// a while (some hundreds of microseconds) without a system call; only a few
// do, so that they do not take the cores the others work on.
constexpr int spins_before_sleeping = 20000;
constexpr unsigned most_spinning = 4;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

// No wake-up is lost. A thread sleeps only on a condition variable, under
// mutex_, after it has announced itself and tested its condition once more;
// the thread that makes the condition true publishes it first and then
// looks for sleepers. All of these are sequentially consistent atomics, so
// of the two pairs "announce, then test" and "publish, then look" one sees
// the other's first step:
//   - a worker adds itself to sleeping_, then tests queued_ (the wait's
//     predicate, under mutex_); push() stores queued_, then reads sleeping_
//     and spinning_. Either the worker sees the job and does not sleep, or
//     push() sees it sleeping. push() then wakes one sleeper, under mutex_,
//     so after the worker is waiting, unless more workers are counted in
//     spinning_ than jobs are queued: each of those has still to test
//     queued_ after push() looked (a spinner tests it in its loop and once
//     more after leaving spinning_), and sleeps only if the queue was
//     empty, that is, if every job was taken. A queued job therefore never
//     waits while every worker sleeps.
//   - the main thread sets main_waiting_, then tests its slot's done under
//     mutex_; mark_done() stores done, then reads main_waiting_ and
//     notifies under mutex_. Either the main thread sees done, or the
//     worker sees it waiting and its notify comes after the main thread
//     sleeps. A main_waiting_ still set from an earlier wait costs one
//     needless notify.
//   - stopping_ is stored before the notify_all under mutex_, and every
//     wait tests it.
// The simpler form, one mutex, a condition variable for the workers and one
// for the main thread, a queue, no spinning (as libuv's thread pool does it),
// was measured against this one with bench/run.py's list workloads, two
// rounds of 11 interleaved runs: it took 1.8 times as long on t3-3000, 1.3
// to 1.5 on t4, 1.6 to 1.7 on t2, as long on t3-4x2048 and over existing
// outputs. Each job handed to a sleeping worker costs the main thread, which
// bounds a list run, a futex wake-up.

Pipeline::Pipeline(Console& console, unsigned threads)
    : console_(console), threads_(threads), window_(jobs_per_worker * threads) {}

void Pipeline::end_workers() {
    stopping_.store(true);
    const std::lock_guard lock(mutex_);
    work_ready_.notify_all();
}

Pipeline::~Pipeline() {
    end_workers();
    for (std::thread& worker : workers_) worker.join();
    // Jobs not committed go with their temporary files.
    queue_.clear();
    order_.clear();
    if (console_.holding()) console_.drop_held();
}

void Pipeline::QueueLock::lock() {
    while (held_.test_and_set(std::memory_order_acquire)) cpu_relax();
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
    for (;;) {
        // Watch the queue for a while, then sleep until a job comes.
        if (spinning_.fetch_add(1) < most_spinning) {
            for (int spin = 0; spin < spins_before_sleeping && queued_.load() == 0 && !stopping_.load(); ++spin)
                cpu_relax();
        }
        spinning_.fetch_sub(1);
        if (queued_.load() == 0 && !stopping_.load()) {
            std::unique_lock lock(mutex_);
            sleeping_.fetch_add(1);
            work_ready_.wait(lock, [this] { return queued_.load() > 0 || stopping_.load(); });
            sleeping_.fetch_sub(1);
        }
        if (stopping_.load()) return nullptr;
        const std::lock_guard lock(queue_lock_);
        if (queue_.empty()) continue;  // another worker was quicker
        std::shared_ptr<Slot> slot = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size());
        return slot;
    }
}

void Pipeline::serve() {
    while (std::shared_ptr<Slot> taken = take()) {
        // The main thread holds every slot in order_ (or waits on it) until
        // it sees it done, and lets go of it last: the job, and what it
        // holds, goes on the thread that made it, not here.
        Slot& slot = *taken;
        taken.reset();
        slot.job->work();
        mark_done(slot);  // touches the slot no more once it is done
    }
}

void Pipeline::mark_done(Slot& slot) {
    slot.done.store(true);
    // The main thread sets main_waiting_ before it looks at done a last
    // time: either it sees done, or this sees it waiting.
    if (main_waiting_.load()) {
        const std::lock_guard lock(mutex_);
        work_done_.notify_all();
    }
}

void Pipeline::wait_until_done(const Slot& slot) {
    // Most often a few microseconds from done: watched for a while before
    // the main thread sleeps, as a wake-up costs more.
    for (int spin = 0; spin < spins_before_sleeping && !slot.done.load(); ++spin) cpu_relax();
    if (slot.done.load()) return;
    std::unique_lock lock(mutex_);
    main_waiting_.store(true);
    work_done_.wait(lock, [&] { return slot.done.load(); });
    main_waiting_.store(false);
}

void Pipeline::push(std::shared_ptr<Slot> slot) {
    console_.hold();
    if (!started_) start();
    if (workers_.empty()) {
        slot->done.store(true);  // no worker: done at its turn
        order_.push_back(std::move(slot));
        return;
    }
    order_.push_back(slot);
    std::size_t queued = 0;
    {
        const std::lock_guard lock(queue_lock_);
        queue_.push_back(std::move(slot));
        queued = queue_.size();
        queued_.store(queued);
    }
    // A watching worker takes a job without being woken.
    if (sleeping_.load() > 0 && queued > spinning_.load()) {
        const std::lock_guard lock(mutex_);
        work_ready_.notify_one();
    }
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
        const bool front_done = order_.front()->done.load();
        if (!front_done && order_.size() <= window_) break;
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
        const std::lock_guard lock(queue_lock_);
        for (const std::shared_ptr<Slot>& slot : queue_) slot->done.store(true);
        queue_.clear();
        queued_.store(0);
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
    // What their work ahead holds goes here, not on a worker that lets go of them last.
    for (const std::shared_ptr<Slot>& slot : order_) slot->job->recall();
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
