#pragma once
// Pieces the converters share beyond the image machinery.

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/failure.hpp"
#include "files/input_file.hpp"
#include "formats/bmp.hpp"
#include "formats/palette.hpp"
#include "read/console.hpp"
#include "read/tokens.hpp"

namespace gfx2bmp {

// "3 images written", "1 image written".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many);

// Reads the 512-byte source palette at offset and converts it.
ColourTable read_source_palette(InputFile& file, std::uint64_t offset, Expansion expansion = Expansion::shift);

// The size that a width and a height as written give.
inline ImageSize size_of(const SizeToken& width, const SizeToken& height) { return {width.value, height.value}; }

// Why a cell-based image of this size cannot be converted, if it cannot:
// width and height must be multiples of 8, from 8 to 65528. The diagnostic
// quotes the text as written: "height 32 (hex, 50 pixels) is not a multiple
// of 8".
std::optional<std::string> cell_size_problem(const SizeToken& width, const SizeToken& height);
// The same for a type 2 image, which must fit the image buffer: width and
// height from 1 to `limit`.
std::optional<std::string> span_size_problem(const SizeToken& width, const SizeToken& height, unsigned limit);

std::string prefix_hint(const std::string& prefix, const std::string& name);
// Opens the data file prefix + name by `open`, which stops the run where it
// cannot; where the prefix names a folder that holds the name ("data" for
// "data/"), the diagnostic says so: "; the prefix data names a folder: write data/".
template <class Open>
InputFile open_prefixed(const std::string& prefix, const std::string& name, Open open) {
    try {
        return open();
    } catch (Failure& failure) {
        failure.diagnostic += prefix_hint(prefix, name);
        throw;
    }
}

// The inputs that ran short while one image was made: its output is still
// written whole, the missing bytes 0, and one warning names them.
class ShortReads {
public:
    void note(InputFile& file);
    // Warns once for the image if any input ran short, then starts afresh.
    void warn(Console& console, const std::string& output_name);

private:
    std::vector<std::string> names_;
};

}  // namespace gfx2bmp
