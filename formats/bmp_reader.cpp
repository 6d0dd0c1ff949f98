#include "formats/bmp_reader.hpp"

#include <algorithm>
#include <utility>

#include "base/bytes.hpp"

namespace gfx2bmp {
namespace {

// Where the fields lie, counted from the start of the file.
constexpr std::size_t pixel_offset_at = 10;
constexpr std::size_t info_size_at = 14;
constexpr std::size_t width_at = 18;
constexpr std::size_t height_at = 22;
constexpr std::size_t bits_at = 28;
constexpr std::size_t compression_at = 30;
constexpr std::size_t colours_used_at = 46;

constexpr std::size_t file_header_size = 14;
// The info header begins with its own size: a file must hold that much to say what it is.
constexpr std::size_t size_field_end = info_size_at + 4;
// The smallest file header and info header that can be accepted.
constexpr std::uint64_t smallest_header = file_header_size + 40;
constexpr std::uint64_t palette_entry_size = 4;  // blue, green, red, unused
constexpr std::uint32_t no_compression = 0;
// Width and height are signed 32-bit fields.
constexpr std::uint32_t sign_bit = 0x80000000u;

// Windows' info headers: 40 (BITMAPINFOHEADER), 52 and 56 (the same with
// colour masks appended), 108 (V4, colour space) and 124 (V5, ICC profile).
// Every field read here lies in the first 40 bytes of each.
bool is_windows_info_header(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// OS/2 1.x has a 12-byte header of 16-bit sizes; OS/2 2.x a 64-byte one
// (or its first 16 bytes) with fields of its own after the first 40.
bool is_os2_info_header(std::uint32_t size) { return size == 12 || size == 16 || size == 64; }

std::string compression_name(std::uint32_t method) {
    switch (method) {
        case 1:
            return "RLE8";
        case 2:
            return "RLE4";
        case 3:
            return "bit fields";
        case 4:
            return "JPEG";
        case 5:
            return "PNG";
        default:
            return "method " + std::to_string(method);
    }
}

PictureRead refuse(std::string why) { return PictureRead{std::nullopt, std::move(why)}; }

PictureRead cut_short(std::size_t have, std::uint64_t needed) {
    return refuse("the file is cut short: it has " + std::to_string(have) + " bytes, the header asks for " +
                  std::to_string(needed) + ": save it again");
}

PictureRead bad_index(std::uint32_t x, std::uint32_t y, unsigned index, unsigned palette_size) {
    return refuse(index_beyond_palette(x, y, index, palette_size));
}

// A 32-bit header field that is signed, as its value reads.
std::string as_signed(std::uint32_t field) { return std::to_string(static_cast<std::int32_t>(field)); }

}  // namespace

std::string other_size(std::uint32_t width, std::uint32_t height, std::uint32_t expected_width,
                       std::uint32_t expected_height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, but its record gives " +
           std::to_string(expected_width) + " x " + std::to_string(expected_height) + " (hex " + hex(expected_width) +
           " x " + hex(expected_height) +
           "): keep the size it was extracted with, and the arguments or list it was extracted by";
}

std::string index_beyond_palette(std::uint32_t x, std::uint32_t y, unsigned index, unsigned palette_size) {
    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has colour index " + std::to_string(index) +
           ", but the palette has " + std::to_string(palette_size) + (palette_size == 1 ? " entry" : " entries") +
           ": save it again with its full palette";
}

PictureRead read_bmp(std::span<const std::uint8_t> bytes, std::uint32_t expected_width, std::uint32_t expected_height) {
    const std::uint8_t* const b = bytes.data();
    const std::size_t have = bytes.size();
    if (have < 2 || b[0] != 'B' || b[1] != 'M') return refuse("not a BMP file: save it as BMP");
    if (have < size_field_end) return cut_short(have, smallest_header);

    const std::uint32_t info_size = get_u32le(b + info_size_at);
    if (is_os2_info_header(info_size))
        return refuse("an OS/2 BMP (" + std::to_string(info_size) + "-byte header): save it as a Windows BMP");
    if (!is_windows_info_header(info_size))
        return refuse("a BMP with an unknown " + std::to_string(info_size) + "-byte header: save it as a Windows BMP");
    if (have < file_header_size + info_size) return cut_short(have, file_header_size + info_size);

    // A negative height means the rows are stored top-down.
    const std::uint32_t width_field = get_u32le(b + width_at);
    const std::uint32_t height_field = get_u32le(b + height_at);
    if (width_field == 0 || width_field >= sign_bit)
        return refuse("a width of " + as_signed(width_field) + " pixels: save it again");
    if (height_field == 0) return refuse("a height of 0 pixels: save it again");
    const bool bottom_up = height_field < sign_bit;
    const std::uint32_t width = width_field;
    const std::uint32_t height = bottom_up ? height_field : 0u - height_field;  // up to 2^31

    const unsigned bits = get_u16le(b + bits_at);
    const std::uint32_t compression = get_u32le(b + compression_at);
    // A JPEG or PNG inside a BMP has 0 bits per pixel: its compression is what to name.
    const bool embedded = compression == 4 || compression == 5;
    if (!embedded && bits != 1 && bits != 4 && bits != 8)
        return refuse(std::to_string(bits) + " bits per pixel: save it as 8-bit indexed with its palette");
    if (compression != no_compression)
        return refuse("compressed (" + compression_name(compression) + "): save it uncompressed");

    if (width != expected_width || height != expected_height)
        return refuse(other_size(width, height, expected_width, expected_height));

    const std::uint32_t colours_used = get_u32le(b + colours_used_at);
    if (colours_used > bmp_max_colours)
        return refuse("a palette of " + std::to_string(colours_used) +
                      " colours: save it as 8-bit indexed with at most 256 colours");
    // More entries than the depth can reach are held all the same; pixels
    // reach the first 2^bits of them.
    const unsigned palette_size = colours_used == 0 ? 1u << bits : colours_used;
    const std::uint64_t palette_at = file_header_size + info_size;
    const std::uint64_t palette_end = palette_at + palette_entry_size * palette_size;
    if (palette_end > have) return cut_short(have, palette_end);
    const std::uint32_t pixels_at = get_u32le(b + pixel_offset_at);
    if (palette_end > pixels_at)
        return refuse("the palette (bytes " + std::to_string(palette_at) + " to " + std::to_string(palette_end) +
                      ") runs into the pixel data at byte " + std::to_string(pixels_at) + ": save it again");

    // Rows are padded to whole 32-bit words. At most 2^31 x 8 bits across
    // and 2^31 rows: the product fits in 64 bits.
    const std::uint64_t stride = (std::uint64_t{width} * bits + 31) / 32 * 4;
    const std::uint64_t rows_end = pixels_at + stride * height;
    if (rows_end > have) return cut_short(have, rows_end);

    IndexedPicture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.palette_size_ = palette_size;
    for (unsigned i = 0; i < palette_size; ++i) {
        const std::uint8_t* entry = b + palette_at + palette_entry_size * i;
        picture.palette_[i] = Colour{entry[2], entry[1], entry[0]};
    }
    // Everything up to rows_end lies in bytes, so from here on each size fits
    // in a size_t; an unpacked picture is at most 8 times the rows it came from.
    picture.stored_rows_ = b + pixels_at;
    picture.stride_ = static_cast<std::size_t>(stride);
    picture.bottom_up_ = bottom_up;

    if (bits == 8) {
        if (palette_size < bmp_max_colours) {
            for (std::uint32_t y = 0; y < height; ++y) {
                const std::uint8_t* row = picture.row(y);
                const std::uint8_t* beyond =
                    std::find_if(row, row + width, [&](std::uint8_t index) { return index >= palette_size; });
                if (beyond != row + width)
                    return bad_index(static_cast<std::uint32_t>(beyond - row), y, *beyond, palette_size);
            }
        }
    } else {
        // The leftmost pixel lies in the high bits of a byte.
        const unsigned per_byte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        std::vector<std::uint8_t> unpacked(static_cast<std::size_t>(std::uint64_t{width} * height));
        std::uint8_t* out = unpacked.data();
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* packed = picture.row(y);
            for (std::uint32_t x = 0; x < width; ++x) {
                const unsigned shift = 8 - bits - bits * (x % per_byte);
                const unsigned index = (unsigned{packed[x / per_byte]} >> shift) & mask;
                if (index >= palette_size) return bad_index(x, y, index, palette_size);
                *out++ = static_cast<std::uint8_t>(index);
            }
        }
        picture.unpacked_ = std::move(unpacked);
        picture.stored_rows_ = nullptr;
    }
    return PictureRead{std::move(picture), {}};
}

}  // namespace gfx2bmp
