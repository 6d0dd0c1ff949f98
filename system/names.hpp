#pragma once
// How the program holds file names. The game's lists name their files in
// Shift-JIS, and so do the lines the program prints, so a name is kept as
// Shift-JIS bytes, the "name text": a list's names as they stand, and names
// that come as Unicode (a Windows command line, a UTF-8 list) encoded so. A
// character that Shift-JIS lacks is kept as an escape of four bytes (0xFF
// and three bytes 0x80-0xFF holding its code point, 7 bits each), which no
// Shift-JIS text holds: nothing is lost, pieces of names still join byte by
// byte, and the printed lines show such a character as "?".
//
// On Windows every name is name text, and it reaches the file system as the
// Unicode it stands for, whatever the system's code page. Elsewhere names
// are plain bytes, as the file system takes them, unless --names was given:
// then they are name text too, and reach the file system as UTF-8.
//
// The conversions between Shift-JIS and Unicode are the system's
// (names_windows.cpp, names_posix.cpp); the rest is here.

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace gfx2bmp::names {

// What --names said: nothing, "cp932" or "utf8".
enum class Given { none, cp932, utf8 };
// Set once by the entry, before anything is opened; for the whole process,
// as names cross every layer.
void set_given(Given given);
Given given();

// Whether the names handed around are name text (else plain bytes).
bool as_text();

// The command line, argument 0 first: on Windows the Unicode that the shell
// gave, as name text; elsewhere the bytes of argv.
std::vector<std::string> command_line(int argc, char** argv);

// A name as the system gave it (a command-line argument), as the program
// holds it: on Windows the arguments already are name text; elsewhere,
// with --names, UTF-8 becomes name text.
std::string from_system(std::string name);

// UTF-8 as name text; bytes that are no UTF-8 stay as they are.
std::string from_utf8(std::string_view utf8);
// Name text as UTF-8: its Shift-JIS decoded, escapes as their characters.
std::string to_utf8(std::string_view text);
// Name text as printed: escapes as "?".
std::string shown(std::string_view text);
// Whether bytes are valid UTF-8 holding at least one multi-byte character:
// likely UTF-8 text rather than Shift-JIS.
bool multibyte_utf8(std::string_view bytes);
// Whether a name holds bytes from 0x80 on.
bool beyond_ascii(std::string_view name);

// Standard output or standard error (1 or 2) for the program's lines, over
// the stream buffer that writes their bytes: on a Windows console the lines
// are shown as the Unicode they stand for, so that they read right on every
// code page; written to a file or a pipe they keep their bytes, Shift-JIS,
// with "?" for a character that Shift-JIS lacks. Whatever is written is
// passed on when the stream is flushed: the program flushes whole lines.
std::unique_ptr<std::streambuf> text_stream(int stream, std::streambuf& bytes);
// Whether the stream is a console that shows Unicode text (Windows), and
// text shown there.
bool is_console(int stream);
void write_console(int stream, std::string_view text);

// ---- the system's converters ----

// The characters of Shift-JIS bytes (code page 932); a byte that begins no
// character becomes U+FFFD.
std::u32string decode_shift_jis(std::string_view bytes);
// The Shift-JIS bytes of one character, or nothing where Shift-JIS lacks it.
std::string encode_shift_jis(char32_t c);

// Whether the converters can be used; else why not (a system without them).
bool converters_usable(std::string& error);

// The characters of name text, and name text of characters.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view characters);

#ifdef _WIN32
// Name text as the Unicode that the wide API takes, and back.
std::wstring wide(std::string_view text);
std::string from_wide(std::wstring_view characters);
#endif

}  // namespace gfx2bmp::names
