#include "convert/common.hpp"

#include <algorithm>
#include <array>

namespace gfx2bmp {

BmpPalette read_source_palette(InputFile& file, std::uint64_t offset) {
    std::array<std::uint8_t, source_palette_size> source{};
    file.read(offset, source.data(), source.size());
    return convert_palette(source.data());
}

std::optional<std::string> cell_size_problem(ImageSize size) {
    for (const auto& [what, value] : {std::pair{"width", size.width}, std::pair{"height", size.height}}) {
        if (value % 8 != 0) {
            return std::string(what) + " " + std::to_string(value) +
                   " is not a multiple of 8 (images are made of 8 x 8 cells)";
        }
    }
    return std::nullopt;
}

void ShortReads::note(InputFile& file) {
    if (file.take_short_read() && std::find(names_.begin(), names_.end(), file.name()) == names_.end()) {
        names_.push_back(file.name());
    }
}

bool ShortReads::warn(Console& console, const std::string& output_name) {
    if (names_.empty()) return false;
    std::string files;
    for (const std::string& name : names_) files += (files.empty() ? "" : ", ") + name;
    console.diagnostic(output_name + ": warning: read past the end of " + files +
                       "; the missing bytes are 0 in the image");
    names_.clear();
    return true;
}

}  // namespace gfx2bmp
