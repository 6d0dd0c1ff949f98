#pragma once
// The records gfx2bmp keeps of the pictures it writes, in a file named
// `.gfx2bmp-records` in each picture's folder: for each picture's file name,
// the fingerprint of the picture written, the fingerprint of what the data
// files held for it then (the same, unless bmp2gfx put an edit back that the
// data files keep only in part), and the size and modification time of the
// file as written. They tell a picture that somebody edited from one that is
// as gfx2bmp left it, and an edited picture from one that is stale (made from
// data that changed since).
//
// The file is text, one record a line, appended to: the last line of a name
// counts. "+ PICTURE SOURCE SIZE TIME NAME" records a picture, "- NAME" says
// that the name has no record any more. Only whole lines count, so a line cut
// short by a crash is no record; a last line of a name that does not read as
// a record leaves the name without one.
//
// Why a crash never leaves a record that claims a picture other than the file
// under its name: a name's record is only appended once its file is in
// place (after the rename that publishes it), and before a file that has a
// record is replaced, a "- NAME" line is written out (a write to the file,
// which no kill of the process can undo). A picture whose folder's records
// have not been read yet gets that line all the same, harmless where it has
// no record: a run of one new picture then need not read them. A crash
// between the two leaves the name without a record, which is what every picture was before records
// existed: the next run treats it as it always did. The compaction writes the
// live records to a new file and renames it over the old one, so that the
// file is the old one or the new one whatever happens. (A power failure can
// lose writes that were not flushed to disk; what is on disk then is still
// whole lines in order, and records that were lost leave pictures without
// records, never with another picture's.)

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fingerprint.hpp"
#include "system/platform.hpp"
#include "system/stamps.hpp"

namespace gfx2bmp {

inline constexpr std::string_view records_file_name = ".gfx2bmp-records";

struct Record {
    Fingerprint picture;  // the picture file as written
    Fingerprint source;   // what the data files held for it then
    platform::Stamp stamp;
    friend bool operator==(const Record&, const Record&) = default;
};

class Records {
public:
    // Disabled (--no-records): finds nothing, writes nothing.
    explicit Records(bool enabled) : enabled_(enabled) {}
    ~Records();  // closes the files; what is still buffered is lost (no record: safe)
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    bool enabled() const { return enabled_; }
    // The record of the picture file `path` (as the run names it), or
    // nothing; valid until the next call.
    const Record* find(const std::string& path);
    // Where the records of `path`'s folder are there but could not be read
    // (no descriptor free, no permission): why, as "FOLDER/.gfx2bmp-records:
    // why". They are read again first (and by find), where this run has
    // written nothing to them yet; read only then, they are still said
    // unreadable (the last find lacked them) until a find reads them. So too
    // where the last find of the folder had a record whose line could not
    // be read back.
    std::optional<std::string> unreadable(const std::string& path);
    // Before the file `path` is replaced: its record, if it has one, is gone
    // on disk. False, with the reason, where that cannot be written: the file
    // must then not be replaced.
    bool forget(const std::string& path, std::string& error);
    // While true (the default), the first picture a folder forgets has its
    // removal line written without the folder's records read: a run of one
    // new picture needs nothing else of them. A list run, which reads them
    // at its next picture all the same, sets it false: its folders' files
    // are then read first, and a new one made at close, not before the
    // first picture is in place.
    void forget_first_unread(bool blind) { forget_first_unread_ = blind; }
    // After the file `path` is in place: its record, written out later. A
    // record that cannot be written leaves the picture without one; the
    // reason is given once (warning(), for the run to show).
    void note(const std::string& path, const Record& record);
    // A record's line made ahead, where its picture was made (any thread:
    // it touches nothing of the Records), so that noting it is little more
    // than adding it to what is to be written.
    struct Line {
        std::string text;
        std::uint64_t hash = 0;  // of the name
        // Room for the line of `path`, taken by the thread that will let go
        // of it, so that line_of on another takes none: memory that one
        // thread takes and another frees costs them both the allocator's lock.
        void make_room(const std::string& path);
    };
    // False where the name of `path` cannot have a record.
    static bool line_of(const std::string& path, const Record& record, Line& line);
    // The same as note(path, record), for the line line_of made of them.
    void note(const std::string& path, const Line& line);
    // Writes out what is noted and compacts the files that are mostly dead.
    void close();
    // The first failure to write a record, once: "FOLDER/.gfx2bmp-records: why".
    std::optional<std::string> take_warning() { return std::exchange(warning_, std::nullopt); }
    // While true, the file that records are read back from stays open
    // between finds, and the file appended to between writes, one folder's
    // at a time (each is closed again after one by default: a run short of
    // descriptors needs none for its records between them). For many finds
    // and writes in a row, as a list run makes; false lets them go.
    void keep_open(bool keep);
    // For a run that first looks at every picture, then asks again for the
    // records of a few (bmp2gfx: those not found unedited): the record of
    // `path` will be asked for again.
    void will_ask(const std::string& path);
    // Then only the records that will_ask named stay in memory (the file
    // keeps them all), so that what the rest of the run holds does not grow
    // with the pictures that need nothing more. The record of any other name
    // is not found from then on, and the files are not compacted (their live
    // records are no longer all known).
    void keep_only_asked();

private:
    // A name's place in the file: the hash of the name, and where its last
    // line begins. Records themselves stay in the file (or in what is still
    // to be written), so that the memory a folder takes is these 16 bytes a
    // name whatever the records hold (and, once it has many, a filter of
    // 8 KB). A line is read back, and its name
    // checked, before its record is believed: two names of one hash share an
    // entry (the later line wins), which leaves the other without a record
    // (safe), and never gives it the other's.
    struct Entry {
        std::uint64_t hash;
        std::uint64_t at;  // removal_bit: the line is a "- NAME"
    };
    struct Folder {
        std::string file;  // the records file's name
        // Read (load), as every use of the records but forget and note
        // needs them. Until then, one forget may write its "- NAME"
        // unread (blind): the file holds lines that the tables lack, and
        // is read once they are needed.
        bool loaded = false;
        bool blind = false;
        // The file's size when its removal was written blind.
        std::uint64_t blind_from = 0;
        bool usable = true;  // false: a file of that name that is not ours
        std::string unread;  // why the file, which is there, could not be read
        std::string lost;    // why the last find could not read its record's line back
        // By hash. In blocks, so that it grows without a copy of itself.
        std::deque<Entry> sorted;
        std::vector<Entry> recent;          // by hash, hashes not in sorted; merged in once large
        std::vector<std::uint64_t> fences;  // the hash of each stretch's first entry in sorted
        std::size_t fenced = 0;             // the size of sorted when they were taken
        // A hash that has no entry, as entry_of last found: a picture's
        // note looks its name up right after its forget did. Let go of
        // wherever an entry is added or the table is made anew.
        std::optional<std::uint64_t> absent;
        // A bit for each value of a hash's top bits, set for every entry's
        // hash (and maybe more), once the folder has many entries (empty
        // before): most names new to a folder are told so here, without a
        // search of the tables.
        std::vector<std::uint64_t> seen;
        std::size_t live = 0;      // entries that are records (not removals)
        std::size_t lines = 0;     // records and removals in the file
        bool ends_cleanly = true;  // its last line is whole
        std::uint64_t size = 0;    // the file's size, as far as this run knows
        std::uint64_t end = 0;     // where pending's first byte is to land
        std::string pending;       // lines not yet written
        std::FILE* out = nullptr;
        std::optional<platform::Input> reader;  // for reading lines back
        // The piece of the file read last, from window_at: the lines of a
        // survey's pictures, or of a compaction, follow each other there.
        // One folder at a time has one (windowed_).
        std::string window;
        std::uint64_t window_at = 0;
        std::vector<std::uint64_t> asked;  // hashes of the names will_ask gave
        bool partial = false;              // only the entries asked for are held
    };
    // The folder of `path`, with its records read (folder_of: as it is).
    // `name` is the file's name, within `path`.
    Folder* read_folder_of(const std::string& path, std::string_view& name);
    Folder* folder_of(const std::string& path, std::string_view& name);
    void read_in(Folder& folder);
    void load(Folder& folder);
    // forget's "- NAME" written without reading the file; false where it
    // cannot be (the file is then read, and forget goes on as for any).
    bool forget_unread(Folder& folder, std::string_view name);
    void read_again(Folder& folder);  // where the file could not be read
    Entry* entry_of(Folder& folder, std::uint64_t hash);
    Entry* find_entry(Folder& folder, std::uint64_t hash);  // entry_of: the search of the tables
    void add(Folder& folder, Entry entry);
    void append(Folder& folder, std::string_view line, std::uint64_t hash, bool removal);
    // The entry of a line at `at` (in the file, or in what is to be written).
    void enter(Folder& folder, std::uint64_t hash, std::uint64_t at, bool removal);
    bool line_at(Folder& folder, std::uint64_t at, std::string& line);
    // later: the lines may wait where the file cannot be opened for want of
    // descriptors (pictures in flight hold them): they go out with a later write.
    bool write_out(Folder& folder, std::string& error, bool later = false);
    void compact(Folder& folder);
    void let_go(Folder& folder);
    void failed(const Folder& folder, const std::string& error);

    bool enabled_;
    bool keep_open_ = false;
    bool forget_first_unread_ = true;
    std::vector<std::unique_ptr<Folder>> folders_;
    // Of folders_' folders: as the run named them first, and what each is,
    // once a second spelling has to be told from it (two spellings of one
    // folder share its records).
    std::vector<std::string> dirs_;
    std::vector<std::optional<platform::Identity>> identities_;
    std::string last_dir_;
    Folder* last_ = nullptr;
    Folder* windowed_ = nullptr;   // the folder whose window is held
    Folder* appending_ = nullptr;  // the folder whose file is kept open for appending
    Record found_;                 // what find() last returned
    std::string line_;             // scratch for a line read back
    Line noted_;                   // scratch for a line noted
    std::optional<std::string> warning_;
    bool warned_ = false;
};

}  // namespace gfx2bmp
