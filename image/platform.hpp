#pragma once
// Every call into the operating system lives here: opening and mapping
// inputs, temporary outputs and the link or rename that publishes them, file
// modes, and the interrupt handler that removes an unfinished output.
// Everything above this layer is portable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace gfx2bmp::platform {

// ---- inputs ----

struct Input {
    std::intptr_t handle = -1;
    std::uint64_t size = 0;
};

// Opens a regular file for reading; a directory or anything else that cannot
// be read counts as not found. error receives the system's reason.
std::optional<Input> open_input(const std::string& path, std::string& error);
// Maps the whole file read-only, or returns nullptr (empty file, or no map).
const std::uint8_t* map_input(const Input& input);
void unmap_input(const std::uint8_t* map, std::uint64_t size);
// Positioned read; returns how many bytes were read (short at the end).
std::size_t read_at(const Input& input, std::uint64_t offset, std::uint8_t* into, std::size_t count);
bool close_input(Input& input);

// ---- outputs ----

struct Output {
    std::intptr_t handle = -1;
    std::string temporary;   // the temporary file beside the target, while it has a name
    std::string target;      // where it goes: the output name, through any symbolic links
    bool replacing = false;  // a file of that name exists and is replaced
    bool in_place = false;   // a device or a pipe (/dev/null): written straight, nothing to replace
    unsigned replaced_mode = 0, replaced_owner = 0, replaced_group = 0;
};

// Creates a temporary file beside the target (an anonymous one where the
// system allows; a device or a pipe such as /dev/null is opened itself), or
// returns nothing when the output name could not be created by a plain create
// either, or could not be replaced: an empty name, a directory, a file that
// cannot be written, a loop of links, a folder that is missing or cannot be
// written. error receives the reason.
std::optional<Output> create_output(const std::string& name, std::string& error);
// Whether outputs may start as anonymous files where the system has them
// (the default); off, every output starts as a named temporary file, as on
// systems without them. For tests of both ways.
void allow_anonymous_outputs(bool allow);

// Writes everything or returns false with the reason.
bool write_all(const Output& output, const std::uint8_t* data, std::size_t count, std::string& error);
// Gives the temporary file the mode that a plain create would (the existing
// target's; a new file has 0666 less the umask from its creation), closes it
// and puts it in the target's place, replacing any file there.
bool publish_output(Output& output, std::string& error);
// Closes and removes the temporary file; used on every failure.
void discard_output(Output& output);

// Removes the temporary file of the output being written when the process is
// interrupted (SIGINT, SIGTERM; Ctrl-C or Ctrl-Break on Windows), then lets
// the interrupt end the process as it would have.
void install_interrupt_cleanup();

}  // namespace gfx2bmp::platform
