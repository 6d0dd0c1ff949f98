#include "system/stamps.hpp"

#ifdef _WIN32
#include <filesystem>

#include "system/names.hpp"
#else
#include <sys/stat.h>

#include "system/names.hpp"
#endif

namespace gfx2bmp::platform {

std::optional<Stamp> stamp_of(const std::string& path) {
#ifdef _WIN32
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path name(names::wide(path));
    if (!fs::is_regular_file(name, error)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(name, error);
    if (error) return std::nullopt;
    const fs::file_time_type time = fs::last_write_time(name, error);
    if (error) return std::nullopt;
    return Stamp{size, static_cast<std::int64_t>(time.time_since_epoch().count())};
#else
    struct stat s {};
    const std::string name = names::as_text() ? names::to_utf8(path) : path;
    if (::stat(name.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
    return Stamp{static_cast<std::uint64_t>(s.st_size),
                 static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
#endif
}

}  // namespace gfx2bmp::platform
