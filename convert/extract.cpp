#include "convert/extract.hpp"

#include <array>
#include <vector>

#include "convert/common.hpp"
#include "front/list_file.hpp"
#include "front/texts.hpp"
#include "image/output_file.hpp"

namespace gfx2bmp {

namespace {

class ExtractedPicture final : public Picture {
public:
    ExtractedPicture(Extraction& run, std::string name, ImageSize size, OutputFile output)
        : run_(run), name_(std::move(name)), size_(size), output_(std::move(output)) {}

    void palette(InputFile& file, std::uint64_t offset) override {
        palette_ = read_source_palette(file, offset);
        short_reads_.note(file);
    }
    void grey_palette() override { palette_ = grey_ramp(); }

    void cell_table(CellImage& image, InputFile& map, std::uint64_t offset, std::uint32_t base_offset) override {
        image.build_cell_table(map, offset, base_offset, size_);
        short_reads_.note(map);
    }
    void cells(CellImage& image, InputFile& cells) override {
        BmpWriter bmp(output_, size_, palette_);
        image.write_bands(cells, bmp);
        short_reads_.note(cells);
    }

    void stored_rows(InputFile& file, std::uint64_t offset) override {
        BmpWriter bmp(output_, size_, palette_);
        std::vector<std::uint8_t> scratch(size_.width);
        // Rows are stored top row first; the BMP wants the bottom row first.
        for (std::uint64_t y = 0; y < size_.height; ++y) {
            const std::uint64_t row = size_.height - 1u - y;
            bmp.write_row(std::span(file.fetch(offset + row * size_.width, scratch.size(), scratch.data()),
                                    scratch.size()));
        }
        short_reads_.note(file);
    }

    void spans(InputFile& data, const SpanPlacement& placement) override {
        std::vector<std::uint8_t> buffer(span_buffer_size, 0);
        for (const SpanRow& row : placement.rows) data.read(row.data_offset, &buffer[row.start], row.length);
        BmpWriter bmp(output_, size_, palette_);
        for (unsigned i = 0; i < size_.height; ++i) {
            bmp.write_row(std::span(&buffer[(size_.height - 1u - i) * span_buffer_side], size_.width));
        }
        short_reads_.note(data);
    }

    void finish() override {
        short_reads_.warn(run_.console(), name_);
        output_.publish();
        run_.count_written();
    }

private:
    Extraction& run_;
    std::string name_;
    ImageSize size_;
    OutputFile output_;
    BmpPalette palette_{};
    ShortReads short_reads_;
};

}  // namespace

void Extraction::progress(std::string_view line) { console().print(line); }

void Extraction::show_list(ListFile& list) {
    list_ = list.name();
    console().print("List : " + list.name() + "\n");
}

std::optional<std::string> Extraction::summary(bool stopped) const {
    const unsigned warnings = console().warnings();
    if (list_.empty() || (rejected() == 0 && warnings == 0)) return std::nullopt;
    std::string s = list_ + ": " + counted(written_, "image written", "images written") + ", " +
                    counted(rejected(), "record rejected", "records rejected");
    if (warnings > 0) s += ", " + counted(warnings, "warning", "warnings");
    if (stopped) s += "; the run stopped before the end of the list";
    return s;
}

std::unique_ptr<Picture> Extraction::make_picture(const std::string& name, std::string_view make_line,
                                                  ImageSize size) {
    OutputFile output = OutputFile::create_or_stop(name, name + std::string(texts::cannot_create));
    console().print(make_line);
    return std::make_unique<ExtractedPicture>(*this, name, size, std::move(output));
}

}  // namespace gfx2bmp
