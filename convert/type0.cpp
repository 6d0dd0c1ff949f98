// Type 0: one cell-based image whose source palette, cell map and cells lie
// in one data file, at hexadecimal offsets given on the command line.

#include "convert/common.hpp"
#include "convert/converters.hpp"
#include "front/arguments.hpp"
#include "front/failure.hpp"
#include "front/texts.hpp"
#include "image/cells.hpp"
#include "image/output_file.hpp"

namespace gfx2bmp {

namespace {
constexpr std::string_view synopsis =
    "gfx2bmp 0 DATA-FILE PALETTE-OFFSET CELL-MAP-OFFSET BASE-OFFSET OUTPUT.BMP WIDTH HEIGHT "
    "(offsets and sizes in hexadecimal)";
}

int convert_type0(ArgumentVector argv, Console& console) {
    using enum Arguments::Trailing;
    const Arguments args(argv, synopsis, console);
    args.require(8);
    const std::string data_name(args.text(2));
    const std::uint32_t palette_offset = args.hex32(3, "palette offset", warn);
    const std::uint32_t map_offset = args.hex32(4, "cell-map offset", warn);
    const std::uint32_t base_offset = args.hex32(5, "base offset", warn);
    const std::string output_name(args.text(6));
    const ImageSize size{args.hex16(7, "width", warn), args.hex16(8, "height", warn)};
    if (auto problem = cell_size_problem(size)) fail("arguments 7 and 8 (width, height): " + *problem);

    InputFile data = InputFile::open_or_stop(data_name, data_name + std::string(texts::not_found_type0));
    console.print("Open " + data_name + " File\n");
    OutputFile output = OutputFile::create_or_stop(output_name);
    console.print("Make " + output_name + " File\n");

    const BmpPalette palette = read_source_palette(data, palette_offset);
    CellImage image;
    image.build_cell_table(data, map_offset, base_offset, size);
    BmpWriter bmp(output, size, palette);
    image.write_bands(data, bmp);

    ShortReads short_reads;
    short_reads.note(data);
    short_reads.warn(console, output_name);
    data.close();
    output.publish();
    return 0;
}

}  // namespace gfx2bmp
