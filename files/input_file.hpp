#pragma once
// The one way the program reads its inputs: data files and list files alike.
// Reads are positioned and served from a memory map where the platform gives
// one, otherwise from a small cache of blocks filled by positioned reads, so a
// cell costs a copy, not a system call. Bytes that lie beyond the end of the
// file read as 0, never as leftovers of an earlier read; such a read is
// remembered so the converter can warn once per image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/platform.hpp"

namespace gfx2bmp {

class InputFile {
public:
    // How reads are served: from a memory map where one can be made (the
    // cache is then the fallback), always from the block cache, or, for a
    // file read from start to end in pieces of the caller's (a list), by a
    // read of the system's each: its memory is the caller's buffer, however
    // long the file.
    enum class Access { map, cache, forward };

    // Opens a file for reading, or returns nothing when it is missing,
    // unreadable or a directory; error receives the reason.
    static std::optional<InputFile> open(const std::string& name, std::string& error, Access access = Access::map);
    // Opens a file for reading, or stops the run: failure_line is the line
    // that says so on standard output, and a diagnostic gives the reason.
    static InputFile open_or_stop(const std::string& name, std::string failure_line, Access access = Access::map);
    // The same for a data file: locked first, and put right first where a
    // dead run left its commit half-done (files/data_locks.hpp).
    static std::optional<InputFile> open_data(const std::string& name, std::string& error);
    static InputFile open_data_or_stop(const std::string& name, std::string failure_line);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const std::string& name() const { return name_; }
    std::uint64_t size() const { return input_.size; }
    // Which file this is, whatever name it was opened by, and how many names
    // (hard links) it has.
    const platform::Identity& identity() const { return input_.identity; }
    unsigned links() const { return input_.links; }
    std::int64_t modified() const { return input_.modified; }

    // Copies count bytes from offset; those past the end are 0.
    void read(std::uint64_t offset, std::uint8_t* into, std::size_t count);
    // The count bytes at offset: a pointer into the map or the cache where
    // they lie there whole, else a copy in scratch (which holds count bytes).
    const std::uint8_t* fetch(std::uint64_t offset, std::size_t count, std::uint8_t* scratch) {
        if (map_ != nullptr && offset + count <= size()) return map_ + offset;
        return fetch_slow(offset, count, scratch);
    }
    // The whole file: the map where there is one, else a copy in scratch
    // (shorter if the file shrank meanwhile).
    std::span<const std::uint8_t> whole(std::vector<std::uint8_t>& scratch);
    // A hint that the bytes at offset will be fetched soon.
    void prefetch(std::uint64_t offset) const {
#if defined(__GNUC__)
        // A cell is 32-byte aligned at best, so it may span two cache lines.
        if (map_ != nullptr && offset + 64 <= size()) {
            __builtin_prefetch(map_ + offset);
            __builtin_prefetch(map_ + offset + 63);
        }
#else
        (void)offset;
#endif
    }
    // Whether a read since the last call ran past the end; clears the note.
    bool take_short_read();
    // Another reader of the same open file, for another thread: it reads
    // through the same map (or handle) with a cache and a short-read note of
    // its own. The file stays open until it and every share are closed.
    InputFile share() const;
    // Closes the file; false when the system reports a failure. While shares
    // of it are open this only lets go of it: the last of them closes it.
    bool close();

private:
    // The open file and its map, shared by an InputFile and its shares.
    struct Source;

    InputFile(platform::Input input, std::string name, Access access);
    InputFile() = default;

    static constexpr std::size_t block_size = 64 * 1024;
    static constexpr std::size_t block_count = 8;  // 512 KiB at most, whatever the file's size
    struct Block {
        std::uint64_t index = UINT64_MAX;
        std::vector<std::uint8_t> bytes;
    };
    const Block& block(std::uint64_t index);
    const std::uint8_t* fetch_slow(std::uint64_t offset, std::size_t count, std::uint8_t* scratch);

    std::shared_ptr<Source> source_;
    platform::Input input_;  // a copy of the source's, for its size, identity and handle
    std::string name_;
    const std::uint8_t* map_ = nullptr;
    bool short_read_ = false;
    std::array<Block, block_count> cache_;
    bool forward_ = false;  // Access::forward: no cache
    std::size_t next_victim_ = 0;
};

// The names of a folder, listed once, for a run that looks for many names in
// one folder (and would otherwise read the folder once for each): whether a
// name is there, and one that differs from it in letter case only, the
// likely meaning of a name that is not found where names are case-sensitive.
// Where names are text (Windows, --names), the system is asked each time,
// and names in another letter case are the same names.
class FolderNames {
public:
    bool exists(const std::string& path);
    std::optional<std::string> in_other_case(const std::string& path);
    // Whether the folder of `path` may hold a name that ends with `ending`
    // (false only where it surely holds none), so that many names of a kind
    // that is not there are told at once.
    bool may_hold_ending(const std::string& path, const std::string& ending);

private:
    // The name's part in its folder, once the folder is listed.
    std::string listed(const std::string& path);
    std::string_view name_at(std::uint32_t at) const { return std::string_view(names_.data() + at); }

    std::optional<std::string> folder_;
    // The folder's names in one block, each ended by a 0 (no name holds
    // one), and where each begins: by name, and (once a name is not found)
    // by the hash of the name in lower case, in the order listed. Some 20
    // bytes a name, for a folder of many thousand pictures.
    std::string names_;
    std::vector<std::uint32_t> by_name_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_lower_case_;
    // The endings of the names (from the last dot on) of one folder, found
    // without keeping its names: a run whose pictures are all found never
    // holds them. Empty with `many_endings_`, where there are too many to keep.
    std::optional<std::string> endings_folder_;
    std::vector<std::string> endings_;
    bool many_endings_ = false;
};

// A list file read strictly forward, one byte at a time, for the token reader.
class InputStream {
public:
    explicit InputStream(InputFile& file) : file_(file) {}
    int peek() {
        if (position_ >= file_.size()) return -1;
        if (position_ - start_ >= filled_) refill();
        return buffer_[position_ - start_];
    }
    void advance() { ++position_; }

private:
    void refill();

    InputFile& file_;
    std::uint64_t position_ = 0;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
    std::array<std::uint8_t, 4096> buffer_{};
};

}  // namespace gfx2bmp
