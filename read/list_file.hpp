#pragma once
// A list file: white-space-separated tokens, read strictly forward, that
// drive types 2, 3 and 4. Line breaks mean nothing more than white space.
//
// A number field must hold a number alone: one that finds no number (another
// token, or the end of the list), or a number followed at once by something
// other than white space ("1Fh"), stops the run with a diagnostic naming the
// list file, the record and the field. Reading on out of step is never useful.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/input_file.hpp"
#include "read/console.hpp"
#include "read/tokens.hpp"

namespace gfx2bmp {

class ListFile {
public:
    // Opens the list or stops the run with the not-found line. A list that
    // begins with a UTF-8 byte-order mark (as some editors save text) is read
    // after it. Where names are text (system/names.hpp), its names are
    // Shift-JIS, or UTF-8 by --names=utf8 or by that mark (unless
    // --names=cp932 says otherwise), and are held as name text.
    explicit ListFile(const std::string& name);
    // The warning about how the list is written, if any: for a mark that was
    // skipped, or for a list that reads as UTF-8 while its names are taken
    // for Shift-JIS because nothing said otherwise.
    std::optional<std::string> encoding_warning() const;
    // Why the list cannot be read at all, if so: one saved as UTF-16.
    std::optional<std::string> encoding_refusal() const;
    // Where warnings about its fields go (a hexadecimal number with a sign).
    void warn_to(Console& console) { console_ = &console; }
    // "LIST.TXT: the list ends before its first data-file name", where the
    // list ended before a name of its head (`ordinal`: "first", ...).
    std::string ends_before(std::string_view ordinal) const;
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    const std::string& name() const { return file_.name(); }
    InputFile& file() { return file_; }

    // A name ("%s"): empty at the end of the list (or where a name begins
    // with a NUL byte).
    std::string name_field();
    // Why an empty name stands where the end marker may: for a diagnostic.
    std::string no_end_marker();
    // The output name that begins a record, or nothing at the end marker.
    // At the end of the list the name is empty, and as an empty name cannot
    // be created, the run stops with that line.
    std::optional<std::string> output_name_or_end();
    std::uint16_t hex16(std::string_view field);  // "%x"
    std::int16_t dec16(std::string_view field);   // "%d"
    std::uint32_t hex32(std::string_view field);  // "%p"
    SizeToken size(std::string_view field);       // "%x", with its text as written

    // Records are counted from 1; what comes before the first is the head.
    void next_record() { ++record_; }
    unsigned record() const { return record_; }
    // "LIST.TXT: record 3", for diagnostics.
    std::string where() const;

    bool at_end() { return stream_.peek() < 0; }
    bool close() { return file_.close(); }

private:
    NumberToken number(std::string_view field, NumberForm form, std::string* text = nullptr);

    InputFile file_;
    InputStream stream_;
    unsigned record_ = 0;
    bool skipped_mark_ = false;
    bool utf8_names_ = false;       // its names are UTF-8, held as name text
    bool looks_like_utf8_ = false;  // read as Shift-JIS by default, it is valid UTF-8
    std::string utf16_mark_;        // "FF FE" or "FE FF" where it begins with one
    Console* console_ = nullptr;
};

}  // namespace gfx2bmp
