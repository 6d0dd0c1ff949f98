/*
 * Writes a picture's palette as a pal, gpl or act file and reads such files back.
 * palette_file_bytes() builds the bytes from a blue, green, red table. read_palette_file() drops a
 * byte-order mark from the text kinds and hands the rest to one reader per kind. The text readers
 * split the file with lines_of() and parse it with colour() and number(). A reader returns either
 * 256 colours or, through refuse(), a message that ends with the advice from again().
 */
#include "formats/palette_file.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "formats/picture_files.hpp"

namespace gfx2bmp {
namespace {

constexpr unsigned colours_needed = bmp_max_colours;
// 256 colours of red, green and blue.
constexpr std::size_t act_size = 3 * colours_needed;
// ... and the count of colours used and the transparent index, 16 bits each.
constexpr std::size_t act_size_with_count = act_size + 4;
constexpr unsigned gimp_columns = 16;  // a 16 x 16 grid, as the indices run

std::string_view extension(PaletteFileKind kind) {
    switch (kind) {
        case PaletteFileKind::pal:
            return ".pal";
        case PaletteFileKind::gpl:
            return ".gpl";
        case PaletteFileKind::act:
            return ".act";
    }
    return ".pal";
}

std::string_view option_value(PaletteFileKind kind) { return extension(kind).substr(1); }

std::string rgb_line(const ColourTable& palette, std::size_t k, bool aligned) {
    std::string line;
    for (std::size_t channel : {2u, 1u, 0u}) {  // the BMP palette holds blue, green, red
        std::string n = std::to_string(palette[4 * k + channel]);
        // A byte has at most three digits, so 3 - n.size() cannot wrap; 7 becomes two spaces and
        // "7".
        if (aligned) n.insert(0, 3 - n.size(), ' ');
        if (!line.empty()) line += ' ';
        line += n;
    }
    return line;
}

// A name as GIMP shows it: UTF-8, so bytes outside printable ASCII (a
// Shift-JIS name's) become "_".
std::string printable(std::string_view name) {
    std::string s;
    // Bytes from 0x80 up fail one of the two tests whether char is signed or not. Each such byte
    // gives its own "_", so a two-byte character becomes "__".
    for (const char c : name) s += c >= 0x20 && c < 0x7F ? c : '_';
    return s;
}

// A file name's last part without its extension: "out/T4A_0.png" is "T4A_0".
std::string_view shown_name(std::string_view file) {
    // The folders go first, so that a dot in a folder's name is not taken for the extension:
    // "v1.2/A" gives "A".
    if (const std::size_t slash = file.find_last_of("/\\"); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    // A name that begins with its only dot is kept whole, as it would otherwise be empty.
    if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
    return file;
}

PaletteFileRead refuse(std::string why) { return PaletteFileRead{std::nullopt, std::move(why)}; }

// The lines of a text file, each without its LF or CR LF.
std::vector<std::string_view> lines_of(std::span<const std::uint8_t> bytes) {
    // The lines are views into `bytes`, which has to outlive them.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // A line feed at the very end adds no empty line after it, while empty lines in between
        // are kept, so that an index plus 1 is the line number in messages.
        at = end + 1;
    }
    return lines;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// A decimal number 0 to `limit` at the front of s, which it leaves.
std::optional<unsigned> number(std::string_view& s, unsigned limit) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
        value = value * 10 + static_cast<unsigned>(s[digits] - '0');
        // Stopping at the first value above the limit keeps long digit strings from overflowing:
        // "256" with a limit of 255 fails at its third digit. s is shortened only on success.
        if (value > limit) return std::nullopt;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    s.remove_prefix(digits);
    return value;
}

// "red green blue" at the front of the line, white space around and between;
// `rest` receives what follows the blue (white space first, if anything).
std::optional<Colour> colour(std::string_view line, std::string_view& rest) {
    unsigned c[3];
    for (unsigned& v : c) {
        const std::size_t start = line.find_first_not_of(" \t");
        // The first number may stand at the very start, but the second and third need white space
        // before them: in "12,3,4" the comma is left at the front after 12, and the line is
        // refused.
        if (start == std::string_view::npos || (start == 0 && &v != c)) return std::nullopt;
        line.remove_prefix(start);
        const std::optional<unsigned> n = number(line, 255);
        if (!n) return std::nullopt;
        v = *n;
    }
    // "1 2 3x" is refused here, while "1 2 3 x" passes and leaves " x" in `rest`.
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') return std::nullopt;
    rest = line;
    return Colour{static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2])};
}

std::string quoted(std::string_view line) {
    constexpr std::size_t shown = 40;
    std::string s(1, '"');
    // Cutting the text at 40 bytes and replacing control characters keeps a refusal short and on
    // one line, whatever the file holds.
    return s.append(printable(line.substr(0, shown))).append(line.size() > shown ? "...\"" : "\"");
}

std::string again(PaletteFileKind kind) {
    return "correct it, or write the file again with gfx2bmp --palette-file=" + std::string(option_value(kind));
}

std::string not_a_colour(std::size_t line, std::string_view text, PaletteFileKind kind) {
    return "line " + std::to_string(line) + " " + quoted(text) +
           " is not a colour (red, green and blue, 0 to 255 each): " + again(kind);
}

std::string fewer(unsigned count, PaletteFileKind kind) {
    return "it holds " + std::to_string(count) + (count == 1 ? " colour" : " colours") +
           ", fewer than the 256 of a picture's palette: " + again(kind);
}

PaletteFileRead read_jasc(std::span<const std::uint8_t> bytes) {
    constexpr PaletteFileKind kind = PaletteFileKind::pal;
    const std::vector<std::string_view> lines = lines_of(bytes);
    // Lines count from 1, as in the messages. One past the end reads as empty, so a file that is
    // too short fails the header checks below without being indexed out of range.
    const auto line = [&](std::size_t n) { return n <= lines.size() ? lines[n - 1] : std::string_view(); };
    if (line(1) != "JASC-PAL")
        return refuse("line 1 " + quoted(line(1)) + " is not \"JASC-PAL\": not a JASC palette: " + again(kind));
    if (line(2) != "0100") return refuse("line 2 " + quoted(line(2)) + " is not the version \"0100\": " + again(kind));
    std::string_view count_text = line(3);
    const std::optional<unsigned> count = number(count_text, 99999);
    // number() has taken the digits off count_text, so anything left, even a trailing space,
    // refuses the line.
    if (!count || !count_text.empty()) {
        return refuse("line 3 " + quoted(line(3)) + " is not the number of colours: " + again(kind));
    }
    if (*count < colours_needed) return refuse("line 3: " + fewer(*count, kind));
    if (*count > colours_needed) {
        return refuse("line 3: it holds " + std::to_string(*count) +
                      " colours, more than the 256 of a picture's "
                      "palette: " +
                      again(kind));
    }
    PaletteColours colours{};
    for (unsigned k = 0; k < colours_needed; ++k) {
        const std::size_t n = 4 + k;
        if (n > lines.size()) {
            return refuse("the file ends at line " + std::to_string(lines.size()) + ": " + fewer(k, kind));
        }
        // Stays empty when colour() refuses the line; the alpha test then finds nothing, and the
        // test of c gives the refusal. In the next step std::min turns "not found" into the end of
        // `rest`, where substr() would otherwise throw.
        std::string_view rest;
        const std::optional<Colour> c = colour(line(n), rest);
        // Some editors add an alpha value after the blue; nothing else may follow.
        std::string_view alpha = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
        // number() removes the alpha value before blank() looks at what remains: "10 20 30 255"
        // passes, "10 20 30 300" and "10 20 30 255 1" do not.
        if (!alpha.empty() && (!number(alpha, 255) || !blank(alpha))) return refuse(not_a_colour(n, line(n), kind));
        if (!c) return refuse(not_a_colour(n, line(n), kind));
        colours[k] = *c;
    }
    for (std::size_t n = 4 + colours_needed; n <= lines.size(); ++n) {
        if (!blank(line(n))) {
            return refuse("line " + std::to_string(n) + " " + quoted(line(n)) +
                          ": more lines than the 256 colours that line 3 gives: " + again(kind));
        }
    }
    return PaletteFileRead{colours, {}};
}

PaletteFileRead read_gimp(std::span<const std::uint8_t> bytes) {
    constexpr PaletteFileKind kind = PaletteFileKind::gpl;
    const std::vector<std::string_view> lines = lines_of(bytes);
    // The order matters: substr(12) is reached only when the line has at least the title's 12
    // characters. White space after the title is accepted.
    if (lines.empty() || lines[0].substr(0, 12) != "GIMP Palette" || !blank(lines[0].substr(12))) {
        return refuse("line 1 " + quoted(lines.empty() ? "" : lines[0]) +
                      " is not \"GIMP Palette\": not a GIMP palette: " + again(kind));
    }
    PaletteColours colours{};
    // Serves as the next free index and also marks the header's end: once it is above 0, a "Name:"
    // line is parsed as a colour and refused.
    unsigned count = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view text = lines[i];
        // blank() has to come first, since an empty line has no text[0].
        if (blank(text) || text[0] == '#') continue;
        // The header's fields stand before the first colour.
        if (count == 0 && (text.rfind("Name:", 0) == 0 || text.rfind("Columns:", 0) == 0)) continue;
        std::string_view rest;
        const std::optional<Colour> c = colour(text, rest);
        if (!c) return refuse(not_a_colour(i + 1, text, kind));
        // Checked before the store below, which would otherwise run past the array. Blank lines
        // and comments after the 256th colour never get this far.
        if (count == colours_needed) {
            return refuse("line " + std::to_string(i + 1) + " " + quoted(text) +
                          ": a 257th colour, more than a picture's palette holds: " + again(kind));
        }
        colours[count++] = *c;
    }
    if (count < colours_needed) return refuse(fewer(count, kind));
    return PaletteFileRead{colours, {}};
}

PaletteFileRead read_act(std::span<const std::uint8_t> bytes) {
    constexpr PaletteFileKind kind = PaletteFileKind::act;
    if (bytes.size() != act_size && bytes.size() != act_size_with_count) {
        return refuse("it has " + std::to_string(bytes.size()) +
                      " bytes, but an Adobe colour table has 768 (or 772 "
                      "with a colour count): " +
                      again(kind));
    }
    if (bytes.size() == act_size_with_count) {
        // The count has to be exactly 256, bytes 1 and 0. The transparent index in the last two
        // bytes is not read.
        const unsigned count = get_u16be(&bytes[act_size]);
        if (count < colours_needed) return refuse("bytes 768 and 769: " + fewer(count, kind));
        if (count > colours_needed) {
            return refuse("bytes 768 and 769: a count of " + std::to_string(count) +
                          " colours, more than the table's 256: " + again(kind));
        }
    }
    PaletteColours colours{};
    for (std::size_t k = 0; k < colours_needed; ++k) colours[k] = {bytes[3 * k], bytes[3 * k + 1], bytes[3 * k + 2]};
    return PaletteFileRead{colours, {}};
}

}  // namespace

std::string palette_file_name(const std::string& listed, PaletteFileKind kind) {
    return name_with_extension(listed, extension(kind));
}

std::string palette_file_bytes(PaletteFileKind kind, const ColourTable& palette, std::string_view name) {
    std::string s;
    switch (kind) {
        case PaletteFileKind::pal:
            s = "JASC-PAL\r\n0100\r\n256\r\n";
            for (std::size_t k = 0; k < colours_needed; ++k) s += rgb_line(palette, k, false) + "\r\n";
            break;
        case PaletteFileKind::gpl:
            s = "GIMP Palette\nName: " + printable(shown_name(name)) + "\nColumns: " + std::to_string(gimp_columns) +
                "\n#\n";
            // The padded numbers and the tab before the name are both white space to colour(), so
            // read_gimp() takes these lines back.
            for (std::size_t k = 0; k < colours_needed; ++k) {
                s += rgb_line(palette, k, true) + "\tIndex " + std::to_string(k) + "\n";
            }
            break;
        case PaletteFileKind::act:
            for (std::size_t k = 0; k < colours_needed; ++k) {
                // Raw bytes, zeros included, so the string's size and not a terminator gives its
                // end: 3 x 256 = 768.
                for (std::size_t channel : {2u, 1u, 0u}) s += static_cast<char>(palette[4 * k + channel]);
            }
            break;
    }
    return s;
}

PaletteFileRead read_palette_file(PaletteFileKind kind, std::span<const std::uint8_t> bytes) {
    // A text editor may put UTF-8's byte-order mark before the first line.
    constexpr std::uint8_t mark[] = {0xEF, 0xBB, 0xBF};
    // An act file is left as it is: there the same three bytes are simply a first colour of 239,
    // 187, 191.
    if (kind != PaletteFileKind::act && bytes.size() >= 3 && std::equal(mark, mark + 3, bytes.begin()))
        bytes = bytes.subspan(3);
    switch (kind) {
        case PaletteFileKind::pal:
            return read_jasc(bytes);
        case PaletteFileKind::gpl:
            return read_gimp(bytes);
        case PaletteFileKind::act:
            return read_act(bytes);
    }
    return read_act(bytes);
}

}  // namespace gfx2bmp
