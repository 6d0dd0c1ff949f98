#pragma once
// The options that stand before the conversion type, read the same way for
// both programs: "--NAME" for a switch, "--NAME=VALUE" for a choice among
// its values. --help (or -h, /?) and --version may stand among them. An
// option after the type is refused, not taken for one of the type's
// arguments: a --check there must not let a run write, a --format there
// must not leave the pictures in another format than asked. Every argument
// before the type that begins with "--" is an option: one that is not this
// program's is refused, never taken for type 0 (which other text without a
// number still selects).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "read/console.hpp"

namespace gfx2bmp {

struct OptionKind {
    std::string_view name;                 // "--check", "--palette"
    std::vector<std::string_view> values;  // empty for a switch; the first is the default
    std::string_view what;                 // "the palette", in "the palette is already --palette=write"
    // Whether the diagnostic for an unknown option lists it; --help always
    // tells it. --names concerns only some users' names, and the list of
    // what a run can do stays short without it.
    bool listed = true;
    // An option whose value is not one of a few words ("--transparent=N"):
    // the value's name in the usage, which values it accepts, and the words
    // that say so ("a hexadecimal index from 0 to FF").
    std::string_view placeholder = {};
    bool (*accepts)(std::string_view value) = nullptr;
    std::string_view accepted = {};
};

struct OptionRules {
    std::span<const OptionKind> kinds;
    std::string_view usage;  // what --help prints
    // The sibling program and its options: one of them given here is named
    // as the sibling's (gfx2bmp --check).
    std::string_view sibling;
    std::span<const OptionKind> sibling_kinds;
};

struct ParsedOptions {
    // Each option given, as written ("--palette=write"), in the order of the kinds.
    std::vector<std::optional<std::string>> given;
    std::size_t first = 1;      // the conversion type's place in the arguments
    std::optional<int> status;  // set when the entry ends here with this status
    // The value given for kind `index` ("write"), or nothing.
    std::optional<std::string_view> value(std::size_t index) const;
    bool has(std::size_t index) const { return given[index].has_value(); }
};

// Reads the options of args (argument 0 is the program's name). --help and
// --version are answered here, and an unknown or repeated option, or one
// after the type, is a diagnostic; then `status` is set.
ParsedOptions parse_options(std::span<const std::string> args, const OptionRules& rules, Console& console);

bool asks_for_help(const std::string& arg);

}  // namespace gfx2bmp
