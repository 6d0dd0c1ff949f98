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
    // Whether the time has a part below the second: a file system that keeps
    // whole seconds (or two, as FAT does) gives the same time to a file
    // written twice within one, so that only a fine time tells them apart.
    bool fine() const;
};

// The stamp of a regular file, through symbolic links; nothing when there is
// none (or it is something else).
std::optional<Stamp> stamp_of(const std::string& path);
// The stamp of an open file (a descriptor), where the system gives the one
// that its name will show: nothing on Windows, whose times of an open file
// may still change as it is closed.
std::optional<Stamp> stamp_of_open(std::intptr_t handle);

}  // namespace gfx2bmp::platform
