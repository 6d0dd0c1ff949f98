#include "files/journal.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "base/failure.hpp"
#include "files/data_locks.hpp"
#include "files/input_file.hpp"
#include "system/platform.hpp"

namespace gfx2bmp {

namespace {

constexpr std::string_view first_line = "gfx2bmp commit 1\n";
// Names longer than this leave room for no suffix within the usual 255-byte
// limit of a file name: their companions are named by a hash of the name.
constexpr std::size_t longest_carried_name = 200;

bool separator(char c) { return c == '/' || c == '\\'; }

// Folders and names are cut as the system reads them (on Windows the second
// byte of a Shift-JIS character may be a backslash).
std::pair<std::string, std::string> split(const std::string& path) { return platform::folder_and_name(path); }

// The folder's names from its root on ("C:" first on Windows).
std::vector<std::string> components(const std::string& folder) {
    std::vector<std::string> parts;
    std::string rest = folder;
    if (!rest.empty() && separator(rest.back())) rest.pop_back();  // the separator that ends a folder
    while (!rest.empty()) {
        auto [above, name] = split(rest);
        if (name.empty()) {  // a root such as "C:"
            parts.push_back(std::move(rest));
            break;
        }
        parts.push_back(std::move(name));
        if (above.empty()) break;
        above.pop_back();  // its separator, one byte
        rest = std::move(above);
    }
    std::reverse(parts.begin(), parts.end());
    return parts;
}

// `to` (an absolute folder and a name) as seen from the absolute folder `from`.
std::string relative(const std::string& from, const std::string& to_folder, const std::string& name) {
    const std::vector<std::string> a = components(from), b = components(to_folder);
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    // Another drive (Windows) shares no root: the folder stays absolute.
    if (common == 0 && !a.empty() && !b.empty() && a[0] != b[0]) return to_folder + name;
    std::string path;
    for (std::size_t i = common; i < a.size(); ++i) path += "../";
    for (std::size_t i = common; i < b.size(); ++i) path += b[i] + "/";
    return path + name;
}

bool is_absolute(const std::string& path) {
    return (!path.empty() && separator(path[0])) || (path.size() > 2 && path[1] == ':' && separator(path[2]));
}

void field(std::string& text, const std::string& value) { text += std::to_string(value.size()) + ":" + value + "\n"; }

// A field of `text` from `at`: its length, a colon, the bytes and a newline.
std::optional<std::string> take_field(const std::string& text, std::size_t& at) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 9) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = at; i < colon; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    if (colon + 1 + length >= text.size() || text[colon + 1 + length] != '\n') return std::nullopt;
    at = colon + 2 + length;
    return text.substr(colon + 1, length);
}

std::optional<std::string> read_all(const std::string& path) {
    std::string error;
    std::optional<InputFile> file = InputFile::open(path, error, InputFile::Access::cache);
    if (!file) return std::nullopt;
    std::string text(static_cast<std::size_t>(file->size()), '\0');
    file->read(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    return text;
}

}  // namespace

std::string companion(const std::string& data, const char* what) {
    const auto [folder, name] = split(data);
    std::string carried = name;
    if (platform::system_spelling(name).size() > longest_carried_name) {
        const std::uint64_t hash = std::hash<std::string>()(name);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        carried = hex;
    }
    return folder + "." + carried + ".gfx2bmp-" + what;
}

std::optional<std::string> journal_text(const Journal& journal, const std::string& path) {
    const std::optional<std::string> here = platform::absolute_folder(path);
    if (!here) return std::nullopt;
    const auto seen = [&](const std::string& name) -> std::optional<std::string> {
        const std::optional<std::string> folder = platform::absolute_folder(name);
        if (!folder) return std::nullopt;
        // As the file system spells it: a run with other options reads it.
        return platform::system_spelling(relative(*here, *folder, split(name).second));
    };
    std::string text(first_line);
    std::optional<std::string> name = seen(journal.journal);
    if (!name) return std::nullopt;
    field(text, *name);
    for (const JournalEntry& e : journal.entries) {
        for (const std::string* n : {&e.data, &e.fresh, &e.kept}) {
            name = seen(*n);
            if (!name) return std::nullopt;
            field(text, *name);
        }
    }
    text += "end\n";
    return text;
}

std::optional<Journal> read_journal(const std::string& path) {
    const std::optional<std::string> text = read_all(path);
    if (!text || text->compare(0, first_line.size(), first_line) != 0) return std::nullopt;
    const std::string folder = split(path).first;
    const auto here = [&](const std::string& spelled) {
        const std::string name = platform::program_spelling(spelled);
        return is_absolute(name) ? name : folder + name;
    };
    std::size_t at = first_line.size();
    Journal journal;
    std::optional<std::string> name = take_field(*text, at);
    if (!name) return std::nullopt;
    journal.journal = here(*name);
    while (text->compare(at, std::string::npos, "end\n") != 0) {
        JournalEntry e;
        for (std::string* n : {&e.data, &e.fresh, &e.kept}) {
            name = take_field(*text, at);
            if (!name) return std::nullopt;
            *n = here(*name);
        }
        journal.entries.push_back(std::move(e));
    }
    if (journal.entries.empty()) return std::nullopt;
    return journal;
}

namespace {

// The locks a repair holds on every file of the commit, in the order of
// their names, so that two runs repairing one commit never wait for each other.
class RepairLocks {
public:
    explicit RepairLocks(std::vector<std::string> files) {
        std::sort(files.begin(), files.end());
        const DataLocks* mine = DataLocks::active();
        for (const std::string& f : files) {
            // A file this run holds already had no marker when it was locked:
            // its part of the commit was over (the markers go one by one).
            const std::optional<platform::Identity> id = platform::identity_of(f);
            if (mine != nullptr && id && mine->held(*id) != nullptr) continue;
            platform::Lock lock;
            std::string ignored;
            if (platform::lock_file(f, platform::LockKind::exclusive, true, lock, ignored) == platform::Locked::yes)
                locks_.push_back(lock);
        }
    }
    ~RepairLocks() {
        for (platform::Lock& lock : locks_) platform::unlock(lock);
    }
    RepairLocks(const RepairLocks&) = delete;
    RepairLocks& operator=(const RepairLocks&) = delete;

private:
    std::vector<platform::Lock> locks_;
};

void flush_folders(const std::vector<std::string>& names) {
    std::vector<std::string> done;
    for (const std::string& n : names) {
        const std::string folder = split(n).first;
        if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
        done.push_back(folder);
        std::string ignored;
        platform::flush_folder(n, ignored);
    }
}

}  // namespace

void repair_commit(const std::string& data, const std::function<void(const std::string&)>& say) {
    const std::string marker = companion(data, "commit");
    const std::optional<std::string> text = read_all(marker);
    if (!text) return;  // repaired meanwhile by another run
    const std::optional<Journal> journal = read_journal(marker);
    if (!journal) {
        // The run died writing its markers: nothing had been renamed, and the
        // other files of its commit, if any, have markers of their own.
        const RepairLocks locks({data});
        if (read_all(marker) != text) return;
        platform::remove_file(companion(data, "new"));
        platform::remove_file(marker);
        flush_folders({data});
        say(data + ": repaired after a run that stopped during its commit: as it was before that run");
        return;
    }
    std::vector<std::string> files;
    for (const JournalEntry& e : journal->entries) {
        // The original, where it is kept: a live run holds its lock until
        // the end, and it is not the file put back over (Windows cannot put a
        // file in place of one held open).
        files.push_back(platform::exists(e.kept) ? e.kept : e.data);
    }
    const RepairLocks locks(files);
    // Another run may have repaired it while this one waited.
    if (read_all(marker) != text) return;
    // The commit point: the journal's removal.
    const bool made = !platform::exists(journal->journal);
    // Nothing is removed unless every file of the commit is where the
    // journal says: a journal that cannot be reached (another folder, moved
    // since) looks removed, and a guess could delete an original.
    for (const JournalEntry& e : journal->entries) {
        const bool there = platform::exists(e.data), kept = platform::exists(e.kept);
        if (made ? !there : !there && !kept) {
            fail(e.data +
                 ": cannot be put right after a run that stopped during its commit: the files of that commit "
                 "are not all where its journal " +
                 journal->journal + " says" + (kept ? "; its original is " + e.kept : std::string()) +
                 "; run the program again from the folder that run ran in, and remove nothing by hand");
        }
    }
    std::vector<std::string> touched;
    for (const JournalEntry& e : journal->entries) {
        touched.push_back(e.data);
        bool is_new = false;
        if (!made) {
            if (platform::exists(e.kept)) {
                std::string why;
                if (!platform::restore_file(e.kept, e.data, why)) {
                    fail(e.data + ": cannot be put back as it was before a run that stopped during its commit (" + why +
                         "): its original is " + e.kept);
                }
                // A second name of the file it renames over stays (hard links).
                platform::remove_file(e.kept);
            }
        } else {
            // The new copy is renamed in before the commit point: if it is
            // still there, this file's commit never began.
            is_new = !platform::exists(e.fresh);
            platform::remove_file(e.kept);
        }
        platform::remove_file(e.fresh);
        say(e.data + ": repaired after a run that stopped during its commit: " +
            (is_new ? "as that run wrote it" : "as it was before that run"));
    }
    flush_folders(touched);
    if (!made) {
        platform::remove_file(journal->journal);
        flush_folders({journal->journal});
    }
    for (const JournalEntry& e : journal->entries) platform::remove_file(companion(e.data, "commit"));
    flush_folders(touched);
}

}  // namespace gfx2bmp
