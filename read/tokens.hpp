#pragma once
// The token reader: every number and name that the program takes in, from an
// argument or from a list file, is read by these rules and no others.
//
//   form  accepts (after white space)               kept
//   %d    [+-] decimal digits                       low 16 bits
//   %x    [+-] hexadecimal digits                   low 16 bits
//   %p    [+-] hex digits, optionally ":" and a     32 bits
//         second number (the colon form)
//   %s    token characters up to white space        all of them
//
// White space is exactly 0x09-0x0D and 0x20; every other byte (0x1A and
// 0x80-0xFF included) is a token character, so Shift-JIS names pass through.
// No prefix is recognised: "0x1F" reads as 0 and stops at the x. Digits
// accumulate in 32 bits modulo 2^32; nothing overflows.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gfx2bmp {

constexpr bool is_white_space(int c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

// A forward-only byte source: peek() gives the next byte (0-255) or -1 at the
// end; advance() consumes it.
template <class S>
concept ByteStream = requires(S s) {
    { s.peek() } -> std::same_as<int>;
    s.advance();
};

// The text of one argument as a byte stream.
class TextStream {
public:
    explicit TextStream(std::string_view text) : text_(text) {}
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    void advance() { ++pos_; }
    std::string_view rest() const { return text_.substr(pos_); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

enum class NumberForm { decimal16, hex16, hex32 };

struct NumberToken {
    bool found = false;        // a digit was read (before the colon, in the colon form)
    std::uint32_t value = 0;   // the full result; %d and %x keep its low 16 bits
    bool ends_cleanly = true;  // what follows is white space, the end, or another token
    bool fits_16_bits = true;  // %d, %x: no digit was lost keeping 16 bits (a sign aside)
    bool had_sign = false;     // written with "+" or "-" (in the colon form, either part)
};

// A width or height as the arguments or the list give it: the token as
// written, for diagnostics (users type decimal by habit), and the value kept.
struct SizeToken {
    std::string text;
    std::uint16_t value = 0;
    bool fits = true;  // no digit was lost keeping 16 bits
};

// A stream that keeps the characters read from it: the text of a token as
// written, for a diagnostic that quotes it.
template <class S>
class RecordingStream {
public:
    explicit RecordingStream(S& in) : in_(in) {}
    int peek() { return in_.peek(); }
    void advance() {
        text_.push_back(static_cast<char>(in_.peek()));
        in_.advance();
    }
    std::string& text() { return text_; }

private:
    S& in_;
    std::string text_;
};

namespace detail {

constexpr int digit_value(int c, unsigned base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct PlainNumber {
    bool found = false;
    bool skipped_space = false;
    bool had_sign = false;
    std::uint32_t value = 0;
    std::uint64_t magnitude = 0;  // the digits' value, saturating: for what 16 bits lose
};

// Skips white space, an optional sign and the digits of one number.
template <ByteStream S>
PlainNumber read_plain(S& in, unsigned base) {
    PlainNumber n;
    while (is_white_space(in.peek())) {
        in.advance();
        n.skipped_space = true;
    }
    bool negative = false;
    if (in.peek() == '+' || in.peek() == '-') {
        negative = in.peek() == '-';
        n.had_sign = true;
        in.advance();
    }
    for (int d; (d = digit_value(in.peek(), base)) >= 0; in.advance()) {
        n.value = n.value * base + static_cast<std::uint32_t>(d);
        n.magnitude = std::min<std::uint64_t>(n.magnitude * base + static_cast<std::uint64_t>(d), UINT32_MAX + 1ull);
        n.found = true;
    }
    if (n.found && negative) n.value = 0u - n.value;
    return n;
}

}  // namespace detail

// Reads one number. Where no digit is found nothing is meant to be stored:
// the caller keeps its destination when found is false. The byte that ends the
// number is not consumed.
template <ByteStream S>
NumberToken read_number(S& in, NumberForm form) {
    const unsigned base = form == NumberForm::decimal16 ? 10u : 16u;
    const detail::PlainNumber first = detail::read_plain(in, base);
    NumberToken token{first.found, first.value, true, first.magnitude <= 0xFFFF, first.had_sign};
    if (!first.found) return token;
    if (form == NumberForm::hex32 && in.peek() == ':') {
        // Colon form: the second number may follow white space (even a line
        // break) and is 0 when it has no digit; the first number's low 16
        // bits are OR-ed into the high half. 12:3456 gives 0x00123456.
        in.advance();
        const detail::PlainNumber second = detail::read_plain(in, base);
        token.value = (second.found ? second.value : 0u) | ((first.value & 0xFFFFu) << 16);
        token.had_sign = token.had_sign || (second.found && second.had_sign);
        if (!second.found) {
            // "12:" then white space ends cleanly; "12:zz" or "12:-" does not.
            token.ends_cleanly =
                !second.had_sign && (second.skipped_space || in.peek() < 0 || is_white_space(in.peek()));
            return token;
        }
    }
    token.ends_cleanly = in.peek() < 0 || is_white_space(in.peek());
    return token;
}

// Reads one name: the token characters up to the next white space, which is
// not consumed. At the end of the input the name is empty.
template <ByteStream S>
std::string read_name(S& in) {
    while (is_white_space(in.peek())) in.advance();
    std::string name;
    for (int c; (c = in.peek()) >= 0 && !is_white_space(c); in.advance()) name.push_back(static_cast<char>(c));
    return name;
}

// The warning for a hexadecimal number written with a sign, which is read
// all the same: "width -50 (hex) read as FFB0 (...)". `kept` is the value as
// kept (16 or 32 bits).
inline std::string signed_number_warning(std::string_view what, std::string_view written, std::uint32_t kept) {
    std::string s(what);
    s.append(" ").append(written).append(" (hex) read as ");
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[kept % 16]);
        kept /= 16;
    } while (kept != 0);
    const bool minus = written.find('-') != std::string_view::npos;
    return s + digits + (minus ? " (numbers have no sign: a minus counts back from 0)" : " (numbers have no sign)");
}

// The end marker: where a list may end, a name that begins with ">" ends it.
inline bool is_end_marker(std::string_view name) { return !name.empty() && name.front() == '>'; }

}  // namespace gfx2bmp
