/*
 * Hands a visitor back-to-back pixel rows in a single call.
 */
#include "convert/layout.hpp"

#include <vector>

namespace gfx2bmp {

void StoredRows::walk(BandVisitor band) const {
    std::vector<Piece> pieces(size_.height);
    for (std::uint32_t y = 0; y < size_.height; ++y) {
        // Widened to 64 bits first, as y * width could wrap in 32.
        pieces[y] = {offset_ + std::uint64_t{y} * size_.width, 0, y, size_.width};
    }
    band({0, size_.height, true, pieces, {}});
}

}  // namespace gfx2bmp
