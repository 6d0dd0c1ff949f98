#include "files/data_locks.hpp"

#include "base/failure.hpp"
#include "files/journal.hpp"

namespace gfx2bmp {

namespace {
// The locks of the run: the file opens below the converters consult them.
DataLocks* current = nullptr;
// How often a file may change under a run's hands (replaced, repaired by
// another run) before the lock is taken: more means a loop, not a race.
constexpr int lock_attempts = 100;
// A reader holds at most this many locks at once (see DataLocks::lock).
constexpr std::size_t shared_locks = 64;
}  // namespace

DataLocks::DataLocks(platform::LockKind kind, Say say) : kind_(kind), say_(std::move(say)), previous_(current) {
    current = this;
    // A writer keeps a handle (its lock) on every data file of its run.
    if (kind_ == platform::LockKind::exclusive) platform::allow_many_open_files();
}

DataLocks::~DataLocks() {
    release();
    current = previous_;
}

DataLocks* DataLocks::active() { return current; }

void DataLocks::release() {
    for (platform::Lock& lock : held_) platform::unlock(lock);
    held_.clear();
}

const platform::Lock* DataLocks::held(const platform::Identity& file) const {
    for (const platform::Lock& lock : held_)
        if (lock.identity == file) return &lock;
    return nullptr;
}

void DataLocks::lock(const std::string& path) {
    const std::string target = platform::link_target(path);
    const std::string marker = companion(target, "commit");
    for (int attempt = 0; attempt < lock_attempts; ++attempt) {
        if (const std::optional<platform::Identity> now = platform::identity_of(path); now && held(*now)) return;
        if (platform::exists(marker)) {
            repair_commit(target, say_);
            continue;
        }
        platform::Lock lock;
        std::string error;
        platform::Locked locked = platform::lock_file(path, kind_, false, lock, error);
        if (locked == platform::Locked::busy) {
            if (waited_for_.insert(target).second) {
                say_(path + (kind_ == platform::LockKind::shared
                                 ? ": waiting for the bmp2gfx run that writes it to end"
                                 : ": waiting for another run that reads or writes it to end"));
            }
            if (may_start_over_ && !held_.empty()) {
                // Waiting while holding locks could wait for ever (two runs
                // each holding what the other waits for): let them all go.
                release();
                if (platform::lock_file(path, kind_, true, lock, error) == platform::Locked::yes)
                    platform::unlock(lock);
                throw StartOver{};
            }
            if (kind_ == platform::LockKind::exclusive && !may_start_over_) {
                fail(path + ": another run took it during this one; run them one after the other");
            }
            locked = platform::lock_file(path, kind_, true, lock, error);
        }
        if (locked == platform::Locked::missing) {
            // A name missing mid-commit (moved aside where there are no hard
            // links) comes back with the repair; else the open says why.
            if (platform::exists(marker)) continue;
            return;
        }
        if (locked == platform::Locked::failed && kind_ == platform::LockKind::exclusive)
            fail(path + ": cannot be locked for this run: " + error);
        if (locked != platform::Locked::yes) return;  // read without a lock, as on a medium that keeps none
        const std::optional<platform::Identity> now = platform::identity_of(path);
        if (!now || !(*now == lock.identity) || platform::exists(marker)) {
            // Replaced, or left by a dead commit, while this run waited.
            platform::unlock(lock);
            continue;
        }
        // A new copy with no marker beside it is a dead run's, left before
        // its commit began; no live run can be writing one while this lock
        // is held (it would hold this file's lock).
        platform::remove_file(companion(target, "new"));
        // So is a journal: a power cut before its folder was flushed may
        // keep it and lose the markers that lead to it.
        platform::remove_file(companion(target, "journal"));
        if (kind_ == platform::LockKind::shared && held_.size() >= shared_locks) {
            // A reader lets go of the file it locked first: a type 4 list
            // reads thousands, one after the other, and a picture's files
            // are read together. Its bytes cannot change under the reader's
            // map meanwhile: a commit puts a new file in its place.
            platform::unlock(held_.front());
            held_.erase(held_.begin());
        }
        held_.push_back(lock);
        return;
    }
    fail(path + ": cannot be locked: it keeps changing");
}

}  // namespace gfx2bmp
