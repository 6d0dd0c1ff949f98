#pragma once
// The named temporary files that must not outlive an interrupted process:
// every output being written under a temporary name, and the data files a run
// rewrites together. The interrupt handler may run at any moment (on Windows
// on a thread of its own), so the names live in storage that is never freed,
// each entry with two buffers used in turn: a handler that has just read a
// pointer reads a name that is not being overwritten. Entries are added and
// reused under a lock (outputs are created on worker threads too); the
// handler only reads.

#include <atomic>
#include <cstddef>
#include <string>

#include "system/platform.hpp"

namespace gfx2bmp::platform::pending {

struct Entry {
    std::atomic<const char*> path{nullptr};
    Entry* next = nullptr;  // written once, before the entry is published
    std::atomic<bool> used{false};
    int slot = 0;                                  // under the lock
    static constexpr std::size_t capacity = 4096;  // a longer name is left to the system
    char names[2][capacity] = {};
};

// The first entry; entries are pushed in front and never removed.
extern std::atomic<Entry*> head;

// Registers a file to remove on an interrupt; nullptr when its name is too long.
void* add(const std::string& path);
// The file was published or removed: nothing to do on an interrupt.
void remove(void* token);

// An output's named temporary file, while it has one.
inline void track(Output& output, const std::string& path) {
    remove(output.pending);
    output.pending = add(path);
}
inline void untrack(Output& output) {
    remove(output.pending);
    output.pending = nullptr;
}

// Worker threads create named temporaries too, while the handler runs on
// another thread: around each creation, a Creating lets the handler wait for
// it (so the file it makes is registered when the handler looks), and one
// that starts once the handler has begun waits for the process to end.
void mark_worker_thread();  // the calling thread is a worker
// Where the handler runs on a thread of its own (Windows), it waits for the
// creations of every thread, the main thread's too.
void count_every_thread();
class Creating {
public:
    Creating();
    ~Creating();
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;

private:
    bool counted_ = false;
};
// For the handler, first: no creation is under way or will start. It waits
// a fifth of a second at most: where the handler interrupted a thread that
// holds what a worker's creation waits for, longer would be forever.
void stop_creations();

// For the handler: calls remove_file(path) for every registered file. Uses
// nothing that is unsafe in a signal handler.
template <class F>
void for_each(F remove_file) {
    for (Entry* e = head.load(); e != nullptr; e = e->next)
        if (const char* p = e->path.load()) remove_file(p);
}

}  // namespace gfx2bmp::platform::pending
