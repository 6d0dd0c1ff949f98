// The BMP reader: the forms image editors save, decoded pixel for pixel, and
// every refusal saying what the file is and what to do.

#include "formats/bmp_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "formats/bmp.hpp"

namespace gfx2bmp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<Bytes>;

// A BMP laid out field by field as an editor saves it. Padding bytes, the
// bits after a row's last packed pixel and each palette entry's fourth byte
// are all ones, so a reader that looks at them shows it.
struct Layout {
    // Stored at byte 14, and the palette starts at 14 + info_size. bmp_file writes fields up to
    // byte 49 whatever the size, so a layout needs at least 36 here; the cases for smaller headers
    // patch the stored field afterwards instead.
    std::uint32_t info_size = 40;
    std::uint16_t bits = 8;
    bool top_down = false;
    // 0 stands for the full 2^bits colours, so the layouts that store 0 write 256, 16 or 2 entries
    // for 8, 4 or 1 bits. That is why this field and palette_entries are set apart.
    std::uint32_t colours_used = 0;  // the field as stored
    unsigned palette_entries = 256;  // the entries written
    std::uint32_t gap = 0;           // bytes between the palette and the pixel data
};

// Gives each channel its own pattern, so swapped channels show: entry 2 is red 2, green 253, blue
// 17. Blue wraps modulo 256, so entry 37 gets 262 - 256 = 6.
Colour test_colour(unsigned i) {
    return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7 + 3)};
}

// Rounds a row up to whole 32-bit words: 9 pixels of 4 bits are 36 bits, (36 + 31) / 32 = 2 words,
// 8 bytes, while 32 pixels of 1 bit fill one word exactly and take 4.
std::uint64_t stride_of(std::size_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

// rows: palette indices, top row first.
Bytes bmp_file(const Layout& f, const Rows& rows) {
    const std::size_t width = rows.front().size(), height = rows.size();
    const std::size_t stride = stride_of(width, f.bits);
    const std::size_t pixels_at = 14 + f.info_size + 4 * f.palette_entries + f.gap;
    Bytes b(pixels_at + stride * height, 0xFF);
    // Clearing both headers leaves the fields not set below at 0, among them the compression at
    // byte 30, where 0 means uncompressed.
    std::fill(b.begin(), b.begin() + 14 + f.info_size, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_u32le(&b[2], static_cast<std::uint32_t>(b.size()));
    put_u32le(&b[10], static_cast<std::uint32_t>(pixels_at));
    put_u32le(&b[14], f.info_size);
    put_u32le(&b[18], static_cast<std::uint32_t>(width));
    // A top-down file stores its height negated. The unsigned subtraction wraps to the two's
    // complement pattern: a height of 2 becomes 0xFFFFFFFE.
    put_u32le(&b[22], f.top_down ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height));
    put_u16le(&b[26], 1);
    put_u16le(&b[28], f.bits);
    put_u32le(&b[46], f.colours_used);
    for (unsigned i = 0; i < f.palette_entries; ++i) {
        const Colour c = test_colour(i);
        std::uint8_t* entry = &b[14 + f.info_size + 4 * i];
        entry[0] = c.blue;
        entry[1] = c.green;
        entry[2] = c.red;
    }
    for (std::size_t y = 0; y < height; ++y) {
        // Bottom-up, the top row is stored last: with 3 rows, row 0 goes to stored row 2 and row 2
        // to stored row 0.
        std::uint8_t* stored = &b[pixels_at + stride * (f.top_down ? y : height - 1 - y)];
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t bit = x * f.bits;
            // The leftmost pixel takes the highest bits of its byte. At 4 bits, x = 0 gives shift
            // 4 and mask 0xF0, x = 1 gives shift 0 and mask 0x0F; at 8 bits the shift is 0 and the
            // mask is the whole byte.
            const unsigned shift = 8u - f.bits - static_cast<unsigned>(bit % 8);
            const unsigned mask = ((1u << f.bits) - 1) << shift;
            // The pixel's bits start as ones from the fill, so they are cleared before the index
            // is put in. The index is not masked: one too wide for the bits would spill over its
            // neighbours.
            stored[bit / 8] = static_cast<std::uint8_t>((stored[bit / 8] & ~mask) | unsigned{rows[y][x]} << shift);
        }
    }
    return b;
}

// A picture whose indices differ from pixel to pixel, row to row, within `reach`.
Rows test_rows(std::size_t width, std::size_t height, unsigned reach) {
    Rows rows(height, Bytes(width));
    // With a reach of 16 the top row starts 1, 8, 15, 6 and the next one 4, 11, 2, 9. A reach of 1
    // makes every index 0.
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) rows[y][x] = static_cast<std::uint8_t>((x * 7 + y * 3 + 1) % reach);
    return rows;
}

// Takes its bytes by value, so a shared base file stays as it was and calls can be nested to patch
// several fields, as the RLE4 case does with the bits at byte 28 and the compression at byte 30.
Bytes with32(Bytes b, std::size_t at, std::uint32_t value) {
    put_u32le(&b[at], value);
    return b;
}
Bytes with16(Bytes b, std::size_t at, std::uint16_t value) {
    put_u16le(&b[at], value);
    return b;
}
Bytes cut(Bytes b, std::size_t length) {
    b.resize(length);
    return b;
}
Rows with_pixel(Rows rows, std::size_t x, std::size_t y, std::uint8_t index) {
    rows[y][x] = index;
    return rows;
}

Rows picture_rows(const IndexedPicture& p) {
    Rows rows;
    for (std::uint32_t y = 0; y < p.height(); ++y) rows.emplace_back(p.row(y), p.row(y) + p.width());
    return rows;
}

void expect_colours(const IndexedPicture& p, unsigned entries) {
    // Keeps the loop from asking for a colour the picture does not have. A failure ends only this
    // helper; the calling test goes on.
    ASSERT_EQ(p.palette_size(), entries);
    for (unsigned i = 0; i < entries; ++i) {
        const Colour c = p.colour(i), want = test_colour(i);
        EXPECT_EQ((std::array{c.red, c.green, c.blue}), (std::array{want.red, want.green, want.blue})) << i;
    }
}

TEST(BmpReader, TheFormsEditorsSaveDecodeToEveryPixelAndColour) {
    struct Case {
        const char* what;
        Layout layout;
        std::size_t width, height;
    };
    const Case cases[] = {
        {"8 bits, bottom-up, odd width", {40, 8, false, 0, 256, 0}, 5, 3},
        {"8 bits, top-down", {40, 8, true, 0, 256, 0}, 4, 2},
        {"8 bits, 16 colours used", {40, 8, false, 16, 16, 0}, 6, 2},
        {"V4 header, 4 bits, odd width", {108, 4, false, 0, 16, 0}, 9, 3},
        {"V5 header, 1 bit, top-down", {124, 1, true, 0, 2, 0}, 13, 4},
        {"52-byte header, 4 bits, 3 colours used, top-down", {52, 4, true, 3, 3, 0}, 3, 5},
        {"56-byte header, 1 bit, 1 colour used", {56, 1, false, 1, 1, 0}, 33, 2},
        {"1 bit, 32 across: no padding", {40, 1, false, 0, 2, 0}, 32, 3},
        {"4 bits, 20 colours used: pixels reach the first 16", {40, 4, false, 20, 20, 0}, 5, 2},
        {"8 bits, a gap before the pixel data", {124, 8, false, 0, 256, 84}, 2, 2},
        {"8 bits, 1 x 1, 2 colours used", {40, 8, true, 2, 2, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Indices must fit both the palette and the bits: 20 colours at 4 bits give 16, 16 colours
        // at 8 bits give 16, and 1 colour at 1 bit gives 1, where a larger index would be refused.
        const unsigned reach = std::min(c.layout.palette_entries, 1u << c.layout.bits);
        const Rows rows = test_rows(c.width, c.height, reach);
        const Bytes file = bmp_file(c.layout, rows);
        const PictureRead read =
            read_bmp(file, static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height));
        ASSERT_TRUE(read.picture) << read.refusal;
        EXPECT_EQ(read.refusal, "");
        EXPECT_EQ(read.picture->width(), c.width);
        EXPECT_EQ(read.picture->height(), c.height);
        EXPECT_EQ(picture_rows(*read.picture), rows);
        // The palette keeps the entries no pixel can reach: the 4-bit case with 20 colours expects
        // 20, not 16.
        expect_colours(*read.picture, c.layout.palette_entries);
    }
}

TEST(BmpReader, PackedPixelsAreReadHighBitsFirst) {
    // Written out by hand: 1 bit 10 x 2 and 4 bits 3 x 2, both top-down.
    Bytes one = bmp_file({40, 1, true, 0, 2, 0}, Rows(2, Bytes(10)));
    // Given as bytes so that a bit order mistaken alike in bmp_file and the reader cannot cancel
    // out. Pixels 8 and 9 are the top two bits of a row's second byte; the six ones after them in
    // the second row must not matter.
    const std::uint8_t one_rows[] = {0b10110010, 0b01000000, 0, 0, 0b00000001, 0b11111111, 0, 0};
    std::copy(std::begin(one_rows), std::end(one_rows), one.end() - 8);
    const PictureRead read_one = read_bmp(one, 10, 2);
    ASSERT_TRUE(read_one.picture) << read_one.refusal;
    EXPECT_EQ(picture_rows(*read_one.picture), (Rows{{1, 0, 1, 1, 0, 0, 1, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 1, 1, 1}}));

    Bytes four = bmp_file({40, 4, true, 0, 16, 0}, Rows(2, Bytes(3)));
    const std::uint8_t four_rows[] = {0x5A, 0x3F, 0, 0, 0xC0, 0x01, 0, 0};
    std::copy(std::begin(four_rows), std::end(four_rows), four.end() - 8);
    const PictureRead read_four = read_bmp(four, 3, 2);
    ASSERT_TRUE(read_four.picture) << read_four.refusal;
    EXPECT_EQ(picture_rows(*read_four.picture), (Rows{{5, 10, 3}, {12, 0, 0}}));
}

TEST(BmpReader, ReadsBackEveryPixelAndColourTheWriterWrote) {
    ColourTable palette;
    for (std::size_t i = 0; i < 256; ++i) {
        palette[4 * i] = static_cast<std::uint8_t>(i);             // blue
        palette[4 * i + 1] = static_cast<std::uint8_t>(255 - i);   // green
        palette[4 * i + 2] = static_cast<std::uint8_t>(i ^ 0x5A);  // red
        palette[4 * i + 3] = 0;
    }
    const Rows rows = test_rows(7, 3, 256);
    MemorySink sink;
    BmpWriter out(sink, {7, 3}, palette);
    // Testing y before lowering it lets the unsigned counter visit 2, 1, 0 and stop without
    // wrapping.
    for (std::size_t y = rows.size(); y-- > 0;) out.write_row(rows[y]);  // bottom row first

    const PictureRead read = read_bmp(sink.bytes, 7, 3);
    ASSERT_TRUE(read.picture) << read.refusal;
    EXPECT_EQ(picture_rows(*read.picture), rows);
    ASSERT_EQ(read.picture->palette_size(), 256u);
    for (unsigned i = 0; i < 256; ++i) {
        const Colour c = read.picture->colour(i);
        EXPECT_EQ((std::array{c.blue, c.green, c.red}),
                  (std::array{palette[4 * i], palette[4 * i + 1], palette[4 * i + 2]}))
            << i;
    }
    // 8 bits per pixel: the rows are the writer's bytes, not a copy.
    for (std::uint32_t y = 0; y < 3; ++y) {
        // Both ends of each row must lie in the sink's bytes, so an 8-bit picture is valid only
        // while the file's bytes are kept.
        EXPECT_GE(read.picture->row(y), sink.bytes.data() + bmp_pixel_offset);
        EXPECT_LE(read.picture->row(y) + 7, sink.bytes.data() + sink.bytes.size());
    }
}

TEST(BmpReader, APackedPictureKeepsItsRowsAfterTheFileAndTheOriginalAreGone) {
    const Rows rows = test_rows(9, 4, 16);
    // Declared outside the block so that they outlive both the file's bytes and the picture they
    // came from. A copy still pointing at the memory of either would not hold the rows below.
    std::optional<IndexedPicture> copy, moved;
    {
        const Bytes file = bmp_file({40, 4, false, 0, 16, 0}, rows);
        PictureRead read = read_bmp(file, 9, 4);
        ASSERT_TRUE(read.picture) << read.refusal;
        copy = *read.picture;
        moved = std::move(*read.picture);
    }
    EXPECT_EQ(picture_rows(*copy), rows);
    EXPECT_EQ(picture_rows(*moved), rows);
}

TEST(BmpReader, TheFileSizeFieldIsNotTrusted) {
    const Rows rows = test_rows(3, 2, 256);
    const Bytes file = bmp_file({}, rows);
    Bytes longer = file;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    for (const Bytes& b : {with32(file, 2, 0), with32(file, 2, 0xFFFFFFFF), longer}) {
        const PictureRead read = read_bmp(b, 3, 2);
        ASSERT_TRUE(read.picture) << read.refusal;
        EXPECT_EQ(picture_rows(*read.picture), rows);
    }
    // The field claims 65535 bytes, but the file holds 1085 of the 1086 it needs, and it is the
    // real length that decides.
    EXPECT_NE(read_bmp(cut(with32(file, 2, 0xFFFF), file.size() - 1), 3, 2).refusal.find("cut short"),
              std::string::npos);
}

TEST(BmpReader, RefusalsSayWhatTheFileIsAndWhatToDo) {
    // 8 bits, 4 x 3, bottom-up: 54 + 1024 + 3 x 4 = 1090 bytes.
    const Bytes base = bmp_file({}, test_rows(4, 3, 256));
    const Layout sixteen{40, 8, false, 16, 16, 0};
    const Rows six_by_six = test_rows(6, 6, 16);
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t width = 4, height = 3;
        // Fragments that must each appear in the refusal; their order is not checked. The lists
        // live as long as the cases array, so a Case is used in place, not copied out of it.
        std::initializer_list<const char*> says;
    };
    // The byte counts come from the layout: 14 + 124 = 138 for a V5 header, 54 + 1024 = 1078 for
    // the palette's end, 5000 + 3 x 4 = 5012 for moved pixel data. The file cut to 600 bytes is
    // asked for 1078, not 1090, so the palette's end is checked before the rows.
    const Case cases[] = {
        {"empty", {}, 4, 3, {"not a BMP file: save it as BMP"}},
        {"a PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 4, 3, {"not a BMP file: save it as BMP"}},
        {"a signature alone", {'B', 'M'}, 4, 3, {"cut short: it has 2 bytes", "save it again"}},
        {"OS/2 1.x", with32(base, 14, 12), 4, 3, {"an OS/2 BMP (12-byte header)", "save it as a Windows BMP"}},
        {"OS/2 2.x", with32(base, 14, 64), 4, 3, {"an OS/2 BMP (64-byte header)", "save it as a Windows BMP"}},
        {"another header", with32(base, 14, 20), 4, 3, {"unknown 20-byte header", "save it as a Windows BMP"}},
        {"a V5 header cut short",
         cut(with32(base, 14, 124), 100),
         4,
         3,
         {"the file is cut short: it has 100 bytes, the header asks for 138: save it again"}},
        {"width 0", with32(base, 18, 0), 4, 3, {"a width of 0 pixels", "save it again"}},
        {"width negative", with32(base, 18, 0u - 4u), 4, 3, {"a width of -4 pixels", "save it again"}},
        {"height 0", with32(base, 22, 0), 4, 3, {"a height of 0 pixels", "save it again"}},
        {"24 bits", with16(base, 28, 24), 4, 3, {"24 bits per pixel: save it as 8-bit indexed with its palette"}},
        {"16 bits", with16(base, 28, 16), 4, 3, {"16 bits per pixel", "8-bit indexed"}},
        {"32 bits", with16(base, 28, 32), 4, 3, {"32 bits per pixel", "8-bit indexed"}},
        {"2 bits", with16(base, 28, 2), 4, 3, {"2 bits per pixel", "8-bit indexed"}},
        {"RLE8", with32(base, 30, 1), 4, 3, {"compressed (RLE8): save it uncompressed"}},
        {"RLE4", with32(with16(base, 28, 4), 30, 2), 4, 3, {"compressed (RLE4): save it uncompressed"}},
        {"bit fields", with32(base, 30, 3), 4, 3, {"compressed (bit fields)", "uncompressed"}},
        {"JPEG, 0 bits", with32(with16(base, 28, 0), 30, 4), 4, 3, {"compressed (JPEG)", "uncompressed"}},
        {"PNG, 0 bits", with32(with16(base, 28, 0), 30, 5), 4, 3, {"compressed (PNG)", "uncompressed"}},
        {"compression 11", with32(base, 30, 11), 4, 3, {"compressed (method 11)", "uncompressed"}},
        {"another height",
         base,
         4,
         2,
         {"4 x 3 pixels, but its record gives 4 x 2 (hex 4 x 2): keep the size it was extracted with"}},
        {"another width, top-down", with32(base, 22, 0u - 3u), 5, 3, {"4 x 3 pixels, but its record gives 5 x 3"}},
        {"257 colours used", with32(base, 46, 257), 4, 3, {"a palette of 257 colours", "at most 256 colours"}},
        {"palette into the pixels",
         with32(base, 10, 1074),
         4,
         3,
         {"the palette (bytes 54 to 1078) runs into the pixel data at byte 1074", "save it again"}},
        {"cut in the palette", cut(base, 600), 4, 3, {"it has 600 bytes, the header asks for 1078"}},
        {"pixel data past the end", with32(base, 10, 5000), 4, 3, {"it has 1090 bytes, the header asks for 5012"}},
        {"a row cut short", cut(base, 1089), 4, 3, {"it has 1089 bytes, the header asks for 1090"}},
        // Bottom-up: (5, 5) is stored before (3, 4), but (3, 4) comes first from the top.
        {"8 bits beyond 16 colours",
         bmp_file(sixteen, with_pixel(with_pixel(six_by_six, 5, 5, 30), 3, 4, 20)),
         6,
         6,
         {"pixel (3, 4) has colour index 20, but the palette has 16 entries: save it again with its full palette"}},
        {"8 bits, the last pixel",
         bmp_file(sixteen, with_pixel(six_by_six, 5, 5, 16)),
         6,
         6,
         {"pixel (5, 5) has colour index 16, but the palette has 16 entries"}},
        {"4 bits beyond 4 colours",
         bmp_file({40, 4, false, 4, 4, 0}, with_pixel(test_rows(5, 2, 4), 2, 0, 9)),
         5,
         2,
         {"pixel (2, 0) has colour index 9, but the palette has 4 entries"}},
        {"1 bit beyond 1 colour",
         bmp_file({40, 1, true, 1, 1, 0}, with_pixel(Rows(3, Bytes(10)), 9, 1, 1)),
         10,
         3,
         {"pixel (9, 1) has colour index 1, but the palette has 1 entry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PictureRead read = read_bmp(c.bytes, c.width, c.height);
        EXPECT_FALSE(read.picture);
        for (const char* words : c.says) EXPECT_NE(read.refusal.find(words), std::string::npos) << read.refusal;
        // A refusal is one line, and its colon and space part what is wrong from what to do.
        EXPECT_EQ(read.refusal.find('\n'), std::string::npos);
        EXPECT_NE(read.refusal.find(": "), std::string::npos) << read.refusal;
    }
}

TEST(BmpReader, AHugeHeaderIsRefusedBeforeAnyPixelWithSizesIn64Bits) {
    // 100000 x 100000 and 2^31 - 1 x 1 at 8 bits, 2^31 - 1 x 2^31 (top-down) at 1 bit, in files of a
    // few bytes: the row length alone overflows 32 bits in the second.
    const Bytes big = with32(with32(bmp_file({}, Rows(1, Bytes(1))), 18, 100000), 22, 100000);
    EXPECT_NE(
        read_bmp(big, 96, 208).refusal.find("100000 x 100000 pixels, but its record gives 96 x 208 (hex 60 x D0)"),
        std::string::npos);
    // 100000 is already a multiple of 4, so the need is 1078 + 100000 x 100000.
    EXPECT_NE(read_bmp(big, 100000, 100000).refusal.find("the header asks for 10000001078:"), std::string::npos);

    const Bytes wide = with32(bmp_file({}, Rows(1, Bytes(1))), 18, 0x7FFFFFFF);
    // The row of 2^31 - 1 bytes is padded to 2^31 = 2147483648, and 1078 more make 2147484726.
    EXPECT_NE(read_bmp(wide, 0x7FFFFFFF, 1).refusal.find("the header asks for 2147484726:"), std::string::npos);

    // The height field 0x80000000 is -2^31, whose magnitude does not fit a signed 32-bit integer,
    // so it has to be worked out in another type. A row of 2^31 - 1 bits takes 2^28 bytes, 2^31
    // rows take 2^59, and the 62 bytes before them (14 + 40 + 2 x 4) give 576460752303423550.
    const Bytes widest =
        with32(with32(bmp_file({40, 1, false, 0, 2, 0}, Rows(1, Bytes(1))), 18, 0x7FFFFFFF), 22, 0x80000000);
    EXPECT_NE(read_bmp(widest, 0x7FFFFFFF, 0x80000000).refusal.find("the header asks for 576460752303423550:"),
              std::string::npos);
}

}  // namespace
}  // namespace gfx2bmp
