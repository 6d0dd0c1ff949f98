/*
 * Joins the BMP and PNG code behind common calls. It derives a picture's file name, makes the
 * writer for the chosen format, and reads a size or a whole picture according to the file's first
 * bytes.
 */
#include "formats/picture_files.hpp"

#include <algorithm>

#include "base/bytes.hpp"

#include "formats/png_reader.hpp"
#include "formats/png_writer.hpp"

namespace gfx2bmp {

std::string name_with_extension(const std::string& listed, std::string_view extension) {
    constexpr std::string_view bmp = ".bmp";
    // The length test keeps listed.end() - 4 inside the string. Only the listed name's letters are
    // lowered, as the pattern is already lower case.
    const bool has_bmp = listed.size() >= bmp.size() &&
                         std::equal(bmp.begin(), bmp.end(), listed.end() - static_cast<std::ptrdiff_t>(bmp.size()),
                                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
    return (has_bmp ? listed.substr(0, listed.size() - bmp.size()) : listed) + std::string(extension);
}

std::string picture_file_name(const std::string& listed, PictureFormat format) {
    return format == PictureFormat::bmp ? listed : name_with_extension(listed, ".png");
}

std::unique_ptr<ImageWriter> make_image_writer(PictureFormat format, ByteSink& sink, ImageSize size,
                                               const ColourTable& palette, std::optional<std::uint8_t> transparent) {
    if (format == PictureFormat::png) return std::make_unique<PngWriter>(sink, size, palette, transparent);
    return std::make_unique<BmpWriter>(sink, size, palette);
}

std::optional<ImageSize> picture_size(std::span<const std::uint8_t> first) {
    std::uint32_t width = 0, height = 0;
    // 24 bytes reach the end of the height: 8 of signature, 4 of length, 4 of name, then 4 each of
    // width and height.
    if (is_png(first) && first.size() >= 24) {
        // The IHDR chunk comes first: its width and height follow its name.
        width = get_u32be(first.data() + 16);
        height = get_u32be(first.data() + 20);
    } else if (first.size() >= 26 && first[0] == 'B' && first[1] == 'M') {
        width = get_u32le(first.data() + 18);
        height = get_u32le(first.data() + 22);
        // Unsigned negation gives the row count: 0xFFFFFF38 becomes 200. 0x80000000 stays as it is
        // and fails the limit below.
        if (height >= 0x8000'0000u) height = 0u - height;  // rows stored top-down
    }
    constexpr std::uint32_t largest = 0xFFFF;
    // Checked before the casts, which would turn 65536 into 0.
    if (width == 0 || height == 0 || width > largest || height > largest) return std::nullopt;
    return ImageSize{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
}

PictureRead read_picture(std::span<const std::uint8_t> bytes, std::uint32_t expected_width,
                         std::uint32_t expected_height, PictureFormat named) {
    const bool bmp_signature = bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
    // The signature outweighs `named`, which decides only when neither signature is found; that
    // format's reader then gets the file.
    if (is_png(bytes) || (named == PictureFormat::png && !bmp_signature)) {
        return read_png(bytes, expected_width, expected_height);
    }
    return read_bmp(bytes, expected_width, expected_height);
}

}  // namespace gfx2bmp
