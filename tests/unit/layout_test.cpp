// The pieces a layout cuts a picture into: what both directions walk.

#include "convert/layout.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "convert/spans.hpp"

namespace gfx2bmp {
namespace {

struct Seen {
    std::vector<Band> bands;
    std::vector<std::vector<Piece>> pieces;
};

Seen walk(const PixelLayout& layout) {
    Seen seen;
    layout.walk([&](const Band& band) {
        seen.bands.push_back(band);
        seen.pieces.emplace_back(band.pieces.begin(), band.pieces.end());
    });
    return seen;
}

bool same(const Piece& a, const Piece& b) {
    return a.offset == b.offset && a.x == b.x && a.y == b.y && a.width == b.width && a.rows == b.rows &&
           a.shown == b.shown;
}

void expect_pieces(const std::vector<Piece>& got, const std::vector<Piece>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(same(got[i], expected[i]))
            << "piece " << i << ": offset " << got[i].offset << " at (" << got[i].x << ", " << got[i].y << ") "
            << got[i].width << " x " << got[i].rows << (got[i].shown ? "" : " hidden");
    }
}

TEST(StoredRows, OneCoveredBandARowAPieceTopRowFirst) {
    const Seen seen = walk(StoredRows({3, 2}, 100));
    ASSERT_EQ(seen.bands.size(), 1u);
    EXPECT_EQ(seen.bands[0].top, 0u);
    EXPECT_EQ(seen.bands[0].rows, 2u);
    EXPECT_TRUE(seen.bands[0].covered);
    expect_pieces(seen.pieces[0], {{100, 0, 0, 3, 1, true}, {103, 0, 1, 3, 1, true}});
}

TEST(SpanPlacement, ALaterRowHidesAnEarlierOneAndPiecesStayOnOnePictureRow) {
    // A 4 x 2 picture. Row 0 places 6 bytes from column 126 of buffer row 0:
    // columns 126 and 127 lie outside the picture, then 4 bytes run on into
    // buffer row 1, columns 0 to 3. Row 1 places 2 bytes at columns 1 and 2
    // of buffer row 1, over two of those.
    SpanPlacement placement({4, 2});
    placement.rows = {{1000, 126, 6}, {2000, 129, 2}};
    const Seen seen = walk(placement);
    ASSERT_EQ(seen.bands.size(), 1u);
    EXPECT_FALSE(seen.bands[0].covered);
    EXPECT_EQ(seen.bands[0].rows, 2u);
    expect_pieces(seen.pieces[0], {
                                      {1000, 0, 0, 2, 1, false},  // outside the picture
                                      {1002, 0, 1, 1, 1, true},   // column 0 of picture row 1
                                      {1003, 0, 0, 2, 1, false},  // hidden by row 1
                                      {1005, 3, 1, 1, 1, true},   // column 3
                                      {2000, 1, 1, 2, 1, true},
                                  });
}

TEST(SpanPlacement, ARowAcrossTwoPictureRowsIsTwoPieces) {
    // A 128 x 2 picture: 4 bytes from column 126 of row 0 on.
    SpanPlacement placement({128, 2});
    placement.rows = {{0, 126, 4}};
    expect_pieces(walk(placement).pieces[0], {{0, 126, 0, 2, 1, true}, {2, 0, 1, 2, 1, true}});
}

}  // namespace
}  // namespace gfx2bmp
