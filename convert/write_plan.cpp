#include "convert/write_plan.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "front/failure.hpp"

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
    for (; i + 8 <= count; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        differ |= x ^ y;
    }
    for (; i < count; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

}  // namespace

std::string Place::within(std::uint64_t index) const {
    switch (kind) {
        case Kind::pixels:
            return "pixel (" + std::to_string(x + index % row_width) + ", " + std::to_string(y + index / row_width) + ")";
        case Kind::palette:
            return "palette entry " + std::to_string(index / 2);
        case Kind::layout:
            break;
    }
    return std::string(name);
}

std::string Place::describe(std::uint64_t index) const {
    return kind == Kind::layout ? std::string(name) : std::string(name) + " " + within(index);
}

void Bitset::set(std::uint64_t from, std::uint64_t count) {
    if (count == 0) return;
    const std::uint64_t last = from + count - 1;
    const auto ones_from = [](std::uint64_t bit) { return ~std::uint64_t{0} << (bit % 64); };
    const auto ones_to = [](std::uint64_t bit) { return ~std::uint64_t{0} >> (63 - bit % 64); };
    std::uint64_t* first = &words_[from / 64];
    std::uint64_t* end = &words_[last / 64];
    if (first == end) {
        *first |= ones_from(from) & ones_to(last);
        return;
    }
    *first |= ones_from(from);
    for (std::uint64_t* w = first + 1; w < end; ++w) *w = ~std::uint64_t{0};
    *end |= ones_to(last);
}

Target::Target(InputFile original, std::string path)
    : original_(std::move(original)), path_(std::move(path)), claimed_(original_.size()) {}

const std::uint8_t* Target::current(std::uint64_t offset, std::size_t count, std::uint8_t* scratch) {
    if (rewrite_) return rewrite_->bytes() + offset;
    return original_.fetch(offset, count, scratch);
}

std::uint8_t* Target::writable() {
    if (!rewrite_) rewrite_ = std::make_unique<Rewrite>(path_, original_);
    return rewrite_->bytes();
}

std::string Conflict::describe() const {
    return path + ": byte " + hex_offset(offset) + " is " + hex_byte(first_value) + " in " +
           (first.empty() ? std::string("an earlier place") : first) + " but " + hex_byte(second_value) + " in " + second +
           (layout ? "; layout (cell maps, offset tables, lists) is never written"
                   : "; places that share a byte must agree on it");
}

Target& WritePlan::target(InputFile& file) {
    for (const auto& t : targets_)
        if (t->identity() == file.identity()) return *t;
    // A handle of its own: the layout closes its files as it goes.
    std::string error;
    std::optional<InputFile> own = InputFile::open(file.name(), error);
    if (!own || !(own->identity() == file.identity())) fail(file.name() + ": cannot open again: the file changed");
    targets_.push_back(std::make_unique<Target>(std::move(*own), file.name()));
    return *targets_.back();
}

void WritePlan::claim(Target& target, std::uint64_t offset, const std::uint8_t* values, std::size_t count,
                      const Place& place, PastEnd& past_end) {
    const std::uint64_t size = target.size();
    const std::size_t inside =
        offset >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    // A file is never extended: what lies past its end reads as 0 and must stay so.
    for (std::size_t i = inside; i < count; ++i) {
        if (values[i] != 0 && past_end.count++ == 0) past_end.first = place.within(i) + " lies past the end of " + target.path();
    }
    if (inside == 0) return;
    if (watching_) {
        watch_claim(target, offset, inside, place);
        return;
    }
    scratch_.resize(std::max(scratch_.size(), inside));
    const std::uint8_t* now = target.current(offset, inside, scratch_.data());
    if (same_bytes(now, values, inside)) {
        // Every byte keeps the value it has: whoever claimed it before agrees.
        target.claimed_.set(offset, inside);
        return;
    }
    for (std::size_t i = 0; i < inside; ++i) {
        const std::uint64_t at = offset + i;
        if (target.claimed_.test(at)) {
            if (now[i] != values[i]) note_conflict(target, at, now[i], values[i], place, i);
            continue;
        }
        target.claimed_.set(at);
        if (now[i] != values[i]) {
            // Before this byte was claimed it held its stored value, so `now`
            // still reads right after the first change makes the copy.
            target.writable()[at] = values[i];
            ++target.changed_;
        }
    }
}

void WritePlan::claim_stored(Target& target, std::uint64_t offset, std::uint64_t count, const Place& place) {
    const std::uint64_t size = target.size();
    if (offset >= size) return;
    const std::uint64_t inside = std::min(count, size - offset);
    if (watching_) {
        watch_claim(target, offset, inside, place);
        return;
    }
    PastEnd none;
    constexpr std::size_t chunk = 1 << 16;
    std::vector<std::uint8_t> stored;
    for (std::uint64_t done = 0; done < inside; done += chunk) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, inside - done));
        stored.resize(n);
        const std::uint8_t* bytes = target.stored(offset + done, n, stored.data());
        if (bytes != stored.data()) std::memcpy(stored.data(), bytes, n);
        claim(target, offset + done, stored.data(), n, place, none);
    }
}

void WritePlan::note_conflict(Target& target, std::uint64_t at, std::uint8_t first, std::uint8_t second,
                              const Place& place, std::uint64_t index) {
    if (conflict_count_++ < reported_conflicts) {
        conflicts_.push_back({target.identity(), target.path(), at, first, second, {}, place.describe(index),
                              place.kind == Place::Kind::layout});
    }
}

void WritePlan::watch_claim(const Target& target, std::uint64_t offset, std::uint64_t count, const Place& place) {
    for (Conflict& c : watched_) {
        if (c.first.empty() && c.file == target.identity() && c.offset >= offset && c.offset - offset < count) {
            c.first = place.describe(c.offset - offset);
            c.layout = c.layout || place.kind == Place::Kind::layout;
        }
    }
}

}  // namespace gfx2bmp
