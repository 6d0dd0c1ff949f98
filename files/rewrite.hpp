#pragma once
// A data file rewritten whole. Its bytes are copied into a temporary file
// beside it, made the way every output is (through symbolic links to the file
// they name; the replaced file's mode and owner kept; never left behind on a
// failure or an interrupt), and changed there through a map. The rewrites of
// one run are then put in their files' places together: all of them, or, if
// any replacement fails or an interrupt comes, none.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "files/input_file.hpp"
#include "files/journal.hpp"
#include "system/platform.hpp"

namespace gfx2bmp {

class Rewrite {
public:
    // Copies the file `path` (open as `original`) into a temporary beside
    // it; stops the run with a diagnostic naming the file when that fails.
    Rewrite(const std::string& path, InputFile& original);
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;
    ~Rewrite();  // removes the temporary unless committed

    const std::string& path() const { return path_; }
    // The new content, as long as the original; changed in place.
    std::uint8_t* bytes() { return map_; }
    // After commit: the replaced file's owner, or some of its extended
    // attributes, could not be kept.
    bool owner_lost() const { return output_.owner_lost; }
    bool attributes_lost() const { return output_.attributes_lost; }

    // Puts every rewrite in its file's place, all or none, even if the
    // process or the machine dies meanwhile (the next run puts right what it
    // left: files/journal.hpp). Stops the run with a diagnostic when one
    // cannot be put in place, or when a file changed since it was read (the
    // others are then put back). Returns false when an interrupt came before
    // the commit point: every file is as it was, and the interrupt takes
    // effect on return. Otherwise `committed` runs before an interrupt can:
    // what it says has happened, and an interrupt from then on is ignored.
    static bool commit(std::span<Rewrite* const> rewrites, const std::function<void()>& committed);

private:
    [[noreturn]] void failed(const std::string& why);

    std::string path_;
    // The names the commit uses, as the program holds names: the file that
    // is replaced (the data file, through its links) and its new copy.
    std::string target_, fresh_;
    std::uint64_t size_ = 0;
    platform::Lock read_;        // the file as it was when read (its handle is not ours)
    platform::Lock fresh_lock_;  // the new copy's, from before it is renamed in until the run ends
    platform::Output output_;
    std::uint8_t* map_ = nullptr;
    bool pending_ = true;  // the temporary is ours to remove
};

// A data file's new bytes in a private copy-on-write map of the file: for a
// run that must not write (--check), or where no rewrite can be made, so that
// the run can go on and find every other problem. Nothing of it reaches the
// file, and only the pages that change take memory.
class PrivateCopy {
public:
    // Stops the run with a diagnostic naming the file when that fails.
    // `file` and `size`: what the run read; a file changed since stops it.
    PrivateCopy(const std::string& path, const platform::Identity& file, std::uint64_t size);
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    ~PrivateCopy();

    std::uint8_t* bytes() { return map_; }

private:
    std::uint64_t size_ = 0;
    std::uint8_t* map_ = nullptr;
};

}  // namespace gfx2bmp
