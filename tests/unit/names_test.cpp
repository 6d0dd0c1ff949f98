// Names as the program holds them: Shift-JIS name text with escapes for what
// Shift-JIS lacks, and the conversions to and from UTF-8.

#include "system/names.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace gfx2bmp {
namespace {

const std::string zuhyou_sjis = "\x90\x7d\x95\x5c";          // 図表: its 表 ends in 0x5C
const std::string zuhyou_utf8 = "\xe5\x9b\xb3\xe8\xa1\xa8";  // 図表
const std::string han_utf8 = "\xed\x95\x9c";                 // 한, which Shift-JIS lacks
const std::string halfwidth_utf8 = "\xef\xbd\xb1";           // ｱ, one Shift-JIS byte (0xB1)

TEST(Names, Utf8BecomesShiftJisAndBack) {
    struct Case {
        std::string utf8, text;
    };
    const Case cases[] = {
        {"A.BMP", "A.BMP"},
        {zuhyou_utf8 + ".BMP", zuhyou_sjis + ".BMP"},
        {"data/" + zuhyou_utf8, "data/" + zuhyou_sjis},
        {halfwidth_utf8, "\xb1"},
        {"\\~", "\\~"},  // ASCII is itself: 0x5C stays a backslash
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names::from_utf8(c.utf8), c.text) << c.utf8;
        EXPECT_EQ(names::to_utf8(c.text), c.utf8) << c.utf8;
    }
}

TEST(Names, ACharacterShiftJisLacksIsKeptAndShownAsAQuestionMark) {
    const std::string text = names::from_utf8(zuhyou_utf8 + han_utf8 + ".BMP");
    EXPECT_EQ(text.substr(0, 4), zuhyou_sjis);
    EXPECT_EQ(text.size(), 4u + 4u + 4u);  // the escape is four bytes
    EXPECT_EQ(names::to_utf8(text), zuhyou_utf8 + han_utf8 + ".BMP");
    EXPECT_EQ(names::shown(text), zuhyou_sjis + "?.BMP");
    // The escape holds no white space, separator or dot.
    for (std::size_t i = 4; i < 8; ++i) EXPECT_GE(static_cast<unsigned char>(text[i]), 0x80u);
}

TEST(Names, TheSecondByte0x5CIsNoBackslash) {
    const std::u32string characters = names::decode(zuhyou_sjis + "\\" + zuhyou_sjis);
    EXPECT_EQ(characters, (std::u32string{U'\u56f3', U'\u8868', U'\\', U'\u56f3', U'\u8868'}));
}

TEST(Names, BytesThatAreNoUtf8StayAsTheyAre) {
    // A Shift-JIS name given where UTF-8 was said: read on as Shift-JIS.
    EXPECT_EQ(names::from_utf8(zuhyou_sjis), zuhyou_sjis);
    EXPECT_EQ(names::from_utf8("A" + zuhyou_utf8 + "\xff" + "B"), "A" + zuhyou_sjis + "\xff" + "B");
}

TEST(Names, WhatLooksLikeUtf8Text) {
    struct Case {
        std::string bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"A.BMP 0 0 8 8\r\n>", false},  // ASCII alone says nothing
        {zuhyou_utf8 + ".BMP", true},      {zuhyou_sjis + ".BMP", false}, {"\xc0\xaf", false},  // an overlong "/"
        {"\xed\xa0\x80", false},                                                                // a surrogate
        {zuhyou_utf8.substr(0, 5), false},                                                      // cut short
    };
    for (const Case& c : cases) EXPECT_EQ(names::multibyte_utf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Names, TheStreamsShowEscapesOnlyWhereNamesAreText) {
    const std::string text = names::from_utf8(han_utf8) + "\n";
    const auto written = [&] {
        std::ostringstream bytes;
        const auto stream = names::text_stream(1, *bytes.rdbuf());
        std::ostream out(stream.get());
        out << text;
        out.flush();
        return bytes.str();
    };
    if (!names::as_text()) {
        EXPECT_EQ(written(), text);  // plain bytes pass as they are
    }
    names::set_given(names::Given::cp932);
    EXPECT_EQ(written(), "?\n");
    names::set_given(names::Given::none);
}

}  // namespace
}  // namespace gfx2bmp
