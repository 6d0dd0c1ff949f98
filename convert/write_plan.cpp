/*
 * Merges the bytes that many places want in the same data files, and finds where they disagree.
 * WritePlan compares each claim with the file's current bytes: the first claim on a byte decides
 * its value, a later one that differs is noted as a conflict, and the first real change makes a
 * copy that takes the new bytes. Bitsets per file remember which bytes are claimed, changed and in
 * conflict. Watcher receives the same kinds of claims but changes nothing: for a set of conflicts
 * it gathers the places that share each byte, which Conflict::describe puts into words.
 */
#include "convert/write_plan.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/failure.hpp"

namespace gfx2bmp {

namespace {

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string hex_offset(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Whether two runs of bytes are equal: without an early exit, so that the
// loads of a run (a cell from anywhere in a large file) overlap.
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
    std::uint64_t differ = 0;
    std::size_t i = 0;
    // Whole words go through memcpy because the runs may start at any address; the loop below
    // takes the rest, so 13 bytes are one word and five single bytes.
    for (; i + 8 <= count; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        differ |= x ^ y;
    }
    for (; i < count; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

// The part of count bytes from offset that lies inside a file of `size`.
std::size_t inside(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
    // Subtracting only after offset is known to be below size keeps the difference from wrapping,
    // and offset + count is not formed at all. With size 100, offset 90 and count 20 the result is
    // 10.
    return offset >= size ? 0 : static_cast<std::size_t>(std::min(count, size - offset));
}

// Bytes past a file's end that are not 0, for the picture to refuse.
void note_past_end(const std::uint8_t* values, std::size_t from, std::size_t count, const Claimant& place,
                   const std::string& path, PastEnd& past_end) {
    for (std::size_t i = from; i < count; ++i) {
        // The count goes up for each byte that is not 0, but only the first of them is put into
        // words.
        if (values[i] != 0 && past_end.count++ == 0) past_end.first = place.within(i) + " lies past the end of " + path;
    }
}

}  // namespace

std::string Claimant::within(std::uint64_t index) const {
    switch (kind) {
        case Kind::pixels:
            // The index counts bytes from the start of the place, one per pixel: with x 16, y 8
            // and row_width 8, index 10 is pixel (18, 9). row_width must not be 0 here.
            return "pixel (" + std::to_string(x + index % row_width) + ", " + std::to_string(y + index / row_width) +
                   ")";
        case Kind::palette:
            // A palette entry takes two bytes, so indexes 4 and 5 are both entry 2.
            return "palette entry " + std::to_string(index / 2);
        case Kind::layout:
            break;
    }
    return std::string(name);
}

std::string Claimant::describe(std::uint64_t index) const {
    // For layout, within() returns the name itself, so joining the two would print it twice.
    return kind == Kind::layout ? std::string(name) : std::string(name) + " " + within(index);
}

bool Bitset::any(std::uint64_t from, std::uint64_t count) const {
    // With a count of 0, the last position below would wrap or fall before from.
    if (count == 0) return false;
    const std::uint64_t last = from + count - 1;
    for (std::uint64_t w = from / 64; w <= last / 64; ++w) {
        // The mask keeps only the bits of the range in its first and last word. From 60 with count
        // 10, last is 69: bits 60 to 63 of word 0 and bits 0 to 5 of word 1 are looked at.
        std::uint64_t mask = ~std::uint64_t{0};
        if (w == from / 64) mask &= ~std::uint64_t{0} << (from % 64);
        if (w == last / 64) mask &= ~std::uint64_t{0} >> (63 - last % 64);
        if ((words_[w] & mask) != 0) return true;
    }
    return false;
}

std::string Conflict::describe() const {
    std::string s = path + ": byte " + hex_offset(offset) + " is ";
    std::string causes;
    // With two or more places gathered the message names them all, grouped by value, as in "0x12
    // in A and B but 0x34 in C". Otherwise only the pair of values noted with the conflict is
    // there to print.
    if (places.size() >= 2) {
        // Every place that shares the byte, those that agree together.
        const auto joined = [](const std::vector<std::string>& parts) {
            std::string t;
            for (std::size_t i = 0; i < parts.size(); ++i)
                t += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
            return t;
        };
        // Values are listed in the order they first turn up, so the message opens with the value
        // of the first place.
        std::vector<std::uint8_t> values;
        for (const Place& p : places)
            if (std::find(values.begin(), values.end(), p.value) == values.end()) values.push_back(p.value);
        std::vector<std::string> groups;
        for (const std::uint8_t v : values) {
            std::vector<std::string> where;
            for (const Place& p : places)
                if (p.value == v) where.push_back(p.where);
            groups.push_back(hex_byte(v) + " in " + joined(where));
        }
        s += groups[0];
        groups.erase(groups.begin());
        if (!groups.empty()) s += " but " + joined(groups);
        for (const Place& p : places)
            if (!p.cause.text.empty()) causes += ", and " + p.where + " " + p.cause.text;
    } else {
        // note_conflict knows only the later claimant, so first may still be empty here.
        s += hex_byte(first_value) + " in " + (first.empty() ? std::string("an earlier place") : first) + " but " +
             hex_byte(second_value) + " in " + second;
    }
    return s +
           (layout ? "; layout (cell maps, offset tables, lists) is never written"
                   : "; places that share a byte must agree on it") +
           causes;
}

bool Conflict::unedited_change() const {
    // True if some place wants a value other than the stored one without an edit as its cause.
    // With no places gathered the answer is false.
    return std::any_of(places.begin(), places.end(),
                       [&](const Place& p) { return !p.cause.edited && p.value != stored; });
}

// Members are initialised in the order they are declared, so size_ and links_ must be declared
// before original_, which moves the handle away, and claimed_ after size_.
DataFile::DataFile(const InputFile& opened, InputFile original)
    : identity_(opened.identity()),
      path_(opened.name()),
      size_(original.size()),
      links_(original.links()),
      original_(std::move(original)),
      claimed_(size_) {}

// ---------------------------------------------------------------- the plan

Claims::Target WritePlan::target(InputFile& file) {
    // Files are told apart by identity, not by name, so two paths to one file share one target and
    // one set of claims.
    const auto known = index_.find(file.identity());
    if (known != index_.end()) return known->second;
    // A handle of its own: the layout closes its files as it goes.
    std::string error;
    std::optional<InputFile> own = InputFile::open(file.name(), error);
    if (!own) fail(file.name() + ": cannot open: " + error);
    if (!(own->identity() == file.identity()))
        fail(file.name() + ": cannot open: the file was replaced during the run");
    // open_ holds plain pointers to these objects; each has its own allocation, so they stay valid
    // when files_ grows.
    files_.push_back(std::make_unique<DataFile>(file, std::move(*own)));
    opened(*files_.back());
    index_.emplace(file.identity(), files_.size() - 1);
    return files_.size() - 1;
}

void WritePlan::opened(DataFile& file) {
    // The file must not be in open_ yet. It is added only after the oldest has made room, so it
    // cannot be the one that is closed.
    file.last_used_ = ++clock_;
    if (open_.size() >= open_originals) {
        // The original least recently used lets go of its handle and its map.
        const auto oldest = std::min_element(open_.begin(), open_.end(), [](const DataFile* a, const DataFile* b) {
            return a->last_used_ < b->last_used_;
        });
        (*oldest)->original_.reset();
        open_.erase(oldest);
    }
    open_.push_back(&file);
}

InputFile& WritePlan::original(DataFile& file) {
    // The use is stamped even when the handle is open, or a file in constant use could be the next
    // one closed. The reference returned lasts only until opening another file's original closes
    // this one.
    file.last_used_ = ++clock_;
    if (file.original_) return *file.original_;
    std::string error;
    std::optional<InputFile> again = InputFile::open(file.path_, error);
    if (!again) fail(file.path_ + ": cannot open again: " + error);
    // The size must match as well, since the bitsets and the offsets already claimed were laid out
    // for size_.
    if (!(again->identity() == file.identity_) || again->size() != file.size_)
        fail(file.path_ + ": cannot open again: it was cut short or replaced by another program during the run");
    file.original_ = std::move(again);
    opened(file);
    return *file.original_;
}

const std::uint8_t* WritePlan::current(DataFile& file, std::uint64_t offset, std::size_t count) {
    // A copy, once made, holds the changes claimed so far, so it comes before the original. The
    // range must already be cut to the file. Without a copy, the bytes may lie in scratch_, which
    // the next call can overwrite.
    if (file.rewrite_) return file.rewrite_->bytes() + offset;
    if (file.private_copy_) return file.private_copy_->bytes() + offset;
    scratch_.resize(std::max(scratch_.size(), count));
    return original(file).fetch(offset, count, scratch_.data());
}

std::uint8_t* WritePlan::writable(DataFile& file) {
    // Returns the start of the whole file's bytes, not of a claim. Whichever copy is made first
    // serves every later change, so the attempt, and the problem it may record, happens once per
    // file.
    if (file.rewrite_) return file.rewrite_->bytes();
    if (file.private_copy_) return file.private_copy_->bytes();
    // A rename would give the file's other names the old bytes.
    if (file.links_ > 1) {
        file.problem_ = file.path_ + ": has " + std::to_string(file.links_) +
                        " names (hard links), and a rewrite would change it under one of them only: make it a "
                        "file of its own first (copy it, then move the copy over it)";
    } else {
        // Three ways lead past this block to the private copy: several hard links, a check run,
        // and a rewrite that fails. The failure becomes the file's problem_ and is not passed on.
        try {
            file.rewrite_ = std::make_unique<Rewrite>(file.path_, original(file));
            if (!check_) return file.rewrite_->bytes();
            // --check makes the new copy as a real run does, so that it meets
            // what the run would (a folder it cannot write, a full disk), and
            // removes it at once.
            file.rewrite_.reset();
        } catch (const Failure& failure) {
            file.problem_ = failure.diagnostic;
        }
    }
    // The new bytes where nothing is to be written: the run goes on, and
    // finds every other problem too.
    file.private_copy_ = std::make_unique<PrivateCopy>(file.path_, file.identity_, file.size_);
    return file.private_copy_->bytes();
}

void WritePlan::prefetch(Target target, std::uint64_t offset) const {
    const DataFile& file = *files_[target];
    // Prefetching is only a hint and changes no result, so a block that reaches past the end is
    // simply left out.
    if (offset + 64 > file.size_) return;
#if defined(__GNUC__)
    __builtin_prefetch(file.claimed_.word_of(offset));
    // The bytes a claim compares with: the new copy's, once there is one.
    const std::uint8_t* now = file.rewrite_        ? file.rewrite_->bytes()
                              : file.private_copy_ ? file.private_copy_->bytes()
                                                   : nullptr;
    if (now != nullptr) {
        __builtin_prefetch(now + offset);
        // A block of 64 bytes that does not start on a cache line reaches into a second one, so
        // its last byte is asked for too.
        __builtin_prefetch(now + offset + 63);
    } else if (file.original_) {
        file.original_->prefetch(offset);
    }
#endif
}

void WritePlan::prefetch_kept(Target target, std::uint64_t offset) const {
#if defined(__GNUC__)
    const DataFile& file = *files_[target];
    // The second argument announces a write, because keep() sets these bits where it otherwise
    // leaves the file alone.
    if (offset + 64 <= file.size_) __builtin_prefetch(file.claimed_.word_of(offset), 1);
#else
    (void)target;
    (void)offset;
#endif
}

void WritePlan::claim(Target target, std::uint64_t offset, const std::uint8_t* values, std::size_t count,
                      const Claimant& place, PastEnd& past_end) {
    DataFile& file = *files_[target];
    // A file is never extended: what lies past its end reads as 0 and must stay so.
    const std::size_t n = inside(offset, count, file.size_);
    note_past_end(values, n, count, place, file.path_, past_end);
    if (n == 0) return;
    const std::uint8_t* now = current(file, offset, n);
    if (same_bytes(now, values, n)) {
        // Every byte keeps the value it has: whoever claimed it before agrees.
        file.claimed_.set(offset, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t at = offset + i;
        if (file.claimed_.test(at)) {
            // The earlier value stands. If a byte stored as 0x10 was claimed as 0x20, a claim of
            // 0x30 finds 0x20 in now, is noted as a conflict and writes nothing.
            if (now[i] != values[i]) note_conflict(file, at, now[i], values[i], place, i);
            continue;
        }
        // The byte is marked even if its value stays the same, so that a later claim that differs
        // is a conflict and not a change.
        file.claimed_.set(at);
        if (now[i] != values[i]) {
            // Before this byte was claimed it held its stored value, so `now`
            // still reads right after the first change makes the copy.
            writable(file)[at] = values[i];
            ++file.changed_;
            // Made with the first change, so a null changes_ means that no byte of the file
            // differs from its stored value; keep() relies on this. The extra block covers a
            // partial one at the end of the file.
            if (!file.changes_) {
                file.changes_ = std::make_unique<Bitset>(file.size_);
                file.changed_blocks_ = std::make_unique<Bitset>((file.size_ >> DataFile::changed_block_bits) + 1);
            }
            file.changes_->set(at);
            file.changed_blocks_->set(at >> DataFile::changed_block_bits);
        }
    }
}

namespace {
std::uint64_t mixed(std::uint64_t a, std::uint64_t b) { return (a ^ (b + 0x9E3779B97F4A7C15u + (a << 6) + (a >> 2))); }

std::uint64_t hash_of(const Claims::CellPlaces& p) {
    std::uint64_t h = mixed(p.map, p.map_offset);
    h = mixed(h, p.base_offset);
    // Width and height take separate halves of the word, so 8 x 16 and 16 x 8 do not mix to the
    // same input.
    h = mixed(h, std::uint64_t{p.width} << 32 | p.height);
    h = mixed(h, p.pixels);
    return h * 0x9E3779B97F4A7C15u >> 20;
}
}  // namespace

// seen() records the places as well as looking them up, which is what note_pixels_claimed uses it
// for; kept_already only looks.
bool WritePlan::kept_before(const CellPlaces& places) { return kept_.seen(places, hash_of(places)); }

bool WritePlan::kept_already(const CellPlaces& places) const { return kept_.contains(places, hash_of(places)); }

bool WritePlan::pixels_claimed(const CellPlaces& places, std::uint64_t rows) const {
    // The row count is part of both key and hash, so the same places claimed with another count
    // are a separate entry.
    return claimed_pixels_.contains({places, rows}, hash_of(places) ^ rows);
}

void WritePlan::note_pixels_claimed(const CellPlaces& places, std::uint64_t rows) {
    claimed_pixels_.seen({places, rows}, hash_of(places) ^ rows);
}

void WritePlan::claim_stored(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place) {
    // The same bytes claimed again with the values they hold: nothing can
    // have changed them since.
    if (stored_.seen({target, offset, count}, mixed(mixed(target, offset), count) * 0x9E3779B97F4A7C15u >> 20)) return;
    DataFile& file = *files_[target];
    const std::uint64_t n = inside(offset, count, file.size_);
    PastEnd none;
    // Reading in parts bounds the memory for a long range: 150000 bytes are claimed as 65536,
    // 65536 and 18928.
    constexpr std::size_t chunk = 1 << 16;
    std::vector<std::uint8_t> stored;
    for (std::uint64_t done = 0; done < n; done += chunk) {
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, n - done));
        stored.resize(part);
        // Read from the original and not from the copy, so that a byte an earlier claim changed
        // shows up as a conflict.
        original(file).read(offset + done, stored.data(), part);
        claim(target, offset + done, stored.data(), part, place, none);
    }
}

void WritePlan::keep(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place) {
    DataFile& file = *files_[target];
    // Bytes that no claim changed hold their stored values: they agree with
    // whoever claimed them.
    const std::size_t inner = inside(offset, count, file.size_);
    const auto unchanged = [&] {
        // An empty range must leave here, since the last byte worked out below would lie before
        // its start.
        if (!file.changes_ || inner == 0) return true;
        const std::uint64_t first = offset >> DataFile::changed_block_bits;
        const std::uint64_t last = (offset + inner - 1) >> DataFile::changed_block_bits;
        // The coarse bitset answers for most of the work: only if a block of the range holds some
        // change are the exact bytes looked at, as that change may lie beside the range.
        return !file.changed_blocks_->any(first, last - first + 1) || !file.changes_->any(offset, inner);
    };
    if (unchanged()) {
        file.claimed_.set(offset, inner);
        return;
    }
    // A piece (a cell's block, a palette) is small: read where it lies.
    std::array<std::uint8_t, 512> piece{};
    if (count > piece.size()) {
        claim_stored(target, offset, count, place);
        return;
    }
    const std::size_t n = inside(offset, count, file.size_);
    PastEnd none;
    // Some byte of the piece was changed, so the stored values go through claim(), which notes a
    // conflict wherever the copy now differs.
    claim(target, offset, original(file).fetch(offset, n, piece.data()), n, place, none);
}

void WritePlan::note_conflict(DataFile& file, std::uint64_t at, std::uint8_t first, std::uint8_t second,
                              const Claimant& place, std::uint64_t index) {
    // Counted once a byte, whoever else disagrees on it later.
    if (!file.conflicted_) file.conflicted_ = std::make_unique<Bitset>(file.size_);
    if (file.conflicted_->test(at)) return;
    file.conflicted_->set(at);
    // Every byte in conflict is counted, but details are kept only for the first
    // reported_conflicts of them, which bounds the memory a badly mismatched run takes.
    if (conflict_count_++ < reported_conflicts) {
        Conflict c;
        c.file = file.identity_;
        c.path = file.path_;
        c.offset = at;
        c.first_value = first;
        c.second_value = second;
        c.second = place.describe(index);
        c.layout = place.kind == Claimant::Kind::layout;
        conflicts_.push_back(std::move(c));
    }
}

void WritePlan::close_originals() {
    // The list is emptied along with the handles, so that original() can reopen a file later and
    // enter it again without a duplicate.
    for (DataFile* file : open_) file->original_.reset();
    open_.clear();
}

// ------------------------------------------------------------- the watcher

Claims::Target Watcher::target(InputFile& file) {
    // The target is an index into this object's own list, so it cannot be exchanged with one from
    // a WritePlan.
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (files_[i].first == file.identity()) return i;
    files_.emplace_back(file.identity(), file.size());
    // The stored values of its watched bytes, while it is open.
    for (Conflict& c : watched_)
        if (c.file == file.identity()) file.read(c.offset, &c.stored, 1);
    return files_.size() - 1;
}

void Watcher::claim(Target target, std::uint64_t offset, const std::uint8_t* values, std::size_t count,
                    const Claimant& place, PastEnd&) {
    // A null values pointer, as claim_stored passes, stands for the stored bytes, which target()
    // read when the file was first met.
    watch(target, offset, count, place, values);
}

void Watcher::claim_stored(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place) {
    watch(target, offset, count, place, nullptr);
}

void Watcher::watch(Target target, std::uint64_t offset, std::uint64_t count, const Claimant& place,
                    const std::uint8_t* values) {
    const auto& [identity, size] = files_[target];
    count = inside(offset, count, size);
    for (Conflict& c : watched_) {
        // Testing the lower bound first keeps the subtraction from wrapping, and comparing the
        // distance with count avoids a sum that could overflow.
        if (!(c.file == identity && c.offset >= offset && c.offset - offset < count)) continue;
        const std::uint64_t index = c.offset - offset;
        if (c.first.empty()) c.first = place.describe(index);
        c.layout = c.layout || place.kind == Claimant::Kind::layout;
        const std::uint8_t value = values != nullptr ? values[index] : c.stored;
        // A place is listed once per name and value, so the same picture met again with the same
        // byte adds nothing, while a different value from it does.
        const bool known = std::any_of(c.places.begin(), c.places.end(), [&](const Conflict::Place& p) {
            return p.owner == place.name && p.value == value;
        });
        if (known) continue;
        ClaimCause cause;
        if (place.explainer != nullptr) cause = place.explainer->explain(place, index, c.stored, value);
        c.places.push_back({std::string(place.name), place.describe(index), value, std::move(cause)});
    }
}

}  // namespace gfx2bmp
