#pragma once
// A command file: many runs of one program in one process, given as
// "gfx2bmp @FILE" or "bmp2gfx @FILE". Each line holds what follows the
// program's name in a batch file: options, the conversion type and its
// arguments.
//
// Words are separated by spaces and tabs. A double quote begins or ends a
// quoted part of a word, in which spaces and tabs are kept; the quotes
// themselves are not part of it ("out/my picture.BMP" is one word), and
// there is no other escape, as in a batch file. Lines end in LF or CR LF.
// Names are read as the command line's (Shift-JIS on Windows, as the
// game's batch files are written); a file that begins with a UTF-8
// byte-order mark names them in UTF-8, as a list file does. Blank lines and
// comments are skipped: lines whose first word is "rem" or "@rem" (in any
// letter case), or begins with "::" or "#", and "@echo off". A file saved as
// UTF-16 is refused. A first word naming the program itself (gfx2bmp, gfx2bmp.exe, or
// a path ending in either, in any letter case), as a batch file writes it,
// is dropped.
//
// Names on a line are relative to the folder the program runs in, exactly
// as when the batch file runs the same line: a command file and the batch
// file it was copied from work from the same folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gfx2bmp {

struct CommandLine {
    unsigned number = 0;             // in the file, 1 for the first
    std::vector<std::string> words;  // without the program's name
};

struct CommandFile {
    std::vector<CommandLine> lines;
    std::optional<std::string> problem;  // why the file cannot be run (then no line runs)
};

// Reads a command file for `program` ("gfx2bmp"). A file that cannot be
// read, holds no command line, or has a quote left open on a line is a
// problem.
CommandFile read_command_file(const std::string& path, std::string_view program);

// The same from bytes already read.
CommandFile parse_command_file(std::string_view bytes, std::string_view program);

}  // namespace gfx2bmp
