#pragma once
// The cell machinery of the cell-based types. An image is a grid of cells of
// 8 x 8 one-byte pixels (64 bytes, top row first); its cell map holds one
// big-endian 32-bit cell number per place, top cell row first, and cell
// number n lies at byte n x 32 + base offset of the cell file, modulo 2^32
// (so cells stored back to back have the numbers 0, 2, 4, ...).
//
// Two steps per image: the cell table turns the map into cell offsets, bottom
// cell row first; then, as a PixelLayout, each cell row is a band of 8 pixel
// rows and each cell a piece, bottom band first. The table is sized to the
// image and reused from image to image.

#include <cstdint>
#include <vector>

#include "convert/layout.hpp"
#include "files/input_file.hpp"
#include "formats/bmp.hpp"

namespace gfx2bmp {

inline constexpr unsigned cell_side = 8;
inline constexpr unsigned cell_bytes = cell_side * cell_side;

class CellImage final : public PixelLayout {
public:
    // Reads the cell map of an image of this size from map_offset on, the
    // rows back to back, and turns every entry n into n x 32 + base_offset.
    void build_cell_table(InputFile& map, std::uint64_t map_offset, std::uint32_t base_offset, ImageSize size);

    // Offset of the cell in cell row `row` counted from the bottom, column
    // `column` counted from the left.
    std::uint32_t cell_offset(unsigned row, unsigned column) const { return table_[row * across_ + column]; }

    // A band per cell row, bottom first; in each, a piece per cell, left to
    // right, at its offset in the table.
    void walk(BandVisitor band) const override;
    std::unique_ptr<PixelLayout> copy() const override { return std::make_unique<CellImage>(*this); }

private:
    unsigned across_ = 0;
    unsigned down_ = 0;
    std::vector<std::uint32_t> table_;
    std::vector<std::uint8_t> map_row_;
};

}  // namespace gfx2bmp
