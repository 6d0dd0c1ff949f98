#include "files/records.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

// Header-only, so that every build hashes names alike.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "system/names.hpp"

namespace gfx2bmp {

namespace {

constexpr std::string_view header = "gfx2bmp records 1\n";
// A file is rewritten with its live records only once it holds this many
// lines and most of them are dead: small files never are.
constexpr std::size_t compact_from = 64;
// Noted records are written out once they fill this much.
constexpr std::size_t pending_limit = 64 * 1024;
// Beyond it, the room kept for the line that passes it and a file's header:
// longer ones still fit, at the cost of a copy.
constexpr std::size_t pending_slack = 4 * 1024;
// Up to this many entries, a loaded file's are sorted in a row of memory of
// their own (64 KB) rather than in their blocks.
constexpr std::size_t sorted_in_a_row = 4096;
// The file is read this much at a time: a large file is never held whole.
constexpr std::size_t read_chunk = 64 * 1024;
// A line read back is read this much at first: a record's line is about 110
// bytes with a short name. Where the file stays open for many lines, a
// piece of this size holds hundreds of them.
constexpr std::size_t line_guess = 256;
constexpr std::size_t many_lines = 64 * 1024;
// No line of ours is longer (a name is far shorter): a longer one is no record.
constexpr std::size_t line_limit = 64 * 1024;
// Names new to a folder wait in a small sorted table, merged into the large
// one once they are this many: a note costs a short move, a merge one pass.
constexpr std::size_t recent_limit = 256;
// A hash of every this many entries of a folder's large table is kept in a
// row, to find an entry's stretch of the table.
constexpr std::size_t stretch = 32;
// The bits of a folder's filter of hashes (Folder::seen): 8 KB.
constexpr unsigned seen_bits = 16;
// The filter is kept once a folder has this many entries: smaller tables
// are searched about as fast, and a run of one picture does not pay for
// 8 KB of memory it would touch once.
constexpr std::size_t seen_from = 1024;
// A run that writes a folder's lines without reading its file reads it
// after all (and compacts it where it is mostly dead) once its lines take
// the file past this size or a doubling of it: runs of one new picture
// each, which never read it, would grow it without end. Read at each
// doubling, it costs at most about twice what was written to it since.
constexpr std::uint64_t blind_read_from = 64 * 1024;
// The entry's line is a removal ("- NAME").
constexpr std::uint64_t removal_bit = std::uint64_t{1} << 63;

// Opens for appending ("ab"), for appending and reading ("a+b"), or anew ("wb").
std::FILE* open_file(const std::string& name, const char* mode) {
#ifdef _WIN32
    const wchar_t* const wide_mode = mode[0] == 'w' ? L"wb" : mode[1] == '+' ? L"a+b" : L"ab";
    return _wfopen(names::wide(name).c_str(), wide_mode);
#else
    return std::fopen((names::as_text() ? names::to_utf8(name) : name).c_str(), mode);
#endif
}

std::filesystem::path system_path(const std::string& name) {
#ifdef _WIN32
    return std::filesystem::path(names::wide(name));
#else
    return std::filesystem::path(names::as_text() ? names::to_utf8(name) : name);
#endif
}

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// Two hex digits for each byte's value.
constexpr std::array<char, 512> hex_pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; ++b) {
        pairs[2 * b] = digits[b >> 4];
        pairs[2 * b + 1] = digits[b & 15];
    }
    return pairs;
}();

// v as 16 hex digits at `at`; where they end.
char* put_hex(char* at, std::uint64_t v) {
    for (std::size_t i = 8; i-- > 0; v >>= 8) std::memcpy(at + 2 * i, &hex_pairs[2 * (v & 0xFF)], 2);
    return at + 16;
}

// "+ PICTURE SOURCE SIZE TIME ": two fingerprints of 32 digits, two numbers
// of at most 20 characters, and their spaces.
constexpr std::size_t line_head = 2 + 2 * 33 + 2 * 21;

// The line of a record, into `s` (whose room is kept from one to the next:
// a record is noted for every picture written).
void record_line(std::string_view name, const Record& r, std::string& s) {
    std::array<char, line_head> head;
    char* at = head.data();
    *at++ = '+';
    *at++ = ' ';
    at = put_hex(put_hex(at, r.picture.head), r.picture.rows);
    *at++ = ' ';
    at = put_hex(put_hex(at, r.source.head), r.source.rows);
    *at++ = ' ';
    at = std::to_chars(at, at + 20, r.stamp.size).ptr;
    *at++ = ' ';
    at = std::to_chars(at, at + 20, r.stamp.time).ptr;
    *at++ = ' ';
    // One allocation at most, for a line made afresh.
    const auto made = static_cast<std::size_t>(at - head.data());
    s.reserve(made + name.size() + 1);
    s.assign(head.data(), made);
    s.append(name).push_back('\n');
}

// Reads a field of the line from `at`, up to the next space.
std::string_view field(std::string_view line, std::size_t& at) {
    const std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) return {};
    const std::string_view f = line.substr(at, end - at);
    at = end + 1;
    return f;
}

bool hex(std::string_view s, std::uint64_t& v) {
    v = 0;
    if (s.empty() || s.size() > 16) return false;
    for (const char c : s) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | static_cast<std::uint64_t>(d);
    }
    return true;
}

bool fingerprint(std::string_view s, Fingerprint& f) {
    return s.size() == 32 && hex(s.substr(0, 16), f.head) && hex(s.substr(16), f.rows);
}

std::uint64_t name_hash(std::string_view name) { return XXH3_64bits(name.data(), name.size()); }

bool number(std::string_view s, std::int64_t& v, bool may_be_negative) {
    bool negative = false;
    if (may_be_negative && !s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 19) return false;
    std::uint64_t n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    v = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
    return true;
}

// The record and the name of a line "+ PICTURE SOURCE SIZE TIME NAME" (no
// newline), or false where it is none.
bool parse_record(std::string_view line, Record& r, std::string_view& name) {
    if (line.size() < 2 || line.substr(0, 2) != "+ ") return false;
    std::size_t pos = 2;
    std::int64_t size = 0;
    if (!fingerprint(field(line, pos), r.picture) || !fingerprint(field(line, pos), r.source) ||
        !number(field(line, pos), size, false) || !number(field(line, pos), r.stamp.time, true) || pos >= line.size()) {
        return false;
    }
    r.stamp.size = static_cast<std::uint64_t>(size);
    name = line.substr(pos);
    return true;
}

// The name of a line that has the shape of a record, or nothing. Its fields
// are read when its record is asked for: a line of that shape whose fields
// do not read leaves its name without a record (it is the name's last line).
std::string_view record_name(std::string_view line) {
    constexpr std::size_t source_at = 2 + 32 + 1;        // after "+ PICTURE "
    constexpr std::size_t size_at = source_at + 32 + 1;  // after "+ PICTURE SOURCE "
    if (line.size() <= size_at || line.substr(0, 2) != "+ " || line[source_at - 1] != ' ' || line[size_at - 1] != ' ')
        return {};
    const std::size_t size_end = line.find(' ', size_at);
    if (size_end == std::string_view::npos) return {};
    const std::size_t time_end = line.find(' ', size_end + 1);
    if (time_end == std::string_view::npos || time_end + 1 >= line.size()) return {};
    return line.substr(time_end + 1);
}

// Whether a file that grew from `from` bytes to `to` passed blind_read_from or a doubling of it.
bool passed_a_doubling(std::uint64_t from, std::uint64_t to) {
    return std::bit_width(from / blind_read_from) != std::bit_width(to / blind_read_from);
}

bool by_hash(const auto& a, const auto& b) { return a.hash < b.hash; }

// A hash's bit in a folder's filter: its word, and the bit in it.
std::size_t seen_word(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - seen_bits + 6)); }
std::uint64_t seen_bit(std::uint64_t hash) { return std::uint64_t{1} << (hash >> (64 - seen_bits) & 63); }

void see(std::vector<std::uint64_t>& seen, std::uint64_t hash) { seen[seen_word(hash)] |= seen_bit(hash); }

// Where the file's name begins in `path`, after its folder's.
std::size_t name_at(std::string_view path) {
    std::size_t cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;
    return cut;
}

// A name that a line cannot hold gets no record.
bool may_have_record(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; });
}

// Both tables of a folder's entries.
template <class Folder, class Visit>
void in_both(Folder& folder, Visit visit) {
    visit(folder.sorted);
    visit(folder.recent);
}

// The folder's filter, made of every entry once there are enough of them.
template <class Folder>
void filter_if_large(Folder& folder) {
    if (!folder.seen.empty() || folder.sorted.size() + folder.recent.size() < seen_from) return;
    folder.seen.assign(std::size_t{1} << (seen_bits - 6), 0);
    in_both(folder, [&](auto& table) {
        for (const auto& e : table) see(folder.seen, e.hash);
    });
}

}  // namespace

Records::~Records() {
    for (const auto& folder : folders_) let_go(*folder);
}

void Records::keep_open(bool keep) {
    keep_open_ = keep;
    if (!keep)
        for (const auto& folder : folders_) let_go(*folder);
}

void Records::let_go(Folder& folder) {
    if (folder.out != nullptr) std::fclose(folder.out);
    folder.out = nullptr;
    if (appending_ == &folder) appending_ = nullptr;
    if (folder.reader) close_input(*folder.reader);
    folder.reader.reset();
    folder.window.clear();
    folder.window.shrink_to_fit();
    if (windowed_ == &folder) windowed_ = nullptr;
}

Records::Folder* Records::folder_of(const std::string& path, std::string_view& name) {
    const std::size_t cut = name_at(path);
    name = std::string_view(path).substr(cut);
    if (!may_have_record(name)) return nullptr;
    if (last_ != nullptr && path.compare(0, cut, last_dir_) == 0 && last_dir_.size() == cut) return last_;
    const std::string dir = path.substr(0, cut);
    const auto identity_of = [](const std::string& folder) {
        return platform::identity_of(folder.empty() ? "." : folder);
    };
    Folder* found = nullptr;
    for (std::size_t i = 0; i < dirs_.size() && found == nullptr; ++i)
        if (dirs_[i] == dir) found = folders_[i].get();
    // Two spellings of one folder share its records: a run that names one
    // folder need not ask what it is.
    std::optional<platform::Identity> identity;
    if (found == nullptr && !folders_.empty()) {
        identity = identity_of(dir);
        if (!identity) return nullptr;
        for (std::size_t i = 0; i < folders_.size() && found == nullptr; ++i) {
            if (!identities_[i]) identities_[i] = identity_of(dirs_[i]);
            if (identities_[i] == identity) found = folders_[i].get();
        }
    }
    if (found == nullptr) {
        auto folder = std::make_unique<Folder>();
        folder->file = dir + std::string(records_file_name);
        found = folder.get();
        folders_.push_back(std::move(folder));
        dirs_.push_back(dir);
        identities_.push_back(identity);
    }
    last_dir_ = dir;
    last_ = found;
    return found;
}

Records::Folder* Records::read_folder_of(const std::string& path, std::string_view& name) {
    Folder* folder = folder_of(path, name);
    if (folder != nullptr) read_in(*folder);
    return folder;
}

void Records::read_in(Folder& folder) {
    if (folder.loaded) return;
    folder.loaded = true;
    if (!folder.blind) {
        load(folder);
        return;
    }
    // The tables are made of the file, and then of the lines this run noted
    // that are still to be written, in their order, after what the file
    // holds now. (Written out here instead, they might find no descriptor
    // free: pictures in flight hold them.)
    const std::uint64_t was_end = folder.end;
    std::vector<Entry> waiting;
    in_both(folder, [&](const auto& table) {
        for (const Entry& e : table)
            if ((e.at & ~removal_bit) >= was_end) waiting.push_back(e);
    });
    std::sort(waiting.begin(), waiting.end(),
              [](const Entry& a, const Entry& b) { return (a.at & ~removal_bit) < (b.at & ~removal_bit); });
    std::deque<Entry>().swap(folder.sorted);
    std::vector<Entry>().swap(folder.recent);
    std::vector<std::uint64_t>().swap(folder.fences);
    folder.fenced = 0;
    folder.live = 0;
    folder.lines = 0;
    folder.size = 0;
    folder.ends_cleanly = true;
    folder.blind = false;
    load(folder);
    for (const Entry& e : waiting)
        enter(folder, e.hash, (e.at & ~removal_bit) - was_end + folder.end, (e.at & removal_bit) != 0);
}

bool Records::forget_unread(Folder& folder, std::string_view name) {
    std::FILE* out = open_file(folder.file, "a+b");
    if (out == nullptr) return false;
    // Unbuffered, as write_out's: a write is one write of the system's.
    std::setvbuf(out, nullptr, _IONBF, 0);
    // Its head tells whether it is ours, its last byte whether its last line is whole.
    const std::optional<std::uint64_t> size = platform::file_size(out);
    std::array<std::uint8_t, header.size()> head{};
    const std::size_t begun = size ? static_cast<std::size_t>(std::min<std::uint64_t>(*size, head.size())) : 0;
    std::uint8_t last = '\n';
    if (!size || platform::read_file_at(out, 0, head.data(), begun) != begun ||
        (*size > header.size() && platform::read_file_at(out, *size - 1, &last, 1) != 1)) {
        std::fclose(out);
        return false;
    }
    if (*size > 0 && std::string_view(reinterpret_cast<const char*>(head.data()), begun) != header) {
        // Not ours: left as it is, as a load leaves it.
        std::fclose(out);
        folder.loaded = true;
        folder.usable = false;
        return true;
    }
    std::string text(*size == 0 ? header : last == '\n' ? std::string_view() : std::string_view("\n"));
    text.append("- ").append(name).push_back('\n');
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    if (!written || (!keep_open_ && std::fclose(out) != 0)) {
        if (written) return false;  // closed, with an error
        std::fclose(out);
        return false;
    }
    folder.blind = true;
    folder.blind_from = *size;
    folder.size = *size + text.size();  // as far as this run knows
    folder.end = folder.size;
    folder.ends_cleanly = true;
    ++folder.lines;
    if (keep_open_) {
        // Kept for the record that follows, as write_out keeps its file.
        if (appending_ != nullptr && appending_->out != nullptr) {
            std::fclose(appending_->out);
            appending_->out = nullptr;
        }
        folder.out = out;
        appending_ = &folder;
    }
    return true;
}

void Records::load(Folder& folder) {
    folder.absent.reset();
    std::vector<std::uint64_t>().swap(folder.seen);
    std::string error;
    std::optional<platform::Input> input = platform::open_input(folder.file, error);
    // None yet: the first line written follows a header.
    folder.end = header.size();
    if (!input) {
        // There, but not to be read: the folder's pictures may have records.
        if (platform::exists(folder.file)) folder.unread = folder.file + ": " + error;
        return;
    }
    folder.unread.clear();
    std::deque<Entry> all;
    std::string text;
    std::uint64_t offset = 0;  // of text's first byte
    bool checked = false;
    for (;;) {
        const std::size_t kept = text.size();
        // Up to the size it had when opened: lines written since are no
        // business of this run's.
        const std::uint64_t left = input->size - std::min(input->size, offset + kept);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk, left));
        text.resize(kept + want);
        const std::size_t got =
            want == 0
                ? 0
                : platform::read_at(*input, offset + kept, reinterpret_cast<std::uint8_t*>(text.data() + kept), want);
        text.resize(kept + got);
        if (!checked && (text.size() >= header.size() || got == 0)) {
            checked = true;
            if (text.empty()) break;
            if (std::string_view(text).substr(0, header.size()) != header) {
                // Not ours (or of a later version): left as it is, and no
                // picture of the folder has a record.
                folder.usable = false;
                close_input(*input);
                return;
            }
        }
        if (!checked) continue;
        std::size_t at = offset == 0 ? header.size() : 0;
        for (;;) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;  // cut short, or on in the next chunk
            const std::string_view line = std::string_view(text).substr(at, end - at);
            const std::uint64_t line_at = offset + at;
            at = end + 1;
            ++folder.lines;
            if (line.size() > 2 && line.substr(0, 2) == "- ") {
                all.push_back({name_hash(line.substr(2)), line_at | removal_bit});
                continue;
            }
            if (const std::string_view name = record_name(line); !name.empty())
                all.push_back({name_hash(name), line_at});
        }
        text.erase(0, at);
        offset += at;
        if (got < read_chunk) break;  // the end (or a file cut short meanwhile)
    }
    const std::uint64_t size = offset + text.size();
    close_input(*input);
    if (size == 0) return;
    folder.size = size;
    folder.ends_cleanly = text.empty();
    folder.end = size + (folder.ends_cleanly ? 0 : 1);
    // The last line of a name counts.
    const auto sorted = [](auto& entries) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.hash != b.hash ? a.hash < b.hash : (a.at & ~removal_bit) < (b.at & ~removal_bit);
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (kept > 0 && entries[kept - 1].hash == entries[i].hash)
                entries[kept - 1] = entries[i];
            else
                entries[kept++] = entries[i];
        }
        entries.resize(kept);
    };
    if (all.size() <= sorted_in_a_row) {
        // A few: sorted in a row of memory, many times faster than in the
        // blocks (a run of one picture over an existing one loads the whole
        // file for it).
        std::vector<Entry> row(all.begin(), all.end());
        sorted(row);
        all.assign(row.begin(), row.end());
    } else {
        // Sorted in place, and no second table: a large file costs its entries once.
        sorted(all);
    }
    folder.live = static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const Entry& e) { return (e.at & removal_bit) == 0; }));
    folder.sorted = std::move(all);
    filter_if_large(folder);
}

Records::Entry* Records::entry_of(Folder& folder, std::uint64_t hash) {
    if (folder.absent == hash) return nullptr;
    if (!folder.seen.empty() && (folder.seen[seen_word(hash)] & seen_bit(hash)) == 0) return nullptr;
    Entry* found = find_entry(folder, hash);
    if (found == nullptr) folder.absent = hash;
    return found;
}

Records::Entry* Records::find_entry(Folder& folder, std::uint64_t hash) {
    const auto at = std::lower_bound(folder.recent.begin(), folder.recent.end(), Entry{hash, 0}, by_hash<Entry, Entry>);
    if (at != folder.recent.end() && at->hash == hash) return &*at;
    std::deque<Entry>& sorted = folder.sorted;
    if (sorted.empty()) return nullptr;
    // The stretch that the hash would be in, from the first hashes of the
    // stretches (a row of memory of their own, 1/32 of the table): a search
    // of the blocks of the table itself costs a miss of the cache a step.
    // The table changes only by entries added or taken away, so that its
    // size tells whether the fences are its own (keep_only_asked, which makes
    // it anew, lets them go).
    if (folder.fenced != sorted.size()) {
        folder.fences.clear();
        for (std::size_t i = 0; i < sorted.size(); i += stretch) folder.fences.push_back(sorted[i].hash);
        folder.fenced = sorted.size();
    }
    const auto after = std::upper_bound(folder.fences.begin(), folder.fences.end(), hash);
    if (after == folder.fences.begin()) return nullptr;
    const auto from =
        static_cast<std::ptrdiff_t>(after - folder.fences.begin() - 1) * static_cast<std::ptrdiff_t>(stretch);
    const auto to = std::min(from + static_cast<std::ptrdiff_t>(stretch), static_cast<std::ptrdiff_t>(sorted.size()));
    const auto old =
        std::lower_bound(sorted.begin() + from, sorted.begin() + to, Entry{hash, 0}, by_hash<Entry, Entry>);
    if (old != sorted.begin() + to && old->hash == hash) return &*old;
    return nullptr;
}

void Records::add(Folder& folder, Entry entry) {
    folder.absent.reset();
    if (!folder.seen.empty()) see(folder.seen, entry.hash);
    folder.recent.insert(std::lower_bound(folder.recent.begin(), folder.recent.end(), entry, by_hash<Entry, Entry>),
                         entry);
    filter_if_large(folder);
    if (folder.recent.size() < recent_limit) return;
    const auto middle = static_cast<std::ptrdiff_t>(folder.sorted.size());
    folder.sorted.insert(folder.sorted.end(), folder.recent.begin(), folder.recent.end());
    std::inplace_merge(folder.sorted.begin(), folder.sorted.begin() + middle, folder.sorted.end(),
                       by_hash<Entry, Entry>);
    folder.recent.clear();
}

// The line goes to what is to be written, and the name's entry to it.
void Records::append(Folder& folder, std::string_view line, std::uint64_t hash, bool removal) {
    const std::uint64_t at = folder.end + folder.pending.size();
    // Grown at once to what is written out at once, and the line that
    // passes it, where it would grow anyway: never doubled past it.
    const std::size_t room = pending_limit + pending_slack;
    if (folder.pending.size() + line.size() > folder.pending.capacity() && folder.pending.capacity() >= room / 8 &&
        folder.pending.capacity() < room)
        folder.pending.reserve(room);
    folder.pending.append(line);
    enter(folder, hash, at, removal);
}

void Records::enter(Folder& folder, std::uint64_t hash, std::uint64_t at, bool removal) {
    ++folder.lines;
    Entry* entry = entry_of(folder, hash);
    const bool was_live = entry != nullptr && (entry->at & removal_bit) == 0;
    folder.live = folder.live - (was_live ? 1 : 0) + (removal ? 0 : 1);
    const Entry now{hash, at | (removal ? removal_bit : 0)};
    if (entry != nullptr)
        *entry = now;
    else
        add(folder, now);
}

// The line that begins at `at` (without its newline), from what is to be
// written or from the file.
bool Records::line_at(Folder& folder, std::uint64_t at, std::string& line) {
    if (at >= folder.end) {
        const std::size_t from = static_cast<std::size_t>(at - folder.end);
        const std::size_t end = folder.pending.find('\n', from);
        if (end == std::string::npos) return false;
        line.assign(folder.pending, from, end - from);
        return true;
    }
    const bool was_open = folder.reader.has_value();
    if (!folder.reader) {
        // One folder's file at a time stays open, with its piece: a survey
        // over many folders would otherwise hold a file for each.
        if (windowed_ != nullptr && windowed_ != &folder) let_go(*windowed_);
        std::string error;
        folder.reader = platform::open_input(folder.file, error);
        if (!folder.reader) {
            folder.lost = folder.file + ": " + error;
            return false;
        }
    }
    const auto in_window = [&] {
        if (at < folder.window_at || at >= folder.window_at + folder.window.size()) return false;
        const auto from = static_cast<std::size_t>(at - folder.window_at);
        const std::size_t end = folder.window.find('\n', from);
        if (end == std::string::npos) return false;
        line.assign(folder.window, from, end - from);
        return true;
    };
    if (in_window()) return true;
    // Read from the line's start: a small piece for a file opened for this
    // line, a large one for a file kept open, as long as the line needs.
    for (std::size_t want = was_open ? many_lines : line_guess; want <= line_limit; want *= 4) {
        if (windowed_ != nullptr && windowed_ != &folder) {
            // A survey over many folders holds one piece, not one a folder.
            windowed_->window.clear();
            windowed_->window.shrink_to_fit();
        }
        windowed_ = &folder;
        folder.window.resize(want);
        const std::size_t got =
            platform::read_at(*folder.reader, at, reinterpret_cast<std::uint8_t*>(folder.window.data()), want);
        folder.window.resize(got);
        folder.window_at = at;
        if (in_window()) return true;
        if (got < want) return false;
    }
    return false;
}

const Record* Records::find(const std::string& path) {
    if (!enabled_) return nullptr;
    std::string_view name;
    Folder* folder = read_folder_of(path, name);
    if (folder == nullptr || !folder->usable) return nullptr;
    read_again(*folder);
    folder->lost.clear();
    const Entry* entry = entry_of(*folder, name_hash(name));
    if (entry == nullptr || (entry->at & removal_bit) != 0) return nullptr;
    const bool read = line_at(*folder, entry->at, line_);
    // Closed again at once, as after a write (write_out), unless asked not to.
    if (!keep_open_) let_go(*folder);
    if (!read) return nullptr;
    // The line must be this name's record: another name of the same hash
    // (or a file that changed under the run) gives none.
    std::string_view named;
    if (!parse_record(line_, found_, named) || named != name) return nullptr;
    return &found_;
}

void Records::read_again(Folder& folder) {
    // Descriptors may have been freed since, or the file mended; not where
    // this run has lines of its own for it.
    if (!folder.unread.empty() && folder.lines == 0 && folder.pending.empty()) load(folder);
}

std::optional<std::string> Records::unreadable(const std::string& path) {
    if (!enabled_) return std::nullopt;
    std::string_view name;
    Folder* folder = read_folder_of(path, name);
    if (folder == nullptr) return std::nullopt;
    // Read only now (descriptors freed since, a worker's say), the records
    // may hold the record that the last find lacked: they are said
    // unreadable once more, until a find reads them.
    const std::string was_unread = folder->unread;
    read_again(*folder);
    if (!was_unread.empty() && folder->unread.empty() && folder->lines > 0) return was_unread;
    if (!folder->unread.empty()) return folder->unread;
    if (!folder->lost.empty()) return folder->lost;
    return std::nullopt;
}

bool Records::forget(const std::string& path, std::string& error) {
    if (!enabled_) return true;
    std::string_view name;
    Folder* folder = folder_of(path, name);
    if (folder == nullptr) return true;
    // The first picture of a folder goes without its records read: a run
    // of one new picture needs nothing else of them.
    if (forget_first_unread_ && !folder->loaded && !folder->blind && forget_unread(*folder, name)) return true;
    read_in(*folder);
    if (!folder->usable) return true;
    read_again(*folder);
    const std::uint64_t hash = name_hash(name);
    // A name of no entry has no line in the file, unless the file could not
    // be read. An entry of its hash may be another name's, or a removal: the
    // line is written all the same, harmless where the name has no record.
    const Entry* entry = entry_of(*folder, hash);
    if (entry == nullptr && folder->unread.empty()) return true;
    const std::optional<Entry> kept = entry != nullptr ? std::optional<Entry>(*entry) : std::nullopt;
    const std::string line = std::string("- ").append(name).append("\n");
    const std::size_t waiting = folder->pending.size();
    append(*folder, line, hash, true);
    if (!write_out(*folder, error)) {
        if (folder->pending.size() == waiting + line.size()) {
            // Nothing written (no descriptor free): the lines noted before
            // it wait for a later write, without its own.
            folder->pending.resize(waiting);
            --folder->lines;
        } else if (waiting > 0) {
            // The lines noted before it went with it: their pictures have no record.
            failed(*folder, error);
        }
        // The record stands, and so must its file.
        if (!kept) return false;
        if (Entry* now = entry_of(*folder, hash))
            *now = *kept;
        else
            add(*folder, *kept);
        if ((kept->at & removal_bit) == 0) ++folder->live;
        return false;
    }
    return true;
}

void Records::note(const std::string& path, const Record& record) {
    if (enabled_ && line_of(path, record, noted_)) note(path, noted_);
}

bool Records::line_of(const std::string& path, const Record& record, Line& line) {
    const std::string_view name = std::string_view(path).substr(name_at(path));
    if (!may_have_record(name)) return false;
    record_line(name, record, line.text);
    line.hash = name_hash(name);
    return true;
}

void Records::Line::make_room(const std::string& path) { text.reserve(line_head + (path.size() - name_at(path)) + 1); }

void Records::note(const std::string& path, const Line& line) {
    if (!enabled_) return;
    std::string_view name;
    Folder* folder = folder_of(path, name);
    if (folder == nullptr) return;
    // Where the folder's records are unread, its tables hold this run's
    // lines alone, which is all a note needs.
    if (!folder->blind) read_in(*folder);
    if (!folder->usable) return;
    append(*folder, line.text, line.hash, false);
    // Written out now and then, so that a run that is stopped keeps most.
    if (folder->pending.size() >= pending_limit) {
        std::string error;
        if (!write_out(*folder, error, true)) failed(*folder, error);
    }
}

void Records::failed(const Folder& folder, const std::string& error) {
    if (warned_) return;
    warned_ = true;
    warning_ = folder.file + ": warning: cannot write: " + error +
               "; the pictures written have no record, and a later run replaces them even when edited";
}

bool Records::write_out(Folder& folder, std::string& error, bool later) {
    if (folder.pending.empty()) return true;
    const std::uint64_t assumed = folder.end;  // where the entries have the lines begin
    const std::uint64_t length = folder.pending.size();
    if (folder.out != nullptr && !platform::still_named(folder.out, folder.file)) {
        // Kept open, and another run has since put a file in its place (its
        // compaction): the lines go to the file of that name.
        std::fclose(folder.out);
        folder.out = nullptr;
    }
    const bool was_open = folder.out != nullptr;
    if (folder.out == nullptr) {
        // One folder's file at a time is kept open for appending.
        if (appending_ != nullptr && appending_ != &folder && appending_->out != nullptr) {
            std::fclose(appending_->out);
            appending_->out = nullptr;
        }
        appending_ = nullptr;
        folder.out = open_file(folder.file, "ab");
        if (folder.out == nullptr && (errno == EMFILE || errno == ENFILE) && folder.reader) {
            // The descriptor that reads the file back is given up first.
            let_go(folder);
            folder.out = open_file(folder.file, "ab");
        }
        if (folder.out == nullptr && (errno == EMFILE || errno == ENFILE)) {
            // Nothing written: the lines wait for a later write, where they
            // may (a forget takes its own back, as its file is not replaced).
            if (later) return true;
            error = std::strerror(errno);
            return false;
        }
        // Unbuffered: a write out is one write of the system's, made at once.
        if (folder.out != nullptr) std::setvbuf(folder.out, nullptr, _IONBF, 0);
    }
    bool written = folder.out != nullptr;
    std::uint64_t real = assumed;  // where they begin in the file
    if (!written) {
        error = std::strerror(errno);
    } else {
        // A new file begins with its header; a line cut short by a crash
        // is ended, so that it stays no record.
        const std::string_view before = folder.size == 0 ? header : folder.ends_cleanly ? "" : "\n";
        folder.pending.insert(0, before);
        written = std::fwrite(folder.pending.data(), 1, folder.pending.size(), folder.out) == folder.pending.size() &&
                  std::fflush(folder.out) == 0;
        if (!written) error = std::strerror(errno);
        // Where they landed: another run may have written to the file since.
        const long end = written ? std::ftell(folder.out) : -1;
        real = end >= 0 && static_cast<std::uint64_t>(end) >= length ? static_cast<std::uint64_t>(end) - length
                                                                     : folder.size + before.size();
    }
    folder.pending.clear();
    if (!written) {
        // Some of the lines may be in the file, whole: their names count as
        // having a record that is gone, so that none is believed, and
        // another "- NAME" goes before its file is replaced.
        in_both(folder, [&](auto& table) {
            for (Entry& e : table) {
                const std::uint64_t at = e.at & ~removal_bit;
                if (at < assumed || at >= assumed + length || (e.at & removal_bit) != 0) continue;
                e.at |= removal_bit;
                --folder.live;
            }
        });
        if (folder.out != nullptr) std::fclose(folder.out);
        folder.out = nullptr;
        // What follows would be appended to a line that may be cut short.
        folder.ends_cleanly = false;
        folder.end = folder.size + 1;
        return false;
    }
    if (real != assumed) {
        // The lines lie elsewhere than counted: their entries follow them.
        in_both(folder, [&](auto& table) {
            for (Entry& e : table) {
                const std::uint64_t at = e.at & ~removal_bit;
                if (at >= assumed && at < assumed + length) e.at = (at - assumed + real) | (e.at & removal_bit);
            }
        });
    }
    folder.size = real + length;
    folder.end = folder.size;
    folder.ends_cleanly = true;
    // Closed again at once: a run short of descriptors (a list run's
    // pictures in flight hold many) needs none for its records between
    // these writes. Kept open where asked (keep_open) once a line had to go
    // out before a file was replaced: then one goes out for every picture.
    if (keep_open_ && (!later || was_open)) {
        appending_ = &folder;
        return true;
    }
    const bool closed = std::fclose(folder.out) == 0;
    folder.out = nullptr;
    if (!closed) {
        error = std::strerror(errno);
        folder.ends_cleanly = false;
        return false;
    }
    return true;
}

void Records::compact(Folder& folder) {
    // The live records' lines, in the order of the file.
    std::vector<Entry*> lines;
    lines.reserve(folder.live);
    in_both(folder, [&](auto& table) {
        for (Entry& e : table)
            if ((e.at & removal_bit) == 0) lines.push_back(&e);
    });
    std::sort(lines.begin(), lines.end(), [](const Entry* a, const Entry* b) { return a->at < b->at; });
    const std::string fresh = folder.file + ".new";
    std::FILE* out = open_file(fresh, "wb");
    if (out == nullptr) return;
    std::vector<std::uint64_t> moved;  // each line's place in the new file
    moved.reserve(lines.size());
    std::uint64_t size = header.size();
    bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::string text;
    for (const Entry* e : lines) {
        if (!written) break;
        if (!line_at(folder, e->at, line_)) {
            written = false;
            break;
        }
        line_.push_back('\n');
        moved.push_back(size);
        size += line_.size();
        text += line_;
        if (text.size() >= pending_limit) {
            written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            text.clear();
        }
    }
    written = written && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = std::fclose(out) == 0;
    std::error_code error;
    if (written && closed) {
        // Where the file is open, it cannot be replaced.
        let_go(folder);
        std::filesystem::rename(system_path(fresh), system_path(folder.file), error);
        if (!error) {
            for (std::size_t i = 0; i < lines.size(); ++i) lines[i]->at = moved[i];
            in_both(folder, [&](auto& table) {
                table.erase(std::remove_if(table.begin(), table.end(),
                                           [](const Entry& e) { return (e.at & removal_bit) != 0; }),
                            table.end());
            });
            folder.lines = folder.live;
            folder.size = size;
            folder.end = size;
            folder.ends_cleanly = true;
            return;
        }
    }
    std::filesystem::remove(system_path(fresh), error);
}

void Records::will_ask(const std::string& path) {
    if (!enabled_) return;
    std::string_view name;
    Folder* folder = read_folder_of(path, name);
    if (folder == nullptr || !folder->usable) return;
    folder->asked.push_back(name_hash(name));
}

void Records::keep_only_asked() {
    for (const auto& folder : folders_) {
        read_in(*folder);
        std::vector<std::uint64_t>& asked = folder->asked;
        std::sort(asked.begin(), asked.end());
        std::vector<Entry> kept;
        in_both(*folder, [&](auto& table) {
            for (const Entry& e : table)
                if (std::binary_search(asked.begin(), asked.end(), e.hash)) kept.push_back(e);
        });
        std::sort(kept.begin(), kept.end(), by_hash<Entry, Entry>);
        // A table of its own: the old one's memory goes back whole.
        std::deque<Entry>(kept.begin(), kept.end()).swap(folder->sorted);
        // It may hold as many entries as the old one, other ones.
        std::vector<std::uint64_t>().swap(folder->fences);
        folder->fenced = 0;
        folder->absent.reset();
        std::vector<Entry>().swap(folder->recent);
        std::vector<std::uint64_t>().swap(asked);
        folder->partial = true;
    }
}

void Records::close() {
    for (const auto& folder : folders_) {
        if (!folder->usable) continue;
        std::string error;
        if (!write_out(*folder, error)) failed(*folder, error);
        // A folder read (not blind) knows its live records. Where a run
        // wrote blind, it added one removal and one record at most, and
        // reads the file only where that took it past a doubling.
        if (folder->blind && passed_a_doubling(folder->blind_from, folder->size)) read_in(*folder);
        // Nor does one whose file could not be read: its tables hold this
        // run's lines alone, and the file's other records must stay.
        if (folder->loaded && !folder->partial && folder->unread.empty() && folder->lines >= compact_from &&
            folder->lines > 2 * folder->live)
            compact(*folder);
        let_go(*folder);
    }
}

}  // namespace gfx2bmp
