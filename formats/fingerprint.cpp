/*
 * Turns pictures into a pair of hashes, one for the head and one summed over the rows. A
 * Fingerprinting hashes the head when it is made, then each row() or rows_up() call adds to the
 * sum, and result() pairs the two. fingerprint_of() feeds it from a picture in memory, top row
 * first. FingerprintingWriter feeds it from rows arriving bottom up, counting rows_left_ down to
 * find each row's number, so its result() is complete only after finish().
 */
#include "formats/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

// Header-only, so that every build (the Windows one too) has the same hash.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "formats/row_hash.hpp"

namespace gfx2bmp {

namespace detail {

std::uint64_t rows_hash_plain(const std::uint8_t* rows, std::size_t stride, std::size_t width, std::size_t count,
                              std::uint64_t seed) {
    std::uint64_t sum = 0;
    // Row i lies i rows above the first, so its seed is i lower: a run starting at picture row 9
    // has seed 10, then 9, then 8. These are the seeds that row() gives the same rows singly. The
    // sum wraps modulo 2^64, which keeps it independent of order.
    for (std::size_t i = 0; i < count; ++i) sum += XXH3_64bits_withSeed(rows + i * stride, width, seed - i);
    return sum;
}

}  // namespace detail

namespace {

// Whether rows are hashed with AVX2: the processor is asked once.
bool rows_with_avx2() {
#if defined(GFX2BMP_ROW_HASH_AVX2)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

// The head's bytes: the width and the height, then red, green and blue of
// each colour, from colour(k, rgb).
template <class ColourAt>
std::uint64_t head_hash(std::uint32_t width, std::uint32_t height, ColourAt colour) {
    static_assert(detail::head_colours == bmp_max_colours);
    std::array<std::uint8_t, detail::head_size> head;
    // Lowest byte first on any processor: a width of 320 becomes 64, 1, 0, 0. The array starts
    // uninitialised, so the loops have to fill it before it is hashed.
    for (unsigned i = 0; i < 4; ++i) {
        head[i] = static_cast<std::uint8_t>(width >> (8 * i));
        head[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
    }
    for (unsigned k = 0; k < bmp_max_colours; ++k) colour(k, &head[8 + 3 * k]);
    return XXH3_64bits(head.data(), head.size());
}

}  // namespace

Fingerprinting::Fingerprinting(std::uint32_t width, std::uint32_t height, const Colours& colours)
    : width_(width), avx2_(rows_with_avx2()), head_(head_hash(width, height, [&](unsigned k, std::uint8_t* rgb) {
          rgb[0] = colours[k].red;
          rgb[1] = colours[k].green;
          rgb[2] = colours[k].blue;
      })) {}

Fingerprinting::Fingerprinting(std::uint32_t width, std::uint32_t height, const ColourTable& table)
    : width_(width), avx2_(rows_with_avx2()) {
#if defined(GFX2BMP_ROW_HASH_AVX2)
    static_assert(sizeof(table) == 4 * detail::head_colours);
    if (avx2_) {
        head_ = detail::head_hash_avx2(width, height, table.data());
        return;
    }
#endif
    head_ = head_hash(width, height, [&](unsigned k, std::uint8_t* rgb) {
        // The table holds blue, green, red; swapping them gives the same head as the constructor
        // that takes Colours.
        rgb[0] = table[4 * k + 2];
        rgb[1] = table[4 * k + 1];
        rgb[2] = table[4 * k];
    });
}

std::uint64_t Fingerprinting::rows_hash(const std::uint8_t* rows, std::size_t stride, std::size_t count,
                                        std::uint64_t seed) const {
#if defined(GFX2BMP_ROW_HASH_AVX2)
    if (avx2_) return detail::rows_hash_avx2(rows, stride, width_, count, seed);
#endif
    return detail::rows_hash_plain(rows, stride, width_, count, seed);
}

Colours colours_of(const ColourTable& table) {
    Colours colours{};
    for (unsigned k = 0; k < bmp_max_colours; ++k) colours[k] = {table[4 * k + 2], table[4 * k + 1], table[4 * k]};
    return colours;
}

Fingerprint fingerprint_of(const IndexedPicture& picture) {
    Colours colours{};
    // Entries from palette_size() on stay black, as the head expects.
    for (unsigned k = 0; k < picture.palette_size(); ++k) colours[k] = picture.colour(k);
    Fingerprinting hash(picture.width(), picture.height(), colours);
    for (std::uint32_t y = 0; y < picture.height(); ++y) hash.row(y, picture.row(y));
    return hash.result();
}

FingerprintingWriter::FingerprintingWriter(ImageSize size, const ColourTable& palette, ImageWriter* next)
    : size_(size), hash_(size.width, size.height, palette), next_(next), rows_left_(size.height) {}

void FingerprintingWriter::write_row(std::span<const std::uint8_t> pixels) {
    // Counting down first gives the row's number: with 3 rows left this is row 2. Rows beyond the
    // height are left out of the hash but still passed on.
    if (rows_left_ > 0) hash_.row(--rows_left_, pixels.data());
    if (next_ != nullptr) next_->write_row(pixels);
}

void FingerprintingWriter::write_stored_rows(std::span<const std::uint8_t> rows) {
    const std::size_t stride = size_.row_stride();
    // Rows of no pixels take no bytes: any piece holds all that are left.
    const std::size_t whole = stride == 0 ? rows_left_ : rows.size() / stride;
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(whole, rows_left_));
    // The test also keeps rows_left_ - 1 from wrapping when no rows are left. The stride steps
    // over padding, which is not hashed.
    if (count > 0) hash_.rows_up(rows_left_ - 1, rows.data(), stride, count);
    rows_left_ -= count;
    if (next_ != nullptr) next_->write_stored_rows(rows);
}

void FingerprintingWriter::finish() {
    // Rows never given are written as 0.
    if (rows_left_ > 0) {
        const std::vector<std::uint8_t> blank(size_.width, 0);
        while (rows_left_ > 0) hash_.row(--rows_left_, blank.data());
    }
    if (next_ != nullptr) next_->finish();
}

}  // namespace gfx2bmp
