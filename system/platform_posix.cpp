// The system layer on POSIX systems (Linux first: anonymous files, /proc).

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "system/names.hpp"
#include "system/pending_files.hpp"
#include "system/platform.hpp"

namespace gfx2bmp::platform {

namespace {

// Splits "dir/name" into "dir/" and "name"; a bare name has an empty folder.
std::pair<std::string, std::string> split_folder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

Identity identity(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The name that the file system takes: the bytes given, or, where names are
// text (--names), their UTF-8. Every name is converted once, where it enters
// this layer; what the layer keeps (an output's names) is the system's.
std::string native(const std::string& name) { return names::as_text() ? names::to_utf8(name) : name; }
std::int64_t modified(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The maps being read, for the fault handler: a file cut short while mapped
// faults (SIGBUS) on its first page past the new end.
struct WatchedMap {
    std::atomic<const std::uint8_t*> start{nullptr};
    std::uint64_t size = 0;
    char name[512] = {};
};
constexpr std::size_t watched_maps = 256;  // more maps than a run keeps open at once
WatchedMap watched[watched_maps];
const char* program_name = "gfx2bmp";

std::optional<Identity> native_identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity(st);
}

}  // namespace

std::optional<Identity> identity_of(const std::string& path) { return native_identity_of(native(path)); }

std::optional<std::int64_t> modified_time(const std::string& path) {
    struct stat st {};
    if (::stat(native(path).c_str(), &st) != 0) return std::nullopt;
    constexpr std::int64_t nanoseconds = 1000000000;
    return std::int64_t{st.st_mtim.tv_sec} * nanoseconds + st.st_mtim.tv_nsec;
}

// ------------------------------------------------------------------ inputs

std::optional<Input> open_input(const std::string& path, std::string& error) {
    // Without blocking: a pipe opened for reading would wait for a writer.
    const int fd = ::open(native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    Input input;
    input.handle = fd;
    input.size = static_cast<std::uint64_t>(st.st_size);
    input.identity = identity(st);
    input.links = static_cast<unsigned>(st.st_nlink);
    input.modified = modified(st);
    return input;
}

namespace {
std::atomic<bool> populate_maps{true};
}

void map_inputs_whole(bool whole) { populate_maps.store(whole); }

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

const std::uint8_t* map_input(const Input& input) {
    if (input.size == 0) return nullptr;
    // Data files are read nearly whole, so the pages of a file of moderate
    // size are mapped at once rather than one fault at a time.
    constexpr std::uint64_t populate_limit = 32u << 20;
    const int flags = MAP_PRIVATE | (input.size <= populate_limit && populate_maps.load() ? MAP_POPULATE : 0);
    void* map = ::mmap(nullptr, input.size, PROT_READ, flags, static_cast<int>(input.handle), 0);
    return map == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(map);
}

void unmap_input(const std::uint8_t* map, std::uint64_t size) {
    if (map != nullptr) ::munmap(const_cast<std::uint8_t*>(map), size);
}

namespace {
std::mutex watching;
// The slots ever used (guarded by watching): a look for a map goes no
// further, so that a run of a few maps does not touch the table's pages
// (some 130 KB) for the first time to find one.
std::size_t watched_used = 0;
}  // namespace

void watch_map(const std::uint8_t* map, std::uint64_t size, const std::string& name) {
    if (map == nullptr) return;
    const std::lock_guard<std::mutex> hold(watching);
    for (std::size_t i = 0; i < watched_maps; ++i) {
        WatchedMap& w = watched[i];
        if (w.start.load() != nullptr) continue;
        w.size = size;
        std::snprintf(w.name, sizeof w.name, "%s", name.c_str());
        w.start.store(map);
        watched_used = std::max(watched_used, i + 1);
        return;
    }
}

void unwatch_map(const std::uint8_t* map) {
    if (map == nullptr) return;
    const std::lock_guard<std::mutex> hold(watching);
    for (std::size_t i = 0; i < watched_used; ++i)
        if (watched[i].start.load() == map) watched[i].start.store(nullptr);
}

std::uint8_t* map_private_copy(const Input& input, std::string& error) {
    if (input.size == 0) {
        error = "nothing to map";
        return nullptr;
    }
    void* map = ::mmap(nullptr, input.size, PROT_READ | PROT_WRITE, MAP_PRIVATE, static_cast<int>(input.handle), 0);
    if (map == MAP_FAILED) {
        error = std::strerror(errno);
        return nullptr;
    }
    return static_cast<std::uint8_t*>(map);
}

std::size_t read_at(const Input& input, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::pread(static_cast<int>(input.handle), into + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool close_input(Input& input) {
    const bool ok = input.handle < 0 || ::close(static_cast<int>(input.handle)) == 0;
    input.handle = -1;
    return ok;
}

bool still_named(std::FILE* file, const std::string& path) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0 || st.st_nlink == 0) return false;
    const std::optional<Identity> named = identity_of(path);
    return named && *named == identity(st);
}

std::size_t read_file_at(std::FILE* file, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    Input input;
    input.handle = ::fileno(file);
    return read_at(input, offset, into, count);
}

std::optional<std::uint64_t> file_size(std::FILE* file) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// ----------------------------------------------------------------- outputs

namespace {

// The file a name finally refers to, following symbolic links as a plain
// create would: that file is the one replaced, or created where the last
// link dangles.
std::optional<std::string> resolve_links(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0) return std::nullopt;
        link.resize(static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : split_folder(path).first + link;
    }
    errno = ELOOP;
    return std::nullopt;
}

}  // namespace

std::pair<std::string, std::string> folder_and_name(const std::string& path) { return split_folder(path); }

std::string system_spelling(const std::string& name) { return native(name); }
std::string program_spelling(const std::string& system_name) {
    return names::as_text() ? names::from_utf8(system_name) : system_name;
}

std::string link_target(const std::string& path) {
    const std::optional<std::string> target = resolve_links(native(path));
    if (!target) return path;
    return names::as_text() ? names::from_utf8(*target) : *target;
}

std::optional<Place> Places::of(const std::string& path) {
    const std::optional<std::string> target = resolve_links(native(path));
    if (!target) return std::nullopt;
    auto [folder, base] = split_folder(*target);
    if (!identity_ || folder != folder_) {
        identity_ = native_identity_of(folder.empty() ? "." : folder);
        folder_ = std::move(folder);
    }
    if (!identity_) return std::nullopt;
    // Names that differ in letter case only are taken for one place: on a
    // file system that ignores case they are, and elsewhere taking them so
    // only waits for a picture a little early.
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Place{*identity_, std::move(base)};
}

namespace {

// A device or a pipe (/dev/null, /dev/stdout on a pipe) is written in place,
// as a plain create would: there is no file to replace, and replacing the
// name would destroy the device.
bool written_in_place(const struct stat& st) { return !S_ISREG(st.st_mode); }

}  // namespace

bool written_in_place(const std::string& path) {
    struct stat st {};
    return ::stat(native(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace {

// Whether a rename over this file would be refused: in a folder with the
// sticky bit (such as /tmp), only the owner of the file or of the folder may.
bool sticky_refuses(const std::string& target, const struct stat& st) {
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) return false;
    const std::string folder = split_folder(target).first;
    struct stat dir {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != me;
}

// A name for a temporary file beside base in folder, unlikely to be taken.
// Worker threads draw names too: each number is taken once, atomically.
std::string temporary_name(const std::string& folder, const std::string& base) {
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                                      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&counter));
    // A step of the counter, scrambled (splitmix64) so that names do not
    // follow each other.
    std::uint64_t z = seed + (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(z));
    // It carries the output's name where that stays within the usual
    // 255-byte limit of a file name.
    return folder + (base.size() <= 200 ? "." + base : std::string()) + ".gfx2bmp-" + suffix;
}

// Gives an open file a name: /proc/self/fd where it exists, else
// AT_EMPTY_PATH (which needs a privilege).
bool link_open_file(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Gives an anonymous output a temporary name beside its target.
bool name_anonymous(Output& output, int fd, std::string& error) {
    const auto [folder, base] = split_folder(output.target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_name(folder, base);
        pending::track(output, name);
        if (link_open_file(fd, name)) {
            output.temporary = std::move(name);
            return true;
        }
        if (errno != EEXIST) break;
    }
    error = std::strerror(errno);
    pending::untrack(output);
    return false;
}

bool anonymous_allowed = true;

// A test of file systems without hard links (FAT, exFAT) on one that has
// them: no second names, and so no anonymous files either (they get their
// name by a link).
bool without_links() {
    static const bool without = std::getenv("GFX2BMP_TEST_NO_LINKS") != nullptr;
    return without;
}

// Where the system has them, outputs start as anonymous files in the
// target's folder (O_TMPFILE): nothing to remove if the run dies, and a new
// output costs one link, not a create and a rename.
bool anonymous_files_usable() {
#ifdef O_TMPFILE
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable && anonymous_allowed && !without_links();
#else
    return false;
#endif
}

// A replaced file keeps its extended attributes (user attributes, ACLs,
// security labels) where the system lets them be set; a file system without
// them has none to lose.
void copy_attributes(Output& output, int fd) {
    std::string names(4096, '\0');
    ssize_t n = ::listxattr(output.target.c_str(), names.data(), names.size());
    if (n < 0 && errno == ERANGE) {
        n = ::listxattr(output.target.c_str(), nullptr, 0);
        if (n > 0) {
            names.resize(static_cast<std::size_t>(n));
            n = ::listxattr(output.target.c_str(), names.data(), names.size());
        }
    }
    if (n <= 0) return;
    names.resize(static_cast<std::size_t>(n));
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        const ssize_t size = ::getxattr(output.target.c_str(), name, nullptr, 0);
        if (size < 0) {
            output.attributes_lost = true;
            continue;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(output.target.c_str(), name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            output.attributes_lost = true;
        }
    }
}

// A replaced file keeps its mode and, where allowed, its owner, else at
// least its group; some file systems have neither.
void keep_mode_and_owner(Output& output, int fd) {
    if (!output.replacing) return;
    if (::fchown(fd, output.replaced_owner, output.replaced_group) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), output.replaced_group);
        struct stat st {};
        output.owner_lost = ::fstat(fd, &st) == 0 && st.st_uid != output.replaced_owner;
    }
    (void)::fchmod(fd, static_cast<mode_t>(output.replaced_mode));
    copy_attributes(output, fd);
}

}  // namespace

void allow_anonymous_outputs(bool allow) { anonymous_allowed = allow; }

std::optional<Output> create_output(const std::string& given_name, std::string& error, OutputAccess access,
                                    const std::string& given_temporary) {
    const std::string name = native(given_name);
    const std::string temporary = given_temporary.empty() ? given_temporary : native(given_temporary);
    if (name.empty()) {
        error = "empty name";
        return std::nullopt;
    }
    const int mode = access == OutputAccess::read_write ? O_RDWR : O_WRONLY;
    Output output;
    // One lookup for a plain name; a symbolic link is followed to what it names.
    struct stat st {};
    int found = ::lstat(name.c_str(), &st);
    const bool link = found == 0 && S_ISLNK(st.st_mode);
    if (link) found = ::stat(name.c_str(), &st);
    if (found == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a directory";
            return std::nullopt;
        }
        if (::access(name.c_str(), W_OK) != 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (written_in_place(st)) {
            const int fd = ::open(name.c_str(), mode | O_TRUNC | O_CLOEXEC);
            if (fd < 0) {
                error = std::strerror(errno);
                return std::nullopt;
            }
            output.handle = fd;
            output.target = name;
            output.in_place = true;
            return output;
        }
        output.replacing = true;
        output.replaced_mode = st.st_mode & 07777;
        output.replaced_owner = st.st_uid;
        output.replaced_group = st.st_gid;
    } else if (errno != ENOENT) {
        error = std::strerror(errno);  // a loop of links, a file used as a folder, ...
        return std::nullopt;
    }
    // Nothing there yet, or a dangling link: the file it names is created.
    const std::optional<std::string> target = link ? resolve_links(name) : name;
    if (!target) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    output.target = *target;
    if (output.replacing && sticky_refuses(output.target, st)) {
        error = "the folder lets only the file's owner replace it";
        return std::nullopt;
    }
    const auto [folder, base] = split_folder(output.target);
    if (base.empty()) {
        error = "is a directory";
        return std::nullopt;
    }
    int fd = -1;
#ifdef O_TMPFILE
    if (anonymous_files_usable()) {
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | mode | O_CLOEXEC, 0666);
    }
#endif
    if (fd < 0) {
        // A named temporary file, created as a plain create would (0666 less
        // the umask), removed by the interrupt handler if need be.
        const pending::Creating creating;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            output.temporary = temporary.empty() ? temporary_name(folder, base) : temporary;
            pending::track(output, output.temporary);
            fd = ::open(output.temporary.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && (errno != EEXIST || !temporary.empty())) break;
        }
        if (fd < 0) {
            error = std::strerror(errno);
            output.temporary.clear();
            pending::untrack(output);
            return std::nullopt;
        }
    }
    output.handle = fd;
    if (output.temporary.empty()) output.new_name = temporary;
    return output;
}

bool may_write(const std::string& path, std::string& error) {
    if (::access(native(path).c_str(), W_OK) == 0) return true;
    error = std::strerror(errno);
    return false;
}

bool write_all(const Output& output, const std::uint8_t* data, std::size_t count, std::string& error) {
    while (count > 0) {
        const ssize_t n = ::write(static_cast<int>(output.handle), data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint8_t* map_output(const Output& output, std::uint64_t size, std::string& error) {
    if (size == 0) {
        error = "nothing to map";
        return nullptr;
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(output.handle), 0);
    if (map == MAP_FAILED) {
        error = std::strerror(errno);
        return nullptr;
    }
    return static_cast<std::uint8_t*>(map);
}

bool unmap_output(std::uint8_t* map, std::uint64_t size, std::string& error) {
    if (map == nullptr) return true;
    // The changes are in the page cache, which the file's readers share;
    // msync also reports a failure to write them back where the system can.
    const bool synced = ::msync(map, size, MS_SYNC) == 0;
    if (!synced) error = std::strerror(errno);
    ::munmap(map, size);
    return synced;
}

bool publish_output(Output& output, std::string& error) {
    const int fd = static_cast<int>(output.handle);
    output.handle = -1;
    if (output.in_place) {
        if (::close(fd) == 0) return true;
        error = std::strerror(errno);
        return false;
    }
    keep_mode_and_owner(output, fd);
    bool ok = true;
    if (output.temporary.empty()) {
        // An anonymous file: a new output is linked straight onto its name;
        // one that replaces a file gets a temporary name to rename over it.
        if (!output.replacing && link_open_file(fd, output.target)) {
            if (::close(fd) == 0) return true;
            error = std::strerror(errno);
            ::unlink(output.target.c_str());
            return false;
        }
        ok = name_anonymous(output, fd, error);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok && !output.temporary.empty()) ::unlink(output.temporary.c_str());
    output.temporary.clear();
    pending::untrack(output);
    return ok;
}

void discard_output(Output& output) {
    if (output.handle >= 0) ::close(static_cast<int>(output.handle));
    output.handle = -1;
    if (!output.temporary.empty()) ::unlink(output.temporary.c_str());
    output.temporary.clear();
    pending::untrack(output);
}

bool prepare_replacement(Output& output, std::string& error) {
    const int fd = static_cast<int>(output.handle);
    output.handle = -1;
    keep_mode_and_owner(output, fd);
    bool ok = true;
    if (output.temporary.empty() && !output.new_name.empty()) {
        // The name the commit's journal gives it: a stale file of that name
        // was a dead run's, removed when the data file was locked.
        pending::track(output, output.new_name);
        ok = link_open_file(fd, output.new_name);
        if (ok) {
            output.temporary = output.new_name;
        } else {
            error = std::strerror(errno);
            pending::untrack(output);
        }
    } else if (output.temporary.empty()) {
        ok = name_anonymous(output, fd, error);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    return ok;
}

bool replace_keeping_backup(Output& output, std::string& error) {
    if (output.replacing) {
        // A second name for the file being replaced: a hard link where the
        // file system has them, else the file itself moves aside, for the
        // moment until the new one is renamed in.
        const auto [folder, base] = split_folder(output.target);
        std::string backup;
        bool linked = false;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            backup = temporary_name(folder, base);
            linked = ::link(output.target.c_str(), backup.c_str()) == 0;
            if (!linked && errno != EEXIST) break;
        }
        if (!linked && ::rename(output.target.c_str(), backup.c_str()) != 0) {
            error = std::strerror(errno);
            return false;
        }
        output.backup = std::move(backup);
        output.backup_moved = !linked;
    }
    if (::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
        error = std::strerror(errno);
        // The target is still the replaced file, unless it was moved aside.
        if (output.backup_moved) {
            ::rename(output.backup.c_str(), output.target.c_str());
        } else if (!output.backup.empty()) {
            ::unlink(output.backup.c_str());
        }
        output.backup.clear();
        return false;
    }
    output.temporary.clear();
    pending::untrack(output);
    return true;
}

bool undo_replacement(Output& output, std::string& error) {
    const bool ok = output.backup.empty() ? ::unlink(output.target.c_str()) == 0
                                          : ::rename(output.backup.c_str(), output.target.c_str()) == 0;
    if (!ok) {
        error = std::strerror(errno);
        return false;  // the backup keeps the original
    }
    output.backup.clear();
    return true;
}

void drop_backup(Output& output) {
    if (!output.backup.empty()) ::unlink(output.backup.c_str());
    output.backup.clear();
}

// ------------------------------------------------- locks, flushes, commits

namespace {

Locked lock_descriptor(int fd, LockKind kind, bool wait, std::string& error) {
    const int how = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    for (;;) {
        if (::flock(fd, how) == 0) return Locked::yes;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Locked::busy;
        error = std::strerror(errno);
        // ENOLCK, EOPNOTSUPP: a file system that keeps no locks.
        return Locked::no_lock;
    }
}

}  // namespace

namespace {

// The names below are the system's (native()); the functions after them
// take the program's.
Locked lock_native(const std::string& path, LockKind kind, bool wait, Lock& lock, std::string& error) {
    // Read-only is enough for either kind, and a medium that cannot be
    // written still opens.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int why = errno;
        error = std::strerror(why);
        if (why == EMFILE || why == ENFILE || why == ENOMEM) return Locked::failed;
        return why == ENOENT ? Locked::missing : Locked::no_lock;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return Locked::no_lock;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return Locked::no_lock;
    }
    const Locked locked = lock_descriptor(fd, kind, wait, error);
    if (locked != Locked::yes) {
        ::close(fd);
        return locked;
    }
    // Changes made before the lock came (by whoever held it) count.
    ::fstat(fd, &st);
    lock.handle = fd;
    lock.identity = identity(st);
    lock.size = static_cast<std::uint64_t>(st.st_size);
    lock.modified = modified(st);
    return Locked::yes;
}

}  // namespace

Locked lock_file(const std::string& path, LockKind kind, bool wait, Lock& lock, std::string& error) {
    return lock_native(native(path), kind, wait, lock, error);
}

bool lock_output(const Output& output, Lock& lock) {
    std::string ignored;
    return lock_native(output.temporary, LockKind::exclusive, false, lock, ignored) == Locked::yes;
}

void allow_many_open_files() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

bool files_to_spare() {
    constexpr rlim_t plenty = 64;
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= plenty);
}

void unlock(Lock& lock) {
    if (lock.handle >= 0) ::close(static_cast<int>(lock.handle));
    lock.handle = -1;
}

bool unchanged(const std::string& path, const Lock& lock) {
    struct stat st {};
    return ::stat(native(path).c_str(), &st) == 0 && identity(st) == lock.identity &&
           static_cast<std::uint64_t>(st.st_size) == lock.size && modified(st) == lock.modified;
}

namespace {

bool flush_path(const std::string& path, int flags, std::string& error) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    // A folder that cannot be flushed as a file (some file systems refuse
    // fsync of a folder) has nothing more to give.
    if (!ok && fd >= 0 && (errno == EINVAL || errno == EBADF)) ok = (flags & O_DIRECTORY) != 0;
    if (!ok) error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return ok;
}

bool flush_folder_native(const std::string& path, std::string& error) {
    commit_step();
    const std::string folder = split_folder(path).first;
    return flush_path(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, error);
}

bool rename_native(const std::string& from, const std::string& to, std::string& error) {
    commit_step();
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

}  // namespace

bool flush_file(const std::string& path, std::string& error) {
    commit_step();
    return flush_path(native(path), O_RDONLY, error);
}

bool flush_folder(const std::string& path, std::string& error) { return flush_folder_native(native(path), error); }

bool rename_file(const std::string& from, const std::string& to, std::string& error) {
    return rename_native(native(from), native(to), error);
}

bool replace_file(const std::string& data_text, const std::string& fresh_text, const std::string& kept_text,
                  std::string& error) {
    commit_step();
    const std::string data = native(data_text), fresh = native(fresh_text), kept = native(kept_text);
    const bool linked = !without_links() && ::link(data.c_str(), kept.c_str()) == 0;
    if (!linked && !rename_native(data, kept, error)) return false;
    // The original's second name is on the disk before the new copy takes
    // its first: a file system that may reorder the two after a power cut
    // could otherwise leave the new copy in place and no original to put back.
    if (!flush_folder_native(kept, error)) return false;
    return rename_native(fresh, data, error);
}

bool restore_file(const std::string& kept, const std::string& data, std::string& error) {
    return rename_file(kept, data, error);
}

bool write_new_file(const std::string& path, const std::string& bytes, std::string& error) {
    commit_step();
    const int fd = ::open(native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    Output output;
    output.handle = fd;
    bool ok = write_all(output, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), error);
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool remove_file(const std::string& path) {
    commit_step();
    return ::unlink(native(path).c_str()) == 0 || errno == ENOENT;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(native(path).c_str(), &st) == 0;
}

bool absent(const std::string& path) {
    struct stat st {};
    return ::lstat(native(path).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG);
}

bool holds_no_file(const std::string& path) {
    struct stat st {};
    if (::stat(native(path).c_str(), &st) == 0) return !S_ISREG(st.st_mode);
    return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
}

std::optional<std::string> absolute_folder(const std::string& path) {
    const std::string folder = split_folder(native(path)).first;
    char resolved[PATH_MAX];
    if (::realpath(folder.empty() ? "." : folder.c_str(), resolved) == nullptr) return std::nullopt;
    std::string s(resolved);
    if (s.empty() || s.back() != '/') s += '/';
    return names::as_text() ? names::from_utf8(s) : s;
}

void commit_step() {
    static const long kill_at = [] {
        const char* at = std::getenv("GFX2BMP_TEST_KILL_AT");
        return at == nullptr ? 0L : std::strtol(at, nullptr, 10);
    }();
    static long steps = 0;
    if (kill_at > 0 && ++steps == kill_at) ::kill(::getpid(), SIGKILL);
}

void test_point(const char* name) {
    static const char* const stop_at = std::getenv("GFX2BMP_TEST_STOP_AT");
    static const char* const interrupt_at = std::getenv("GFX2BMP_TEST_INTERRUPT_AT");
    if (stop_at != nullptr && std::strcmp(stop_at, name) == 0) ::kill(::getpid(), SIGSTOP);
    if (interrupt_at != nullptr && std::strcmp(interrupt_at, name) == 0) ::kill(::getpid(), SIGINT);
}

// -------------------------------------------------------------- interrupts

namespace {

sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

void say(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(2, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

extern "C" void map_fault(int sig, siginfo_t* info, void*) {
    const auto* at = static_cast<const std::uint8_t*>(info->si_addr);
    for (const WatchedMap& w : watched) {
        const std::uint8_t* start = w.start.load();
        if (start == nullptr || at < start || at >= start + w.size) continue;
        pending::stop_creations();
        pending::for_each([](const char* path) { ::unlink(path); });
        say(program_name);
        say(": ");
        say(w.name);
        say(": cut short or replaced by another program while it was read: the run stops here\n");
        ::_exit(1);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

extern "C" void remove_pending_and_reraise(int sig) {
    pending::stop_creations();
    pending::for_each([](const char* path) { ::unlink(path); });
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
    const sigset_t set = interrupt_signals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

InterruptsHeld::~InterruptsHeld() {
    const sigset_t set = interrupt_signals();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool InterruptsHeld::interrupted() const {
    sigset_t waiting;
    sigemptyset(&waiting);
    ::sigpending(&waiting);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&waiting, sig)) return true;
    return false;
}

void ignore_interrupts() {
    // Ignoring a signal also discards it where it is pending.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_IGN);
}

void become_worker() {
    const sigset_t set = interrupt_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pending::mark_worker_thread();
}

void install_interrupt_cleanup(const char* program) {
    program_name = program;
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_pending_and_reraise;
    sigemptyset(&cleanup.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal that the caller ignores (nohup, a trap) stays ignored.
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            ::sigaction(sig, &cleanup, nullptr);
        }
    }
    // A write past the file-size limit then fails with EFBIG, which is
    // reported like any other write failure, instead of killing the process;
    // a closed standard output no longer ends the run with an output pending.
    struct sigaction fault {};
    fault.sa_sigaction = map_fault;
    fault.sa_flags = SA_SIGINFO;
    sigemptyset(&fault.sa_mask);
    ::sigaction(SIGBUS, &fault, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace gfx2bmp::platform
