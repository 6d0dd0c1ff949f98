// Type 2: images assembled from spans of pixel bytes, with the grey palette.
//
// List: DATA-FILE, then per image
//   OUTPUT.BMP  WIDTH(%x)  HEIGHT(%x)  { LENGTH  ROW-COUNT  X-START }*  FF
// up to a token that begins with ">" where an output name would stand.
//
// Each span record takes LENGTH bytes from the data file for each of
// ROW-COUNT rows, one image-buffer row after another, starting at column
// X-START (convert/spans.hpp has the buffer). The data file is read strictly
// forward, from image to image.

#include <optional>

#include "base/failure.hpp"
#include "convert/common.hpp"
#include "convert/converters.hpp"
#include "convert/spans.hpp"
#include "read/arguments.hpp"
#include "read/list_file.hpp"
#include "read/texts.hpp"

namespace gfx2bmp {

namespace {
constexpr std::string_view synopsis = "2 - LIST-FILE (argument 2 is not used)";

constexpr std::uint16_t terminator = 0xFF;  // in the place of a span length
}  // namespace

int convert_type2(ArgumentVector argv, Direction& dir) {
    const Arguments args(argv, synopsis, dir.console());
    args.require(3);
    ListFile list{std::string(args.text(3))};
    dir.list_opened(list);
    const std::string data_name = list.name_field();
    if (data_name.empty() && list.at_end())
        throw Failure{data_name + std::string(texts::not_found), list.ends_before("first"), 1};
    InputFile data = InputFile::open_data_or_stop(data_name, data_name + std::string(texts::not_found));
    dir.progress("Read : " + data_name + "\n");

    const platform::Identity inputs[] = {list.file().identity(), data.identity()};
    std::uint64_t data_position = 0;
    for (;;) {
        list.next_record();
        const std::optional<std::string> name = list.output_name_or_end();
        if (!name) break;
        const std::string& output_name = *name;
        const SizeToken width = list.size("width"), height = list.size("height");
        const ImageSize size = size_of(width, height);

        // A rejected image is not written, but its spans are still read so
        // that the next image takes the right bytes.
        bool rejected = false;
        const auto reject = [&](const std::string& why) {
            dir.reject(list.where() + " (" + output_name + "): " + why);
            rejected = true;
        };
        if (auto problem = span_size_problem(width, height, span_buffer_side)) reject(*problem);
        std::unique_ptr<Picture> picture;
        if (!rejected) picture = dir.picture(output_name, "Make : " + output_name + "\n", size, inputs);

        SpanPlacement placement(size);
        std::uint64_t row = 0;  // counted without wrapping
        for (;;) {
            const std::uint16_t length = list.hex16("span length (or FF, the end of the image)");
            if (length == terminator) break;
            const std::uint16_t rows = list.hex16("span row count");
            const std::uint16_t x_start = list.hex16("span x-start");
            for (unsigned i = 0; i < rows; ++i, ++row) {
                if (length == 0 || rejected) {
                    // Nothing more to place: pass over the remaining rows at once.
                    row += rows - i;
                    data_position += std::uint64_t{length} * (rows - i);
                    break;
                }
                const std::uint64_t start = row * span_buffer_side + x_start;
                if (start + length > span_buffer_size) {
                    reject("a span row of length 0x" + hex(length) + " at x-start 0x" + hex(x_start) + " on row " +
                           std::to_string(row) + " ends past the 128 x 128 image buffer");
                } else {
                    placement.rows.push_back({data_position, static_cast<std::uint32_t>(start), length});
                }
                data_position += length;
            }
        }
        if (rejected) continue;

        picture->grey_palette();
        picture->pixels(data, placement);
        picture->finish();
    }
    dir.in_flight().settle();  // every picture in place before the files close
    list.close();
    return dir.end(data.close());
}

}  // namespace gfx2bmp
