#include "front/entry.hpp"

#include <cstdint>
#include <new>
#include <ostream>

#include "convert/converters.hpp"
#include "convert/extract.hpp"
#include "convert/insert.hpp"
#include "front/failure.hpp"
#include "front/texts.hpp"
#include "front/tokens.hpp"
#include "front/usage.hpp"

namespace gfx2bmp {

namespace {

void print_banner(Console& console) {
    console.print("\n");
    console.print(std::string(texts::title) + std::string(texts::version) + "\n");
    console.print(std::string(texts::credit) + std::string(texts::date) + "\n\n");
}

bool asks_for_help(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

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
    console.diagnostic("argument 1 \"" + arg + "\": conversion type " + std::to_string(type) +
                       " is not one of 0 to 4");
    const int status = type & 0xFF;
    return status != 0 ? status : 1;
}

// Runs one walk of a converter; a run that stops early is reported here:
// gfx2bmp prints its failure line and our diagnostic, bmp2gfx, whose standard
// output has lines of its own, the diagnostic only.
template <class Stopped>
int walk(Converter converter, std::span<const std::string> args, Direction& dir, bool with_line, Stopped stopped) {
    const auto report = [&](const Failure& failure) {
        if (with_line) dir.console().print(failure.line);
        if (!failure.diagnostic.empty()) dir.console().diagnostic(failure.diagnostic);
        stopped();
        return failure.status;
    };
    try {
        return converter(args, dir);
    } catch (const Failure& failure) {
        return report(failure);
    } catch (const std::bad_alloc&) {
        return report(Failure{{}, "out of memory", 1});
    }
}

// A console that says nothing, for the walks of bmp2gfx that only look.
struct QuietConsole {
    std::ostream out{nullptr};
    std::ostream err{nullptr};
    Console console{out, err, "bmp2gfx"};
};

}  // namespace

int run(std::span<const std::string> args, Console& console) {
    if (args.size() > 1 && asks_for_help(args[1])) {
        console.print(usage::gfx2bmp);
        return 0;
    }
    if (args.size() > 1 && args[1] == "--version") {
        console.print("gfx2bmp " + std::string(texts::version) + "\n");
        return 0;
    }
    print_banner(console);
    if (args.size() <= 1) {
        console.print(texts::usage_1);
        console.print(texts::usage_2);
        console.error_text(usage::gfx2bmp);
        return 0;
    }
    const std::int16_t type = conversion_type(args[1]);
    if (type < 0 || type > 4) return unknown_type(console, args[1], type);

    console.print("Convert TYPE " + std::to_string(type) + "\n");
    Extraction extraction(console);
    const int status = walk(converters[type], args, extraction, true, [] {});
    // A list run that rejected records or warned ends saying how it went.
    if (const std::optional<std::string> summary = extraction.summary()) console.diagnostic(*summary);
    return status;
}

int run_bmp2gfx(std::span<const std::string> args, Console& console) {
    InsertOptions options;
    std::size_t first = 1;  // the conversion type, after the options
    for (; first < args.size() && args[first].rfind("--", 0) == 0; ++first) {
        const std::string& option = args[first];
        if (option == "--help") {
            console.print(usage::bmp2gfx);
            return 0;
        }
        if (option == "--version") {
            console.print("bmp2gfx " + std::string(texts::version) + "\n");
            return 0;
        }
        if (option == "--check") {
            options.check = true;
        } else if (option == "--palette=refuse") {
            options.palette = InsertOptions::Palette::refuse;
        } else if (option == "--palette=write") {
            options.palette = InsertOptions::Palette::write;
        } else if (option == "--palette=ignore") {
            options.palette = InsertOptions::Palette::ignore;
        } else {
            console.diagnostic("option " + option +
                               ": unknown; the options are --check and --palette=refuse|write|ignore, before the "
                               "conversion type (bmp2gfx --help tells more)");
            return 1;
        }
    }
    if (first == 1 && args.size() > 1 && asks_for_help(args[1])) {
        console.print(usage::bmp2gfx);
        return 0;
    }
    if (first >= args.size()) {
        if (first == 1) {
            console.print(usage::bmp2gfx);
            return 0;
        }
        console.diagnostic("the conversion type is missing after the options (bmp2gfx --help tells more)");
        return 1;
    }
    // From here on the arguments are gfx2bmp's, counted from the type as 1.
    std::vector<std::string> type_args{args[0]};
    type_args.insert(type_args.end(), args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    const std::int16_t type = conversion_type(type_args[1]);
    if (type < 0 || type > 4) return unknown_type(console, type_args[1], type);
    const Converter converter = converters[type];

    // 1. Which record is the last to name each picture.
    QuietConsole quiet;
    Survey survey(quiet.console);
    walk(converter, type_args, survey, false, [] {});
    const PictureOrder order = survey.take_order();

    // 2. The pictures, read and claimed.
    WritePlan plan;
    Insertion insertion(console, options, order, plan);
    bool stopped = false;
    const int status = walk(converter, type_args, insertion, false, [&] { stopped = true; });
    if (stopped) {
        insertion.stopped();
        return status;
    }

    // 3. Where claims disagreed: the first place that claimed each such byte.
    if (plan.conflict_count() > 0) {
        WritePlan watcher;
        watcher.watch(plan.conflicts());
        QuietConsole again;
        Insertion witness(again.console, options, order, watcher);
        walk(converter, type_args, witness, false, [] {});
        plan.name_first_places(watcher.take_watched());
    }
    return insertion.finish(status);
}

}  // namespace gfx2bmp
