#pragma once
// A picture's palette as a file of its own, in the three forms that image
// editors load and save palettes in:
//
//   pal  JASC-PAL (Paint Shop Pro, Aseprite, ...): text lines "JASC-PAL",
//        "0100", the number of colours, then one "red green blue" line each
//        (decimal, 0 to 255); written with CR LF, as Paint Shop Pro does
//   gpl  GIMP palette: "GIMP Palette", then optionally "Name: ..." and
//        "Columns: ...", then lines of "red green blue" and an optional
//        name; lines beginning with # and empty lines are left out
//   act  Adobe colour table (Photoshop): 256 x red, green, blue, 768 bytes;
//        or 772, with a 16-bit big-endian count of the colours used and the
//        index of a transparent colour (FFFF: none) after them
//
// Text lines may end in LF or CR LF, and a UTF-8 byte-order mark before
// the first is skipped. A palette file holds all 256 colours of a picture's
// palette: one that holds fewer, or a line that is not what its place asks
// for, is refused, naming the line.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/bmp_reader.hpp"
#include "formats/palette.hpp"

namespace gfx2bmp {

enum class PaletteFileKind { pal, gpl, act };

using PaletteColours = std::array<Colour, bmp_max_colours>;

// A picture's palette file is named like the picture, with the kind's
// extension in place of ".bmp" ("A.BMP" -> "A.pal").
std::string palette_file_name(const std::string& listed, PaletteFileKind kind);

// The file's bytes. `picture` is the picture's file name: GIMP shows the
// palette by its last part, without the extension.
std::string palette_file_bytes(PaletteFileKind kind, const ColourTable& palette, std::string_view picture);

struct PaletteFileRead {
    std::optional<PaletteColours> colours;  // set when the file is accepted
    std::string refusal;                    // otherwise "where: what: what to do", one line, no file name
};

PaletteFileRead read_palette_file(PaletteFileKind kind, std::span<const std::uint8_t> bytes);

}  // namespace gfx2bmp
