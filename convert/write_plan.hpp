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
// into a temporary copy of the file made at its first change (files/rewrite.hpp),
// never into the program's own memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/input_file.hpp"
#include "files/rewrite.hpp"

namespace gfx2bmp {

struct Claimant;

// What a picture says of a value it claims, for the diagnostic of a conflict
// on that byte: why a place shows what it shows there.
struct ClaimCause {
    std::string text;    // "" where there is nothing to say beyond the values
    bool edited = true;  // false: the picture shows there what it showed when extracted
};
class ClaimExplainer {
public:
    virtual ~ClaimExplainer() = default;
    // Byte `index` of the run that `place` claims holds `stored` and is
    // claimed with `value`.
    virtual ClaimCause explain(const Claimant& place, std::uint64_t index, std::uint8_t stored,
                               std::uint8_t value) const = 0;
};

// Who claims a run of bytes, for the diagnostic of a conflict.
struct Claimant {
    enum class Kind { pixels, palette, layout };
    Kind kind = Kind::pixels;
    // pixels, palette: the picture's file name; layout: what the bytes are.
    std::string_view name;
    // pixels: byte i of the run is pixel (x + i % row_width, y + i / row_width).
    std::uint32_t x = 0, y = 0, row_width = 1;
    // The picture that can say why it claims what it claims, if any.
    const ClaimExplainer* explainer = nullptr;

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
    void set(std::uint64_t from, std::uint64_t count) {
        if (count == 0) return;
        const std::uint64_t last = from + count - 1;
        std::uint64_t* first = &words_[from / 64];
        std::uint64_t* end = &words_[last / 64];
        const std::uint64_t ones_from = ~std::uint64_t{0} << (from % 64);
        const std::uint64_t ones_to = ~std::uint64_t{0} >> (63 - last % 64);
        if (first == end) {
            *first |= ones_from & ones_to;
            return;
        }
        *first |= ones_from;
        for (std::uint64_t* w = first + 1; w < end; ++w) *w = ~std::uint64_t{0};
        *end |= ones_to;
    }
    bool any(std::uint64_t from, std::uint64_t count) const;
    const std::uint64_t* word_of(std::uint64_t i) const { return &words_[i / 64]; }

private:
    std::vector<std::uint64_t> words_;
};

// Two places that want one byte to hold different values.
struct Conflict {
    platform::Identity file;
    std::string path;
    std::uint64_t offset = 0;
    std::uint8_t first_value = 0, second_value = 0;
    std::string first;  // found by a second walk (Watcher)
    std::string second;
    bool layout = false;  // one of the two reads the byte as layout
    // Found by a second walk (Watcher): the byte's stored value, and every
    // place that claims it, once for each file name and value.
    struct Place {
        std::string owner;  // the claimant's name
        std::string where;
        std::uint8_t value = 0;
        ClaimCause cause;
    };
    std::uint8_t stored = 0;
    std::vector<Place> places;

    // Whether a place claims a new value for a byte whose colour it shows
    // unchanged: its palette order or its duplicate colours changed, not
    // its picture.
    bool unedited_change() const;

    std::string describe() const;
};

// Bytes past a file's end that a picture claims with a value other than 0,
// for the picture to refuse: how many, and the first one's place.
struct PastEnd {
    std::uint64_t count = 0;
    std::string first;
};

// Where a walk's claims go: the write plan, or the watcher of a second walk.
class Claims {
public:
    using Target = std::size_t;

    virtual ~Claims() = default;
    // The data file `file` was opened as: registered at its first use.
    virtual Target target(InputFile& file) = 0;
    // It holds pixels or palettes (else it is only read as layout).
    virtual void holds_pictures(Target target) = 0;
    // Claims count bytes from offset with the given values.
    virtual void claim(Target target, std::uint64_t offset, const std::uint8_t* values, std::size_t count,
                       const Claimant& place, PastEnd& past_end) = 0;
    // Claims bytes with the values they hold now: layout, or what a place keeps.
    virtual void claim_stored(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place) = 0;
    // The same for the places of an unedited picture, which are many: where
    // nothing has changed yet, they need not be read.
    virtual void keep(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place) {
        claim_stored(target, offset, count, place);
    }
    // A hint that bytes from offset on will be claimed soon: the claims of
    // one picture lie all over a large cell file.
    virtual void prefetch(Target, std::uint64_t) const {}
    // The same for bytes that will be kept soon (keep()), which are not read.
    virtual void prefetch_kept(Target, std::uint64_t) const {}

    // The places of a cell-based picture: its cell table (read from which
    // bytes of which map, with which base offset, for what size) over which
    // pixel file. Two pictures with the same places claim the same bytes.
    struct CellPlaces {
        Target map = 0;
        std::uint64_t map_offset = 0;
        std::uint32_t base_offset = 0, width = 0, height = 0;
        Target pixels = 0;
        friend bool operator==(const CellPlaces&, const CellPlaces&) = default;
    };
    // Whether an unedited picture with these places was kept before (its
    // places then need not be kept again), noting them if not. A plan can
    // skip them: once kept, every byte of them is claimed, and no later
    // claim can change one. A watcher, which notes every place, walks them.
    virtual bool kept_before(const CellPlaces&) { return false; }
    // Whether an unedited picture with these places was kept before, noting
    // nothing: an edited picture over them need not keep the pieces it shows
    // unchanged, whose bytes are claimed with their stored values already.
    virtual bool kept_already(const CellPlaces&) const { return false; }
    // Whether an edited picture with these places and these pixels (the
    // hash of its rows) claimed them before, each byte as this one would: an
    // edited picture shown with another palette claims the same. A plan
    // skips them; a watcher walks them. Noted once such a picture claimed
    // them all, none past the end of its file.
    virtual bool pixels_claimed(const CellPlaces&, std::uint64_t) const { return false; }
    virtual void note_pixels_claimed(const CellPlaces&, std::uint64_t) {}
};

// Which keys were seen lately: a fixed number of them, whatever the number
// of pictures, so that it costs the same memory for ten or a million. A key
// forgotten is only work done again.
template <class Key>
class RecentlySeen {
public:
    // Whether `key` (whose hash is `hash`) was seen lately; it is from now on.
    bool seen(const Key& key, std::uint64_t hash) {
        // A key has a few slots in a row: the first free one takes it, or,
        // where all are taken, the one its hash picks.
        const auto first = static_cast<std::size_t>(hash % remembered);
        for (std::size_t i = 0; i < ways; ++i) {
            Slot& slot = slots_[(first + i) % remembered];
            if (!slot.used) {
                slot = {key, true};
                return false;
            }
            if (slot.key == key) return true;
        }
        slots_[(first + static_cast<std::size_t>(hash >> 32) % ways) % remembered] = {key, true};
        return false;
    }
    // Whether `key` was seen lately, noting nothing.
    bool contains(const Key& key, std::uint64_t hash) const {
        const auto first = static_cast<std::size_t>(hash % remembered);
        for (std::size_t i = 0; i < ways; ++i) {
            const Slot& slot = slots_[(first + i) % remembered];
            if (!slot.used) return false;
            if (slot.key == key) return true;
        }
        return false;
    }

private:
    static constexpr std::size_t remembered = 4096;
    static constexpr std::size_t ways = 8;
    struct Slot {
        Key key{};
        bool used = false;
    };
    std::vector<Slot> slots_ = std::vector<Slot>(remembered);
};

// A data file the run takes bytes from.
class DataFile {
public:
    DataFile(const InputFile& opened, InputFile original);

    const std::string& path() const { return path_; }
    const platform::Identity& identity() const { return identity_; }
    std::uint64_t size() const { return size_; }
    bool holds_pictures() const { return holds_pictures_; }
    std::uint64_t changed() const { return changed_; }
    // The temporary copy with the new bytes, where one could be made.
    Rewrite* rewrite() { return rewrite_.get(); }
    // Why the file could not be written, if so (the run writes nothing then).
    const std::string& problem() const { return problem_; }

private:
    friend class WritePlan;

    platform::Identity identity_;
    std::string path_;
    std::uint64_t size_;
    unsigned links_;
    std::optional<InputFile> original_;  // open while in use (see WritePlan::original)
    std::uint64_t last_used_ = 0;
    Bitset claimed_;
    std::unique_ptr<Bitset> conflicted_;  // bytes already counted as a conflict
    std::unique_ptr<Bitset> changes_;     // bytes given a new value so far
    // The same a bit per block of changed_block bytes: small enough to stay
    // in the cache, so that a run of bytes with no change near it is told at once.
    static constexpr unsigned changed_block_bits = 12;
    std::unique_ptr<Bitset> changed_blocks_;
    std::unique_ptr<Rewrite> rewrite_;
    std::unique_ptr<PrivateCopy> private_copy_;  // the new bytes where no rewrite is made
    std::uint64_t changed_ = 0;
    bool holds_pictures_ = false;
    std::string problem_;
};

class WritePlan final : public Claims {
public:
    // check: the new bytes go into private copies, never into files.
    explicit WritePlan(bool check = false) : check_(check) {}

    Target target(InputFile& file) override;
    void holds_pictures(Target target) override { files_[target]->holds_pictures_ = true; }
    void claim(Target target, std::uint64_t offset, const std::uint8_t* values, std::size_t count,
               const Claimant& place, PastEnd& past_end) override;
    void claim_stored(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place) override;
    void keep(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place) override;
    void prefetch(Target target, std::uint64_t offset) const override;
    void prefetch_kept(Target target, std::uint64_t offset) const override;
    bool kept_before(const CellPlaces& places) override;
    bool kept_already(const CellPlaces& places) const override;
    bool pixels_claimed(const CellPlaces& places, std::uint64_t rows) const override;
    void note_pixels_claimed(const CellPlaces& places, std::uint64_t rows) override;

    const std::vector<std::unique_ptr<DataFile>>& files() const { return files_; }

    // Conflicting bytes: the first ones in full, and how many there were.
    static constexpr std::size_t reported_conflicts = 20;
    const std::vector<Conflict>& conflicts() const { return conflicts_; }
    std::uint64_t conflict_count() const { return conflict_count_; }
    // The conflicts again, each with the first place that claimed its byte.
    void name_first_places(std::vector<Conflict> named) { conflicts_ = std::move(named); }

    // Lets the files go once everything is claimed (Windows cannot replace
    // an open file).
    void close_originals();

private:
    // At most this many originals stay open at once: a type 4 list may name
    // thousands of data files.
    static constexpr std::size_t open_originals = 64;
    InputFile& original(DataFile& file);
    void opened(DataFile& file);
    const std::uint8_t* current(DataFile& file, std::uint64_t offset, std::size_t count);
    std::uint8_t* writable(DataFile& file);
    void note_conflict(DataFile& file, std::uint64_t at, std::uint8_t first, std::uint8_t second, const Claimant& place,
                       std::uint64_t index);

    struct IdentityHash {
        std::size_t operator()(const platform::Identity& id) const {
            return std::hash<std::uint64_t>()(id.file * 0x9E3779B97F4A7C15u ^ id.device);
        }
    };
    bool check_;
    std::vector<std::unique_ptr<DataFile>> files_;
    std::unordered_map<platform::Identity, Target, IdentityHash> index_;
    std::vector<DataFile*> open_;
    std::uint64_t clock_ = 0;
    std::vector<Conflict> conflicts_;
    std::uint64_t conflict_count_ = 0;
    std::vector<std::uint8_t> scratch_;
    // Runs of bytes claimed with their stored values, and the places of
    // unedited pictures kept: a second claim of the same is a no-op (every
    // byte of it is claimed already), and pictures of a list often share
    // their cell maps and cells.
    struct Range {
        Target target = 0;
        std::uint64_t offset = 0, count = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    RecentlySeen<Range> stored_;
    RecentlySeen<CellPlaces> kept_;
    struct Pixels {
        CellPlaces places;
        std::uint64_t rows = 0;
        friend bool operator==(const Pixels&, const Pixels&) = default;
    };
    RecentlySeen<Pixels> claimed_pixels_;
};

// The second walk of a run that found conflicts: it claims nothing, and for
// each conflict notes the first place that claims its byte.
class Watcher final : public Claims {
public:
    explicit Watcher(std::vector<Conflict> conflicts) : watched_(std::move(conflicts)) {}

    Target target(InputFile& file) override;
    void holds_pictures(Target) override {}
    void claim(Target target, std::uint64_t offset, const std::uint8_t* values, std::size_t count,
               const Claimant& place, PastEnd& past_end) override;
    void claim_stored(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place) override;

    std::vector<Conflict> take_watched() { return std::move(watched_); }

private:
    void watch(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place,
               const std::uint8_t* values);

    std::vector<Conflict> watched_;
    std::vector<std::pair<platform::Identity, std::uint64_t>> files_;  // identity, size
};

}  // namespace gfx2bmp
