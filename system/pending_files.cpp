#include "system/pending_files.hpp"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace gfx2bmp::platform::pending {

std::atomic<Entry*> head{nullptr};

namespace {
// Outputs are created on worker threads too; the handler takes no lock.
std::mutex adding;

thread_local bool on_worker = false;
std::atomic<bool> every_thread{false};
std::atomic<unsigned> creations{0};  // under way on worker threads
std::atomic<bool> stopping{false};
}  // namespace

void mark_worker_thread() { on_worker = true; }
void count_every_thread() { every_thread.store(true); }

Creating::Creating() {
    if (!on_worker && !every_thread.load()) return;
    creations.fetch_add(1);
    if (stopping.load()) {
        creations.fetch_sub(1);
        // The handler is removing the files: this process is ending.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    counted_ = true;
}

Creating::~Creating() {
    if (counted_) creations.fetch_sub(1);
}

void stop_creations() {
    stopping.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (creations.load() != 0 && std::chrono::steady_clock::now() < until) {
    }
}

void* add(const std::string& path) {
    if (path.size() >= Entry::capacity) return nullptr;
    const std::lock_guard lock(adding);
    Entry* entry = nullptr;
    for (Entry* e = head.load(); e != nullptr && entry == nullptr; e = e->next)
        if (!e->used) entry = e;
    if (entry == nullptr) {
        entry = new Entry;  // lives as long as the process: the handler may hold it
        entry->next = head.load();
        head.store(entry);
    }
    entry->used = true;
    entry->slot ^= 1;
    std::memcpy(entry->names[entry->slot], path.c_str(), path.size() + 1);
    entry->path.store(entry->names[entry->slot]);
    return entry;
}

void remove(void* token) {
    if (token == nullptr) return;
    auto* entry = static_cast<Entry*>(token);
    entry->path.store(nullptr);
    entry->used = false;
}

}  // namespace gfx2bmp::platform::pending
