#pragma once
// Where the span rows of a type 2 image land. Images are assembled in a
// 128 x 128 image buffer that is one contiguous area: buffer position p is
// column p % 128 of row p / 128, so a span row that runs past column 127 goes
// on at column 0 of the next row. Each span row copies `length` bytes of the
// data file, from `data_offset` on, to the buffer from `start` on; a later
// row overwrites an earlier one where they overlap.

#include <cstdint>
#include <vector>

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
struct SpanPlacement {
    std::vector<SpanRow> rows;
};

}  // namespace gfx2bmp
