#pragma once
// Where the span rows of a type 2 image land. Images are assembled in a
// 128 x 128 image buffer that is one contiguous area: buffer position p is
// column p % 128 of row p / 128, so a span row that runs past column 127 goes
// on at column 0 of the next row. Each span row copies `length` bytes of the
// data file, from `data_offset` on, to the buffer from `start` on; a later
// row overwrites an earlier one where they overlap. The picture is the
// buffer's top-left width x height corner; a pixel that no span row places
// is 0.

#include <cstdint>
#include <vector>

#include "convert/layout.hpp"

namespace gfx2bmp {

inline constexpr unsigned span_buffer_side = 128;
inline constexpr std::uint32_t span_buffer_size = span_buffer_side * span_buffer_side;

struct SpanRow {
    std::uint64_t data_offset = 0;
    std::uint32_t start = 0;  // start + length <= span_buffer_size
    std::uint16_t length = 0;
};

// The span rows of one image, in list order: the rows that place bytes (a row
// of length 0 places nothing). Since every row lies inside the buffer and the
// rows fill buffer rows one after another, an image has at most 128 of them.
class SpanPlacement final : public PixelLayout {
public:
    explicit SpanPlacement(ImageSize size) : size_(size) {}

    std::vector<SpanRow> rows;

    // One band, the whole picture, not covered: each span row in turn, in
    // pieces that lie on one row of the picture; the bytes that a later row
    // covers, or that fall outside the picture, are pieces not shown.
    void walk(BandVisitor band) const override;
    std::unique_ptr<PixelLayout> copy() const override { return std::make_unique<SpanPlacement>(*this); }

private:
    ImageSize size_;
};

}  // namespace gfx2bmp
