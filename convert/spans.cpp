/*
 * Settles which span row is seen at each buffer position, then cuts every row into pieces on that
 * basis and hands them to the visitor in a single call.
 */
#include "convert/spans.hpp"

#include <algorithm>

namespace gfx2bmp {

void SpanPlacement::walk(BandVisitor band) const {
    // Which span row placed each buffer byte last: only that one is seen.
    constexpr std::int16_t none = -1;
    std::vector<std::int16_t> owner(span_buffer_size, none);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Rows go in list order, so a later row takes over the positions it shares with an earlier
        // one. Nothing here checks that start + length stays inside the buffer.
        std::fill_n(owner.begin() + rows[k].start, rows[k].length, static_cast<std::int16_t>(k));
    }
    const auto seen = [&](std::uint32_t position, std::size_t k) {
        return owner[position] == static_cast<std::int16_t>(k) && position % span_buffer_side < size_.width &&
               position / span_buffer_side < size_.height;
    };
    std::vector<Piece> pieces;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const SpanRow& row = rows[k];
        for (std::uint32_t i = 0; i < row.length;) {
            const std::uint32_t at = row.start + i;
            std::uint32_t end = i + 1;
            if (!seen(at, k)) {
                while (end < row.length && !seen(row.start + end, k)) ++end;
                pieces.push_back({row.data_offset + i, 0, 0, end - i, 1, false});
            } else {
                // A shown piece also ends with its buffer row: a row of length 10 from position
                // 125 gives 3 bytes at x 125, then 7 at x 0 below.
                const std::uint32_t x = at % span_buffer_side, y = at / span_buffer_side;
                while (end < row.length && seen(row.start + end, k) && (row.start + end) / span_buffer_side == y) ++end;
                pieces.push_back({row.data_offset + i, x, y, end - i});
            }
            i = end;
        }
    }
    band({0, size_.height, false, pieces, {}});
}

}  // namespace gfx2bmp
