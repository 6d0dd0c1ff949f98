// Type 1: one cell-based image stored as three files that share a stem: the
// source palette in STEM.CL, the cell map in STEM.A (both from byte 0) and the
// cells in STEM.CG, with no base offset. The output is created first, before
// any input is looked for; it is published only once the image is complete.

#include "convert/common.hpp"
#include "convert/converters.hpp"
#include "front/arguments.hpp"
#include "front/failure.hpp"
#include "image/cells.hpp"
#include "image/output_file.hpp"

namespace gfx2bmp {

namespace {
constexpr std::string_view synopsis = "gfx2bmp 1 STEM OUTPUT.BMP WIDTH HEIGHT (sizes in hexadecimal)";

InputFile open_part(const std::string& name) { return InputFile::open_or_stop(name, "Not Found " + name + " File\n"); }
}  // namespace

int convert_type1(ArgumentVector argv, Console& console) {
    using enum Arguments::Trailing;
    const Arguments args(argv, synopsis, console);
    args.require(5);
    const std::string stem(args.text(2));
    const std::string output_name(args.text(3));
    const ImageSize size{args.hex16(4, "width", warn), args.hex16(5, "height", warn)};
    if (auto problem = cell_size_problem(size)) fail("arguments 4 and 5 (width, height): " + *problem);

    OutputFile output = OutputFile::create_or_stop(output_name);
    console.print("Make:" + output_name + " File\n");
    ShortReads short_reads;

    InputFile palette_file = open_part(stem + ".CL");
    const BmpPalette palette = read_source_palette(palette_file, 0);
    short_reads.note(palette_file);
    palette_file.close();
    console.print("Read:" + palette_file.name() + " File\n");

    CellImage image;
    InputFile map_file = open_part(stem + ".A");
    image.build_cell_table(map_file, 0, 0, size);
    short_reads.note(map_file);
    map_file.close();
    console.print("Read:" + map_file.name() + " File\n");

    InputFile cell_file = open_part(stem + ".CG");
    console.print("Read:" + cell_file.name() + " File\n");
    BmpWriter bmp(output, size, palette);
    image.write_bands(cell_file, bmp);
    short_reads.note(cell_file);
    short_reads.warn(console, output_name);
    cell_file.close();
    output.publish();
    return 0;
}

}  // namespace gfx2bmp
