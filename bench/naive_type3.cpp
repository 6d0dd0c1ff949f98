// The straightforward design of a type 3 conversion, for comparison: stdio
// streams, one seek and one 64-byte read per cell, each image written
// straight to its output name. Valid lists only; no checks.
//
//   naive_type3 PREFIX LIST

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Turns each list entry into an 8-bit BMP, keeping the palette, map and cell files open for the
// whole run. Every list field passes through token, and the numeric ones then through hex, so the
// fields must be read in list order. For each image the map becomes a table of cell offsets,
// bottom row first, and the cells are then gathered into bands eight pixels high, written in that
// order.
static std::string token(std::FILE* f) {
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF && (c == ' ' || (c >= 9 && c <= 13))) {
    }
    // Consumes the one separator after the token; at the end of the list the result is empty,
    // which ends main's loop.
    while (c != EOF && !(c == ' ' || (c >= 9 && c <= 13))) {
        s += static_cast<char>(c);
        c = std::fgetc(f);
    }
    return s;
}

static std::uint32_t hex(const std::string& s) {
    std::uint32_t v = 0;
    // Setting bit 0x20 folds capitals to small letters: "1F" gives 1 * 16 + 15 = 31.
    for (char c : s) v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return v;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string prefix = argv[1];
    std::FILE* list = std::fopen(argv[2], "rb");
    std::FILE* pal = std::fopen((prefix + token(list)).c_str(), "rb");
    std::FILE* map = std::fopen((prefix + token(list)).c_str(), "rb");
    std::FILE* cel = std::fopen((prefix + token(list)).c_str(), "rb");
    if (!list || !pal || !map || !cel) return 1;
    for (;;) {
        const std::string name = token(list);
        if (name.empty() || name[0] == '>') break;
        // The palette field counts units of 2048 bytes, so 3 means offset 0x1800; the map offset
        // and the base are in bytes.
        const std::uint32_t pal_off = hex(token(list)) << 11, map_off = hex(token(list)), base = hex(token(list));
        const unsigned w = hex(token(list)) & 0xFFFF, h = hex(token(list)) & 0xFFFF;
        const unsigned across = w / 8, down = h / 8;
        std::FILE* out = std::fopen(name.c_str(), "wb");
        unsigned char header[54] = {'B', 'M'};
        // 1078 is 54 header bytes plus 256 palette entries of 4; a 16 x 8 image makes 1206.
        const std::uint32_t size = 1078 + w * h;
        for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<unsigned char>(size >> (8 * i));
        header[10] = 0x36, header[11] = 4, header[14] = 40, header[26] = 1, header[28] = 8;
        header[18] = static_cast<unsigned char>(w), header[19] = static_cast<unsigned char>(w >> 8);
        header[22] = static_cast<unsigned char>(h), header[23] = static_cast<unsigned char>(h >> 8);
        unsigned char src[512] = {}, bmp[1024];
        std::fseek(pal, static_cast<long>(pal_off), SEEK_SET);
        std::fread(src, 1, 512, pal);
        for (int k = 0; k < 256; ++k) {
            // Red is in the low five bits, while BMP stores blue first: 0x001F becomes 0, 0, 248,
            // 0.
            const unsigned c = src[2 * k] << 8 | src[2 * k + 1];
            bmp[4 * k] = static_cast<unsigned char>((c >> 10 & 31) << 3);
            bmp[4 * k + 1] = static_cast<unsigned char>((c >> 5 & 31) << 3);
            bmp[4 * k + 2] = static_cast<unsigned char>((c & 31) << 3);
            bmp[4 * k + 3] = 0;
        }
        std::vector<std::uint32_t> table(std::size_t{across} * down);
        std::vector<unsigned char> row(across * 4);
        std::fseek(map, static_cast<long>(map_off), SEEK_SET);
        for (unsigned i = 0; i < down; ++i) {
            std::fread(row.data(), 1, row.size(), map);
            for (unsigned c = 0; c < across; ++c) {
                const std::uint32_t n =
                    std::uint32_t{row[4 * c]} << 24 | row[4 * c + 1] << 16 | row[4 * c + 2] << 8 | row[4 * c + 3];
                // Map numbers count 32-byte units: n = 3 with base 0x100 gives 0x160.
                table[(down - 1 - i) * across + c] = (n << 5) + base;
            }
        }
        std::fwrite(header, 1, 54, out);
        std::fwrite(bmp, 1, 1024, out);
        std::vector<unsigned char> band(8 * std::size_t{w});
        unsigned char cell[64];
        for (unsigned r = 0; r < down; ++r) {
            for (unsigned c = 0; c < across; ++c) {
                std::fseek(cel, static_cast<long>(table[r * across + c]), SEEK_SET);
                std::fread(cell, 1, 64, cel);
                // BMP rows run bottom up, so the cell's top row goes last in the band: with w = 16
                // and c = 1 it lands at 7 * 16 + 8 = 120.
                for (int y = 0; y < 8; ++y) std::memcpy(&band[(7 - y) * w + 8 * c], cell + 8 * y, 8);
            }
            std::fwrite(band.data(), 1, band.size(), out);
        }
        std::fclose(out);
    }
    return 0;
}
