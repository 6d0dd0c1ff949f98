#pragma once
// A file's size and modification time, as one look at the file gives them:
// what tells a file that nobody has touched from one that somebody may have.

#include <cstdint>
#include <optional>
#include <string>

namespace gfx2bmp::platform {

struct Stamp {
    std::uint64_t size = 0;
    std::int64_t time = 0;  // nanoseconds (Windows: 100 ns) from the system's epoch
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The stamp of a regular file, through symbolic links; nothing when there is
// none (or it is something else).
std::optional<Stamp> stamp_of(const std::string& path);

}  // namespace gfx2bmp::platform
