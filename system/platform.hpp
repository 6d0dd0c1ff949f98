#pragma once
// Every call into the operating system lives behind this header: opening and
// mapping inputs, temporary outputs and the link or rename that publishes
// them, file modes, and the interrupt handler that removes unfinished
// outputs. system/platform_posix.cpp and system/platform_windows.cpp implement
// it, one file per system; everything above this layer is portable. Names
// reach the file system as system/names.hpp says.

#include <cstddef>
#include <cstdint>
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
    unsigned links = 1;  // the names the file has (hard links)
};

// Opens a regular file for reading; a directory or anything else that cannot
// be read counts as not found. error receives the system's reason.
std::optional<Input> open_input(const std::string& path, std::string& error);
// Maps the whole file read-only, or returns nullptr (empty file, or no map).
const std::uint8_t* map_input(const Input& input);
void unmap_input(const std::uint8_t* map, std::uint64_t size);
// Maps the whole file as a private copy: writable, and what is written
// reaches neither the file nor anyone else. nullptr with the reason when it
// cannot. The map stays valid after the input is closed; unmap_input ends it.
std::uint8_t* map_private_copy(const Input& input, std::string& error);
// Positioned read; returns how many bytes were read (short at the end).
std::size_t read_at(const Input& input, std::uint64_t offset, std::uint8_t* into, std::size_t count);
bool close_input(Input& input);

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
    std::string backup;         // while a replacement keeps the replaced file: its second name
    bool backup_moved = false;  // the backup is the replaced file moved aside (no hard links there)
    bool owner_lost = false;    // the replaced file's owner could not be given to the new one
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
std::optional<Output> create_output(const std::string& name, std::string& error,
                                    OutputAccess access = OutputAccess::write);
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

// Removes the named temporary files of the outputs being written when the
// process is interrupted, then lets the interrupt end the process as it would
// have.
void install_interrupt_cleanup();
// Makes the calling thread a worker that writes outputs for the main thread:
// interrupts are not handled on it, and the handler waits for the temporary
// file it may be creating.
void become_worker();

}  // namespace gfx2bmp::platform
