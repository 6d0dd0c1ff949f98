// Type 3: many cell-based images, one per record of a list file, from a
// palette file, a cell-map file and a cell file that the list names first.
// Palettes are chosen in units of 2048 bytes.
//
// List: PALETTES CELL-MAPS CELLS, then records of six tokens
//   OUTPUT.BMP  PALETTE-NUMBER(%p)  CELL-MAP-OFFSET(%p)  BASE-OFFSET(%p)  WIDTH(%x)  HEIGHT(%x)
// up to a token that begins with ">".

#include "base/failure.hpp"
#include "convert/common.hpp"
#include "convert/converters.hpp"
#include "read/arguments.hpp"
#include "read/list_file.hpp"
#include "read/texts.hpp"

namespace gfx2bmp {

namespace {
constexpr std::string_view synopsis = "3 DATA-FILE-PREFIX LIST-FILE";

// The data files are the prefix and the listed name, joined with nothing
// between; the line names the file as it was opened. `ordinal`: which of the
// head's three names it is.
InputFile open_listed(ListFile& list, const std::string& prefix, Direction& dir, std::string_view line_end,
                      std::string_view ordinal) {
    const std::string name = list.name_field();
    const std::string path = prefix + name;
    if (name.empty() && list.at_end())
        throw Failure{path + std::string(texts::not_found), list.ends_before(ordinal), 1};
    InputFile file = open_prefixed(
        prefix, name, [&] { return InputFile::open_data_or_stop(path, path + std::string(texts::not_found)); });
    dir.progress("Read : " + path + std::string(line_end));
    return file;
}
}  // namespace

int convert_type3(ArgumentVector argv, Direction& dir) {
    const Arguments args(argv, synopsis, dir.console());
    args.require(3);
    const std::string prefix(args.text(2));
    ListFile list{std::string(args.text(3))};
    dir.list_opened(list);
    InputFile palette_file = open_listed(list, prefix, dir, "\n", "first");
    InputFile map_file = open_listed(list, prefix, dir, "\n", "second");
    InputFile cell_file = open_listed(list, prefix, dir, "\n\n", "third");

    const platform::Identity inputs[] = {list.file().identity(), palette_file.identity(), map_file.identity(),
                                         cell_file.identity()};
    CellImage image;
    for (;;) {
        list.next_record();
        const std::optional<std::string> name = list.output_name_or_end();
        if (!name) break;
        const std::string& output_name = *name;
        // Palette number x 2048, in 32 bits: from 2^21 on it wraps.
        const std::uint32_t palette_offset = list.hex32("palette number") << 11;
        const std::uint32_t map_offset = list.hex32("cell-map offset");
        const std::uint32_t base_offset = list.hex32("base offset");
        const SizeToken width = list.size("width"), height = list.size("height");
        if (auto problem = cell_size_problem(width, height)) {
            dir.reject(list.where() + " (" + output_name + "): " + *problem);
            continue;
        }
        const ImageSize size = size_of(width, height);

        const auto picture = dir.picture(output_name, "Make : " + output_name + "\n", size, inputs);
        picture->palette(palette_file, palette_offset);
        picture->cell_table(image, map_file, map_offset, base_offset);
        picture->pixels(cell_file, image);
        picture->finish();
    }
    dir.in_flight().settle();  // every picture in place before the files close
    list.close();
    palette_file.close();
    map_file.close();
    return dir.end(cell_file.close());
}

}  // namespace gfx2bmp
