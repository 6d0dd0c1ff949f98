/*
 * Turns a text list into names and numbers, and stops the run with a message giving the place when
 * a token is not what was asked for. The constructor inspects the head of the list and settles how
 * names are read; what it finds stays in members that encoding_warning and encoding_refusal put
 * into words when asked. Everything else draws on one forward stream, so fields must be requested
 * in the order the list holds them.
 */
#include "read/list_file.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

#include "base/failure.hpp"
#include "read/texts.hpp"
#include "system/names.hpp"

namespace gfx2bmp {

ListFile::ListFile(const std::string& name)
    : file_(InputFile::open_or_stop(name, name + std::string(texts::not_found), InputFile::Access::forward)),
      stream_(file_) {
    static constexpr int byte_order_mark[] = {0xEF, 0xBB, 0xBF};
    // Zeroed so that a list shorter than three bytes cannot match a mark it does not hold.
    std::uint8_t head[3] = {};
    file_.read(0, head, static_cast<std::size_t>(std::min<std::uint64_t>(file_.size(), 3)));
    if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))
        utf16_mark_ = head[0] == 0xFF ? "FF FE" : "FE FF";
    if (std::equal(std::begin(byte_order_mark), std::end(byte_order_mark), head)) {
        // Consumed through the stream, or the three bytes would become part of the first token.
        for (int i = 0; i < 3; ++i) stream_.advance();
        skipped_mark_ = true;
    }
    if (!names::as_text()) return;
    const names::Given given = names::given();
    // An explicit choice wins: with cp932 the names stay Shift-JIS even after a skipped mark.
    utf8_names_ = given == names::Given::utf8 || (given == names::Given::none && skipped_mark_);
    // The whole list is scanned only when neither an option nor a mark has settled the encoding;
    // the result feeds a warning and does not change how names are read.
    if (given == names::Given::none && !skipped_mark_) {
        std::vector<std::uint8_t> scratch;
        const std::span<const std::uint8_t> bytes = file_.whole(scratch);
        looks_like_utf8_ =
            names::multibyte_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
}

std::optional<std::string> ListFile::encoding_warning() const {
    if (skipped_mark_)
        return name() + ": warning: the list begins with a UTF-8 byte-order mark (EF BB BF), which is skipped";
    if (looks_like_utf8_)
        return name() +
               ": warning: the list reads as UTF-8 text, but its names are read as Shift-JIS; if it is UTF-8, "
               "give --names=utf8 (before the type)";
    return std::nullopt;
}

std::optional<std::string> ListFile::encoding_refusal() const {
    if (utf16_mark_.empty()) return std::nullopt;
    return name() + ": the list is UTF-16 text (it begins with the byte-order mark " + utf16_mark_ +
           "), which cannot be read: save it as Shift-JIS, or as UTF-8";
}

std::string ListFile::ends_before(std::string_view ordinal) const {
    return name() + ": the list ends before its " + std::string(ordinal) + " data-file name";
}

std::string ListFile::where() const {
    return name() + (record_ == 0 ? std::string(": head of the list") : ": record " + std::to_string(record_));
}

std::string ListFile::name_field() {
    // A name ends at a NUL byte, as it always has for the file system; the
    // name printed is the name opened.
    std::string name = read_name(stream_);
    name.resize(std::char_traits<char>::length(name.c_str()));
    return utf8_names_ ? names::from_utf8(name) : name;
}

std::optional<std::string> ListFile::output_name_or_end() {
    std::string name = name_field();
    if (is_end_marker(name)) return std::nullopt;
    if (name.empty()) throw Failure{std::string(texts::cannot_create), no_end_marker(), 1};
    return name;
}

// Must be asked right after the empty name was read, as at_end looks at the stream's present
// position to tell the two causes apart.
std::string ListFile::no_end_marker() {
    return where() + (at_end() ? ": the list ends without its end marker \">\""
                               : ": a name begins with a NUL byte, and an empty name is no end marker");
}

NumberToken ListFile::number(std::string_view field, NumberForm form, std::string* text) {
    const char* kind = form == NumberForm::decimal16 ? " (a decimal number)" : " (a hexadecimal number)";
    while (is_white_space(stream_.peek())) stream_.advance();
    RecordingStream recorded(stream_);
    const NumberToken token = read_number(recorded, form);
    if (token.found && token.had_sign && form != NumberForm::decimal16 && console_ != nullptr) {
        // Shows what the 16-bit readers will keep: "-50" has the value FFFFFFB0 and is reported as
        // FFB0.
        const std::uint32_t kept = form == NumberForm::hex32 ? token.value : token.value & 0xFFFFu;
        console_->warning(where() + ": warning: " + signed_number_warning(field, recorded.text(), kept));
    }
    if (text != nullptr) *text = std::move(recorded.text());
    if (!token.found) {
        // Read only to quote what stands in place of the number; an empty result means that the
        // list has ended.
        const std::string found = read_name(stream_);
        if (found.empty()) fail(where() + ": the list ends where the " + std::string(field) + kind + " should be");
        fail(where() + ": expected the " + std::string(field) + kind + ", found \"" + found + "\"");
    }
    if (!token.ends_cleanly) {
        fail(where() + ": the " + std::string(field) + kind + " is followed directly by \"" + read_name(stream_) +
             "\"; a number must stand alone");
    }
    return token;
}

std::uint16_t ListFile::hex16(std::string_view field) {
    return static_cast<std::uint16_t>(number(field, NumberForm::hex16).value);
}

// The low 16 bits are reread as a signed value: "-1" gives FFFF and so -1, while "40000" gives
// -25536.
std::int16_t ListFile::dec16(std::string_view field) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(number(field, NumberForm::decimal16).value));
}

std::uint32_t ListFile::hex32(std::string_view field) { return number(field, NumberForm::hex32).value; }

// Digits lost to 16 bits do not stop the run here: "10000" yields the value 0 with fits false, and
// judging that is left to the caller.
SizeToken ListFile::size(std::string_view field) {
    SizeToken size;
    const NumberToken token = number(field, NumberForm::hex16, &size.text);
    size.value = static_cast<std::uint16_t>(token.value);
    size.fits = token.fits_16_bits;
    return size;
}

}  // namespace gfx2bmp
