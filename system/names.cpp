/*
 * Keeps file names as Shift-JIS bytes with escapes for the characters it lacks, and converts
 * between that form, UTF-8 and printed text. Both directions pass through code points: from_utf8
 * parses with utf8_at and hands runs to encode, while to_utf8 calls decode and writes with
 * append_utf8. The system's converters deal with Shift-JIS itself, and the escapes are handled
 * here. The stream buffer near the end collects output until a flush, then converts and passes it
 * on.
 */
#include "system/names.hpp"

#include <cstdint>
#include <optional>

namespace gfx2bmp::names {

namespace {

// Set before the run opens anything and never changed after: workers read it.
Given given_names = Given::none;

// The escape of a character that Shift-JIS lacks: a byte that no Shift-JIS
// text holds (it neither begins nor ends a character), then the code point,
// 21 bits, in three bytes of 7 each with the top bit set, so that an escape
// is never white space, a separator or a dot.
constexpr unsigned char escape_mark = 0xFF;
constexpr std::size_t escape_size = 4;

// The length is checked first, so a mark cut off near the end counts as an ordinary byte, and
// after a true result all four bytes may be read.
bool escape_at(std::string_view text, std::size_t at) {
    if (at + escape_size > text.size() || static_cast<unsigned char>(text[at]) != escape_mark) return false;
    for (std::size_t i = 1; i < escape_size; ++i)
        if (static_cast<unsigned char>(text[at + i]) < 0x80) return false;
    return true;
}

char32_t escaped(std::string_view text, std::size_t at) {
    char32_t c = 0;
    for (std::size_t i = 1; i < escape_size; ++i) c = c << 7 | (static_cast<unsigned char>(text[at + i]) & 0x7Fu);
    return c;
}

// The highest 7 bits go first: U+1F600 splits into 07, 6C and 00 and becomes FF 87 EC 80.
void append_escape(std::string& text, char32_t c) {
    text += static_cast<char>(escape_mark);
    text += static_cast<char>(0x80 | (c >> 14 & 0x7F));
    text += static_cast<char>(0x80 | (c >> 7 & 0x7F));
    text += static_cast<char>(0x80 | (c & 0x7F));
}

// The character that a valid UTF-8 sequence at `at` encodes, and its length;
// nothing for bytes that are no UTF-8 (overlong forms and surrogates too).
std::optional<std::pair<char32_t, std::size_t>> utf8_at(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
    // C0 and C1 get no length, since they could begin only overlong forms. F5 and above land in
    // the three-byte case, which the next line takes back.
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (lead >= 0xF5) length = 0;
    if (length == 0 || at + length > s.size()) return std::nullopt;
    // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for lengths 2, 3 and 4.
    char32_t c = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (byte(at + i) & 0x3Fu);
    }
    // Indexed by length: E0 80 80 decodes to 0, below the 800 that three bytes must reach, and is
    // refused as overlong.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return std::pair{c, length};
}

void append_utf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void set_given(Given given) { given_names = given; }
Given given() { return given_names; }

bool beyond_ascii(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Cuts the text at each escape, so that the system's converter gets only the runs between them,
// whole, with no two-byte character split. Stepping by single bytes cannot take part of a
// character for an escape, as FF occurs in none.
std::u32string decode(std::string_view text) {
    std::u32string characters;
    std::size_t plain = 0;  // where the bytes not yet decoded begin
    for (std::size_t at = 0; at < text.size();) {
        if (!escape_at(text, at)) {
            ++at;
            continue;
        }
        characters += decode_shift_jis(text.substr(plain, at - plain));
        characters += escaped(text, at);
        at += escape_size;
        plain = at;
    }
    characters += decode_shift_jis(text.substr(plain));
    return characters;
}

// ASCII is copied without the converter; for the rest, an empty result from encode_shift_jis is
// what selects the escape.
std::string encode(std::u32string_view characters) {
    std::string text;
    for (const char32_t c : characters) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (const std::string bytes = encode_shift_jis(c); !bytes.empty()) {
            text += bytes;
        } else {
            append_escape(text, c);
        }
    }
    return text;
}

std::string from_utf8(std::string_view utf8) {
    if (!beyond_ascii(utf8)) return std::string(utf8);
    std::string text;
    std::u32string run;  // characters not yet encoded
    for (std::size_t at = 0; at < utf8.size();) {
        if (const auto c = utf8_at(utf8, at)) {
            run += c->first;
            at += c->second;
        } else {
            // The characters gathered so far go out before the raw byte, to keep the order: 41 83
            // 42 gives A, then 83 unchanged, then B.
            text += encode(run);
            run.clear();
            text += utf8[at++];
        }
    }
    return text + encode(run);
}

std::string to_utf8(std::string_view text) {
    if (!beyond_ascii(text)) return std::string(text);
    std::string utf8;
    for (const char32_t c : decode(text)) append_utf8(utf8, c);
    return utf8;
}

std::string shown(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (escape_at(text, at)) {
            s += '?';
            at += escape_size;
        } else {
            s += text[at++];
        }
    }
    return s;
}

namespace {

// No put area is set, so characters arrive through overflow and xsputn, which only append to
// held_. Converting waits for sync, so that a character or an escape written in pieces is whole by
// then. The buffer below is only referenced and must outlive this one.
class TextStream final : public std::streambuf {
public:
    TextStream(int stream, std::streambuf& bytes) : stream_(stream), console_(is_console(stream)), bytes_(bytes) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) held_ += traits_type::to_char_type(c);
        // An eof result would report failure, so an eof argument is turned into another value.
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        held_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        bool ok = true;
        if (console_) {
            write_console(stream_, held_);
        } else if (!held_.empty()) {
            const std::string bytes = as_text() ? shown(held_) : std::move(held_);
            ok = bytes_.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size())) ==
                 static_cast<std::streamsize>(bytes.size());
        }
        // Needed after the move above too, which leaves held_ in an unspecified state; otherwise
        // the next flush could repeat text.
        held_.clear();
        // pubsync stands first so that the buffer below is flushed even after a short write.
        return bytes_.pubsync() == 0 && ok ? 0 : -1;
    }

private:
    int stream_;
    bool console_;
    std::streambuf& bytes_;
    std::string held_;
};

}  // namespace

std::unique_ptr<std::streambuf> text_stream(int stream, std::streambuf& bytes) {
    return std::make_unique<TextStream>(stream, bytes);
}

// A single invalid sequence makes the answer false. Pure ASCII gives false as well, since it holds
// nothing that tells the encodings apart.
bool multibyte_utf8(std::string_view bytes) {
    bool multibyte = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = utf8_at(bytes, at);
        if (!c) return false;
        multibyte = multibyte || c->second > 1;
        at += c->second;
    }
    return multibyte;
}

}  // namespace gfx2bmp::names
