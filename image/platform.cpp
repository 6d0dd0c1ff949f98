#include "image/platform.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gfx2bmp::platform {

namespace {

// The named temporary file of the output being written, for the interrupt
// handler (only one output is open at a time). The handler may run at any
// moment, on Windows on a thread of its own, so the name is kept in static
// storage that is never freed, in two slots used in turn: a handler that has
// just read the pointer reads a name that is not being overwritten.
constexpr std::size_t pending_capacity = 4096;
char pending_slots[2][pending_capacity];
int pending_slot = 0;
std::atomic<const char*> pending{nullptr};

void set_pending(const std::string& temporary) {
    pending = nullptr;
    if (temporary.size() >= pending_capacity) return;  // such a name is left to the system
    pending_slot ^= 1;
    std::memcpy(pending_slots[pending_slot], temporary.c_str(), temporary.size() + 1);
    pending = pending_slots[pending_slot];
}

void clear_pending() { pending = nullptr; }

// Splits "dir/name" into "dir/" and "name"; a bare name has an empty folder.
std::pair<std::string, std::string> split_folder(const std::string& path) {
    const std::size_t slash = path.find_last_of(
#ifdef _WIN32
        "/\\:"
#else
        "/"
#endif
    );
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

#ifndef _WIN32

// ------------------------------------------------------------------ POSIX

std::optional<Input> open_input(const std::string& path, std::string& error) {
    // Without blocking: a pipe opened for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    Input input;
    input.handle = fd;
    input.size = static_cast<std::uint64_t>(st.st_size);
    return input;
}

const std::uint8_t* map_input(const Input& input) {
    if (input.size == 0) return nullptr;
    // Data files are read nearly whole, so the pages of a file of moderate
    // size are mapped at once rather than one fault at a time.
    constexpr std::uint64_t populate_limit = 32u << 20;
    const int flags = MAP_PRIVATE | (input.size <= populate_limit ? MAP_POPULATE : 0);
    void* map = ::mmap(nullptr, input.size, PROT_READ, flags, static_cast<int>(input.handle), 0);
    return map == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(map);
}

void unmap_input(const std::uint8_t* map, std::uint64_t size) {
    if (map != nullptr) ::munmap(const_cast<std::uint8_t*>(map), size);
}

std::size_t read_at(const Input& input, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(static_cast<int>(input.handle), into + done, count - done,
                                  static_cast<off_t>(offset + done));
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

// A device or a pipe (/dev/null, /dev/stdout on a pipe) is written in place,
// as a plain create would: there is no file to replace, and replacing the
// name would destroy the device.
bool written_in_place(const struct stat& st) { return !S_ISREG(st.st_mode); }

// Whether a rename over this file would be refused: in a folder with the
// sticky bit (such as /tmp), only the owner of the file or of the folder may.
bool sticky_refuses(const std::string& target, const struct stat& st) {
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) return false;
    const std::string folder = split_folder(target).first;
    struct stat dir {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
           dir.st_uid != me;
}

// A name for a temporary file beside base in folder, unlikely to be taken.
std::string temporary_name(const std::string& folder, const std::string& base) {
    static std::uint64_t state = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                                 static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&state));
    state = state * 6364136223846793005u + 1442695040888963407u;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(state));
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

bool anonymous_allowed = true;

// Where the system has them, outputs start as anonymous files in the
// target's folder (O_TMPFILE): nothing to remove if the run dies, and a new
// output costs one link, not a create and a rename.
bool anonymous_files_usable() {
#ifdef O_TMPFILE
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable && anonymous_allowed;
#else
    return false;
#endif
}

}  // namespace

void allow_anonymous_outputs(bool allow) { anonymous_allowed = allow; }

std::optional<Output> create_output(const std::string& name, std::string& error) {
    if (name.empty()) {
        error = "empty name";
        return std::nullopt;
    }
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
            const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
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
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
#endif
    if (fd < 0) {
        // A named temporary file, created as a plain create would (0666 less
        // the umask), removed by the interrupt handler if need be.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            output.temporary = temporary_name(folder, base);
            set_pending(output.temporary);
            fd = ::open(output.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            error = std::strerror(errno);
            clear_pending();
            return std::nullopt;
        }
    }
    output.handle = fd;
    return output;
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

bool publish_output(Output& output, std::string& error) {
    const int fd = static_cast<int>(output.handle);
    output.handle = -1;
    if (output.in_place) {
        if (::close(fd) == 0) return true;
        error = std::strerror(errno);
        return false;
    }
    if (output.replacing) {
        // A replaced file keeps its mode and, where allowed, its owner (best
        // effort: some file systems have neither).
        (void)::fchown(fd, output.replaced_owner, output.replaced_group);
        (void)::fchmod(fd, static_cast<mode_t>(output.replaced_mode));
    }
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
        const auto [folder, base] = split_folder(output.target);
        ok = false;
        for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
            std::string name = temporary_name(folder, base);
            set_pending(name);
            ok = link_open_file(fd, name);
            if (ok) output.temporary = std::move(name);
            if (!ok && errno != EEXIST) break;
        }
        if (!ok) {
            error = std::strerror(errno);
            clear_pending();
        }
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
    clear_pending();
    return ok;
}

void discard_output(Output& output) {
    if (output.handle >= 0) ::close(static_cast<int>(output.handle));
    output.handle = -1;
    if (!output.temporary.empty()) ::unlink(output.temporary.c_str());
    clear_pending();
}

namespace {

extern "C" void remove_pending_and_reraise(int sig) {
    if (const char* path = pending.load()) ::unlink(path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void install_interrupt_cleanup() {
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
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

#else

// ---------------------------------------------------------------- Windows
// Names are passed through as bytes with the ANSI API, so Shift-JIS names
// reach the file system as the list file holds them.

namespace {

// The system's reason, in English as every diagnostic is, on one line.
std::string last_error_text() {
    const DWORD code = GetLastError();
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    if (n == 0) return "error " + std::to_string(code);
    std::string s(text, n);
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

// The file a symbolic link finally names, which is the one replaced; the
// name itself for anything else.
std::string resolve_links(const std::string& name, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return name;
    HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return name;
    char path[MAX_PATH * 4] = {};
    const DWORD n = GetFinalPathNameByHandleA(h, path, sizeof path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (n == 0 || n >= sizeof path) return name;
    std::string final(path, n);
    if (final.rfind("\\\\?\\", 0) == 0) final.erase(0, 4);  // the \\?\ prefix
    return final;
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::optional<Input> open_input(const std::string& path, std::string& error) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open: not found.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    Input input;
    input.handle = reinterpret_cast<std::intptr_t>(h);
    input.size = static_cast<std::uint64_t>(size.QuadPart);
    return input;
}

const std::uint8_t* map_input(const Input& input) {
    if (input.size == 0) return nullptr;
    HANDLE mapping = CreateFileMappingA(native(input.handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);  // the view keeps the mapping alive
    return static_cast<const std::uint8_t*>(view);
}

void unmap_input(const std::uint8_t* map, std::uint64_t) {
    if (map != nullptr) UnmapViewOfFile(map);
}

std::size_t read_at(const Input& input, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        if (!ReadFile(native(input.handle), into + done, want, &n, &at) || n == 0) break;
        done += n;
    }
    return done;
}

bool close_input(Input& input) {
    const bool ok = input.handle == -1 || CloseHandle(native(input.handle));
    input.handle = -1;
    return ok;
}

void allow_anonymous_outputs(bool) {}

std::optional<Output> create_output(const std::string& name, std::string& error) {
    if (name.empty()) {
        error = "empty name";
        return std::nullopt;
    }
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        error = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "is a directory" : "read-only file";
        return std::nullopt;
    }
    Output output;
    output.target = attributes == INVALID_FILE_ATTRIBUTES ? name : resolve_links(name, attributes);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A file that another program holds open against writing cannot be
        // replaced: found now, not after the image has been written.
        HANDLE probe = CreateFileA(output.target.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            error = last_error_text();
            return std::nullopt;
        }
        CloseHandle(probe);
        output.replacing = true;
    }
    const auto [folder, base] = split_folder(output.target);
    if (base.empty()) {
        error = "is a directory";
        return std::nullopt;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = folder + (base.size() <= 200 ? "." + base : std::string()) + ".gfx2bmp-" +
                                      std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        // FILE_SHARE_DELETE lets the Ctrl-C handler remove it while it is open.
        HANDLE h = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            output.handle = reinterpret_cast<std::intptr_t>(h);
            output.temporary = temporary;
            set_pending(output.temporary);
            return output;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    error = last_error_text();
    return std::nullopt;
}

bool write_all(const Output& output, const std::uint8_t* data, std::size_t count, std::string& error) {
    while (count > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        if (!WriteFile(native(output.handle), data, want, &n, nullptr) || n == 0) {
            error = last_error_text();
            return false;
        }
        data += n;
        count -= n;
    }
    return true;
}

bool publish_output(Output& output, std::string& error) {
    const bool closed = CloseHandle(native(output.handle));
    output.handle = -1;
    // rename() refuses an existing target on Windows; MoveFileEx replaces it.
    // Virus scanners and indexers hold new files open for a moment, so a
    // refused move is tried again for a while.
    bool moved = false;
    for (int attempt = 0; closed && !moved && attempt < 20; ++attempt) {
        moved = MoveFileExA(output.temporary.c_str(), output.target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        const DWORD why = moved ? 0 : GetLastError();
        if (moved || (why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION)) break;
        Sleep(50);
    }
    if (!closed || !moved) {
        error = last_error_text();
        DeleteFileA(output.temporary.c_str());
        clear_pending();
        return false;
    }
    clear_pending();
    return true;
}

void discard_output(Output& output) {
    if (output.handle != -1) CloseHandle(native(output.handle));
    output.handle = -1;
    if (!output.temporary.empty()) DeleteFileA(output.temporary.c_str());
    clear_pending();
}

namespace {

BOOL WINAPI remove_pending(DWORD) {
    if (const char* path = pending) DeleteFileA(path);
    return FALSE;  // let the default handler end the process
}

}  // namespace

void install_interrupt_cleanup() { SetConsoleCtrlHandler(remove_pending, TRUE); }

#endif

}  // namespace gfx2bmp::platform
