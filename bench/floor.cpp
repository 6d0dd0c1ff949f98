// The floors of the benchmark: the unavoidable cost of the outputs. Each
// writes every file of a manifest, the same names and sizes as gfx2bmp's
// outputs, in one write from memory; for bmp2gfx, the file floor reads the
// pictures it reads and writes the data files it writes once.
//
//   floor MANIFEST             the file floor: create, write, close, one by one
//   floor --atomic MANIFEST    the atomic floor: each output an anonymous file in
//                              its target's folder, written, then linked onto its
//                              name, one by one in list order
//   floor --parallel MANIFEST  the atomic floor with the anonymous files written
//                              by several threads, linked in list order
//   floor --flushed MANIFEST   the file floor, each file written also flushed to
//                              the disk (fsync), then its folder: what a
//                              commit that survives a power cut costs at least
//   floor SIZE NAME            one file: the per-process floor
//
// Manifest lines: SIZE NAME, a file to write; < NAME, a file to read whole
// (the file floor only).

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Threads writing anonymous files in the parallel floor.
constexpr std::size_t writer_threads = 8;
// How many outputs the writers may have written ahead of the links: it bounds
// the open files and the unnamed data held, whatever the length of the list.
constexpr std::size_t writers_ahead = 64;
// A writer held back waits for this many more links than it needs, so that
// the writers are woken a few times per window, not once per link: with 8
// writers woken at every link, the wake-ups cost more than the links.
constexpr std::size_t writers_resume = writers_ahead / 2;
static_assert(writers_resume < writers_ahead, "a writer waits for an output before its own");

struct Entry {
    bool read = false;  // a file to read whole, not one to write
    std::size_t size = 0;
    std::string name;
};

// What every output is written from; filled before any writer starts and
// only read after.
std::vector<char> bytes;

bool write_once(int fd, std::size_t size) { return ::write(fd, bytes.data(), size) == static_cast<ssize_t>(size); }

int make(const std::string& name, std::size_t size) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || !write_once(fd, size) || ::close(fd) != 0) {
        std::perror(name.c_str());
        return 1;
    }
    return 0;
}

// The file floor's write, flushed to the disk before it is closed.
int make_flushed(const std::string& name, std::size_t size) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || !write_once(fd, size) || ::fsync(fd) != 0 || ::close(fd) != 0) {
        std::perror(name.c_str());
        return 1;
    }
    return 0;
}

// Flushes the folder of a file to the disk: its new entries.
int flush_folder_of(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::fsync(fd) != 0) {
        std::perror(folder.c_str());
        if (fd >= 0) ::close(fd);
        return 1;
    }
    ::close(fd);
    return 0;
}

int take(const std::string& name) {
    static std::vector<char> chunk(1 << 20);
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) {
        std::perror(name.c_str());
        return 1;
    }
    ssize_t n;
    while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) {
    }
    ::close(fd);
    return n < 0 ? 1 : 0;
}

// ------------------------------------------------------------ atomic outputs

// An output written but not yet named: anonymous, or, where the folder's file
// system has no anonymous files, under a temporary name beside its target.
struct Pending {
    int fd = -1;
    std::string temporary;
};

// Cleared at the first refusal of O_TMPFILE, so that a file system without
// it costs one failed open per run, not one per output.
std::atomic<bool> anonymous_usable{true};

std::string folder_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// A name beside the target, distinct for each output of a run and for each run.
std::string temporary_name(const std::string& name, std::size_t index) {
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    return folder + ".floor-" + std::to_string(::getpid()) + "-" + std::to_string(index);
}

// Creates and writes output `index`, without its name.
std::optional<Pending> start(const Entry& entry, std::size_t index) {
    Pending pending;
    if (anonymous_usable.load(std::memory_order_relaxed)) {
        pending.fd = ::open(folder_of(entry.name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (pending.fd < 0) anonymous_usable.store(false, std::memory_order_relaxed);
    }
    if (pending.fd < 0) {
        pending.temporary = temporary_name(entry.name, index);
        pending.fd = ::open(pending.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (pending.fd < 0 || !write_once(pending.fd, entry.size)) {
        std::perror(entry.name.c_str());
        if (pending.fd >= 0) ::close(pending.fd);
        if (!pending.temporary.empty()) ::unlink(pending.temporary.c_str());
        return std::nullopt;
    }
    return pending;
}

// Gives an open anonymous file a name: through /proc/self/fd where it is
// mounted, else AT_EMPTY_PATH (which needs a privilege). Fails with EEXIST
// where the name is taken.
bool link_open_file(int fd, const std::string& name) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Gives output `index` its name and closes it. A new name costs one link; a
// taken one, the failed link, a link under a temporary name and the rename
// over the old file, so that the name never stands for a part of a file.
bool finish(Pending& pending, const Entry& entry, std::size_t index) {
    bool named = false;
    if (!pending.temporary.empty()) {
        named = ::rename(pending.temporary.c_str(), entry.name.c_str()) == 0;
        if (!named) {
            std::perror(entry.name.c_str());
            ::unlink(pending.temporary.c_str());
        }
    } else if (link_open_file(pending.fd, entry.name)) {
        named = true;
    } else if (errno == EEXIST) {
        const std::string temporary = temporary_name(entry.name, index);
        if (!link_open_file(pending.fd, temporary)) {
            std::perror(temporary.c_str());
        } else if (::rename(temporary.c_str(), entry.name.c_str()) != 0) {
            std::perror(entry.name.c_str());
            ::unlink(temporary.c_str());
        } else {
            named = true;
        }
    } else {
        std::perror(entry.name.c_str());
    }
    if (::close(pending.fd) != 0 && named) {
        std::perror(entry.name.c_str());
        named = false;
    }
    return named;
}

int atomic_floor(const std::vector<Entry>& entries) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::optional<Pending> pending = start(entries[k], k);
        if (!pending || !finish(*pending, entries[k], k)) return 1;
    }
    return 0;
}

// One output of the parallel floor, handed from its writer to the thread
// that links. A flag of its own for each output lets a link wake only the
// writers that wait for it.
struct Slot {
    static constexpr int waiting = 0, written = 1, failed = 2;
    std::atomic<int> state{waiting};  // the main thread waits for the writer
    std::atomic<int> linked{0};       // writers held back wait for the link
    Pending pending;
};

// Writers take the outputs in list order and write output k once output
// k - writers_ahead has its name (held back, they wait for output
// k - writers_ahead + writers_resume); the main thread links output k once it
// is written.
int parallel_floor(const std::vector<Entry>& entries) {
    const std::size_t count = entries.size();
    std::vector<Slot> slots(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    auto writer = [&] {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= count) return;
            if (k >= writers_ahead && slots[k - writers_ahead].linked.load() == 0) {
                slots[k - writers_ahead + writers_resume].linked.wait(0);
            }
            if (stop.load()) return;
            std::optional<Pending> pending = start(entries[k], k);
            if (pending) slots[k].pending = std::move(*pending);
            slots[k].state.store(pending ? Slot::written : Slot::failed);
            slots[k].state.notify_one();
        }
    };
    std::vector<std::thread> writers;
    for (std::size_t t = 0; t < writer_threads; ++t) writers.emplace_back(writer);
    int status = 0;
    std::size_t k = 0;
    for (; k < count; ++k) {
        slots[k].state.wait(Slot::waiting);
        if (slots[k].state.load() != Slot::written || !finish(slots[k].pending, entries[k], k)) {
            status = 1;
            break;
        }
        slots[k].linked.store(1);
        slots[k].linked.notify_all();
    }
    if (status != 0) {
        // Every writer still waiting is let go, to see the stop.
        stop.store(true);
        for (std::size_t j = k; j < count; ++j) {
            slots[j].linked.store(1);
            slots[j].linked.notify_all();
        }
    }
    for (std::thread& t : writers) t.join();
    if (status != 0) {
        // Outputs written past the failure are dropped.
        for (std::size_t j = k + 1; j < count; ++j) {
            Pending& pending = slots[j].pending;
            if (slots[j].state.load() != Slot::written) continue;
            ::close(pending.fd);
            if (!pending.temporary.empty()) ::unlink(pending.temporary.c_str());
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    enum class Floor { file, flushed, atomic, parallel } floor = Floor::file;
    if (argc == 3 && std::strcmp(argv[1], "--atomic") == 0) {
        floor = Floor::atomic;
    } else if (argc == 3 && std::strcmp(argv[1], "--flushed") == 0) {
        floor = Floor::flushed;
    } else if (argc == 3 && std::strcmp(argv[1], "--parallel") == 0) {
        floor = Floor::parallel;
    } else if (argc == 3) {
        const std::size_t size = std::strtoull(argv[1], nullptr, 10);
        bytes.resize(size, '\x5a');
        return make(argv[2], size);
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: floor [--flushed | --atomic | --parallel] MANIFEST | floor SIZE NAME\n");
        return 2;
    }
    std::ifstream manifest(argv[argc - 1]);
    if (!manifest) {
        std::perror(argv[argc - 1]);
        return 1;
    }
    std::vector<Entry> entries;
    std::size_t largest = 0;
    std::string first, name;
    while (manifest >> first >> name) {
        Entry entry;
        entry.read = first == "<";
        entry.size = entry.read ? 0 : std::strtoull(first.c_str(), nullptr, 10);
        entry.name = std::move(name);
        if (entry.read && floor != Floor::file && floor != Floor::flushed) {
            std::fprintf(stderr, "floor: --atomic and --parallel only write files: %s\n", entry.name.c_str());
            return 2;
        }
        largest = entry.size > largest ? entry.size : largest;
        entries.push_back(std::move(entry));
    }
    bytes.resize(largest, '\x5a');
    if (floor == Floor::atomic) return atomic_floor(entries);
    if (floor == Floor::parallel) return parallel_floor(entries);
    const bool flushed = floor == Floor::flushed;
    for (const Entry& entry : entries) {
        const int failed = entry.read ? take(entry.name)
                           : flushed  ? make_flushed(entry.name, entry.size)
                                      : make(entry.name, entry.size);
        if (failed != 0) return 1;
    }
    if (flushed) {
        std::vector<std::string> folders;
        for (const Entry& entry : entries) {
            if (entry.read) continue;
            const std::size_t slash = entry.name.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "" : entry.name.substr(0, slash);
            bool seen = false;
            for (const std::string& f : folders) seen = seen || f == folder;
            if (seen) continue;
            folders.push_back(folder);
            if (flush_folder_of(entry.name) != 0) return 1;
        }
    }
    return 0;
}
