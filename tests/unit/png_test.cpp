// The PNG writer and reader: what gfx2bmp writes reads back index for index;
// what editors save (every bit depth, filter and interlacing, ancillary
// chunks, IDAT split anywhere) is decoded by the reader exactly as this
// test's own encoder laid it out; and every refusal says what the file is.

#include "formats/png_reader.hpp"
#include "formats/png_writer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "formats/picture_files.hpp"

namespace gfx2bmp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<Bytes>;  // palette indices, top row first

// Red steps by 3 modulo 256 and blue is an exclusive or, so no two of the 256 entries share a
// colour and a palette read back in another order or with channels swapped shows up. Entry 100 is
// red 44 (300 - 256), green 155, blue 62. The writer's palette, the encoder's PLTE and the check
// all take their colours from here, so they must change together.
Colour colour_of(unsigned i) {
    return {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i ^ 0x5A)};
}

// Every index stays below reach, so passing the number of palette entries gives a picture that
// palette can hold; reach must be 1 to 256. The x * y term makes the step along a row differ from
// row to row (7 + y), so a row decoded in another's place is noticed. With reach 16, pixel (5, 3)
// is (35 + 39 + 15) % 16 = 9.
Rows test_rows(std::uint32_t width, std::uint32_t height, unsigned reach) {
    Rows rows(height, Bytes(width));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rows[y][x] = static_cast<std::uint8_t>((x * 7 + y * 13 + x * y) % reach);
    return rows;
}

// The rows must not be empty, since rows[0] gives the expected width. A failed ASSERT leaves only
// this helper: the calling test goes on to its next case.
void expect_picture(const PictureRead& read, const Rows& rows, unsigned palette_entries) {
    ASSERT_TRUE(read.picture) << read.refusal;
    const IndexedPicture& p = *read.picture;
    // The sizes are compared before any row is, because the loops below index rows by the
    // picture's own height.
    ASSERT_EQ(p.height(), rows.size());
    ASSERT_EQ(p.width(), rows[0].size());
    ASSERT_EQ(p.palette_size(), palette_entries);
    for (unsigned i = 0; i < palette_entries; ++i) {
        const Colour c = p.colour(i), want = colour_of(i);
        ASSERT_TRUE(c.red == want.red && c.green == want.green && c.blue == want.blue) << "entry " << i;
    }
    for (std::uint32_t y = 0; y < p.height(); ++y) {
        // The picture gives one byte per pixel whatever depth the file had, and row 0 is the top
        // one, so a row compares directly with the unpacked indices.
        ASSERT_EQ(Bytes(p.row(y), p.row(y) + p.width()), rows[y]) << "row " << y;
    }
}

// ---- an encoder of this test's own, as editors lay PNGs out

void chunk(Bytes& file, const std::string& type, const Bytes& data) {
    std::uint8_t length[4];
    // The length counts the data alone, neither the type nor the CRC: an empty IEND has length 0
    // and takes 12 bytes in the file.
    put_u32be(length, static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), length, length + 4);
    // The CRC covers the type and the data but not the length, so those two are joined in one
    // buffer first.
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    std::uint8_t crc[4];
    put_u32be(crc, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    file.insert(file.end(), crc, crc + 4);
}

// Works in int because p can run from -255 to 510. The order of the comparisons settles ties:
// left, then above, then upper left. For a = 12, b = 9, c = 10, p is 11 and the distances are 1, 2
// and 1, so a wins over c and 12 is returned.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Packs and filters the rows of one (sub-)image; row k gets filter (first + k) % 5.
Bytes filtered(const Rows& rows, unsigned depth, unsigned first_filter) {
    Bytes out;
    // Holds the row above, packed but not filtered. It starts afresh with each call, so the first
    // row of each interlacing pass is predicted from zeros and not from the pass before.
    Bytes prior;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // A row is rounded up to whole bytes: 13 pixels of 4 bits are 52 bits, so 7 bytes, with
        // the last 4 bits left zero.
        Bytes packed((rows[k].size() * depth + 7) / 8, 0);
        for (std::size_t x = 0; x < rows[k].size(); ++x) {
            const std::size_t bit = x * depth;
            // The leftmost pixel goes in the highest bits. At depth 2, pixel 5 starts at bit 10,
            // which is byte 1 with a shift of 8 - 2 - 2 = 4. The index must fit in depth bits, or
            // it would spill into its neighbour; depth must be 1, 2, 4 or 8.
            packed[bit / 8] = static_cast<std::uint8_t>(packed[bit / 8] | rows[k][x] << (8 - depth - bit % 8));
        }
        if (prior.empty()) prior.assign(packed.size(), 0);
        const unsigned filter = (first_filter + static_cast<unsigned>(k)) % 5;
        out.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < packed.size(); ++i) {
            // With at most 8 bits per pixel, the left neighbour for a filter is the byte before,
            // even where a byte holds several pixels. All three neighbours are unfiltered bytes;
            // those outside the picture count as 0.
            const int a = i > 0 ? packed[i - 1] : 0, b = prior[i], c = i > 0 ? prior[i - 1] : 0;
            const int predicted = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? paeth(a, b, c)
                                                : 0;
            // The difference wraps modulo 256, which the decoder's addition undoes: 3 predicted as
            // 5 is stored as 254.
            out.push_back(static_cast<std::uint8_t>(packed[i] - predicted));
        }
        prior = packed;
    }
    return out;
}

// The defaults describe a plain file: 8 bits, all 256 colours, not interlaced, and IDAT in one
// chunk up to 1 MiB. A test changes only what it is about. idat_piece must not be 0, or the loop
// that splits the stream would never advance.
struct Encoding {
    unsigned depth = 8;
    bool interlaced = false;
    unsigned palette_entries = 256;
    std::uint8_t colour_type = 3;
    std::size_t idat_piece = 1 << 20;  // IDAT split into chunks of this many bytes
    bool ancillary = false;            // tRNS, tEXt and gAMA chunks, and text after IEND
    bool with_plte = true;
};

// A raw_override that is not empty is compressed as the pixel data in place of the filtered rows,
// while IHDR still takes its size from rows. That is how a test gets wrong pixel data under
// correct checksums. The rows must not be empty.
Bytes png_file(const Rows& rows, const Encoding& e, const Bytes& raw_override = {}) {
    const auto width = static_cast<std::uint32_t>(rows[0].size()), height = static_cast<std::uint32_t>(rows.size());
    Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Bytes 10 and 11, the compression and filter methods, stay 0, the only values PNG defines.
    Bytes ihdr(13, 0);
    put_u32be(&ihdr[0], width);
    put_u32be(&ihdr[4], height);
    ihdr[8] = static_cast<std::uint8_t>(e.depth);
    ihdr[9] = e.colour_type;
    ihdr[12] = e.interlaced ? 1 : 0;
    chunk(file, "IHDR", ihdr);
    // PNG fixes the places: gAMA goes before PLTE, and tRNS after PLTE but before IDAT.
    if (e.ancillary) chunk(file, "gAMA", {0, 0, 0xB1, 0x8F});
    Bytes plte;
    for (unsigned i = 0; i < e.palette_entries; ++i) {
        const Colour c = colour_of(i);
        plte.insert(plte.end(), {c.red, c.green, c.blue});
    }
    if (e.with_plte) chunk(file, "PLTE", plte);
    // Two alpha values for the first two entries; the rest count as opaque. A tRNS may not be
    // longer than the palette, so ancillary needs at least 2 entries.
    if (e.ancillary) chunk(file, "tRNS", {0, 0x80});
    Bytes raw = raw_override;
    if (raw.empty() && !e.interlaced) raw = filtered(rows, e.depth, 0);
    // Still empty here only for an interlaced picture without an override: filtered rows hold at
    // least their filter bytes.
    if (raw.empty()) {
        // Each pass is first column, first row, column step, row step. Pass 1, for one, takes
        // columns 4, 12, 20 and so on of rows 0, 8, 16.
        const unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (unsigned p = 0; p < 7; ++p) {
            Rows sub;
            for (std::uint32_t y = passes[p][1]; y < height; y += passes[p][3]) {
                Bytes row;
                for (std::uint32_t x = passes[p][0]; x < width; x += passes[p][2]) row.push_back(rows[y][x]);
                // A pass that starts to the right of a narrow picture has no rows at all, not even
                // filter bytes. At 2 pixels wide, passes 1 and 3 (from columns 4 and 2) add
                // nothing to the stream.
                if (!row.empty()) sub.push_back(row);
            }
            // Starting with filter p makes passes of only one or two rows use different filters
            // too.
            const Bytes f = filtered(sub, e.depth, p);
            raw.insert(raw.end(), f.begin(), f.end());
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(size);
    EXPECT_EQ(compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    // compress sets size to the bytes it really wrote; without the cut, the unused rest of the
    // bound would go out as IDAT data.
    z.resize(size);
    for (std::size_t at = 0; at < z.size(); at += e.idat_piece) {
        chunk(file, "IDAT",
              Bytes(z.begin() + static_cast<std::ptrdiff_t>(at),
                    z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), at + e.idat_piece))));
    }
    // Ancillary chunks may stand before and after the IDAT chunks, not between them.
    if (e.ancillary) chunk(file, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    chunk(file, "IEND", {});
    if (e.ancillary) file.insert(file.end(), {'t', 'r', 'a', 'i', 'l'});
    return file;
}

PictureRead read(const Bytes& file, std::uint32_t width, std::uint32_t height) { return read_png(file, width, height); }

TEST(PngWriter, WritesWhatTheReaderReadsBackIndexForIndexWithAllColours) {
    // Sizes around the byte and the zlib piece: 1 pixel, odd widths, a tall one.
    for (const auto& [width, height] : {std::pair{1u, 1u}, {13u, 5u}, {96u, 208u}, {320u, 256u}}) {
        const Rows rows = test_rows(width, height, 256);
        ColourTable palette{};
        for (unsigned i = 0; i < 256; ++i) {
            const Colour c = colour_of(i);
            // The table has four bytes an entry, in the order blue, green, red; the fourth stays
            // 0.
            palette[4 * i] = c.blue;
            palette[4 * i + 1] = c.green;
            palette[4 * i + 2] = c.red;
        }
        MemorySink sink;
        const ImageSize size{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
        const std::unique_ptr<ImageWriter> out = make_image_writer(PictureFormat::png, sink, size, palette);
        // Bottom row first, half as single rows and half as padded stored rows.
        for (std::uint32_t k = 0; k < height; ++k) {
            const Bytes& row = rows[height - 1 - k];
            if (k % 2 == 0) {
                out->write_row(row);
            } else {
                Bytes stored(row);
                // The bytes past the width are 0xEE, a valid index with this palette, so padding
                // taken for pixels shows as a wrong row and not as a refusal.
                stored.resize(size.row_stride(), 0xEE);
                out->write_stored_rows(stored);
            }
        }
        EXPECT_TRUE(sink.bytes.empty()) << "a PNG is written at the end, top row first";
        out->finish();
        expect_picture(read(sink.bytes, width, height), rows, 256);
        // IHDR: 8-bit indexed, not interlaced; PLTE of all 256 colours.
        const Bytes& b = sink.bytes;
        // The signature takes 8 bytes and the chunk length 4, so the type is at 12 and the IHDR
        // data at 16: depth at 24, colour type at 25, interlacing at 28. With its CRC, IHDR ends
        // at 33, where the PLTE length must follow at once: 3 * 256 = 768.
        EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
        EXPECT_EQ(b[24], 8);
        EXPECT_EQ(b[25], 3);
        EXPECT_EQ(b[28], 0);
        EXPECT_EQ(get_u32be(&b[33]), 768u);
        EXPECT_EQ(std::string(b.begin() + 37, b.begin() + 41), "PLTE");
        EXPECT_EQ(std::string(b.end() - 8, b.end() - 4), "IEND");
    }
}

TEST(PngReader, DecodesEveryDepthFilterAndInterlacingAsEditorsSaveThem) {
    struct Case {
        unsigned depth, entries, width, height;
        bool interlaced;
        std::size_t idat_piece;
        bool ancillary;
    };
    // Palettes of 200, 11, 3 and 1 entries are smaller than their depth allows, and their size
    // must come back as it was. Widths 13, 17 and 23 end inside a byte at 4, 2 and 1 bits. The 1 x
    // 1 and 2 x 9 pictures leave some passes empty, and a piece of 1 puts each compressed byte in
    // a chunk of its own.
    const Case cases[] = {
        {8, 256, 33, 17, false, 1 << 20, false},
        {8, 256, 33, 17, true, 7, true},
        {8, 200, 9, 9, true, 1 << 20, false},
        {4, 16, 13, 11, false, 5, true},
        {4, 11, 13, 11, true, 1 << 20, false},
        {2, 4, 17, 10, false, 1 << 20, true},
        {2, 3, 17, 10, true, 1, false},
        {1, 2, 23, 9, false, 1 << 20, false},
        {1, 2, 23, 9, true, 3, true},
        {1, 1, 5, 3, true, 1 << 20, false},
        {8, 256, 1, 1, true, 1 << 20, false},
        {4, 16, 2, 9, true, 1 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.interlaced ? ", interlaced" : "") + ", " +
                     std::to_string(c.width) + " x " + std::to_string(c.height));
        const Rows rows = test_rows(c.width, c.height, c.entries);
        Encoding e;
        e.depth = c.depth;
        e.interlaced = c.interlaced;
        e.palette_entries = c.entries;
        e.idat_piece = c.idat_piece;
        e.ancillary = c.ancillary;
        expect_picture(read(png_file(rows, e), c.width, c.height), rows, c.entries);
        // Through the entry that bmp2gfx reads with, whatever name it was looked for as.
        expect_picture(read_picture(png_file(rows, e), c.width, c.height, PictureFormat::bmp), rows, c.entries);
    }
}

TEST(PngReader, RefusesWhatCannotGoBackSayingWhatItIsAndWhatToDo) {
    const Rows rows = test_rows(12, 6, 16);
    const Bytes good = png_file(rows, {});
    // Changes the finished bytes, so checksums no longer match where a chunk's content is touched;
    // encoded, below, changes the settings beforehand, so its files have correct checksums and are
    // refused for what they say.
    const auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const auto encoded = [&](auto change) {
        Encoding e;
        change(e);
        return png_file(rows, e);
    };
    // The IDAT chunk: after the signature (8), IHDR (25) and PLTE (12 + 768).
    constexpr std::size_t idat_at = 8 + 25 + 780;
    // Only the case with a 16-entry palette uses these rows; at depth 8 the index 200 is stored
    // whole, and the reader must name its pixel as column 5, row 3.
    Rows wide = rows;
    wide[3][5] = 200;
    struct Case {
        std::string label;
        Bytes file;
        std::string said;
        std::uint32_t height = 6;  // the record's
    };
    const std::vector<Case> cases = {
        {"truecolour", encoded([](Encoding& e) { e.colour_type = 2; }),
         "a truecolour (RGB) PNG without a palette: save it as indexed with its palette"},
        {"grey", encoded([](Encoding& e) { e.colour_type = 0; }),
         "a greyscale PNG without a palette: save it as indexed with its palette"},
        {"RGBA", encoded([](Encoding& e) { e.colour_type = 6; }), "(RGBA), without a palette: save it as indexed"},
        {"no PLTE", encoded([](Encoding& e) { e.with_plte = false; }),
         "without its palette (no PLTE before the pixel data)"},
        {"bad CRC", with([](Bytes& b) { b[idat_at + 8] ^= 1; }),
         "a damaged PNG: chunk IDAT at byte 813 has a bad CRC: save it again"},
        {"bad CRC in IEND", with([](Bytes& b) { b.back() ^= 1; }), "chunk IEND at byte"},
        {"cut inside IDAT", Bytes(good.begin(), good.begin() + idat_at + 20),
         "the file is cut short: it ends inside chunk IDAT"},
        {"cut before IEND", Bytes(good.begin(), good.end() - 12), "the file is cut short: it ends at byte"},
        {"cut in the signature", Bytes(good.begin(), good.begin() + 6), "not a PNG file: save it as PNG"},
        {"unknown critical chunk", with([](Bytes& b) {
             // The lower-case first letter marks zzZZ as a chunk to be skipped, the capital of
             // ABCD as critical. zzZZ takes 12 + 2 bytes, so ABCD stands at 813 + 14 = 827, the
             // offset the refusal must give.
             Bytes extra;
             chunk(extra, "zzZZ", {1, 2});
             chunk(extra, "ABCD", {1, 2, 3});
             b.insert(b.begin() + idat_at, extra.begin(), extra.end());
         }),
         "an unknown critical chunk ABCD at byte 827, which a reader may not skip: save it again as a plain indexed "
         "PNG"},
        {"IHDR not first", with([](Bytes& b) {
             Bytes text;
             chunk(text, "tEXt", {'a', 0, 'b'});
             b.insert(b.begin() + 8, text.begin(), text.end());
         }),
         "a damaged PNG: its first chunk is tEXt, not IHDR: save it again"},
        {"other size", good, "12 x 6 pixels, but its record gives 12 x 7", 7},
        {"index beyond the palette",
         [&] {
             Encoding e;
             e.palette_entries = 16;
             return png_file(wide, e);
         }(),
         "pixel (5, 3) has colour index 200, but the palette has 16 entries: save it again with its full palette"},
        {"unknown filter",
         png_file(rows, {},
                  [&] {
                      // A row is a filter byte and 12 pixels, 13 bytes, so byte 39 is the filter
                      // of row 3. The whole picture is 6 * 13 = 78 bytes; the next two cases hold
                      // 7 and 5 such rows, 91 and 65 bytes.
                      Bytes raw((12 + 1) * 6, 0);
                      raw[3 * 13] = 5;
                      return raw;
                  }()),
         "a damaged PNG: row 3 has filter type 5, which PNG does not define: save it again"},
        {"too many rows", png_file(rows, {}, Bytes((12 + 1) * 7, 0)), "its pixel data holds more rows than 78 bytes"},
        {"too few rows", png_file(rows, {}, Bytes((12 + 1) * 5, 0)), "its pixel data ends early: 65 bytes of 78"},
        {"bit depth 16",
         [&] {
             Encoding e;
             e.depth = 16;
             return png_file(rows, e, Bytes((2 * 12 + 1) * 6, 0));  // rows laid out here, not packed
         }(),
         "an indexed PNG of 16 bits per pixel"},
    };
    for (const Case& c : cases) {
        // The width asked for is always the true one; only the "other size" case asks for another
        // height.
        const PictureRead r = read(c.file, 12, c.height);
        ASSERT_FALSE(r.picture) << c.label;
        EXPECT_EQ(r.refusal.find('\n'), std::string::npos) << c.label;
        // Only a part of the message is looked for, so wording around it may change without
        // breaking the case.
        EXPECT_NE(r.refusal.find(c.said), std::string::npos) << c.label << ": " << r.refusal;
    }
}

TEST(PictureFiles, APngNameReplacesABmpExtensionInAnyCaseAndIsAddedOtherwise) {
    // Only the extension at the very end counts: "A.BMP.bak" keeps its inner .BMP, and a folder
    // called dir.bmp is left alone. Asked for as BMP, a name comes back exactly as listed,
    // whatever its extension.
    const std::pair<std::string, std::string> cases[] = {
        {"A.BMP", "A.png"}, {"out/t4a_0.bmp", "out/t4a_0.png"}, {"A.Bmp", "A.png"},
        {"A", "A.png"},     {"A.BMP.bak", "A.BMP.bak.png"},     {"dir.bmp/A", "dir.bmp/A.png"},
    };
    for (const auto& [listed, png] : cases) {
        EXPECT_EQ(picture_file_name(listed, PictureFormat::png), png);
        EXPECT_EQ(picture_file_name(listed, PictureFormat::bmp), listed);
    }
}

}  // namespace
}  // namespace gfx2bmp
