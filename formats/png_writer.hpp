#pragma once
// The PNG files gfx2bmp writes with --format=png: 8-bit indexed, a PLTE of
// all 256 colours (the BMP's, entry for entry), not interlaced, every row
// with filter type None, deflated by zlib. Nothing else: no gamma, no time, so
// a file depends on its pixels alone; and, only when asked, a tRNS chunk that
// makes one index transparent (its pixels and colour stay as they are).
//
// A PNG stores its rows top row first and the converters give them bottom
// row first, so the writer holds the picture (height x (1 + width) bytes,
// one image) and writes the whole file at finish().

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_sink.hpp"
#include "formats/bmp.hpp"
#include "formats/image_writer.hpp"
#include "formats/palette.hpp"
#include "formats/png.hpp"

namespace gfx2bmp {

class PngWriter final : public ImageWriter {
public:
    PngWriter(ByteSink& sink, ImageSize size, const ColourTable& palette,
              std::optional<std::uint8_t> transparent = std::nullopt);

    ImageSize size() const override { return size_; }
    void write_row(std::span<const std::uint8_t> pixels) override;
    void write_stored_rows(std::span<const std::uint8_t> rows) override;
    // Writes the file: every row must have been given.
    void finish() override;

private:
    void chunk(const png::ChunkType& type, std::span<const std::uint8_t> data);
    void write_idat();

    ByteSink& sink_;
    ImageSize size_;
    ColourTable palette_;
    std::optional<std::uint8_t> transparent_;
    // The filtered rows as the file holds them, top row first: a filter-type
    // byte, then width indices.
    std::vector<std::uint8_t> rows_;
    std::uint32_t given_ = 0;  // rows given so far, from the bottom
};

}  // namespace gfx2bmp
