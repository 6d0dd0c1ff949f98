// Type 2: images assembled from spans of pixel bytes, with the grey palette.
//
// List: DATA-FILE, then per image
//   OUTPUT.BMP  WIDTH(%x)  HEIGHT(%x)  { LENGTH  ROW-COUNT  X-START }*  FF
// up to a token that begins with ">" where an output name would stand.
//
// Each span record takes LENGTH bytes from the data file for each of
// ROW-COUNT rows, one image-buffer row after another, starting at column
// X-START. The data file is read strictly forward, from image to image. The
// image buffer is 128 x 128 and contiguous: a span row that runs past column
// 127 goes on at column 0 of the next row.

#include <array>
#include <optional>

#include "convert/common.hpp"
#include "convert/converters.hpp"
#include "front/arguments.hpp"
#include "front/list_file.hpp"
#include "front/texts.hpp"
#include "image/output_file.hpp"

namespace gfx2bmp {

namespace {
constexpr std::string_view synopsis = "gfx2bmp 2 - LIST-FILE (argument 2 is not used)";

constexpr unsigned buffer_side = 128;
constexpr std::uint64_t buffer_size = buffer_side * buffer_side;
constexpr std::uint16_t terminator = 0xFF;  // in the place of a span length

std::string hex(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    do s.insert(s.begin(), digits[value % 16]); while ((value /= 16) != 0);
    return "0x" + s;
}
}  // namespace

int convert_type2(ArgumentVector argv, Console& console) {
    const Arguments args(argv, synopsis, console);
    args.require(3);
    ListFile list{std::string(args.text(3))};
    console.print("List : " + list.name() + "\n");
    const std::string data_name = list.name_field();
    InputFile data = InputFile::open_or_stop(data_name, data_name + std::string(texts::not_found));
    console.print("Read : " + data_name + "\n");

    const BmpPalette palette = grey_ramp();
    std::array<std::uint8_t, buffer_size> buffer;
    std::uint64_t data_position = 0;
    ShortReads short_reads;
    bool rejected_any = false;
    for (;;) {
        list.next_record();
        const std::optional<std::string> name = list.output_name_or_end();
        if (!name) break;
        const std::string& output_name = *name;
        const ImageSize size{list.hex16("width"), list.hex16("height")};

        // A rejected image is not written, but its spans are still read so
        // that the next image takes the right bytes.
        bool rejected = false;
        const auto reject = [&](const std::string& why) {
            console.diagnostic(list.where() + " (" + output_name + "): " + why + "; not converted");
            rejected = rejected_any = true;
        };
        if (size.width > buffer_side || size.height > buffer_side) {
            reject("size " + hex(size.width) + " x " + hex(size.height) + " is larger than the " +
                   "128 x 128 (0x80 x 0x80) image buffer");
        }
        std::optional<OutputFile> output;
        if (!rejected) {
            output.emplace(OutputFile::create_or_stop(output_name));
            console.print("Make : " + output_name + "\n");
        }

        buffer.fill(0);
        data.take_short_read();  // a rejected image before this one may have noted one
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
                const std::uint64_t start = row * buffer_side + x_start;
                if (start + length > buffer_size) {
                    reject("a span row of length " + hex(length) + " at x-start " + hex(x_start) + " on row " +
                           std::to_string(row) + " ends past the 128 x 128 image buffer");
                } else {
                    data.read(data_position, &buffer[start], length);
                }
                data_position += length;
            }
        }
        if (rejected) continue;

        BmpWriter bmp(*output, size, palette);
        for (unsigned i = 0; i < size.height; ++i) {
            bmp.write_row(std::span(&buffer[(size.height - 1u - i) * buffer_side], size.width));
        }
        short_reads.note(data);
        short_reads.warn(console, output_name);
        output->publish();
    }
    list.close();
    const bool closed = data.close();
    return rejected_any ? 1 : closed ? 0 : 255;
}

}  // namespace gfx2bmp
