#pragma once
// One writer per data file, readers that never see a commit half-done, and
// the repair of a commit that a dead run left half-done.
//
// Every data file a run opens is locked first (platform::lock_file): bmp2gfx
// exclusively, from before its first read until the end of the run; gfx2bmp
// shared, for the run. The locks are the files' own and die with the
// process, so a crash leaves none behind. A commit (files/rewrite.cpp) leaves
// a marker beside each data file it replaces while it runs; a file opened
// with a marker beside it belongs to a commit that its run did not finish
// (the run holding its lock would keep us out), and is put right, with every
// other file of that commit, before it is read (files/journal.hpp).

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "system/platform.hpp"

namespace gfx2bmp {

class DataLocks {
public:
    // Thrown by a writer that had to let its locks go to wait for another
    // run: the caller starts its reading over, since what it read may change.
    struct StartOver {};
    // How the locks say a wait or a repair: a line of the program's own.
    using Say = std::function<void(const std::string&)>;

    // Active from here on for the data files the process opens, until destroyed.
    DataLocks(platform::LockKind kind, Say say);
    ~DataLocks();
    DataLocks(const DataLocks&) = delete;
    DataLocks& operator=(const DataLocks&) = delete;

    // The locks of the process, if any are being taken.
    static DataLocks* active();

    // A writer that may start over (bmp2gfx's first walk) waits for another
    // run only holding nothing: it lets its locks go, waits, and throws
    // StartOver. Otherwise a file that another run holds fails the run.
    void may_start_over(bool may) { may_start_over_ = may; }
    // Locks the named data file, putting right first a dead run's commit
    // found beside it. Nothing happens for a file that is missing or cannot
    // be locked (its open then says why, or it is read unlocked).
    void lock(const std::string& path);
    // The file as it was when locked (its identity, size and time), or
    // nullptr if it is not locked.
    const platform::Lock* held(const platform::Identity& file) const;
    // Lets every lock go: a writer starting over.
    void release();

private:
    platform::LockKind kind_;
    Say say_;
    bool may_start_over_ = false;
    std::vector<platform::Lock> held_;
    std::set<std::string> waited_for_;  // the files a wait was said for, once each
    DataLocks* previous_;
};

}  // namespace gfx2bmp
