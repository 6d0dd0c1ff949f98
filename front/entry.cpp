#include "front/entry.hpp"

#include <cstdint>
#include <new>

#include "convert/converters.hpp"
#include "convert/extract.hpp"
#include "front/failure.hpp"
#include "front/texts.hpp"
#include "front/tokens.hpp"

namespace gfx2bmp {

namespace {

void print_banner(Console& console) {
    console.print("\n");
    console.print(std::string(texts::title) + std::string(texts::version) + "\n");
    console.print(std::string(texts::credit) + std::string(texts::date) + "\n\n");
}

int report(Console& console, const Failure& failure) {
    console.print(failure.line);
    if (!failure.diagnostic.empty()) console.diagnostic(failure.diagnostic);
    return failure.status;
}

}  // namespace

int run(std::span<const std::string> args, Console& console) {
    print_banner(console);
    if (args.size() <= 1) {
        console.print(texts::usage_1);
        console.print(texts::usage_2);
        return 0;
    }

    // The conversion type is a "%d" token kept in 16 bits: "65537" is type 1,
    // "3rd" type 3, and an argument without a number leaves type 0.
    TextStream in(args[1]);
    const NumberToken token = read_number(in, NumberForm::decimal16);
    const auto type = static_cast<std::int16_t>(token.found ? token.value : 0u);
    if (type < 0 || type > 4) {
        // The status is the type's low 8 bits, as it always was, but never 0
        // for a run that did nothing.
        const int status = type & 0xFF;
        console.diagnostic("argument 1 \"" + args[1] + "\": conversion type " + std::to_string(type) +
                           " is not one of 0 to 4");
        return status != 0 ? status : 1;
    }

    console.print("Convert TYPE " + std::to_string(type) + "\n");
    Extraction extraction(console);
    try {
        return converters[type](args, extraction);
    } catch (const Failure& failure) {
        return report(console, failure);
    } catch (const std::bad_alloc&) {
        return report(console, Failure{{}, "out of memory", 1});
    }
}

}  // namespace gfx2bmp
