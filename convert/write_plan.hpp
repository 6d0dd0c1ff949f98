#pragma once
// What bmp2gfx will write. Every byte of a data file that the run takes a
// pixel, a palette word or its layout from is claimed, with the value it must
// have afterwards: a changed pixel claims its new value, every other place the
// value stored. Where several places take one byte (a cell used twice, cells n
// and n + 1, which overlap by 32 bytes, shared palettes, overlapping blocks,
// a palette under pixels), all claims must agree, across the whole run; a
// byte the run reads as layout can only be claimed with its stored value; a
// byte past a file's end (which gfx2bmp reads as 0) only with 0.
//
// Memory: a bit per byte of each data file (claimed or not); the new bytes go
// into a temporary copy of the file made at its first change (image/rewrite.hpp),
// never into the program's own memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/input_file.hpp"
#include "image/rewrite.hpp"

namespace gfx2bmp {

// Who claims a run of bytes, for the diagnostic of a conflict.
struct Place {
    enum class Kind { pixels, palette, layout };
    Kind kind = Kind::pixels;
    // pixels, palette: the picture's file name; layout: what the bytes are.
    std::string_view name;
    // pixels: byte i of the run is pixel (x + i % row_width, y + i / row_width).
    std::uint32_t x = 0, y = 0, row_width = 1;

    // "A.BMP pixel (3, 4)", "A.BMP palette entry 7", "the cell map of A.BMP".
    std::string describe(std::uint64_t index) const;
    // The same within the picture: "pixel (3, 4)".
    std::string within(std::uint64_t index) const;
};

class Bitset {
public:
    explicit Bitset(std::uint64_t size) : words_(static_cast<std::size_t>((size + 63) / 64), 0) {}
    bool test(std::uint64_t i) const { return (words_[i / 64] >> (i % 64) & 1u) != 0; }
    void set(std::uint64_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
    void set(std::uint64_t from, std::uint64_t count);
    const std::uint64_t* word_of(std::uint64_t i) const { return &words_[i / 64]; }

private:
    std::vector<std::uint64_t> words_;
};

// A data file the run takes bytes from.
class Target {
public:
    Target(InputFile original, std::string path);

    const std::string& path() const { return path_; }
    const platform::Identity& identity() const { return original_.identity(); }
    std::uint64_t size() const { return original_.size(); }
    // Whether pictures take pixels or palettes from it (else only layout).
    bool holds_pictures = false;
    std::uint64_t changed() const { return changed_; }
    Rewrite* rewrite() { return rewrite_ ? rewrite_.get() : nullptr; }
    // A hint that bytes from offset on will be claimed soon: the claims of
    // one picture lie all over a large cell file.
    void prefetch(std::uint64_t offset) const {
        if (offset + 64 > size()) return;
#if defined(__GNUC__)
        __builtin_prefetch(claimed_.word_of(offset));
#endif
        if (!rewrite_) original_.prefetch(offset);
    }
    // Lets the file go once everything is claimed (Windows cannot replace an
    // open file).
    void close_original() { original_.close(); }

private:
    friend class WritePlan;
    const std::uint8_t* current(std::uint64_t offset, std::size_t count, std::uint8_t* scratch);
    const std::uint8_t* stored(std::uint64_t offset, std::size_t count, std::uint8_t* scratch) {
        return original_.fetch(offset, count, scratch);
    }
    std::uint8_t* writable();

    InputFile original_;
    std::string path_;
    Bitset claimed_;
    std::unique_ptr<Rewrite> rewrite_;
    std::uint64_t changed_ = 0;
};

// Two places that want one byte to hold different values.
struct Conflict {
    platform::Identity file;
    std::string path;
    std::uint64_t offset = 0;
    std::uint8_t first_value = 0, second_value = 0;
    std::string first;  // found by a second walk (WritePlan::watch)
    std::string second;
    bool layout = false;  // one of the two reads the byte as layout

    std::string describe() const;
};

class WritePlan {
public:
    // The data file `file` was opened as: registered at its first use.
    Target& target(InputFile& file);
    const std::vector<std::unique_ptr<Target>>& targets() const { return targets_; }

    // Claims count bytes from offset with the given values. Bytes past the
    // file's end that are not 0 are counted into past_end (the first one's
    // place kept), for the picture to refuse.
    struct PastEnd {
        std::uint64_t count = 0;
        std::string first;
    };
    void claim(Target& target, std::uint64_t offset, const std::uint8_t* values, std::size_t count,
               const Place& place, PastEnd& past_end);
    // Claims bytes with the values they hold now: layout, or what a place keeps.
    void claim_stored(Target& target, std::uint64_t offset, std::uint64_t count, const Place& place);

    // Conflicts: the first ones in full, and how many there were.
    static constexpr std::size_t reported_conflicts = 20;
    const std::vector<Conflict>& conflicts() const { return conflicts_; }
    std::uint64_t conflict_count() const { return conflict_count_; }

    // A plan that only watches: it claims nothing and, for each conflict
    // given, notes the first place that claims its byte. The second walk of
    // a run that found conflicts uses one to name the first place of each.
    void watch(std::vector<Conflict> conflicts) { watched_ = std::move(conflicts); watching_ = true; }
    std::vector<Conflict> take_watched() { return std::move(watched_); }
    // The conflicts again, each with the first place that claimed its byte.
    void name_first_places(std::vector<Conflict> named) { conflicts_ = std::move(named); }

private:
    void note_conflict(Target& target, std::uint64_t at, std::uint8_t first, std::uint8_t second,
                       const Place& place, std::uint64_t index);
    void watch_claim(const Target& target, std::uint64_t offset, std::uint64_t count, const Place& place);

    std::vector<std::unique_ptr<Target>> targets_;
    std::vector<Conflict> conflicts_;
    std::uint64_t conflict_count_ = 0;
    bool watching_ = false;
    std::vector<Conflict> watched_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace gfx2bmp
