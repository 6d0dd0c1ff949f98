#include "files/records.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "files/input_file.hpp"
#include "system/names.hpp"

namespace gfx2bmp {

namespace {

constexpr std::string_view header = "gfx2bmp records 1\n";
// A file is rewritten with its live records only once it holds this many
// lines and most of them are dead: small files never are.
constexpr std::size_t compact_from = 64;
// Noted records are written out once they fill this much.
constexpr std::size_t pending_limit = 64 * 1024;

// Opens for appending ("ab") or anew ("wb").
std::FILE* open_file(const std::string& name, const char* mode) {
#ifdef _WIN32
    return _wfopen(names::wide(name).c_str(), mode[0] == 'a' ? L"ab" : L"wb");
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

void put_hex(std::string& s, std::uint64_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 15u]);
}

std::string record_line(const std::string& name, const Record& r) {
    std::string s = "+ ";
    put_hex(s, r.picture.head);
    put_hex(s, r.picture.rows);
    s.push_back(' ');
    put_hex(s, r.source.head);
    put_hex(s, r.source.rows);
    s.append(" ").append(std::to_string(r.stamp.size)).append(" ").append(std::to_string(r.stamp.time));
    return s.append(" ").append(name).append("\n");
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

}  // namespace

Records::~Records() {
    for (const auto& folder : folders_)
        if (folder->out != nullptr) std::fclose(folder->out);
}

Records::Folder* Records::folder_of(const std::string& path, std::string& name) {
    std::size_t cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;
    name = path.substr(cut);
    // A name that a line cannot hold gets no record.
    if (name.empty() || name.find_first_of("\n\r") != std::string::npos) return nullptr;
    const std::string dir = path.substr(0, cut);
    if (last_ != nullptr && dir == last_dir_) return last_;
    // Two spellings of one folder share its records.
    const std::optional<platform::Identity> identity = platform::identity_of(dir.empty() ? "." : dir);
    if (!identity) return nullptr;
    Folder* found = nullptr;
    for (std::size_t i = 0; i < identities_.size(); ++i)
        if (identities_[i] == *identity) found = folders_[i].get();
    if (found == nullptr) {
        auto folder = std::make_unique<Folder>();
        folder->file = dir + std::string(records_file_name);
        load(*folder);
        found = folder.get();
        folders_.push_back(std::move(folder));
        identities_.push_back(*identity);
    }
    last_dir_ = dir;
    last_ = found;
    return found;
}

void Records::load(Folder& folder) {
    std::string error;
    std::optional<InputFile> file = InputFile::open(folder.file, error, InputFile::Access::cache);
    if (!file) return;  // none yet
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> bytes = file->whole(scratch);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.empty()) return;
    if (text.substr(0, header.size()) != header) {
        // Not ours (or of a later version): left as it is, and no picture
        // of the folder has a record.
        folder.usable = false;
        return;
    }
    folder.ends_cleanly = text.back() == '\n';
    for (std::size_t at = header.size(); at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;  // cut short: no record
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++folder.lines;
        if (line.size() > 2 && line.substr(0, 2) == "- ") {
            folder.live.erase(std::string(line.substr(2)));
            continue;
        }
        if (line.size() < 2 || line.substr(0, 2) != "+ ") continue;
        std::size_t pos = 2;
        Record r;
        std::int64_t size = 0;
        if (!fingerprint(field(line, pos), r.picture) || !fingerprint(field(line, pos), r.source) ||
            !number(field(line, pos), size, false) || !number(field(line, pos), r.stamp.time, true) ||
            pos >= line.size()) {
            continue;
        }
        r.stamp.size = static_cast<std::uint64_t>(size);
        folder.live[std::string(line.substr(pos))] = r;
    }
}

const Record* Records::find(const std::string& path) {
    if (!enabled_) return nullptr;
    std::string name;
    Folder* folder = folder_of(path, name);
    if (folder == nullptr || !folder->usable) return nullptr;
    const auto at = folder->live.find(name);
    return at == folder->live.end() ? nullptr : &at->second;
}

bool Records::forget(const std::string& path, std::string& error) {
    if (!enabled_) return true;
    std::string name;
    Folder* folder = folder_of(path, name);
    if (folder == nullptr || !folder->usable) return true;
    const auto at = folder->live.find(name);
    if (at == folder->live.end()) return true;
    folder->pending.append("- ").append(name).append("\n");
    ++folder->lines;
    if (!write_out(*folder, error)) return false;  // the record stands, and so must its file
    folder->live.erase(at);
    return true;
}

void Records::note(const std::string& path, const Record& record) {
    if (!enabled_) return;
    std::string name;
    Folder* folder = folder_of(path, name);
    if (folder == nullptr || !folder->usable) return;
    folder->live[name] = record;
    folder->pending.append(record_line(name, record));
    ++folder->lines;
    // Written out now and then, so that a run that is stopped keeps most.
    if (folder->pending.size() >= pending_limit) {
        std::string error;
        if (!write_out(*folder, error)) failed(*folder, error);
    }
}

void Records::failed(const Folder& folder, const std::string& error) {
    if (warned_) return;
    warned_ = true;
    warning_ = folder.file + ": warning: cannot write: " + error +
               "; the pictures written have no record, and a later run replaces them even when edited";
}

bool Records::write_out(Folder& folder, std::string& error) {
    if (folder.pending.empty()) return true;
    if (folder.out == nullptr) {
        const bool fresh = !platform::stamp_of(folder.file).has_value();
        folder.out = open_file(folder.file, "ab");
        if (folder.out == nullptr) {
            error = std::strerror(errno);
            return false;
        }
        // A new file begins with its header; a line cut short by a crash
        // is ended, so that it stays no record.
        const std::string_view before = fresh ? header : folder.ends_cleanly ? "" : "\n";
        folder.pending = std::string(before) + folder.pending;
        folder.ends_cleanly = true;
    }
    const bool written =
        std::fwrite(folder.pending.data(), 1, folder.pending.size(), folder.out) == folder.pending.size() &&
        std::fflush(folder.out) == 0;
    folder.pending.clear();
    if (!written) error = std::strerror(errno);
    // Closed again at once: a run short of descriptors (a list run's
    // pictures in flight hold many) needs none for its records between
    // these writes, which come a batch of lines at a time.
    const bool closed = std::fclose(folder.out) == 0;
    folder.out = nullptr;
    if (!written || !closed) {
        if (written) error = std::strerror(errno);
        // What follows would be appended to a line that may be cut short.
        folder.ends_cleanly = false;
        return false;
    }
    return true;
}

void Records::compact(Folder& folder) {
    if (folder.out != nullptr) {
        std::fclose(folder.out);
        folder.out = nullptr;
    }
    std::string text(header);
    for (const auto& [name, record] : folder.live) text += record_line(name, record);
    const std::string fresh = folder.file + ".new";
    std::FILE* out = open_file(fresh, "wb");
    if (out == nullptr) return;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = std::fclose(out) == 0;
    std::error_code error;
    if (written && closed) {
        std::filesystem::rename(system_path(fresh), system_path(folder.file), error);
        if (!error) {
            folder.lines = folder.live.size();
            return;
        }
    }
    std::filesystem::remove(system_path(fresh), error);
}

void Records::close() {
    for (const auto& folder : folders_) {
        if (!folder->usable) continue;
        std::string error;
        if (!write_out(*folder, error)) failed(*folder, error);
        if (folder->lines >= compact_from && folder->lines > 2 * folder->live.size()) compact(*folder);
    }
}

}  // namespace gfx2bmp
