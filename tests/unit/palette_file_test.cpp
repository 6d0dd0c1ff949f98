// Palette files: each kind written reads back to the same 256 colours; the
// forms editors save (comments, names, CR LF, a byte-order mark, a count
// after an Adobe table)
// are read as documented; a file with fewer colours or a malformed line is
// refused, naming the line.

#include "formats/palette_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gfx2bmp {
namespace {

// Writes one set of 256 colours as each kind of palette file and reads it back, then feeds
// hand-made texts to the reader that it must accept or refuse. The colours come from one table:
// blue is k, green 255 - k and red k * 5 + 1 cut to a byte, so colour 0 is red 1, green 255, blue
// 0, and at colour 51 red wraps to 0. As the channels run differently, swapped channels or shifted
// entries show up. Accepted texts are compared with this table; for refused ones the message is
// searched for the expected words.
ColourTable test_palette() {
    ColourTable p{};
    for (std::size_t k = 0; k < 256; ++k) {
        p[4 * k] = static_cast<std::uint8_t>(k);              // blue
        p[4 * k + 1] = static_cast<std::uint8_t>(255 - k);    // green
        p[4 * k + 2] = static_cast<std::uint8_t>(k * 5 + 1);  // red
    }
    return p;
}

// The length comes from the string and not from a terminator, so Adobe tables with zero bytes in
// them arrive whole. The span only views `text`, which must live at least until the call returns.
PaletteFileRead read(PaletteFileKind kind, const std::string& text) {
    return read_palette_file(kind, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void expect_test_colours(const PaletteFileRead& r) {
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next case. It
    // also keeps the loop from reading colours that a refused file does not have.
    ASSERT_TRUE(r.colours) << r.refusal;
    const ColourTable p = test_palette();
    for (std::size_t k = 0; k < 256; ++k) {
        const Colour c = (*r.colours)[k];
        ASSERT_TRUE(c.red == p[4 * k + 2] && c.green == p[4 * k + 1] && c.blue == p[4 * k]) << "colour " << k;
    }
}

// The test colours as lines "red green blue" + `after`, each ending in `eol`.
std::string colour_lines(const std::string& after, const std::string& eol, unsigned count = 256) {
    const ColourTable p = test_palette();
    std::string s;
    // `count` may be 256 at most, where the table ends. A space and a tab part the values, so both
    // kinds of white space are read: colour 0 gives "1 255", a tab, then "0".
    for (std::size_t k = 0; k < count; ++k) {
        s += std::to_string(p[4 * k + 2]) + " " + std::to_string(p[4 * k + 1]) + "\t" + std::to_string(p[4 * k]) +
             after + eol;
    }
    return s;
}

TEST(PaletteFile, EachKindWrittenReadsBackToTheSameColours) {
    for (const PaletteFileKind kind : {PaletteFileKind::pal, PaletteFileKind::gpl, PaletteFileKind::act}) {
        expect_test_colours(read(kind, palette_file_bytes(kind, test_palette(), "out/T4A_0.png")));
    }
    // The 34 bytes are 21 of header, 9 of the first colour's line and the start of the second,
    // whose red is 1 * 5 + 1 = 6.
    EXPECT_EQ(palette_file_bytes(PaletteFileKind::pal, test_palette(), "A").substr(0, 34),
              "JASC-PAL\r\n0100\r\n256\r\n1 255 0\r\n6 25");
    // The name is the path without its folder and extension. Values are padded to three places,
    // which is why colour 0's line starts with two spaces.
    EXPECT_EQ(palette_file_bytes(PaletteFileKind::gpl, test_palette(), "out/T4A_0.png").substr(0, 62),
              "GIMP Palette\nName: T4A_0\nColumns: 16\n#\n  1 255   0\tIndex 0\n  6");
    const std::string act = palette_file_bytes(PaletteFileKind::act, test_palette(), "A");
    // 256 colours of 3 bytes each, with no count after them. Bytes 3 to 5 are colour 1: red 6,
    // green 254 (0xFE), blue 1.
    ASSERT_EQ(act.size(), 768u);
    EXPECT_EQ(act.substr(3, 3), std::string("\x06\xFE\x01", 3));
}

TEST(PaletteFile, TheDocumentedFormsAreReadAsEditorsSaveThem) {
    struct Case {
        PaletteFileKind kind;
        std::string label, text;
    };
    // The count after the Adobe table is two bytes, high one first: 01 00 is 256. Its string is
    // given a length of 4 because the zero byte would otherwise end it early.
    const std::vector<Case> cases = {
        {PaletteFileKind::pal, "JASC, CR LF", "JASC-PAL\r\n0100\r\n256\r\n" + colour_lines("", "\r\n")},
        {PaletteFileKind::pal, "JASC, LF, no last line end",
         [] {
             std::string s = "JASC-PAL\n0100\n256\n" + colour_lines("", "\n");
             // Drops the final LF, so the 256th colour ends with the file itself.
             s.pop_back();
             return s;
         }()},
        {PaletteFileKind::pal, "JASC with alpha values and a blank line at the end",
         "JASC-PAL\r\n0100\r\n256\r\n" + colour_lines(" 255", "\r\n") + "\r\n"},
        {PaletteFileKind::gpl, "GIMP, with name, columns, comments and colour names",
         "GIMP Palette\nName: Game palette\nColumns: 16\n#\n# made by hand\n" + colour_lines("\tIndex", "\n")},
        {PaletteFileKind::gpl, "GIMP, old form without a name, CR LF, blank lines and comments between colours",
         "GIMP Palette\r\n" + colour_lines("", "\r\n", 100) + "\r\n# the rest\r\n" +
             [] {
                 const std::string all = colour_lines("  Untitled", "\r\n");
                 // Steps past 100 line ends to keep colours 100 to 255. With the 100 unnamed lines
                 // before the comment that makes 256 again, in order.
                 std::size_t at = 0;
                 for (int i = 0; i < 100; ++i) at = all.find('\n', at) + 1;
                 return all.substr(at);
             }()},
        {PaletteFileKind::gpl, "GIMP, aligned columns",
         "GIMP Palette\nName: x\n#\n" +
             [] {
                 std::string s;
                 const ColourTable p = test_palette();
                 for (std::size_t k = 0; k < 256; ++k) {
                     char line[32];
                     std::snprintf(line, sizeof line, "%3u %3u %3u\n", p[4 * k + 2], p[4 * k + 1], p[4 * k]);
                     s += line;
                 }
                 return s;
             }()},
        {PaletteFileKind::pal, "JASC, saved with a UTF-8 byte-order mark (Notepad)",
         "\xEF\xBB\xBFJASC-PAL\r\n0100\r\n256\r\n" + colour_lines("", "\r\n")},
        {PaletteFileKind::gpl, "GIMP, saved with a UTF-8 byte-order mark",
         "\xEF\xBB\xBFGIMP Palette\nName: x\n#\n" + colour_lines("\tIndex", "\n")},
        {PaletteFileKind::act, "Adobe, 772 bytes with a count of 256 and no transparent colour",
         palette_file_bytes(PaletteFileKind::act, test_palette(), "A") + std::string("\x01\x00\xFF\xFF", 4)},
    };
    for (const Case& c : cases) {
        // The helper's failures point at the same lines for every case; the label tells which text
        // was being read.
        SCOPED_TRACE(c.label);
        expect_test_colours(read(c.kind, c.text));
    }
}

TEST(PaletteFile, FewerColoursAndMalformedLinesAreRefusedNamingTheLine) {
    const std::string jasc = "JASC-PAL\r\n0100\r\n256\r\n";
    const std::string gimp = "GIMP Palette\nName: x\n#\n";
    std::string bad_line = colour_lines("", "\n");
    bad_line.replace(bad_line.find("\n", bad_line.find("\n") + 1) + 1, 0, "12 34\n");  // line 3 of the colours
    struct Case {
        PaletteFileKind kind;
        std::string text, said;
    };
    const std::vector<Case> cases = {
        {PaletteFileKind::pal, "JASC-PAL\r\n0100\r\n16\r\n" + colour_lines("", "\r\n", 16),
         "line 3: it holds 16 colours, fewer than the 256 of a picture's palette: correct it, or write the file "
         "again with gfx2bmp --palette-file=pal"},
        {PaletteFileKind::pal, jasc + colour_lines("", "\r\n", 255),
         "the file ends at line 258: it holds 255 colours, fewer"},
        {PaletteFileKind::pal, jasc + bad_line,
         "line 6 \"12 34\" is not a colour (red, green and blue, 0 to 255 each)"},
        {PaletteFileKind::pal, jasc + "1 2 256\r\n", "line 4 \"1 2 256\" is not a colour"},
        {PaletteFileKind::pal, jasc + "1 2 3x\r\n", "line 4 \"1 2 3x\" is not a colour"},
        {PaletteFileKind::pal, jasc + colour_lines("", "\r\n") + "7 7 7\r\n",
         "line 260 \"7 7 7\": more lines than the 256"},
        {PaletteFileKind::pal, "JASC-PAL\r\n0200\r\n", "line 2 \"0200\" is not the version \"0100\""},
        {PaletteFileKind::pal, "GIMP Palette\n", "line 1 \"GIMP Palette\" is not \"JASC-PAL\": not a JASC palette"},
        {PaletteFileKind::gpl, gimp + colour_lines("", "\n", 255), "it holds 255 colours, fewer than the 256"},
        {PaletteFileKind::gpl, gimp + bad_line, "line 6 \"12 34\" is not a colour"},
        {PaletteFileKind::gpl, gimp + colour_lines("", "\n") + "1 1 1\n", "line 260 \"1 1 1\": a 257th colour"},
        {PaletteFileKind::gpl, "JASC-PAL\n", "line 1 \"JASC-PAL\" is not \"GIMP Palette\": not a GIMP palette"},
        {PaletteFileKind::gpl, gimp + " -1 2 3\n", "line 4 \" -1 2 3\" is not a colour"},
        {PaletteFileKind::act, std::string(700, '\0'), "it has 700 bytes, but an Adobe colour table has 768 (or 772"},
        {PaletteFileKind::act, std::string(768, '\0') + std::string("\x00\x10\xFF\xFF", 4),
         "bytes 768 and 769: it holds 16 colours, fewer than the 256"},
    };
    for (const Case& c : cases) {
        const PaletteFileRead r = read(c.kind, c.text);
        ASSERT_FALSE(r.colours) << c.said;
        // `said` may be just a part of the message, so it is searched for and not compared whole.
        EXPECT_NE(r.refusal.find(c.said), std::string::npos) << r.refusal;
        // A refusal must stay on one line, even when it quotes a line of the file.
        EXPECT_EQ(r.refusal.find('\n'), std::string::npos) << r.refusal;
    }
}

TEST(PaletteFile, IsNamedLikeItsPicture) {
    // The folder is kept and the extension replaced, in capitals or not; a name without one gets
    // it appended.
    EXPECT_EQ(palette_file_name("out/A.BMP", PaletteFileKind::pal), "out/A.pal");
    EXPECT_EQ(palette_file_name("A.bmp", PaletteFileKind::gpl), "A.gpl");
    EXPECT_EQ(palette_file_name("A", PaletteFileKind::act), "A.act");
}

}  // namespace
}  // namespace gfx2bmp
