// The system layer on Windows. Names are name text (system/names.hpp) and
// reach the file system through the wide API as the Unicode they stand for,
// whatever the system's code page; everything done with a name (its folder,
// its letter case) is done on that Unicode, so that the second byte of a
// Shift-JIS character is never taken for a backslash or a letter.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "system/names.hpp"
#include "system/pending_files.hpp"
#include "system/platform.hpp"

namespace gfx2bmp::platform {

namespace {

using names::from_wide;
using names::wide;

// Splits "dir\name" into "dir\" and "name"; a bare name has an empty folder.
std::pair<std::wstring, std::wstring> split_folder(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"/\\:");
    if (slash == std::wstring::npos) return {std::wstring(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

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
std::wstring resolve_links(const std::wstring& name, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return name;
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return name;
    constexpr DWORD room = MAX_PATH * 4;
    wchar_t path[room] = {};
    const DWORD n = GetFinalPathNameByHandleW(h, path, room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (n == 0 || n >= room) return name;
    std::wstring final(path, n);
    if (final.rfind(L"\\\\?\\", 0) == 0) final.erase(0, 4);  // the \\?\ prefix
    return final;
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::optional<BY_HANDLE_FILE_INFORMATION> information(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    return info;
}

std::int64_t modified_time(const BY_HANDLE_FILE_INFORMATION& info) {
    return static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                     info.ftLastWriteTime.dwLowDateTime);
}

std::optional<Identity> identity_of_handle(HANDLE h) {
    const auto info = information(h);
    if (!info) return std::nullopt;
    return Identity{info->dwVolumeSerialNumber,
                    std::uint64_t{info->nFileIndexHigh} << 32 | std::uint64_t{info->nFileIndexLow}};
}

// A name for a temporary file beside base in folder.
// Worker threads draw names too: each serial number is taken once.
std::wstring temporary_name(const std::wstring& folder, const std::wstring& base, unsigned attempt) {
    static std::atomic<unsigned> serial{0};
    return folder + (base.size() <= 200 ? L"." + base : std::wstring()) + L".gfx2bmp-" +
           std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial.fetch_add(1)) + L"-" +
           std::to_wstring(attempt);
}

std::optional<Identity> wide_identity_of(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<Identity> id = identity_of_handle(h);
    CloseHandle(h);
    return id;
}

}  // namespace

std::optional<Identity> identity_of(const std::string& path) { return wide_identity_of(wide(path)); }

// Every run holds names as name text here, whatever its options.
std::string system_spelling(const std::string& name) { return name; }
std::string program_spelling(const std::string& system_name) { return system_name; }

std::pair<std::string, std::string> folder_and_name(const std::string& path) {
    const auto [folder, name] = split_folder(wide(path));
    return {from_wide(folder), from_wide(name)};
}

std::string link_target(const std::string& path) {
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? path : from_wide(resolve_links(name, attributes));
}

std::optional<std::int64_t> modified_time(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    constexpr std::int64_t nanoseconds_per_tick = 100;
    return static_cast<std::int64_t>(std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                     data.ftLastWriteTime.dwLowDateTime) *
           nanoseconds_per_tick;
}

std::optional<Place> Places::of(const std::string& path) {
    auto [folder, base] = split_folder(wide(path));
    std::string folder_text = from_wide(folder);
    if (!identity_ || folder_text != folder_) {
        identity_ = wide_identity_of(folder.empty() ? L"." : folder);
        folder_ = std::move(folder_text);
    }
    if (!identity_) return std::nullopt;
    // Names that differ only in letter case, or in dots and spaces at the
    // end, name the same file here. The file system compares names in upper
    // case, by a table of every script's letters.
    while (!base.empty() && (base.back() == L'.' || base.back() == L' ')) base.pop_back();
    if (!base.empty()) {
        std::wstring upper(base.size() * 2, L'\0');
        const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, base.data(), static_cast<int>(base.size()),
                                    upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
        if (n > 0) base.assign(upper.data(), static_cast<std::size_t>(n));
    }
    return Place{*identity_, from_wide(base)};
}

// Devices (NUL, CON) are opened by create_output like files.
bool written_in_place(const std::string&) { return false; }

// ------------------------------------------------------------------ inputs

std::optional<Input> open_input(const std::string& path, std::string& error) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open: not found.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    Input input;
    input.handle = reinterpret_cast<std::intptr_t>(h);
    input.size = static_cast<std::uint64_t>(size.QuadPart);
    input.identity = identity_of_handle(h).value_or(Identity{});
    if (const auto info = information(h)) {
        input.links = info->nNumberOfLinks;
        input.modified = modified_time(*info);
    }
    return input;
}

// Windows maps a view's pages as they are read.
void map_inputs_whole(bool) {}

void release_free_memory() {}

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

// A mapped file cannot be cut short here (the system refuses while a view is
// open), so there is no fault to watch for.
void watch_map(const std::uint8_t*, std::uint64_t, const std::string&) {}
void unwatch_map(const std::uint8_t*) {}

std::uint8_t* map_private_copy(const Input& input, std::string& error) {
    HANDLE mapping = CreateFileMappingA(native(input.handle), nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    if (mapping == nullptr) {
        error = last_error_text();
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, 0);
    if (view == nullptr) error = last_error_text();
    CloseHandle(mapping);  // the view keeps the mapping alive
    return static_cast<std::uint8_t*>(view);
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

bool still_named(std::FILE*, const std::string&) { return true; }

// The C runtime moves to the end before each write of a file opened for
// appending: a read elsewhere does not change where the next one goes.
std::size_t read_file_at(std::FILE* file, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    Input input;
    input.handle = _get_osfhandle(_fileno(file));
    return read_at(input, offset, into, count);
}

std::optional<std::uint64_t> file_size(std::FILE* file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(native(_get_osfhandle(_fileno(file))), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// ----------------------------------------------------------------- outputs

void allow_anonymous_outputs(bool) {}

std::optional<Output> create_output(const std::string& given_name, std::string& error, OutputAccess access,
                                    const std::string& fixed_temporary) {
    if (given_name.empty()) {
        error = "empty name";
        return std::nullopt;
    }
    const std::wstring name = wide(given_name);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        error = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "is a directory" : "read-only file";
        return std::nullopt;
    }
    Output output;
    const std::wstring target = attributes == INVALID_FILE_ATTRIBUTES ? name : resolve_links(name, attributes);
    output.target = from_wide(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A file that another program holds open against writing cannot be
        // replaced: found now, not after the image has been written.
        HANDLE probe =
            CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            error = last_error_text();
            return std::nullopt;
        }
        CloseHandle(probe);
        output.replacing = true;
    }
    const auto [folder, base] = split_folder(target);
    if (base.empty()) {
        error = "is a directory";
        return std::nullopt;
    }
    const DWORD rights = access == OutputAccess::read_write ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    const pending::Creating creating;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring temporary =
            fixed_temporary.empty() ? temporary_name(folder, base, attempt) : wide(fixed_temporary);
        // Registered before it exists, so that the Ctrl-C handler, on a
        // thread of its own, cannot miss it.
        pending::track(output, from_wide(temporary));
        // FILE_SHARE_DELETE lets the Ctrl-C handler remove it while it is open.
        HANDLE h = CreateFileW(temporary.c_str(), rights, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            output.handle = reinterpret_cast<std::intptr_t>(h);
            output.temporary = from_wide(temporary);
            return output;
        }
        const DWORD why = GetLastError();
        pending::untrack(output);
        SetLastError(why);
        if (why != ERROR_FILE_EXISTS || !fixed_temporary.empty()) break;
    }
    error = last_error_text();
    return std::nullopt;
}

bool may_write(const std::string& path, std::string& error) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = last_error_text();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = "read-only file";
        return false;
    }
    return true;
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

std::uint8_t* map_output(const Output& output, std::uint64_t size, std::string& error) {
    HANDLE mapping = CreateFileMappingA(native(output.handle), nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size), nullptr);
    if (mapping == nullptr) {
        error = last_error_text();
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) error = last_error_text();
    CloseHandle(mapping);  // the view keeps the mapping alive
    return static_cast<std::uint8_t*>(view);
}

bool unmap_output(std::uint8_t* map, std::uint64_t size, std::string& error) {
    if (map == nullptr) return true;
    const bool flushed = FlushViewOfFile(map, static_cast<SIZE_T>(size)) != 0;
    if (!flushed) error = last_error_text();
    UnmapViewOfFile(map);
    return flushed;
}

// Moves a file onto a name, replacing any file there. Virus scanners and
// indexers hold new files open for a moment, so a refused move is tried
// again for a while.
bool move_replacing(const std::string& from, const std::string& to) {
    const std::wstring wide_from = wide(from), wide_to = wide(to);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
        const DWORD why = GetLastError();
        if (why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION) return false;
        Sleep(50);
    }
    return false;
}

bool publish_output(Output& output, std::string& error) {
    const bool closed = CloseHandle(native(output.handle));
    output.handle = -1;
    // rename() refuses an existing target on Windows; MoveFileEx replaces it.
    if (!closed || !move_replacing(output.temporary, output.target)) {
        error = last_error_text();
        DeleteFileW(wide(output.temporary).c_str());
        output.temporary.clear();
        pending::untrack(output);
        return false;
    }
    output.temporary.clear();
    pending::untrack(output);
    return true;
}

void discard_output(Output& output) {
    if (output.handle != -1) CloseHandle(native(output.handle));
    output.handle = -1;
    if (!output.temporary.empty()) DeleteFileW(wide(output.temporary).c_str());
    output.temporary.clear();
    pending::untrack(output);
}

bool prepare_replacement(Output& output, std::string& error) {
    const bool closed = CloseHandle(native(output.handle));
    output.handle = -1;
    if (!closed) error = last_error_text();
    return closed;
}

bool replace_keeping_backup(Output& output, std::string& error) {
    if (output.replacing) {
        // The replaced file moves to a backup name and the new one takes its
        // place in one call, which keeps the replaced file's attributes.
        const auto [folder, base] = split_folder(wide(output.target));
        const std::wstring backup = temporary_name(folder, base, 0);
        if (ReplaceFileW(wide(output.target).c_str(), wide(output.temporary).c_str(), backup.c_str(),
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) == 0) {
            error = last_error_text();
            return false;
        }
        output.backup = from_wide(backup);
    } else if (!move_replacing(output.temporary, output.target)) {
        error = last_error_text();
        return false;
    }
    output.temporary.clear();
    pending::untrack(output);
    return true;
}

bool undo_replacement(Output& output, std::string& error) {
    const bool ok = output.backup.empty() ? DeleteFileW(wide(output.target).c_str()) != 0
                                          : move_replacing(output.backup, output.target);
    if (!ok) {
        error = last_error_text();
        return false;  // the backup keeps the original
    }
    output.backup.clear();
    return true;
}

void drop_backup(Output& output) {
    if (!output.backup.empty()) DeleteFileW(wide(output.backup).c_str());
    output.backup.clear();
}

// ------------------------------------------------- locks, flushes, commits

namespace {

// Locks cover one byte far past the end of any data file: a byte-range lock
// here keeps other handles from reading what it covers, and the data must
// stay readable to those who take no lock.
constexpr DWORD lock_offset_high = 0x40000000;

bool lock_handle(HANDLE h, LockKind kind, bool wait) {
    OVERLAPPED at{};
    at.OffsetHigh = lock_offset_high;
    const DWORD flags =
        (kind == LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return LockFileEx(h, flags, 0, 1, 0, &at) != 0;
}

HANDLE open_shared(const std::string& path, DWORD rights, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(wide(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

void fill_lock(HANDLE h, Lock& lock) {
    lock.handle = reinterpret_cast<std::intptr_t>(h);
    if (const auto info = information(h)) {
        lock.identity = identity_of_handle(h).value_or(Identity{});
        lock.size = std::uint64_t{info->nFileSizeHigh} << 32 | info->nFileSizeLow;
        lock.modified = modified_time(*info);
    }
}

bool kill_hook_armed() {
    static const long at = [] {
        const char* n = std::getenv("GFX2BMP_TEST_KILL_AT");
        return n == nullptr ? 0L : std::strtol(n, nullptr, 10);
    }();
    static long steps = 0;
    return at > 0 && ++steps == at;
}

}  // namespace

Locked lock_file(const std::string& path, LockKind kind, bool wait, Lock& lock, std::string& error) {
    HANDLE h = open_shared(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        error = last_error_text();
        if (why == ERROR_TOO_MANY_OPEN_FILES || why == ERROR_NOT_ENOUGH_MEMORY) return Locked::failed;
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? Locked::missing : Locked::no_lock;
    }
    if (!lock_handle(h, kind, wait)) {
        const DWORD why = GetLastError();
        error = last_error_text();
        CloseHandle(h);
        return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? Locked::busy : Locked::no_lock;
    }
    fill_lock(h, lock);
    return Locked::yes;
}

bool lock_output(const Output& output, Lock& lock) {
    std::string ignored;
    return lock_file(output.temporary, LockKind::exclusive, false, lock, ignored) == Locked::yes;
}

// Handles are limited by memory alone.
void allow_many_open_files() {}

bool files_to_spare() { return true; }

void unlock(Lock& lock) {
    if (lock.handle != -1) CloseHandle(native(lock.handle));  // which ends its lock
    lock.handle = -1;
}

bool unchanged(const std::string& path, const Lock& lock) {
    HANDLE h = open_shared(path, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    Lock now;
    fill_lock(h, now);
    CloseHandle(h);
    return now.identity == lock.identity && now.size == lock.size && now.modified == lock.modified;
}

bool flush_file(const std::string& path, std::string& error) {
    commit_step();
    HANDLE h = open_shared(path, GENERIC_WRITE);
    const bool ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
    if (!ok) error = last_error_text();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return ok;
}

bool flush_folder(const std::string& path, std::string&) {
    commit_step();
    // A folder's entries are flushed by the renames themselves (write
    // through); flushing the folder too needs rights a user may lack.
    const std::wstring folder = split_folder(wide(path)).first;
    HANDLE h = open_shared(folder.empty() ? "." : from_wide(folder), GENERIC_WRITE, FILE_FLAG_BACKUP_SEMANTICS);
    if (h != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(h);
        CloseHandle(h);
    }
    return true;
}

bool rename_file(const std::string& from, const std::string& to, std::string& error) {
    commit_step();
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        const DWORD why = GetLastError();
        if (why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION) break;
        Sleep(50);  // a virus scanner or an indexer holding the file for a moment
    }
    error = last_error_text();
    return false;
}

bool replace_file(const std::string& data, const std::string& fresh, const std::string& kept, std::string& error) {
    commit_step();
    // One call moves the original aside and the new copy in, giving the new
    // one the original's attributes, streams and access control.
    if (ReplaceFileW(wide(data).c_str(), wide(fresh).c_str(), wide(kept).c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr) != 0)
        return true;
    const DWORD why = GetLastError();
    error = last_error_text();
    // The original moved aside, the new copy not in: the caller puts it back.
    if (why == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) return false;
    if (why == ERROR_UNABLE_TO_MOVE_REPLACEMENT) return false;
    // A file system without ReplaceFile (some network shares): two moves.
    return rename_file(data, kept, error) && rename_file(fresh, data, error);
}

bool restore_file(const std::string& kept, const std::string& data, std::string& error) {
    // (The new copy under `data` must not be held open: the caller lets go of its lock first.)
    return rename_file(kept, data, error);
}

bool write_new_file(const std::string& path, const std::string& bytes, std::string& error) {
    commit_step();
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return false;
    }
    Output output;
    output.handle = reinterpret_cast<std::intptr_t>(h);
    bool ok = write_all(output, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), error);
    if (!CloseHandle(h) && ok) {
        error = last_error_text();
        ok = false;
    }
    return ok;
}

bool remove_file(const std::string& path) {
    commit_step();
    if (DeleteFileW(wide(path).c_str()) != 0) return true;
    const DWORD why = GetLastError();
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND;
}

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {
// Errors that say no file can have the name: not there, or a name that no
// file can have (a bad name or folder).
bool nothing_has(DWORD why) {
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_INVALID_NAME ||
           why == ERROR_BAD_PATHNAME || why == ERROR_DIRECTORY;
}
}  // namespace

bool absent(const std::string& path) {
    if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD why = GetLastError();
    return nothing_has(why);
}

bool holds_no_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
    const DWORD why = GetLastError();
    return nothing_has(why);
}

std::optional<std::string> absolute_folder(const std::string& path) {
    const std::wstring folder = split_folder(wide(path)).first;
    constexpr DWORD room = MAX_PATH * 4;
    wchar_t full[room] = {};
    const DWORD n = GetFullPathNameW(folder.empty() ? L"." : folder.c_str(), room, full, nullptr);
    if (n == 0 || n >= room) return std::nullopt;
    std::wstring s(full, n);
    if (s.back() != L'\\' && s.back() != L'/') s += L'\\';
    return from_wide(s);
}

void commit_step() {
    if (kill_hook_armed()) TerminateProcess(GetCurrentProcess(), 128 + 9);
}

// The test points stop or interrupt a process with POSIX signals: none here.
void test_point(const char*) {}

// -------------------------------------------------------------- interrupts

namespace {

// The console's handler runs on a thread of its own. While the main thread
// holds interrupts, the handler notes the interrupt and waits for it to
// finish what it holds them for.
std::atomic<bool> holding{false};
std::atomic<bool> interrupted_while_held{false};

// After a commit point an interrupt is ignored: the run is over but for its lines.
std::atomic<bool> ignoring{false};

BOOL WINAPI remove_pending(DWORD) {
    if (ignoring.load()) return TRUE;
    if (holding.load()) {
        interrupted_while_held.store(true);
        while (holding.load()) Sleep(10);
    }
    pending::stop_creations();
    // This handler runs on a thread of its own, where converting may allocate.
    pending::for_each([](const char* path) { DeleteFileW(wide(path).c_str()); });
    return FALSE;  // let the default handler end the process
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
    interrupted_while_held.store(false);
    holding.store(true);
}

InterruptsHeld::~InterruptsHeld() { holding.store(false); }

bool InterruptsHeld::interrupted() const { return interrupted_while_held.load(); }

void ignore_interrupts() {
    ignoring.store(true);
    interrupted_while_held.store(false);
}

// Ctrl-C is handled on a thread of its own, whatever the workers do.
void become_worker() { pending::mark_worker_thread(); }

void install_interrupt_cleanup(const char*) {
    // The handler has a thread of its own, so it may wait for the main
    // thread's creations too.
    pending::count_every_thread();
    SetConsoleCtrlHandler(remove_pending, TRUE);
}

}  // namespace gfx2bmp::platform
