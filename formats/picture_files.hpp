#pragma once
// The picture files the programs exchange with image editors: BMP, as the
// game's batch files ask for and by default, or PNG. gfx2bmp writes the
// format it is given; bmp2gfx looks for the file under that format's name
// and reads either format, whichever the file's own first bytes say it is
// (an editor may save a PNG under a .BMP name, or the other way round).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/byte_sink.hpp"
#include "formats/bmp.hpp"
#include "formats/bmp_reader.hpp"
#include "formats/image_writer.hpp"

namespace gfx2bmp {

enum class PictureFormat { bmp, png };

// The name a picture's file has, from the name its record gives: that name
// for BMP; for PNG the name with a ".bmp" extension (in any letter case)
// replaced by ".png", or ".png" added ("A.BMP" -> "A.png", "A" -> "A.png").
std::string picture_file_name(const std::string& listed, PictureFormat format);
// The same with another extension, for the files that go beside a picture.
std::string name_with_extension(const std::string& listed, std::string_view extension);

// `transparent`: the index a PNG marks transparent (a BMP has no such mark).
std::unique_ptr<ImageWriter> make_image_writer(PictureFormat format, ByteSink& sink, ImageSize size,
                                               const ColourTable& palette,
                                               std::optional<std::uint8_t> transparent = std::nullopt);

// Reads a BMP or a PNG held in memory, by its signature. A file that is
// neither is refused as not being of `named`, the format it was looked for
// as.
PictureRead read_picture(std::span<const std::uint8_t> bytes, std::uint32_t expected_width,
                         std::uint32_t expected_height, PictureFormat named);

// The width and height that a BMP's or a PNG's header gives, from the
// file's first picture_header_bytes bytes (or all it has); nothing where
// they give none, or none that a picture gfx2bmp writes could have.
inline constexpr std::size_t picture_header_bytes = 26;
std::optional<ImageSize> picture_size(std::span<const std::uint8_t> first);

}  // namespace gfx2bmp
