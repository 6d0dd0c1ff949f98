#include "convert/cells.hpp"

#include <cstring>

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

void CellImage::write_bands(InputFile& cells, ImageWriter& out) {
    const std::size_t stride = out.size().row_stride();
    band_.assign(cell_side * stride, 0);
    std::uint8_t scratch[cell_bytes];
    // Cells lie anywhere in the cell file: ask for each a few cells ahead.
    constexpr unsigned lookahead = 16;
    for (unsigned r = 0; r < down_; ++r) {
        const std::uint32_t* offsets = table_.data() + std::size_t{r} * across_;
        for (unsigned c = 0; c < across_ && c < lookahead; ++c) cells.prefetch(offsets[c]);
        for (unsigned c = 0; c < across_; ++c) {
            if (c + lookahead < across_) cells.prefetch(offsets[c + lookahead]);
            const std::uint8_t* cell = cells.fetch(offsets[c], cell_bytes, scratch);
            // The cell's top row goes to the band's last row: bands are
            // written bottom row first.
            for (unsigned y = 0; y < cell_side; ++y) {
                std::memcpy(&band_[(cell_side - 1 - y) * stride + c * cell_side], cell + y * cell_side, cell_side);
            }
        }
        out.write_stored_rows(band_);
    }
}

}  // namespace gfx2bmp
