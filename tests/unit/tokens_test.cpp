// The token reader: what each form accepts, what it keeps, and where it stops.

#include "read/tokens.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace gfx2bmp {
namespace {

struct NumberCase {
    const char* text;
    NumberForm form;
    std::optional<std::uint32_t> kept;  // nothing: no number found
    const char* left;                   // what the next read sees
};

// For the two 16-bit forms only the low half of the value is compared, so these tests say nothing
// about the upper bits: 70000 is 0x11170 and counts as 0x1170, which is 4464.
std::uint32_t kept_bits(NumberForm form, std::uint32_t value) {
    return form == NumberForm::hex32 ? value : value & 0xFFFFu;
}

TEST(Tokens, NumbersReadAsTheFormsSay) {
    using enum NumberForm;
    // With a colon, the expected values fit the first part shifted left by 16 and the second ORed
    // in without a mask: "1:20000" gives 0x10000 | 0x20000 = 0x30000, and "-1:-1" gives 0xFFFF0000
    // | 0xFFFFFFFF, where adding would give 0xFFFEFFFF. White space may follow the colon but not
    // precede it. The "\x1A" literals are split because a hex escape would otherwise take in the
    // digit 1 after it.
    const NumberCase cases[] = {
        {"1F", hex16, 0x001F, ""},
        {"1f", hex16, 0x001F, ""},
        {"0x1F", hex16, 0, "x1F"},
        {"12345", hex16, 0x2345, ""},
        {"-1", hex16, 0xFFFF, ""},
        {"+20", hex16, 0x0020, ""},
        {"abc", hex16, 0x0ABC, ""},
        {"aBc", hex16, 0x0ABC, ""},
        {"abc", decimal16, std::nullopt, "abc"},
        {"3rd", decimal16, 3, "rd"},
        {"-5", decimal16, 0xFFFB, ""},
        {"70000", decimal16, 4464, ""},
        {"40000", decimal16, 0x9C40, ""},
        {"1A2B3C", hex32, 0x001A2B3C, ""},
        {"123456789", hex32, 0x23456789, ""},
        {"-10", hex32, 0xFFFFFFF0, ""},
        {"12:3456", hex32, 0x00123456, ""},
        {"1:20000", hex32, 0x00030000, ""},
        {"12:", hex32, 0x00120000, ""},
        {"12 :34", hex32, 0x12, " :34"},
        {"12:\n 34 x", hex32, 0x00120034, " x"},
        {"-1:-1", hex32, 0xFFFFFFFF, ""},
        {"12:zz", hex32, 0x00120000, "zz"},
        {":34", hex32, std::nullopt, ":34"},
        {"- 5", hex16, std::nullopt, " 5"},
        {" \t\r\n\v\f7", hex16, 7, ""},
        {"100000000", hex32, 0, ""},  // wraps modulo 2^32
        {"", hex16, std::nullopt, ""},
        {"\x1A"
         "1",
         hex16, std::nullopt,
         "\x1A"
         "1"},
    };
    for (const NumberCase& c : cases) {
        TextStream in(c.text);
        const NumberToken token = read_number(in, c.form);
        EXPECT_EQ(token.found, c.kept.has_value()) << c.text;
        // The value has a meaning only when a number was found.
        if (c.kept) {
            EXPECT_EQ(kept_bits(c.form, token.value), *c.kept) << c.text;
        }
        // Checked for failed reads too, because they can still consume input: "- 5" loses its sign
        // and leaves " 5", while ":34" stays whole.
        EXPECT_EQ(in.rest(), c.left) << c.text;
    }
}

TEST(Tokens, ANumberMustBeFollowedByWhiteSpaceToStandAlone) {
    // The end of the text counts as clean as well. In "12: 34" the blank belongs to the number,
    // which ends after 34; in "12 :34" the number ends at the blank, and ":34" is left for the
    // next read.
    const std::pair<const char*, bool> cases[] = {
        {"1F ", true},    {"1F", true},     {"1F\n", true},  {"1Fh", false},    {"12:34 ", true},
        {"12: 34", true}, {"12:zz", false}, {"12:-", false}, {"12:34x", false}, {"12 :34", true},
    };
    for (const auto& [text, clean] : cases) {
        TextStream in(text);
        EXPECT_EQ(read_number(in, NumberForm::hex32).ends_cleanly, clean) << text;
    }
}

TEST(Tokens, NamesRunToWhiteSpaceAndAreEmptyOnlyAtTheEnd) {
    TextStream in("ABC.DAT\r\n  \x82\xa0\x1A.BMP\t>END x");
    EXPECT_EQ(read_name(in), "ABC.DAT");
    // The white space that ends a name stays in the stream; the next read skips it before its own
    // name.
    EXPECT_EQ(in.rest(), "\r\n  \x82\xa0\x1A.BMP\t>END x");
    EXPECT_EQ(read_name(in), "\x82\xa0\x1A.BMP");  // Shift-JIS and 0x1A are token characters
    const std::string marker = read_name(in);
    EXPECT_TRUE(is_end_marker(marker));
    EXPECT_EQ(read_name(in), "x");
    EXPECT_EQ(read_name(in), "");
    // Reading again at the end gives the empty name again, so a caller can rely on it to stop.
    EXPECT_EQ(read_name(in), "");

    const std::string long_name(5000, 'N');
    TextStream long_in(long_name);
    EXPECT_EQ(read_name(long_in), long_name);
}

TEST(Tokens, OnlyAFirstCharacterGreaterThanIsTheEndMarker) {
    EXPECT_TRUE(is_end_marker(">"));
    EXPECT_TRUE(is_end_marker(">END"));
    EXPECT_FALSE(is_end_marker("A>"));
    EXPECT_FALSE(is_end_marker(""));
}

}  // namespace
}  // namespace gfx2bmp
