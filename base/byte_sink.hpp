#pragma once
// Where a BMP goes: an output file in the program, a buffer in the tests.

#include <cstdint>
#include <span>
#include <vector>

namespace gfx2bmp {

class ByteSink {
public:
    virtual void write(std::span<const std::uint8_t> bytes) = 0;

protected:
    ~ByteSink() = default;
};

class MemorySink final : public ByteSink {
public:
    void write(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
    std::vector<std::uint8_t> bytes;
};

}  // namespace gfx2bmp
