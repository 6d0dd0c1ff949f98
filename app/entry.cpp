#include "app/entry.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/options.hpp"
#include "app/usage.hpp"
#include "convert/converters.hpp"
#include "convert/extract.hpp"
#include "convert/insert.hpp"
#include "files/data_locks.hpp"
#include "read/command_file.hpp"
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

// A palette index as the numbers of the list files are written: hexadecimal,
// without 0x, here one or two digits.
std::optional<std::uint8_t> hex_index(std::string_view text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

const OptionKind transparent_option{"--transparent",
                                    {},
                                    "the transparent index",
                                    true,
                                    "N",
                                    [](std::string_view v) { return hex_index(v).has_value(); },
                                    "a hexadecimal palette index from 0 to FF"};
const OptionKind expand_option{"--expand", {"shift", "full"}, "the colour expansion"};

// The arguments from the conversion type on, after the program's name: as
// the converters count them, the type as argument 1; each as the run holds
// names (names::from_system).
// A command file's words are read as its names are written
// (read/command_file.hpp), not as the system gives arguments: `from_system`
// is false for them.
std::vector<std::string> type_arguments(std::span<const std::string> args, std::size_t first, bool from_system) {
    std::vector<std::string> type_args{args[0]};
    for (std::size_t i = first; i < args.size(); ++i)
        type_args.push_back(from_system ? names::from_system(args[i]) : args[i]);
    return type_args;
}

// ---- command files ----

// The words of a command line as a program's argument vector: the program's
// name, the options given before @FILE, then the line's own words.
std::vector<std::string> line_arguments(std::span<const std::string> args, std::size_t at_file,
                                        const CommandLine& line) {
    std::vector<std::string> line_args(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at_file));
    line_args.insert(line_args.end(), line.words.begin(), line.words.end());
    return line_args;
}

// What is wrong with a command line before it runs: its conversion type is
// missing, is not a number, or names another command file. (A batch file's
// own commands, "echo" or "set", are not the program's arguments.)
std::optional<std::string> line_problem(const CommandLine& line) {
    const auto type =
        std::find_if(line.words.begin(), line.words.end(), [](const std::string& w) { return !w.starts_with("--"); });
    if (type == line.words.end()) return "the conversion type is missing";
    if (type->starts_with('@')) return "\"" + *type + "\": a command file cannot run another";
    TextStream in(*type);
    if (!read_number(in, NumberForm::decimal16).found) {
        return "\"" + *type +
               "\" is not a conversion type: each line holds what follows the program's name in a "
               "batch file";
    }
    return std::nullopt;
}

// Reads the command file that argument `at_file` names ("@FILE") and checks
// every line; nothing, with the problem reported, when the file cannot run.
std::optional<std::vector<CommandLine>> command_lines(std::span<const std::string> args, std::size_t at_file,
                                                      Console& console) {
    const std::string path = names::from_system(args[at_file].substr(1));
    if (at_file + 1 < args.size()) {
        console.diagnostic("argument \"" + args[at_file + 1] + "\" after " + args[at_file] +
                           ": the command file's lines hold the arguments; nothing was run");
        return std::nullopt;
    }
    CommandFile file = read_command_file(path, console.program());
    if (file.problem) {
        console.diagnostic(path + ": " + *file.problem + "; nothing was run");
        return std::nullopt;
    }
    bool sound = true;
    for (const CommandLine& line : file.lines) {
        if (const std::optional<std::string> problem = line_problem(line)) {
            console.diagnostic(path + ":" + std::to_string(line.number) + ": " + *problem);
            sound = false;
        }
    }
    if (!sound) {
        console.diagnostic(path + ": nothing was run");
        return std::nullopt;
    }
    return std::move(file.lines);
}

std::string context_of(std::span<const std::string> args, std::size_t at_file, const CommandLine& line) {
    return args[at_file].substr(1) + ":" + std::to_string(line.number);
}

bool is_command_file(std::span<const std::string> args, std::size_t first) {
    return first < args.size() && args[first].starts_with('@') && args[first].size() > 1;
}

// gfx2bmp's options, read from an argument vector.
const OptionKind gfx2bmp_kinds[] = {format_option, palette_file_option, transparent_option,   expand_option,
                                    names_option,  no_records_option,   replace_edited_option};
// gfx2bmp's --transparent and --expand are taken and change nothing: a
// picture shows its stored colours either way, and the batch files give
// both programs the same options.
OptionKind unlisted(OptionKind kind) {
    kind.listed = false;
    return kind;
}
const OptionKind bmp2gfx_kinds[] = {{"--check", {}, "--check"},
                                    {"--palette", {"refuse", "write", "ignore"}, "the palette"},
                                    format_option,
                                    palette_file_option,
                                    names_option,
                                    unlisted(transparent_option),
                                    unlisted(expand_option),
                                    no_records_option};

int run_one(std::span<const std::string> args, Console& console, bool from_system = true) {
    const ParsedOptions parsed =
        parse_options(args, {gfx2bmp_kinds, usage::gfx2bmp, "bmp2gfx", bmp2gfx_kinds}, console);
    if (parsed.status) return *parsed.status;
    if (!set_names(parsed.value(4), console)) return 1;
    ExtractOptions options;
    options.format = picture_format(parsed.value(0));
    options.palette_file = palette_file_kind(parsed.value(1));
    if (const std::optional<std::string_view> index = parsed.value(2)) {
        options.transparent = hex_index(*index);
        if (options.format != PictureFormat::png) {
            console.diagnostic(*parsed.given[2] +
                               ": warning: only a PNG marks an index transparent; without --format=png the "
                               "pictures are written as without it");
        }
    }
    if (parsed.value(3) == "full") options.expansion = Expansion::full;
    options.records = !parsed.has(5);
    options.replace_edited = parsed.has(6);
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
    const std::vector<std::string> type_args = type_arguments(args, parsed.first, from_system);
    const std::int16_t type = conversion_type(type_args[1]);
    if (type < 0 || type > 4) return unknown_type(console, type_args[1], type);

    console.print("Convert TYPE " + std::to_string(type) + "\n");
    // Data files are read under a shared lock: never while bmp2gfx writes them.
    const DataLocks locks(platform::LockKind::shared, [&](const std::string& line) { console.diagnostic(line); });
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

// Reads one bmp2gfx command line into what put_back() takes, or the status
// the entry ends with here (--help, a wrong option, an unknown type).
std::variant<InsertLine, int> insert_line(std::span<const std::string> args, Console& console,
                                          bool from_system = true) {
    const ParsedOptions parsed =
        parse_options(args, {bmp2gfx_kinds, usage::bmp2gfx, "gfx2bmp", gfx2bmp_kinds}, console);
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
    options.records = !parsed.has(7);
    // From here on the arguments are gfx2bmp's, counted from the type as 1.
    const std::vector<std::string> type_args = type_arguments(args, parsed.first, from_system);
    const std::int16_t type = conversion_type(type_args[1]);
    if (type < 0 || type > 4) return unknown_type(console, type_args[1], type);
    return InsertLine{converters[type], type_args, options, {}};
}

// bmp2gfx reads the pictures of its list lines ahead on the threads a list
// run of gfx2bmp would use: worked out once for the whole run, so that a
// wrong GFX2BMP_THREADS is told once.
int put_back_lines(std::span<InsertLine> lines, Console& console) {
    const bool lists = std::any_of(lines.begin(), lines.end(),
                                   [](const InsertLine& line) { return is_list_type(conversion_type(line.args[1])); });
    const unsigned threads = lists ? worker_threads(console) : 1;
    for (InsertLine& line : lines) line.options.threads = threads;
    return put_back(lines, console);
}

}  // namespace

int run(std::span<const std::string> args, Console& console) {
    const ParsedOptions parsed =
        parse_options(args, {gfx2bmp_kinds, usage::gfx2bmp, "bmp2gfx", bmp2gfx_kinds}, console);
    if (parsed.status) return *parsed.status;
    if (!is_command_file(args, parsed.first)) return run_one(args, console);
    if (!set_names(parsed.value(4), console)) return 1;
    // gfx2bmp @FILE: every line as if it were run in turn, each its own run;
    // the status is the worst of theirs.
    const std::optional<std::vector<CommandLine>> lines = command_lines(args, parsed.first, console);
    if (!lines) return 1;
    int worst = 0;
    for (const CommandLine& line : *lines) {
        console.set_context(context_of(args, parsed.first, line));
        worst = std::max(worst, run_one(line_arguments(args, parsed.first, line), console, false));
    }
    console.set_context({});
    return worst;
}

int run_bmp2gfx(std::span<const std::string> args, Console& console) {
    const ParsedOptions parsed =
        parse_options(args, {bmp2gfx_kinds, usage::bmp2gfx, "gfx2bmp", gfx2bmp_kinds}, console);
    if (parsed.status) return *parsed.status;
    if (!is_command_file(args, parsed.first)) {
        std::variant<InsertLine, int> line = insert_line(args, console);
        if (const int* status = std::get_if<int>(&line)) return *status;
        return put_back_lines(std::span(&std::get<InsertLine>(line), 1), console);
    }
    if (!set_names(parsed.value(4), console)) return 1;
    // bmp2gfx @FILE: every line read and checked, then one commit for all.
    const std::optional<std::vector<CommandLine>> lines = command_lines(args, parsed.first, console);
    if (!lines) return 1;
    std::vector<InsertLine> inserts;
    bool sound = true;
    for (const CommandLine& line : *lines) {
        console.set_context(context_of(args, parsed.first, line));
        // How names are read holds for the whole run, which walks every line.
        if (std::any_of(line.words.begin(), line.words.end(),
                        [](const std::string& w) { return w.starts_with("--names"); })) {
            console.diagnostic("--names holds for every line: give it before " + args[parsed.first]);
            sound = false;
            continue;
        }
        std::variant<InsertLine, int> insert = insert_line(line_arguments(args, parsed.first, line), console, false);
        if (InsertLine* read = std::get_if<InsertLine>(&insert)) {
            read->context = context_of(args, parsed.first, line);
            if (!inserts.empty() && read->options.check != inserts.front().options.check) {
                console.diagnostic("--check is on some lines only: give it before " + args[parsed.first] +
                                   " to check them all");
                sound = false;
            }
            inserts.push_back(std::move(*read));
        } else {
            sound = false;
        }
    }
    console.set_context({});
    if (!sound) {
        console.diagnostic(args[parsed.first].substr(1) + ": nothing was read or written");
        return 1;
    }
    return put_back_lines(inserts, console);
}

}  // namespace gfx2bmp
