#pragma once
// What a picture is, in 128 bits: its size, its palette's colours and its
// pixels' indices, whatever file format holds it (formats/fingerprint.hpp
// makes one). Two pictures with one fingerprint show the same thing.

#include <cstdint>

namespace gfx2bmp {

struct Fingerprint {
    std::uint64_t head = 0;  // the size and the palette
    std::uint64_t rows = 0;  // the pixels, row by row
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

}  // namespace gfx2bmp
