#pragma once
// Where each pixel of a picture lies in a data file: the one description of
// it that both directions walk. The extraction copies the bytes out along it
// (copy_out, convert/extract.cpp), the insertion claims them along it
// (InsertedPicture::pixels, convert/insert.cpp). A conversion type whose
// pixels lie another way adds a PixelLayout and needs nothing else.
//
// A layout cuts the picture into bands of whole rows, visited the bottom band
// first (the order pictures are written in); each band lists the pieces of
// the data that show in it, in the order the data names them (the order
// bytes are claimed in, which decides the first claimant of a byte). Picture
// rows are counted from the top.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "formats/bmp.hpp"

namespace gfx2bmp {

// A block of the picture, `rows` rows of `width` pixels from pixel (x, y) on,
// and the bytes of the data file it is: width x rows bytes from `offset` on,
// row after row.
struct Piece {
    std::uint64_t offset = 0;
    std::uint32_t x = 0, y = 0;
    std::uint32_t width = 0, rows = 1;
    std::uint32_t length() const { return width * rows; }
    // Bytes the data names that do not show (a later piece covers them, or
    // they fall outside the picture): read, so that a read past the end is
    // warned of as always, but neither shown nor claimed.
    bool shown = true;
};

// How far the walks read ahead, in pieces, at most.
inline constexpr std::size_t read_ahead_pieces = 32;

// Rows [top, top + rows) of the picture.
struct Band {
    std::uint32_t top = 0, rows = 0;
    // Whether the pieces cover every pixel of the band; a pixel that no
    // piece covers is 0.
    bool covered = true;
    std::span<const Piece> pieces;
    // The pieces of the bands that come next, if the layout knows them, at
    // least read_ahead_pieces where the picture has them: the data are read
    // ahead across bands.
    std::span<const Piece> next;
};

// The piece k places on from the first of `pieces`, into `next`; nothing
// beyond. (Spans as values: the copies of a walk cannot change them.)
inline const Piece* piece_ahead(std::span<const Piece> pieces, std::span<const Piece> next, std::size_t k) {
    if (k < pieces.size()) return &pieces[k];
    k -= pieces.size();
    return k < next.size() ? &next[k] : nullptr;
}

// Copies a block of `rows` rows of `width` bytes, row j from `from` + j x
// from_step to `to` + j x to_step. A cell's block, 8 x 8, has its sizes
// constant, so that the copy is eight moves of a word.
inline void copy_block(std::uint8_t* to, std::ptrdiff_t to_step, const std::uint8_t* from, std::ptrdiff_t from_step,
                       std::uint32_t width, std::uint32_t rows) {
    constexpr std::uint32_t cell = 8;
    if (width == cell && rows == cell) {
        for (std::uint32_t j = 0; j < cell; ++j) std::memcpy(to + j * to_step, from + j * from_step, cell);
        return;
    }
    for (std::uint32_t j = 0; j < rows; ++j) std::memcpy(to + j * to_step, from + j * from_step, width);
}

// What a walk calls for each band: a callable taken by reference, which
// the walk does not outlive (no allocation, as a std::function of a large
// lambda would make for every picture).
class BandVisitor {
public:
    // Made from any callable, implicitly, so that a walk takes a lambda.
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, BandVisitor>) BandVisitor(F&& visit)
        : object_(static_cast<const void*>(&visit)), call_([](const void* object, const Band& band) {
              (*static_cast<std::remove_reference_t<F>*>(const_cast<void*>(object)))(band);
          }) {}
    void operator()(const Band& band) const { call_(object_, band); }

private:
    const void* object_;
    void (*call_)(const void*, const Band&);
};

class PixelLayout {
public:
    virtual ~PixelLayout() = default;
    // Calls `band` for each band of the picture, the bottom band first.
    virtual void walk(BandVisitor band) const = 0;
    // A layout of its own, for a picture finished later than the call that
    // gave this one.
    virtual std::unique_ptr<PixelLayout> copy() const = 0;
};

// Rows back to back from `offset`, the top row first, width bytes each: one
// band, a piece per row.
class StoredRows final : public PixelLayout {
public:
    StoredRows(ImageSize size, std::uint64_t offset) : size_(size), offset_(offset) {}
    void walk(BandVisitor band) const override;
    std::unique_ptr<PixelLayout> copy() const override { return std::make_unique<StoredRows>(*this); }

private:
    ImageSize size_;
    std::uint64_t offset_;
};

}  // namespace gfx2bmp
