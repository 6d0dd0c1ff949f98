// Type 0: one cell-based image whose source palette, cell map and cells lie
// in one data file, at hexadecimal offsets given on the command line.

#include "base/failure.hpp"
#include "convert/common.hpp"
#include "convert/converters.hpp"
#include "read/arguments.hpp"
#include "read/texts.hpp"

namespace gfx2bmp {

namespace {
constexpr std::string_view synopsis =
    "0 DATA-FILE PALETTE-OFFSET CELL-MAP-OFFSET BASE-OFFSET OUTPUT.BMP WIDTH HEIGHT "
    "(offsets and sizes in hexadecimal)";
}

int convert_type0(ArgumentVector argv, Direction& dir) {
    using enum Arguments::Trailing;
    const Arguments args(argv, synopsis, dir.console());
    // The type number is argument 1, so the operands are arguments 2 to 8 and the height is the
    // last.
    args.require(8);
    const std::string data_name(args.text(2));
    const std::uint32_t palette_offset = args.hex32(3, "palette offset", warn);
    const std::uint32_t map_offset = args.hex32(4, "cell-map offset", warn);
    const std::uint32_t base_offset = args.hex32(5, "base offset", warn);
    const std::string output_name(args.text(6));
    const SizeToken width = args.size(7, "width"), height = args.size(8, "height");
    // The size is checked before the data file is opened and the output asked for, so a bad size
    // stops the run ahead of both.
    if (auto problem = cell_size_problem(width, height)) fail("arguments 7 and 8 (width, height): " + *problem);
    const ImageSize size = size_of(width, height);

    InputFile data = InputFile::open_data_or_stop(data_name, data_name + std::string(texts::not_found_type0));
    dir.progress("Open " + data_name + " File\n");
    const platform::Identity inputs[] = {data.identity()};
    const auto picture = dir.picture(output_name, "Make " + output_name + " File\n", size, inputs);
    picture->palette(data, palette_offset);
    // Palette, cell map and cells all come from the one data file, so a single handle serves the
    // three calls. cell_table has to come before pixels, which is given the image it fills.
    CellImage image;
    picture->cell_table(image, data, map_offset, base_offset);
    picture->pixels(data, image);
    picture->finish();
    return dir.end(true);
}

}  // namespace gfx2bmp
