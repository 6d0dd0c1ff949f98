// The editors' formats end to end: gfx2bmp --format=png writes each picture
// as an indexed PNG of exactly the BMP's indices and colours; bmp2gfx reads
// PNGs back (by their content, whatever their name), refuses what cannot go
// back, and reads palettes from palette files with --palette-file; the
// options stand before the type, for both programs.
//
// The PNGs are taken apart here with zlib alone: chunks, CRCs, the inflated
// rows. The decoders written elsewhere (Pillow, ImageMagick, pngcheck) check
// them in tests/roundtrip/png_roundtrip.py.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>

#include "e2e/harness.hpp"

namespace gfx2bmp::test {
namespace {

namespace fs = std::filesystem;

// ---- PNG, spelled out

std::string png_chunk(const std::string& type, const std::string& data) {
    // The CRC covers the type and the data but not the length, and the length counts the data
    // alone: IEND, with no data, has length 0 and still takes 4 + 4 + 4 = 12 bytes.
    const std::string typed = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(static_cast<std::uint32_t>(crc));
}

// Chunk offsets count from behind these eight bytes: IHDR starts at byte 8 and, being 12 + 13 = 25
// bytes long, puts the next chunk at byte 33. The tests that damage a PNG rely on these sums.
const std::string png_signature = "\x89PNG\r\n\x1A\n";

// A PNG of the given colour type and 8-bit channels; `raw` holds the
// filtered rows as the file stores them.
std::string png_of(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type, const std::string& palette,
                   const std::string& raw) {
    // IHDR is 13 bytes: width and height, then the bit depth 8, the colour type, and zeros for
    // compression method, filter method and no interlacing.
    std::string ihdr = be32(width) + be32(height) + std::string{8, static_cast<char>(colour_type), 0, 0, 0};
    // compressBound gives the largest size the stream can take, so compress has room enough; it
    // then stores the real size in `size`, and the resize below drops the unused tail, which would
    // otherwise end up in IDAT.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    z.resize(size);
    // An empty palette leaves the PLTE chunk out, as a truecolour PNG needs none; an indexed one
    // must have it before IDAT.
    return png_signature + png_chunk("IHDR", ihdr) + (palette.empty() ? "" : png_chunk("PLTE", palette)) +
           png_chunk("IDAT", z) + png_chunk("IEND", "");
}

// What a PNG that gfx2bmp wrote holds: its rows (top row first) and its
// palette as a BMP palette (blue, green, red, 0), every CRC checked.
struct Decoded {
    // One byte per pixel, the palette index, with the filter bytes already removed.
    std::vector<std::string> rows;
    // Four bytes per colour, 1024 for a full palette, so that bmp_file can take it as it is.
    std::string bmp_palette;
};

// Walks the chunks from byte 8 on, gathers what it needs from IHDR, PLTE and IDAT, and inflates
// the rows after the last chunk. It uses EXPECT, not ASSERT, because a function that returns a
// value cannot use ASSERT; a failed check is recorded and decoding goes on.
Decoded decode(const std::string& png) {
    Decoded d;
    EXPECT_EQ(png.substr(0, 8), png_signature);
    std::string idat;
    std::uint32_t width = 0, height = 0;
    // 12 bytes is the size of a chunk without data, so the loop stops when less than that is left.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32_at(png, at);
        const std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
        const std::string typed = type + data;
        // The CRC stands behind the data: 4 bytes of length and 4 of type come before it, hence at
        // + 8 + length.
        EXPECT_EQ(be32_at(png, at + 8 + length),
                  crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())))
            << type;
        if (type == "IHDR") {
            width = be32_at(data, 0);
            height = be32_at(data, 4);
            EXPECT_EQ(data.substr(8), std::string({8, 3, 0, 0, 0})) << "8-bit indexed, not interlaced";
        }
        if (type == "PLTE") {
            EXPECT_EQ(data.size(), 768u);
            // PLTE stores red, green, blue; a BMP palette stores blue, green, red and a zero. The
            // colour (8, 16, 24) becomes the bytes 24, 16, 8, 0.
            for (std::size_t k = 0; k + 2 < data.size(); k += 3)
                d.bmp_palette += {data[k + 2], data[k + 1], data[k], '\0'};
        }
        // The compressed stream may be split over several IDAT chunks, so their data is joined
        // first and inflated as one.
        if (type == "IDAT") idat += data;
        at += 12 + length;
    }
    // Each stored row is one filter byte and then `width` indices: a 16 x 8 picture inflates to 17
    // * 8 = 136 bytes. Longer data would not fit the buffer, and uncompress would then not return
    // Z_OK.
    uLongf size = (width + 1) * height;
    std::string raw(size, '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(idat.data()),
                         static_cast<uLong>(idat.size())),
              Z_OK);
    // Row y starts at y * (width + 1) with its filter byte, and the indices follow: at width 16,
    // row 1 has its filter byte at 17 and its pixels at 18 to 33.
    for (std::uint32_t y = 0; y < height; ++y) {
        EXPECT_EQ(raw[y * (width + 1)], '\0') << "filter type None";
        d.rows.push_back(raw.substr(y * (width + 1) + 1, width));
    }
    return d;
}

// The BMP that gfx2bmp writes for the same picture.
std::string as_bmp(const Decoded& d) {
    // The size comes from the rows themselves, so there must be at least one, and they must be
    // equally long. bmp_file turns them bottom row first and pads them.
    return bmp_file(static_cast<int>(d.rows[0].size()), static_cast<int>(d.rows.size()), d.bmp_palette, d.rows);
}

// An indexed PNG of these rows and BMP palette, rows unfiltered.
std::string indexed_png(const Decoded& d) {
    // A zero byte before each row names filter type None, so the indices are stored as they are;
    // decode expects the same.
    std::string raw, palette;
    for (const std::string& row : d.rows) raw += '\0' + row;
    // Turns the order back to red, green, blue and drops the fourth byte. The palette must hold
    // 256 colours of four bytes.
    for (std::size_t k = 0; k < 256; ++k)
        palette += {d.bmp_palette[4 * k + 2], d.bmp_palette[4 * k + 1], d.bmp_palette[4 * k]};
    // Colour type 3 is indexed colour, the type that decode accepts.
    return png_of(static_cast<std::uint32_t>(d.rows[0].size()), static_cast<std::uint32_t>(d.rows.size()), 3, palette,
                  raw);
}

// ---- the data sets: one of each way pictures are assembled

struct DataSet {
    std::string name;
    // The same arguments serve both programs, gfx2bmp to extract and bmp2gfx to put back; options
    // are set before them with with_options.
    std::vector<std::string> args;
    std::vector<std::string> pictures;  // as the records name them
    std::string data_file;              // that holds their pixels
    void (*write)(const TempDir&);
};

// Type 2: spans (single rows), two images of 5 x 3 and 7 x 2.
void write_type2(const TempDir& dir) {
    // The bytes count up from 1 to 40. At one byte per pixel the two pictures hold 15 + 14 = 29
    // pixels, fewer than the file has.
    dir.write("T2.DAT", counting_bytes().substr(1, 40));
    // The name out.b does not end in .BMP, which tests that a PNG name then keeps the whole listed
    // name: out.b.png.
    dir.write("T2.LST", "T2.DAT\nA.BMP 5 3 5 3 0 FF\nout.b 7 2 7 2 0 FF\n>\n");
}

// Type 4: stored rows, two 96 x 208 images sharing a palette.
void write_type4(const TempDir& dir) {
    std::string data(752, '\0');
    // The two pictures' pixels start at 1264 and at 1264 + 96 * 208 = 21232, one directly behind
    // the other.
    place(data, 96, be32(1264) + be32(0) + be32(1264 + 96 * 208));
    // Both palette offsets are 752, which makes the two pictures share one palette.
    place(data, 496, be32(752) + be32(0) + be32(752));
    // 256 colours of two bytes fill 752 to 1263, so the pixels can start at 1264.
    place(data, 752, source_palette(other_colours));
    std::string pixels;
    // 253 shares no factor with the row length 96, so neighbouring rows differ, and the second
    // picture starts with 19968 % 253 = 234 instead of 0. Rows or pictures taken from the wrong
    // place would show.
    for (std::size_t i = 0; i < 2 * 96 * 208; ++i) pixels += static_cast<char>(i % 253);
    place(data, 1264, pixels);
    dir.write("T4.DAT", data);
    dir.write("T4.LST", "T4.DAT 2 P\n>\n");
}

const std::vector<DataSet>& data_sets() {
    // Built at the first call, from within a test. type0_16x8_args is a global of another source
    // file, and a global here that copied it could be initialised before it. Several tests take
    // element 0 as the type 0 set, so it must stay first.
    static const std::vector<DataSet> sets = {
        {"type 0", type0_16x8_args, {"A.BMP"}, "T0.BIN", write_type0_16x8},  // cells, bands of 8 rows
        {"type 2", {"2", "-", "T2.LST"}, {"A.BMP", "out.b"}, "T2.DAT", write_type2},
        {"type 4", {"4", "", "T4.LST"}, {"P0.BMP", "P1.BMP"}, "T4.DAT", write_type4},
    };
    return sets;
}

std::string png_name(std::string listed) {
    // The size check comes first because substr would throw for a start before the string. A.BMP
    // gives A.png, out.b gives out.b.png; an ending such as .Bmp is kept, since just the two
    // spellings are compared.
    if (listed.size() >= 4 &&
        (listed.substr(listed.size() - 4) == ".BMP" || listed.substr(listed.size() - 4) == ".bmp"))
        listed.resize(listed.size() - 4);
    return listed + ".png";
}

// Puts the options in front, where both programs expect them; `options` is a copy and the caller's
// list stays unchanged.
std::vector<std::string> with_options(std::vector<std::string> options, const std::vector<std::string>& args) {
    options.insert(options.end(), args.begin(), args.end());
    return options;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, as that would match at each position without end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Runs each data set twice in separate folders, once as BMP and once as PNG. The BMP run is the
// reference: its output lines with the names exchanged, and its files byte for byte, are what the
// PNG run must match.
TEST(Formats, APngHoldsTheBmpsIndicesAndColoursUnderItsPngNameAndTheLinesNameIt) {
    for (const DataSet& set : data_sets()) {
        TempDir bmp, png;
        set.write(bmp);
        set.write(png);
        const Result as_bmps = bmp.run(set.args);
        const Result as_pngs = png.run(with_options({"--format=png"}, set.args));
        // ASSERT here, because the comparisons below mean nothing without the reference pictures.
        ASSERT_EQ(as_bmps.status, 0) << set.name << as_bmps.err;
        EXPECT_EQ(as_pngs.status, 0) << set.name << as_pngs.err;
        EXPECT_EQ(as_pngs.err, "") << set.name;
        std::string lines = as_bmps.out;
        // The newline keeps the match to names that end a line, so other text that contains the
        // name is left alone.
        for (const std::string& p : set.pictures) lines = replaced(lines, p + "\n", png_name(p) + "\n");
        // In a line such as "Make A.BMP File" the name is not at the line's end, so the
        // replacement above does not reach it.
        lines = replaced(lines, "A.BMP File", "A.png File");
        EXPECT_EQ(as_pngs.out, lines) << set.name;
        for (const std::string& p : set.pictures) {
            EXPECT_FALSE(png.exists(p)) << set.name << ": " << p;
            ASSERT_TRUE(png.exists(png_name(p))) << set.name << ": " << png_name(p);
            // Built back into a BMP, the PNG must equal the BMP file whole, which compares size,
            // palette and indices in one step.
            EXPECT_EQ(as_bmp(decode(png.read(png_name(p)))), bmp.read(p)) << set.name << ": " << p;
        }
        // --format=bmp is what a run without it writes.
        TempDir again;
        set.write(again);
        EXPECT_EQ(again.run(with_options({"--format=bmp"}, set.args)).out, as_bmps.out);
        for (const std::string& p : set.pictures) EXPECT_EQ(again.read(p), bmp.read(p));
    }
}

// First puts untouched PNGs back and expects no write, then changes one pixel and expects exactly
// one changed byte in the data file. The second round also mixes file kinds under the listed
// names.
TEST(Formats, PngsGoBackByTheirContentUnchangedOrEditedAsTheBmpWould) {
    for (const DataSet& set : data_sets()) {
        TempDir dir;
        set.write(dir);
        ASSERT_EQ(dir.run(with_options({"--format=png"}, set.args)).status, 0);
        const std::string data = dir.read(set.data_file);
        // With the file's time set twenty years back, a rewrite would give a clearly newer time,
        // even if it wrote the same bytes.
        dir.age(set.data_file);
        const auto time = dir.modified(set.data_file);

        Result run = dir.insert(with_options({"--format=png"}, set.args));
        EXPECT_EQ(run.status, 0) << set.name << run.err;
        std::string reads;
        for (const std::string& p : set.pictures) reads += "Read " + png_name(p) + "\n";
        // The Read lines come first and in the order of the records, so they are compared as the
        // start of the output.
        EXPECT_EQ(run.out.substr(0, reads.size()), reads) << set.name;
        EXPECT_NE(run.out.find("nothing changed, nothing written"), std::string::npos) << set.name << run.out;
        EXPECT_EQ(dir.read(set.data_file), data);
        EXPECT_EQ(dir.modified(set.data_file), time);

        // An edit re-encoded (another zlib stream), then saved under the
        // picture's listed name: without --format it is read as the PNG it is.
        Decoded d = decode(dir.read(png_name(set.pictures[0])));
        // Column 2 of row 1 lies inside the first picture of each set, the smallest being 5 x 3.
        // XOR with 0x55, which is not zero, always gives a different index.
        const char old = d.rows[1][2];
        d.rows[1][2] = static_cast<char>(old ^ 0x55);
        dir.write(set.pictures[0], indexed_png(d));
        for (const std::string& p : set.pictures) {
            // Without --format the run looks for the listed names, and so far just the PNGs exist;
            // the unedited pictures are therefore written as BMPs under those names.
            if (p != set.pictures[0]) dir.write(p, as_bmp(decode(dir.read(png_name(p)))));
        }
        run = dir.insert(set.args);
        EXPECT_EQ(run.status, 0) << set.name << run.err;
        EXPECT_NE(run.out.find("Read " + set.pictures[0] + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(": 1 byte changed\n"), std::string::npos) << set.name << run.out;
        const std::string after = dir.read(set.data_file);
        std::size_t changed = 0;
        // One pixel is one byte in these data files, so the edit must show at a single position
        // and the rest must be as before.
        for (std::size_t i = 0; i < data.size(); ++i) changed += data[i] != after[i];
        EXPECT_EQ(changed, 1u) << set.name;
    }
}

// Each case spoils a good A.png in one way and puts it back. The run must end with 1, name the
// problem and leave the data file as it was.
TEST(Formats, APngThatCannotGoBackIsRefusedWithWhatToDoAndNothingChanges) {
    const DataSet& set = data_sets()[0];
    struct Case {
        std::string label;
        // Takes the PNG that gfx2bmp wrote and returns the spoiled one.
        std::string (*make)(const std::string& ours);
        // The start of the expected error text; what follows it is not compared.
        std::string said;
    };
    // The cut of 20 bytes takes the 12 of IEND and the last 8 of the IDAT chunk, its CRC and 4
    // bytes of data, so the file ends inside IDAT.
    const std::vector<Case> cases = {
        {"truecolour",
         [](const std::string& ours) {
             const Decoded d = decode(ours);
             // Each index is written three times, as red, green and blue, so a row is 1 + 48
             // bytes. The result is a well-formed PNG whose colour type alone is the reason to
             // refuse it.
             std::string raw;
             for (const std::string& row : d.rows) {
                 raw += '\0';
                 for (const char index : row) raw += std::string(3, index);
             }
             return png_of(16, 8, 2, "", raw);
         },
         "bmp2gfx: A.png: a truecolour (RGB) PNG without a palette: save it as indexed with its palette"},
        {"bad CRC",
         [](const std::string& ours) {
             std::string b = ours;
             // 8 for the signature, 25 for IHDR and 12 + 768 for PLTE make 813, so byte 812 is the
             // last of PLTE's CRC. PLTE itself starts at 33, the position the message gives.
             b[8 + 25 + 12 + 768 - 1] ^= 1;  // the PLTE's CRC
             return b;
         },
         "bmp2gfx: A.png: a damaged PNG: chunk PLTE at byte 33 has a bad CRC: save it again"},
        {"cut short", [](const std::string& ours) { return ours.substr(0, ours.size() - 20); },
         "bmp2gfx: A.png: the file is cut short: it ends inside chunk IDAT"},
        {"unknown critical chunk",
         [](const std::string& ours) {
             std::string b = ours;
             // Both go in at byte 33. vpAg starts with a small letter, which marks a chunk that
             // readers may skip; it takes 12 + 8 = 20 bytes and puts LAYR, with its capital a
             // critical chunk, at byte 53.
             return b.insert(8 + 25, png_chunk("vpAg", "12345678") + png_chunk("LAYR", "x"));
         },
         "bmp2gfx: A.png: an unknown critical chunk LAYR at byte 53, which a reader may not skip: save it again as a "
         "plain indexed PNG"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        set.write(dir);
        ASSERT_EQ(dir.run(with_options({"--format=png"}, set.args)).status, 0);
        const std::string data = dir.read(set.data_file);
        dir.write("A.png", c.make(dir.read("A.png")));
        // --palette=write accepts changed colours, so the refusal must come from the PNG itself.
        const Result run = dir.insert(with_options({"--format=png", "--palette=write"}, set.args));
        EXPECT_EQ(run.status, 1) << c.label;
        EXPECT_EQ(run.out, "0 pictures read, 0 skipped, 1 refused: nothing written\n") << c.label;
        EXPECT_EQ(run.err.rfind(c.said, 0), 0u) << c.label << ": " << run.err;
        EXPECT_EQ(dir.read(set.data_file), data) << c.label;
    }
}

TEST(Formats, PaletteFilesBesideThePicturesBringTheirColoursBack) {
    const DataSet& set = data_sets()[0];
    struct Case {
        std::string kind;
        // Colour 1 becomes (8, 16, 24), in the file's own words.
        std::string (*edit)(std::string file);
    };
    // Lines count from 1, and the line must exist. The newline itself stays, but a CR before it
    // belongs to the replaced text, which is why the pal case ends its text with one.
    const auto line_replaced = [](std::string file, std::size_t line, const std::string& text) {
        std::size_t at = 0;
        for (std::size_t i = 1; i < line; ++i) at = file.find('\n', at) + 1;
        return file.replace(at, file.find('\n', at) - at, text);
    };
    // A static can be named in a lambda without a capture, which the function pointers in Case
    // need.
    static const auto replace_line = line_replaced;
    const std::vector<Case> cases = {
        {"pal", [](std::string f) { return replace_line(f, 5, "8 16 24\r"); }},
        {"gpl", [](std::string f) { return replace_line(f, 6, "  8  16  24\tIndex 1"); }},
        {"act", [](std::string f) { return f.replace(3, 3, "\x08\x10\x18"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        set.write(dir);
        const std::string option = "--palette-file=" + c.kind, palette = "A." + c.kind;
        const Result extracted = dir.run(with_options({option, "--format=png"}, set.args));
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_NE(extracted.out.find("Make A.png File\nMake " + palette + " File\n"), std::string::npos)
            << extracted.out;
        const std::string data = dir.read(set.data_file);

        // Unchanged: nothing to write.
        Result run = dir.insert(with_options({"--format=png", option}, set.args));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out,
                  "Read A.png\nKeep T0.BIN: nothing changed\n1 picture read (0 edited, 1 unedited), 0 skipped, 0 "
                  "refused: nothing "
                  "changed, nothing written\n");

        // Colour 1 edited in the palette file, while the picture keeps its own:
        // the palette file's colours are the ones compared and written.
        dir.write(palette, c.edit(dir.read(palette)));
        run = dir.insert(with_options({"--format=png", option}, set.args));
        // Changed colours are refused unless --palette=write is given, and the message names the
        // palette file, not the picture.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(
            run.err.rfind("bmp2gfx: " + palette + ": palette entry 1 is (8, 16, 24) in the palette file but (", 0), 0u)
            << run.err;
        run = dir.insert(with_options({"--format=png", option, "--palette=write"}, set.args));
        EXPECT_EQ(run.status, 0) << run.err;
        std::string expected = data;
        // Colour 1 is at byte 2 of the palette that starts T0.BIN. Each channel is divided by 8:
        // blue 24 gives 3 in bits 10 to 14, green 16 gives 2 in bits 5 to 9, red 8 gives 1 in bits
        // 0 to 4, together 0x0C41.
        place(expected, 2, be16(3 << 10 | 2 << 5 | 1));
        EXPECT_EQ(dir.read(set.data_file), expected);
    }
}

TEST(Formats, AMissingOrMalformedPaletteFileRefusesItsPicture) {
    const DataSet& set = data_sets()[0];
    TempDir dir;
    set.write(dir);
    ASSERT_EQ(dir.run(with_options({"--palette-file=gpl"}, set.args)).status, 0);
    const std::string data = dir.read(set.data_file);
    const std::string gimp = dir.read("A.gpl");
    // Starting the search at size - 2 passes over the final newline and finds the one before the
    // last line, so that exactly one colour is cut off.
    dir.write("A.gpl", gimp.substr(0, gimp.rfind("\n", gimp.size() - 2) + 1));  // 255 colours
    Result run = dir.insert(with_options({"--palette-file=gpl"}, set.args));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "bmp2gfx: A.gpl: it holds 255 colours, fewer than the 256 of a picture's palette: correct it, "
              "or write the file again with gfx2bmp --palette-file=gpl\n");
    dir.write("A.gpl", replaced(gimp, "\tIndex 2\n", "\tIndex 2\n1 2\n"));
    run = dir.insert(with_options({"--palette-file=gpl"}, set.args));
    EXPECT_EQ(run.err.rfind("bmp2gfx: A.gpl: line 8 \"1 2\" is not a colour (red, green and blue, 0 to 255 each)", 0),
              0u)
        << run.err;
    // The extraction wrote A.gpl and no A.pal, so this file is missing.
    run = dir.insert(with_options({"--palette-file=pal"}, set.args));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("bmp2gfx: A.pal: cannot open: ", 0), 0u) << run.err;
    // The system's reason stands between the two parts of the message and is not compared.
    EXPECT_NE(run.err.find(": write it beside its picture with gfx2bmp --palette-file=pal, or leave out "
                           "--palette-file\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "0 pictures read, 0 skipped, 1 refused: nothing written\n");
    EXPECT_EQ(dir.read(set.data_file), data);
}

TEST(Formats, APaletteFileThatCannotBeCreatedStopsTheRunAndItsPictureIsNotWritten) {
    const DataSet& set = data_sets()[0];
    TempDir dir;
    set.write(dir);
    // A folder of that name prevents the file from being created.
    fs::create_directory(dir.path() / "A.act");
    dir.write("A.png", "BM: an older picture");
    const Result run = dir.run(with_options({"--palette-file=act", "--format=png"}, set.args));
    EXPECT_EQ(run.status, 1);
    // The picture is announced before the palette file fails, yet it must not be written: the
    // older A.png below has to survive.
    EXPECT_EQ(run.out, banner() + "Convert TYPE 0\nOpen T0.BIN File\nMake A.png File\nA.act" + cannot_create);
    EXPECT_EQ(run.err.rfind("gfx2bmp: A.act: cannot create: ", 0), 0u) << run.err;
    EXPECT_EQ(dir.read("A.png"), "BM: an older picture");
    // The exact list of names also shows that no temporary file was left behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.act", "A.png", "T0.BIN"}));
    // Named like one of the run's inputs, it cannot be created either.
    const Result input = dir.run({"--palette-file=pal", "0", "T0.BIN", "0", "200", "400", "T0.BIN", "10", "8"});
    EXPECT_EQ(input.status, 1);
    EXPECT_EQ(input.out, banner() + "Convert TYPE 0\nOpen T0.BIN File\nT0.BIN" + cannot_create);
}

TEST(Formats, OptionsStandBeforeTheTypeForBothPrograms) {
    const std::vector<std::string> type0 = data_sets()[0].args;
    struct Case {
        // True runs bmp2gfx, false gfx2bmp.
        bool insert;
        std::vector<std::string> args;
        std::string err;
    };
    const std::string gfx2bmp_options =
        "; the options are --format=bmp|png and --palette-file=pal|gpl|act, --transparent=N, --expand=shift|full, "
        "before the conversion type (gfx2bmp --help tells more)\n";
    // The type 0 arguments are eight, so an option added behind them is argument 9 in the
    // messages.
    const std::vector<Case> cases = {
        {false, with_options({"--format=jpg"}, type0), "gfx2bmp: option --format=jpg: unknown" + gfx2bmp_options},
        {false, with_options({"--format=png", "--format=bmp"}, type0),
         "gfx2bmp: option --format=bmp: the format is already --format=png" + gfx2bmp_options},
        {false, with_options({"--palette-file"}, type0), "gfx2bmp: option --palette-file: unknown" + gfx2bmp_options},
        {false, with_options({"--format=png"}, {}),
         "gfx2bmp: the conversion type is missing after the options (gfx2bmp --help tells more)\n"},
        {false, with_options(type0, {"--format=png"}),
         "gfx2bmp: argument 9 \"--format=png\": options stand before the conversion type; nothing was read or "
         "written\n"},
        {true, with_options({"--palette-file=txt"}, type0),
         "bmp2gfx: option --palette-file=txt: unknown; the options are --check and --palette=refuse|write|ignore, "
         "--format=bmp|png, --palette-file=pal|gpl|act, before the conversion type (bmp2gfx --help tells more)\n"},
        {true, with_options(type0, {"--palette-file=pal"}),
         "bmp2gfx: argument 9 \"--palette-file=pal\": options stand before the conversion type; nothing was read or "
         "written\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_type0_16x8(dir);
        const Result run = c.insert ? dir.insert(c.args) : dir.run(c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        // Option errors come before the banner, so standard output stays empty.
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"T0.BIN"});
    }
    // The help of each names the options, in 80 columns.
    TempDir dir;
    for (const Result& help : {dir.run({"--format=png", "--help"}), dir.insert({"--help"})}) {
        EXPECT_EQ(help.status, 0);
        for (const std::string said : {"--format=png ", "--palette-file=pal|gpl|act\n"}) {
            EXPECT_NE(help.out.find(said), std::string::npos) << said;
        }
        // The length is counted up to the newline and without it, so a line of exactly 80
        // characters passes.
        for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1) {
            EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
        }
    }
}

}  // namespace
}  // namespace gfx2bmp::test
