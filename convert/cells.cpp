#include "convert/cells.hpp"

#include <algorithm>

#include "base/bytes.hpp"

namespace gfx2bmp {

void CellImage::build_cell_table(InputFile& map, std::uint64_t map_offset, std::uint32_t base_offset, ImageSize size) {
    across_ = size.cells_across();
    down_ = size.cells_down();
    table_.resize(std::size_t{across_} * down_);
    map_row_.resize(std::size_t{across_} * 4);
    for (unsigned i = 0; i < down_; ++i) {
        map.read(map_offset + std::uint64_t{i} * map_row_.size(), map_row_.data(), map_row_.size());
        // The first map row is the top of the image, the last table row.
        std::uint32_t* row = table_.data() + std::size_t{down_ - 1 - i} * across_;
        for (unsigned c = 0; c < across_; ++c) {
            // n x 32 keeps 32 bits: the top five bits of n are lost.
            row[c] = (get_u32be(&map_row_[4 * c]) << 5) + base_offset;
        }
    }
}

void CellImage::walk(BandVisitor band) const {
    // window[start, end): the pieces of this band, then of the bands after
    // it, at least read_ahead_pieces where the picture has them.
    std::vector<Piece> window(2 * std::size_t{across_} + read_ahead_pieces);
    std::size_t start = 0, end = 0;
    unsigned filled = 0;  // bands put in the window so far
    for (unsigned r = 0; r < down_; ++r) {
        while (filled < down_ && end - start < across_ + read_ahead_pieces) {
            if (end + across_ > window.size()) {
                std::copy(window.begin() + static_cast<std::ptrdiff_t>(start),
                          window.begin() + static_cast<std::ptrdiff_t>(end), window.begin());
                end -= start;
                start = 0;
            }
            // Table row 0 is the bottom cell row.
            const std::uint32_t top = (down_ - 1 - filled) * cell_side;
            const std::uint32_t* const offsets = table_.data() + std::size_t{filled} * across_;
            Piece* const to = window.data() + end;
            for (unsigned c = 0; c < across_; ++c) to[c] = {offsets[c], c * cell_side, top, cell_side, cell_side};
            end += across_;
            ++filled;
        }
        band({(down_ - 1 - r) * cell_side, cell_side, true, std::span(window.data() + start, across_),
              std::span(window.data() + start + across_, end - start - across_)});
        start += across_;
    }
}

}  // namespace gfx2bmp
