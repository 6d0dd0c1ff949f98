/*
 * Turns sizes, prefixes and short reads into the wording of diagnostics, and loads source
 * palettes. Both size checks go through one shared routine, differing in the rule and limit they
 * pass, and give back either nothing or a finished phrase that names the width or height at fault.
 * Short reads are gathered by file name while an image is made, so the notes must come before the
 * warning, which empties the list.
 */
#include "convert/common.hpp"

#include <algorithm>
#include <array>

namespace gfx2bmp {

ColourTable read_source_palette(InputFile& file, std::uint64_t offset, Expansion expansion) {
    std::array<std::uint8_t, source_palette_size> source{};
    file.read(offset, source.data(), source.size());
    return convert_palette(source.data(), expansion);
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

namespace {

// "height 32 (hex, 50 pixels)"; for a number that lost digits in 16 bits,
// "width 10000 (hex) does not fit in 16 bits: read as 0".
std::string described(std::string_view what, const SizeToken& size) {
    const std::string pixels = " (hex, " + std::to_string(size.value) + (size.value == 1 ? " pixel)" : " pixels)");
    if (size.fits) return std::string(what) + " " + size.text + pixels;
    return std::string(what) + " " + size.text + " (hex) does not fit in 16 bits: read as " + hex(size.value) +
           (size.value == 0 ? "" : pixels);
}

using Rule = std::optional<std::string> (*)(unsigned value, unsigned limit);

// Width is judged before height, and the first problem found is the one told. Zero is caught ahead
// of the rule because both rules would accept it: 0 % 8 is 0, and 0 is never above the limit.
std::optional<std::string> size_problem(const SizeToken& width, const SizeToken& height, unsigned limit, Rule rule) {
    for (const auto& [what, size] : {std::pair{"width", &width}, std::pair{"height", &height}}) {
        if (size->value == 0) {
            return described(what, *size) + (size->fits ? ": an image of no pixels cannot be written" : "");
        }
        // A rule's text starts with a space so that it can follow the size directly. For a cell
        // width that lost digits and was read as 4, the phrase goes on with ", which is not a
        // multiple of 8".
        if (std::optional<std::string> why = rule(size->value, limit)) {
            return described(what, *size) + (size->fits ? "" : ", which") + *why;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cell_size_problem(const SizeToken& width, const SizeToken& height) {
    return size_problem(width, height, 0, [](unsigned value, unsigned) -> std::optional<std::string> {
        if (value % 8 == 0) return std::nullopt;
        return std::string(" is not a multiple of 8 (images are made of 8 x 8 cells)");
    });
}

std::optional<std::string> span_size_problem(const SizeToken& width, const SizeToken& height, unsigned limit) {
    return size_problem(width, height, limit, [](unsigned value, unsigned most) -> std::optional<std::string> {
        if (value <= most) return std::nullopt;
        return " is larger than the " + std::to_string(most) + " x " + std::to_string(most) + " (" + hex(most) + " x " +
               hex(most) + " hex) image buffer";
    });
}

std::string prefix_hint(const std::string& prefix, const std::string& name) {
    if (prefix.empty() || name.empty() || prefix.back() == '/' || prefix.back() == '\\') return "";
    // With prefix data and name A, the hint needs dataA to be missing and data/A to be there.
    if (platform::identity_of(prefix + name) || !platform::identity_of(prefix + "/" + name)) return "";
    return "; the prefix " + prefix + " names a folder: write " + prefix + "/";
}

void ShortReads::note(InputFile& file) {
    // The file is asked first, so its short read is taken even when its name is already listed.
    if (file.take_short_read() && std::find(names_.begin(), names_.end(), file.name()) == names_.end()) {
        names_.push_back(file.name());
    }
}

void ShortReads::warn(Console& console, const std::string& output_name) {
    if (names_.empty()) return;
    std::string files;
    for (const std::string& name : names_) files += (files.empty() ? "" : ", ") + name;
    console.warning(output_name + ": warning: read past the end of " + files +
                    "; the missing bytes are 0 in the image");
    names_.clear();
}

}  // namespace gfx2bmp
