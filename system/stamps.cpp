/*
 * Reads a regular file's size and last write time in one system call, by path or from an open
 * descriptor, and packs them into a Stamp. A failed call, a folder or a device gives nullopt.
 */
#include "system/stamps.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "system/names.hpp"

namespace gfx2bmp::platform {

std::optional<Stamp> stamp_of(const std::string& path) {
#ifdef _WIN32
    // The file's own times, in 100 ns (the C library's stat gives whole seconds).
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(names::wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return std::nullopt;
    // Each half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    const std::uint64_t size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    const std::uint64_t time =
        std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime;
    return Stamp{size, static_cast<std::int64_t>(time)};
#else
    struct stat s {};
    const std::string name = names::as_text() ? names::to_utf8(path) : path;
    if (::stat(name.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
    // Widening the seconds first keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
    return Stamp{static_cast<std::uint64_t>(s.st_size),
                 static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
#endif
}

std::optional<Stamp> stamp_of_open(std::intptr_t handle) {
#ifdef _WIN32
    (void)handle;
    return std::nullopt;
#else
    struct stat s {};
    if (handle < 0 || ::fstat(static_cast<int>(handle), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
    return Stamp{static_cast<std::uint64_t>(s.st_size),
                 static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
#endif
}

bool Stamp::fine() const {
#ifdef _WIN32
    constexpr std::int64_t per_second = 10000000;
#else
    constexpr std::int64_t per_second = 1000000000;
#endif
    // With 10000000 units a second, 12.5 s is 125000000 and leaves 5000000, so it is fine; exactly
    // 12 s leaves 0.
    return time % per_second != 0;
}

}  // namespace gfx2bmp::platform
