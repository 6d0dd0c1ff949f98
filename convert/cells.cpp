#include "convert/cells.hpp"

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

void CellImage::walk(const std::function<void(const Band&)>& band) const {
    // Table row 0 is the bottom cell row.
    const auto fill = [&](std::vector<Piece>& pieces, unsigned r) {
        pieces.resize(across_);
        const std::uint32_t top = (down_ - 1 - r) * cell_side;
        for (unsigned c = 0; c < across_; ++c)
            pieces[c] = {cell_offset(r, c), c * cell_side, top, cell_side, cell_side};
    };
    std::vector<Piece> pieces, next;
    if (down_ > 0) fill(pieces, 0);
    for (unsigned r = 0; r < down_; ++r) {
        if (r + 1 < down_) {
            fill(next, r + 1);
        } else {
            next.clear();
        }
        band({(down_ - 1 - r) * cell_side, cell_side, true, pieces, next});
        pieces.swap(next);
    }
}

}  // namespace gfx2bmp
