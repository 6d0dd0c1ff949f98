// Type 4: images of 96 x 208 pixels, stored uncompressed with a source
// palette each, found through two offset tables in the data file's header.
//
// List: records of DATA-FILE  IMAGE-COUNT(%d)  OUTPUT-BASE-NAME, up to a
// token that begins with ">" where a data-file name would stand. Image k of a
// record becomes OUTPUT-BASE-NAME + k + ".BMP".
//
// Data file:
//   96   32 records of 8 bytes: record k holds the pixel offset of image k
//   496  32 records of 8 bytes: record k holds the palette offset of image k
// (a big-endian 32-bit offset, then 4 unused bytes). The pixels are 208 rows
// of 96 bytes, the top row first; the palette is 512 bytes.

#include <array>

#include "base/bytes.hpp"
#include "base/failure.hpp"
#include "convert/common.hpp"
#include "convert/converters.hpp"
#include "read/arguments.hpp"
#include "read/list_file.hpp"
#include "read/texts.hpp"

namespace gfx2bmp {

namespace {
constexpr std::string_view synopsis = "4 DATA-FILE-PREFIX LIST-FILE";

constexpr ImageSize image_size{96, 208};
constexpr std::uint64_t pixel_table_offset = 96;
constexpr std::uint64_t palette_table_offset = 496;
constexpr int table_records = 32;
constexpr std::size_t table_record_size = 8;
using OffsetTable = std::array<std::uint8_t, table_records * table_record_size>;

// Reads one of the two tables; the run reads it as layout.
OffsetTable read_table(InputFile& data, std::uint64_t offset, Direction& dir) {
    OffsetTable table;
    data.read(offset, table.data(), table.size());
    dir.layout(data, offset, table.size());
    return table;
}
}  // namespace

int convert_type4(ArgumentVector argv, Direction& dir) {
    const Arguments args(argv, synopsis, dir.console());
    args.require(3);
    const std::string prefix(args.text(2));
    ListFile list{std::string(args.text(3))};
    dir.list_opened(list);

    for (;;) {
        list.next_record();
        const std::string data_name = list.name_field();
        if (is_end_marker(data_name)) break;
        const std::string path = prefix + data_name;
        dir.in_flight().before_reading(path);
        if (data_name.empty()) {
            const std::string no_marker =
                list.record() == 1 && list.at_end() ? list.ends_before("first") : list.no_end_marker();
            // The prefix alone is tried as the data file, as it always was;
            // either way the list stops here.
            std::string error;
            if (!dir.in_flight().try_open_data(path, error))
                throw Failure{path + std::string(texts::not_found), no_marker, 1};
            dir.progress("Read : \n");
            fail(no_marker);
        }
        InputFile data = open_prefixed(
            prefix, data_name, [&] { return dir.in_flight().open_data(path, path + std::string(texts::not_found)); });
        dir.progress("Read : " + data_name + "\n");
        const std::int16_t count = list.dec16("image count");
        const OffsetTable pixel_table = read_table(data, pixel_table_offset, dir);
        const OffsetTable palette_table = read_table(data, palette_table_offset, dir);
        const std::string base_name = list.name_field();
        if (base_name.empty()) fail(list.where() + ": the list ends where the output base name should be");
        if (count < 0 || count > table_records) {
            dir.reject(list.where() + " (" + data_name + "): image count " + std::to_string(count) +
                       " is outside 0 to 32, the images the offset tables hold");
            continue;
        }

        const platform::Identity inputs[] = {list.file().identity(), data.identity()};
        for (int k = 0; k < count; ++k) {
            const std::string output_name = base_name + std::to_string(k) + ".BMP";
            const auto picture = dir.picture(output_name, "Make : " + output_name + "\n", image_size, inputs);
            const std::size_t record = static_cast<std::size_t>(k) * table_record_size;
            picture->palette(data, get_u32be(&palette_table[record]));
            picture->pixels(data, StoredRows(image_size, get_u32be(&pixel_table[record])));
            picture->finish();
        }
        data.close();
    }
    dir.in_flight().settle();  // every picture in place before the list closes
    return dir.end(list.close());
}

}  // namespace gfx2bmp
