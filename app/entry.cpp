#include "app/entry.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/options.hpp"
#include "app/usage.hpp"
#include "convert/converters.hpp"
#include "convert/extract.hpp"
#include "convert/insert.hpp"
#include "read/texts.hpp"
#include "read/tokens.hpp"
#include "system/names.hpp"

namespace gfx2bmp {

namespace {

void print_banner(Console& console) {
    console.print("\n");
    console.print(std::string(texts::title) + std::string(texts::version) + "\n");
    console.print(std::string(texts::credit) + std::string(texts::date) + "\n\n");
}

// The conversion type is a "%d" token kept in 16 bits: "65537" is type 1,
// "3rd" type 3, and an argument without a number leaves type 0.
std::int16_t conversion_type(const std::string& arg) {
    TextStream in(arg);
    const NumberToken token = read_number(in, NumberForm::decimal16);
    return static_cast<std::int16_t>(token.found ? token.value : 0u);
}

// A type outside 0 to 4: the status is the type's low 8 bits, as it always
// was, but never 0 for a run that did nothing.
int unknown_type(Console& console, const std::string& arg, std::int16_t type) {
    console.diagnostic("argument 1 \"" + arg + "\": conversion type " + std::to_string(type) + " is not one of 0 to 4");
    const int status = type & 0xFF;
    return status != 0 ? status : 1;
}

// The threads that fill a list run's pictures: one per core, at most 4, or
// as GFX2BMP_THREADS says; 1 fills each picture on the spot. More than 4 gain
// nothing and lose much: they create files in one folder at once, and the
// file system's inode allocation, which they then wait for each other in,
// makes 8 threads take half as long again as 4 (bench/README.md).
unsigned worker_threads(Console& console) {
    constexpr unsigned most_by_default = 4;
    constexpr unsigned most = 64;
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned by_default = std::clamp(cores, 1u, most_by_default);
    const char* pinned = std::getenv("GFX2BMP_THREADS");
    if (pinned == nullptr || *pinned == '\0') return by_default;
    const std::string text(pinned);
    if (text.size() <= 2 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const unsigned n = static_cast<unsigned>(std::stoul(text));
        if (n >= 1 && n <= most) return n;
    }
    console.diagnostic("GFX2BMP_THREADS \"" + text + "\": not a whole number from 1 to " + std::to_string(most) +
                       "; using " + std::to_string(by_default) + (by_default == 1 ? " thread" : " threads"));
    return by_default;
}

bool is_list_type(std::int16_t type) { return type >= 2; }
// The options both programs take, and those of bmp2gfx alone.
const OptionKind format_option{"--format", {"bmp", "png"}, "the format"};
const OptionKind palette_file_option{"--palette-file", {"pal", "gpl", "act"}, "the palette file"};
const OptionKind names_option{"--names", {"cp932", "utf8"}, "the encoding of names", false};
// Left out of the diagnostic's short list, as --names is; --help tells them.
const OptionKind no_records_option{"--no-records", {}, "--no-records", false};
const OptionKind replace_edited_option{"--replace-edited", {}, "--replace-edited", false};

// Sets how names are read for the whole run (system/names.hpp); false, after
// a diagnostic, where the system cannot convert them.
bool set_names(std::optional<std::string_view> value, Console& console) {
    names::set_given(!value ? names::Given::none : *value == "utf8" ? names::Given::utf8 : names::Given::cp932);
    std::string why;
    if (value && !names::converters_usable(why)) {
        console.diagnostic("option --names=" + std::string(*value) + ": " + why);
        return false;
    }
    return true;
}

std::optional<PaletteFileKind> palette_file_kind(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return *value == "gpl" ? PaletteFileKind::gpl : *value == "act" ? PaletteFileKind::act : PaletteFileKind::pal;
}

PictureFormat picture_format(std::optional<std::string_view> value) {
    return value == "png" ? PictureFormat::png : PictureFormat::bmp;
}

// The arguments from the conversion type on, after the program's name: as
// the converters count them, the type as argument 1; each as the run holds
// names (names::from_system).
std::vector<std::string> type_arguments(std::span<const std::string> args, std::size_t first) {
    std::vector<std::string> type_args{args[0]};
    for (std::size_t i = first; i < args.size(); ++i) type_args.push_back(names::from_system(args[i]));
    return type_args;
}

}  // namespace

int run(std::span<const std::string> args, Console& console) {
    const OptionKind kinds[] = {format_option, palette_file_option, names_option, no_records_option,
                                replace_edited_option};
    const ParsedOptions parsed = parse_options(args, {kinds, usage::gfx2bmp, false}, console);
    if (parsed.status) return *parsed.status;
    if (!set_names(parsed.value(2), console)) return 1;
    if (parsed.first >= args.size() && parsed.first > 1) {
        console.diagnostic("the conversion type is missing after the options (gfx2bmp --help tells more)");
        return 1;
    }
    print_banner(console);
    if (parsed.first >= args.size()) {
        console.print(texts::usage_1);
        console.print(texts::usage_2);
        console.error_text(usage::gfx2bmp);
        return 0;
    }
    const std::vector<std::string> type_args = type_arguments(args, parsed.first);
    const std::int16_t type = conversion_type(type_args[1]);
    if (type < 0 || type > 4) return unknown_type(console, type_args[1], type);

    console.print("Convert TYPE " + std::to_string(type) + "\n");
    const ExtractOptions options{picture_format(parsed.value(0)), palette_file_kind(parsed.value(1)), !parsed.has(3),
                                 parsed.has(4)};
    Extraction extraction(console, options, is_list_type(type) ? worker_threads(console) : 1);
    bool stopped = false;
    int status = walk(converters[type], type_args, extraction, true, &stopped);
    extraction.close_records();
    // An edited picture that was kept is an edit that this run did not replace.
    if (status == 0 && extraction.kept() > 0) status = 1;
    // A list run that rejected records or warned ends saying how it went.
    if (const std::optional<std::string> summary = extraction.summary(stopped)) console.diagnostic(*summary);
    return status;
}

int run_bmp2gfx(std::span<const std::string> args, Console& console) {
    const OptionKind kinds[] = {{"--check", {}, "--check"},
                                {"--palette", {"refuse", "write", "ignore"}, "the palette"},
                                format_option,
                                palette_file_option,
                                names_option,
                                no_records_option};
    const ParsedOptions parsed = parse_options(args, {kinds, usage::bmp2gfx, true}, console);
    if (parsed.status) return *parsed.status;
    if (!set_names(parsed.value(4), console)) return 1;
    if (parsed.first >= args.size()) {
        if (parsed.first == 1) {
            console.print(usage::bmp2gfx);
            return 0;
        }
        console.diagnostic("the conversion type is missing after the options (bmp2gfx --help tells more)");
        return 1;
    }
    InsertOptions options;
    options.check = parsed.has(0);
    const std::optional<std::string_view> palette = parsed.value(1);
    options.palette = palette == "write"    ? InsertOptions::Palette::write
                      : palette == "ignore" ? InsertOptions::Palette::ignore
                                            : InsertOptions::Palette::refuse;
    options.format = picture_format(parsed.value(2));
    options.palette_file = palette_file_kind(parsed.value(3));
    options.records = !parsed.has(5);
    // From here on the arguments are gfx2bmp's, counted from the type as 1.
    const std::vector<std::string> type_args = type_arguments(args, parsed.first);
    const std::int16_t type = conversion_type(type_args[1]);
    if (type < 0 || type > 4) return unknown_type(console, type_args[1], type);
    return put_back(converters[type], type_args, console, options);
}

}  // namespace gfx2bmp
