// Type 1: one cell-based image stored as three files that share a stem: the
// source palette in STEM.CL, the cell map in STEM.A (both from byte 0) and the
// cells in STEM.CG, with no base offset. The output is created first, before
// any input is looked for; it is published only once the image is complete.

#include <vector>

#include "base/failure.hpp"
#include "convert/common.hpp"
#include "convert/converters.hpp"
#include "read/arguments.hpp"

namespace gfx2bmp {

namespace {
constexpr std::string_view synopsis = "1 STEM OUTPUT.BMP WIDTH HEIGHT (sizes in hexadecimal)";

InputFile open_part(const std::string& name) {
    return InputFile::open_data_or_stop(name, "Not Found " + name + " File\n");
}
}  // namespace

int convert_type1(ArgumentVector argv, Direction& dir) {
    using enum Arguments::Trailing;
    const Arguments args(argv, synopsis, dir.console());
    args.require(5);
    const std::string stem(args.text(2));
    const std::string output_name(args.text(3));
    const SizeToken width = args.size(4, "width"), height = args.size(5, "height");
    if (auto problem = cell_size_problem(width, height)) fail("arguments 4 and 5 (width, height): " + *problem);
    const ImageSize size = size_of(width, height);

    // The output is created before the inputs are opened: the stem's files
    // that exist are the run's inputs.
    std::vector<platform::Identity> inputs;
    for (const char* part : {".CL", ".A", ".CG"}) {
        if (const std::optional<platform::Identity> file = platform::identity_of(stem + part)) inputs.push_back(*file);
    }
    const auto picture = dir.picture(output_name, "Make:" + output_name + " File\n", size, inputs);

    InputFile palette_file = open_part(stem + ".CL");
    picture->palette(palette_file, 0);
    palette_file.close();
    dir.progress("Read:" + palette_file.name() + " File\n");

    CellImage image;
    InputFile map_file = open_part(stem + ".A");
    picture->cell_table(image, map_file, 0, 0);
    map_file.close();
    dir.progress("Read:" + map_file.name() + " File\n");

    InputFile cell_file = open_part(stem + ".CG");
    dir.progress("Read:" + cell_file.name() + " File\n");
    picture->pixels(cell_file, image);
    picture->finish();
    return dir.end(true);
}

}  // namespace gfx2bmp
