#pragma once
// Every call into the operating system lives behind this header: opening and
// mapping inputs, temporary outputs and the link or rename that publishes
// them, file modes, and the interrupt handler that removes unfinished
// outputs. system/platform_posix.cpp and system/platform_windows.cpp implement
// it, one file per system; everything above this layer is portable. Names
// reach the file system as system/names.hpp says.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace gfx2bmp::platform {

// Which file a name or a handle is, whatever the name: two names of one file
// (a link, "./A" and "A", another letter case on Windows) compare equal.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The file that a name refers to, through symbolic links; nothing when there
// is none.
std::optional<Identity> identity_of(const std::string& path);

// The place in a folder that a name leads to, through symbolic links, whether
// or not a file is there yet: two names compare equal when an output created
// under one replaces what the other names.
struct Place {
    Identity folder;
    std::string name;  // in the folder; where names ignore case, in one letter case
    friend bool operator==(const Place&, const Place&) = default;
};
// Finds places, remembering the last folder looked up: a run puts many
// outputs in one folder.
class Places {
public:
    // Nothing when the folder is missing.
    std::optional<Place> of(const std::string& path);

private:
    std::string folder_;
    std::optional<Identity> identity_;
};

// A path's folder (with the separator that ends it) and its name, as this
// system reads paths: "/" here, "/" and "\\" on Windows, where the second
// byte of a Shift-JIS character is never a separator.
std::pair<std::string, std::string> folder_and_name(const std::string& path);

// A name as the file system spells it (UTF-8 here where the run's names are
// text, --names; the name text itself on Windows), and back: for what is
// written into files and read by another run, whatever its options.
std::string system_spelling(const std::string& name);
std::string program_spelling(const std::string& system_name);

// The file a name finally leads to through symbolic links, as a create
// would follow them (the name itself when it is no link).
std::string link_target(const std::string& path);

// When the named file was last modified, in nanoseconds from an epoch of
// the system's (for comparing two files' times); nothing when there is no
// such file.
std::optional<std::int64_t> modified_time(const std::string& path);

// Whether an output of this name would be written in place: a device or a
// pipe, such as /dev/null, that is there already.
bool written_in_place(const std::string& path);

// ---- inputs ----

struct Input {
    std::intptr_t handle = -1;
    std::uint64_t size = 0;
    Identity identity;
    unsigned links = 1;         // the names the file has (hard links)
    std::int64_t modified = 0;  // the modification time, in the system's finest unit
};

// Opens a regular file for reading; a directory or anything else that cannot
// be read counts as not found. error receives the system's reason.
std::optional<Input> open_input(const std::string& path, std::string& error);
// Maps the whole file read-only, or returns nullptr (empty file, or no map).
const std::uint8_t* map_input(const Input& input);
// Whether the pages of a map of moderate size are mapped at once, for a
// process that reads its inputs nearly whole (the default), or as they are
// read, for one that reads few of their bytes.
void map_inputs_whole(bool whole);
// Gives the system back the free memory of the process's heap, where the
// allocator would keep it: after a phase that let go of much, so that the
// next does not add its memory to that one's.
void release_free_memory();
void unmap_input(const std::uint8_t* map, std::uint64_t size);
// While watched, a fault in reading the map (the file was cut short by
// another program) ends the process with a diagnostic naming the file and
// status 1, its unfinished outputs removed, instead of a crash.
void watch_map(const std::uint8_t* map, std::uint64_t size, const std::string& name);
void unwatch_map(const std::uint8_t* map);
// Maps the whole file as a private copy: writable, and what is written
// reaches neither the file nor anyone else. nullptr with the reason when it
// cannot. The map stays valid after the input is closed; unmap_input ends it.
std::uint8_t* map_private_copy(const Input& input, std::string& error);
// Positioned read; returns how many bytes were read (short at the end).
std::size_t read_at(const Input& input, std::uint64_t offset, std::uint8_t* into, std::size_t count);
bool close_input(Input& input);
// Whether a file kept open for appending is still the one that `path` names:
// another program has not removed it, nor put another file in its place by a
// rename (after which the old file may keep another name: a link, or the
// hidden one a network file system gives a file still open). True on
// Windows, where a file open so can be neither.
bool still_named(std::FILE* file, const std::string& path);
// A file opened by std::fopen for reading and appending ("a+b"): a
// positioned read, as read_at, and its size (nothing where it cannot be
// told). Neither moves where the next write goes: it appends.
std::size_t read_file_at(std::FILE* file, std::uint64_t offset, std::uint8_t* into, std::size_t count);
std::optional<std::uint64_t> file_size(std::FILE* file);

// ---- outputs ----

// A file that the system removes if the process ends before it is published:
// registered by name for the interrupt handler, and removed by it.
using PendingToken = void*;

struct Output {
    std::intptr_t handle = -1;
    std::string temporary;   // the temporary file beside the target, while it has a name
    std::string target;      // where it goes: the output name, through any symbolic links
    bool replacing = false;  // a file of that name exists and is replaced
    bool in_place = false;   // a device or a pipe (/dev/null): written straight, nothing to replace
    unsigned replaced_mode = 0, replaced_owner = 0, replaced_group = 0;
    PendingToken pending = nullptr;
    std::string backup;            // while a replacement keeps the replaced file: its second name
    bool backup_moved = false;     // the backup is the replaced file moved aside (no hard links there)
    bool owner_lost = false;       // the replaced file's owner could not be given to the new one
    bool attributes_lost = false;  // the replaced file's extended attributes could not all be copied
    std::string new_name;          // the name the temporary file takes in a commit (named outputs only)
};

// How an output is opened: for writing only, or also for reading back, which
// a map of it needs.
enum class OutputAccess { write, read_write };

// Creates a temporary file beside the target (an anonymous one where the
// system allows; a device or a pipe such as /dev/null is opened itself), or
// returns nothing when the output name could not be created by a plain create
// either, or could not be replaced: an empty name, a directory, a file that
// cannot be written, a loop of links, a folder that is missing or cannot be
// written. error receives the reason.
// `temporary`: the name of the temporary file where it cannot be anonymous,
// and the name an anonymous one takes in a commit (prepare_replacement); by
// default a name of its own, unlikely to be taken.
std::optional<Output> create_output(const std::string& name, std::string& error,
                                    OutputAccess access = OutputAccess::write, const std::string& temporary = {});
// Whether outputs may start as anonymous files where the system has them
// (the default); off, every output starts as a named temporary file, as on
// systems without them. For tests of both ways.
void allow_anonymous_outputs(bool allow);

// Whether the named file may be written, else the reason.
bool may_write(const std::string& path, std::string& error);

// Writes everything or returns false with the reason.
bool write_all(const Output& output, const std::uint8_t* data, std::size_t count, std::string& error);
// Maps the first `size` bytes of an output opened for reading and writing,
// which must already hold them; nullptr with the reason when it cannot.
std::uint8_t* map_output(const Output& output, std::uint64_t size, std::string& error);
// Writes the map's changes to the file and unmaps it; false with the reason.
bool unmap_output(std::uint8_t* map, std::uint64_t size, std::string& error);
// Gives the temporary file the mode that a plain create would (the existing
// target's; a new file has 0666 less the umask from its creation), closes it
// and puts it in the target's place, replacing any file there.
bool publish_output(Output& output, std::string& error);
// Closes and removes the temporary file; used on every failure.
void discard_output(Output& output);

// Several outputs that replace files and must change together: each is
// prepared (complete, closed, under a temporary name) before the first
// replacement; each replacement keeps the file it replaces under a backup
// name, so that it can be undone until the backups are dropped.
bool prepare_replacement(Output& output, std::string& error);
bool replace_keeping_backup(Output& output, std::string& error);
// Puts the replaced file back (after replace_keeping_backup); where that
// fails, output.backup still names the original.
bool undo_replacement(Output& output, std::string& error);
// Removes the backup, after which the replacement stands.
void drop_backup(Output& output);

// While it lives, an interrupt (SIGINT, SIGTERM, SIGHUP; Ctrl-C or Ctrl-Break
// on Windows) waits: the files a run replaces together are all replaced, or
// all put back, before it takes effect.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();  // an interrupt that came meanwhile takes effect now
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
    // Whether an interrupt came while held.
    bool interrupted() const;
};
// From here on an interrupt is ignored, and one that came meanwhile is
// forgotten: what the run does next (saying what it did) is its end.
void ignore_interrupts();

// ---- locks, flushes and the steps of a commit ----

// A lock on a file that dies with its handle, and so with the process: never
// a file of its own. Advisory: it keeps out only those who ask for it.
struct Lock {
    std::intptr_t handle = -1;
    Identity identity;  // the file locked
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};
enum class LockKind { shared, exclusive };
enum class Locked {
    yes,
    busy,     // another process holds a lock that keeps this one out (only when not waiting)
    missing,  // nothing of that name
    no_lock,  // the file is there but takes no lock (a medium or a file system without them)
    failed,   // the system could not open or lock it now (too many open files)
};
// Opens the named file and locks it, waiting for another holder if `wait`.
// The lock is on the file the name led to when it was opened: a caller that
// waited checks that the name still leads there (same_file).
Locked lock_file(const std::string& path, LockKind kind, bool wait, Lock& lock, std::string& error);
// Locks the new copy of a prepared replacement (by its temporary name), until unlock.
bool lock_output(const Output& output, Lock& lock);
void unlock(Lock& lock);
// A process that holds a lock on each of many files may open as many files
// as the system lets it (the soft limit raised to the hard one).
void allow_many_open_files();
// Whether the process may open many more files than a run needs at a time
// (a few dozen): then it may keep some open for later use. Always on
// Windows, whose limit is far above that.
bool files_to_spare();
// Whether the name leads to the locked file, of the size and modification
// time it had when locked.
bool unchanged(const std::string& path, const Lock& lock);

// Flushes a file's bytes, or a folder's entries, to the disk.
bool flush_file(const std::string& path, std::string& error);
bool flush_folder(const std::string& path, std::string& error);
// Renames, replacing what the new name holds; false with the reason.
bool rename_file(const std::string& from, const std::string& to, std::string& error);
// Puts `fresh` in the place of `data`, which stays under the name `kept`: a
// second name where the file system has hard links, else the file itself
// moved aside (its name is then missing for a moment: FAT, exFAT, and
// Windows, which replaces a file in use only so). On a failure `kept` may
// hold the original, and `data` the original or nothing.
bool replace_file(const std::string& data, const std::string& fresh, const std::string& kept, std::string& error);
// Puts an original kept by replace_file back under its name, over the new
// copy if that is there, which must not be held open (Windows cannot replace
// a file in use).
bool restore_file(const std::string& kept, const std::string& data, std::string& error);
// Creates (or empties) the named file and writes the bytes into it.
bool write_new_file(const std::string& path, const std::string& bytes, std::string& error);
// Removes a name; true when it is gone (or was not there).
bool remove_file(const std::string& path);
bool exists(const std::string& path);
// True only where the system tells that nothing has the name, or can (a
// look that fails otherwise, an I/O error or a refused search, tells nothing).
bool absent(const std::string& path);
// True where no regular file has the name: nothing, a folder, a device or a
// pipe, or a link to nothing (a look that fails otherwise tells nothing).
bool holds_no_file(const std::string& path);
// The folder of a path as the system names it from its root, with a
// separator at the end: where a journal finds its files again whatever
// folder the next run starts in.
std::optional<std::string> absolute_folder(const std::string& path);

// A step of a commit, by its name: where a test asks (GFX2BMP_TEST_KILL_AT
// holds the step's number, counted from 1), the process dies there as if
// killed, to show what the next run makes of it.
void commit_step();
// Where a test asks (GFX2BMP_TEST_STOP_AT holds the name), the process
// stops itself at the named point, for the test to change files meanwhile;
// or (GFX2BMP_TEST_INTERRUPT_AT) it is interrupted there, as by Ctrl-C.
void test_point(const char* name);

// Removes the named temporary files of the outputs being written when the
// process is interrupted, then lets the interrupt end the process as it would
// have.
// `program` names the program in the diagnostic of a watched map's fault.
void install_interrupt_cleanup(const char* program = "gfx2bmp");
// Makes the calling thread a worker that writes outputs for the main thread:
// interrupts are not handled on it, and the handler waits for the temporary
// file it may be creating.
void become_worker();

}  // namespace gfx2bmp::platform
