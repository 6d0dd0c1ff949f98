#include "formats/fingerprint.hpp"

#include <array>
#include <vector>

// Header-only, so that every build (the Windows one too) has the same hash.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "formats/row_hash.hpp"

namespace gfx2bmp {

namespace detail {

std::uint64_t row_hash_plain(const std::uint8_t* pixels, std::size_t width, std::uint64_t seed) {
    return XXH3_64bits_withSeed(pixels, width, seed);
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

}  // namespace

Fingerprinting::Fingerprinting(std::uint32_t width, std::uint32_t height, const Colours& colours)
    : width_(width), avx2_(rows_with_avx2()) {
    std::array<std::uint8_t, 8 + 3 * bmp_max_colours> head{};
    for (unsigned i = 0; i < 4; ++i) {
        head[i] = static_cast<std::uint8_t>(width >> (8 * i));
        head[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
    }
    for (unsigned k = 0; k < bmp_max_colours; ++k) {
        head[8 + 3 * k] = colours[k].red;
        head[9 + 3 * k] = colours[k].green;
        head[10 + 3 * k] = colours[k].blue;
    }
    head_ = XXH3_64bits(head.data(), head.size());
}

std::uint64_t Fingerprinting::row_hash(std::uint32_t y, const std::uint8_t* pixels) const {
#if defined(GFX2BMP_ROW_HASH_AVX2)
    if (avx2_) return detail::row_hash_avx2(pixels, width_, XXH64_hash_t{y} + 1);
#endif
    return detail::row_hash_plain(pixels, width_, XXH64_hash_t{y} + 1);
}

Colours colours_of(const ColourTable& table) {
    Colours colours{};
    for (unsigned k = 0; k < bmp_max_colours; ++k) colours[k] = {table[4 * k + 2], table[4 * k + 1], table[4 * k]};
    return colours;
}

Fingerprint fingerprint_of(const IndexedPicture& picture) {
    Colours colours{};
    for (unsigned k = 0; k < picture.palette_size(); ++k) colours[k] = picture.colour(k);
    Fingerprinting hash(picture.width(), picture.height(), colours);
    for (std::uint32_t y = 0; y < picture.height(); ++y) hash.row(y, picture.row(y));
    return hash.result();
}

FingerprintingWriter::FingerprintingWriter(ImageSize size, const ColourTable& palette, ImageWriter* next)
    : size_(size), hash_(size.width, size.height, colours_of(palette)), next_(next), rows_left_(size.height) {}

void FingerprintingWriter::write_row(std::span<const std::uint8_t> pixels) {
    if (rows_left_ > 0) hash_.row(--rows_left_, pixels.data());
    if (next_ != nullptr) next_->write_row(pixels);
}

void FingerprintingWriter::write_stored_rows(std::span<const std::uint8_t> rows) {
    const std::size_t stride = size_.row_stride();
    for (std::size_t at = 0; at + stride <= rows.size() && rows_left_ > 0; at += stride)
        hash_.row(--rows_left_, rows.data() + at);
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
