/*
 * Reads the options in front of the conversion type against a program's table of kinds, and words
 * the diagnostics for those it refuses. parse_options walks the arguments, kind_of finds each
 * one's place in the table, and the option's text is kept in `given` at that same place. Callers
 * fetch values by that number, so the order of a table must match the numbers they use. A caller
 * has to look at `status` first: once it is set, the run ends there.
 */
#include "app/options.hpp"

#include "read/texts.hpp"

namespace gfx2bmp {

namespace {

bool begins_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "--palette=refuse|write|ignore"
std::string spelled(const OptionKind& kind) {
    std::string s(kind.name);
    if (kind.accepts != nullptr) return s.append("=").append(kind.placeholder);
    for (std::size_t i = 0; i < kind.values.size(); ++i) s.append(i == 0 ? "=" : "|").append(kind.values[i]);
    return s;
}

// "--check and --palette=refuse|write|ignore"; further options after commas.
std::string all_options(const OptionRules& rules) {
    std::string s;
    // Counts the kinds written so far, not places in the table, so that a skipped kind uses up no
    // separator.
    std::size_t listed = 0;
    for (const OptionKind& kind : rules.kinds) {
        if (!kind.listed) continue;
        s.append(listed == 0 ? "" : listed == 1 ? " and " : ", ").append(spelled(kind));
        ++listed;
    }
    return s;
}

// The kind an argument is, if it is one: "--check", or "--palette=" and a value.
std::optional<std::size_t> kind_of(const OptionRules& rules, std::string_view arg) {
    for (std::size_t i = 0; i < rules.kinds.size(); ++i) {
        const OptionKind& kind = rules.kinds[i];
        // A choice needs "=" straight after its name: in "--palette-file=pal" the character after
        // "--palette" is "-", so it is not read as --palette. A bare "--palette" matches no kind.
        if (kind.values.empty() && kind.accepts == nullptr
                ? arg == kind.name
                : begins_with(arg, kind.name) && arg.size() > kind.name.size() && arg[kind.name.size()] == '=')
            return i;
    }
    return std::nullopt;
}

bool looks_like_option(const std::string& arg) {
    return asks_for_help(arg) || arg == "--version" || begins_with(arg, "--");
}

// Why an option that is not this program's is refused: ": unknown", or
// ": an option of bmp2gfx, not of gfx2bmp" where the sibling has one of that name.
std::string unknown(const OptionRules& rules, std::string_view arg, std::string_view program) {
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const OptionKind& kind : rules.kinds)
        if (kind.name == name) return ": unknown";
    for (const OptionKind& kind : rules.sibling_kinds)
        if (kind.name == name)
            return ": an option of " + std::string(rules.sibling) + ", not of " + std::string(program);
    return ": unknown";
}

}  // namespace

bool asks_for_help(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

std::optional<std::string_view> ParsedOptions::value(std::size_t index) const {
    if (!given[index]) return std::nullopt;
    // The returned view points into `given`, so it must not outlive this object. Without "=", find
    // gives npos, npos + 1 wraps to 0, and a switch yields its whole text.
    const std::string_view option = *given[index];
    return option.substr(option.find('=') + 1);
}

ParsedOptions parse_options(std::span<const std::string> args, const OptionRules& rules, Console& console) {
    ParsedOptions parsed;
    parsed.given.resize(rules.kinds.size());
    const std::string program(console.program());
    const auto stop = [&](int status) {
        parsed.status = status;
        return parsed;
    };
    std::size_t& first = parsed.first;
    for (; first < args.size() && looks_like_option(args[first]); ++first) {
        const std::string& option = args[first];
        if (asks_for_help(option)) {
            console.print(rules.usage);
            return stop(0);
        }
        if (option == "--version") {
            console.print(program + " " + std::string(texts::version) + "\n");
            return stop(0);
        }
        const std::optional<std::size_t> index = kind_of(rules, option);
        std::string why = unknown(rules, option, program);
        if (index) {
            const OptionKind& kind = rules.kinds[*index];
            std::optional<std::string>& given = parsed.given[*index];
            // A switch has no value: "--check" has 7 characters and the name's length plus one is
            // 8, where substr would throw. The start is held at the end, which leaves an empty
            // value.
            const std::string_view value =
                std::string_view(option).substr(std::min(option.size(), kind.name.size() + 1));
            bool known = kind.accepts != nullptr ? kind.accepts(value) : kind.values.empty();
            for (const std::string_view v : kind.values) known = known || v == value;
            // The same option twice is accepted, since a command file's line may repeat one given
            // before @FILE. "--format=png" twice passes; "--format=bmp" after it is refused.
            if (known && (!given || *given == option)) {
                given = option;
                continue;
            }
            if (known) why = ": " + std::string(kind.what) + " is already " + *given;
            if (!known && kind.accepts != nullptr)
                why = ": " + std::string(kind.what) + " is " + std::string(kind.accepted);
            // The general list further down leaves such a kind out, so its diagnostic spells the
            // kind by itself.
            if (!kind.listed) {
                console.diagnostic("option " + option + why + "; it is " + spelled(kind) +
                                   ", before the conversion type (" + program + " --help tells more)");
                return stop(1);
            }
        }
        console.diagnostic("option " + option + why + "; the options are " + all_options(rules) +
                           ", before the conversion type (" + program + " --help tells more)");
        return stop(1);
    }
    // An option after the type would be taken for one of the type's
    // arguments, or ignored.
    for (std::size_t i = first + 1; i < args.size(); ++i) {
        bool option = false;
        for (const OptionKind& kind : rules.kinds) option = option || begins_with(args[i], kind.name);
        if (option) {
            // The type counts as argument 1 however many options precede it: with `first` at 3,
            // args[4] is argument 2.
            console.diagnostic("argument " + std::to_string(i - first + 1) + " \"" + args[i] +
                               "\": options stand before the conversion type; nothing was read or written");
            return stop(1);
        }
    }
    return parsed;
}

}  // namespace gfx2bmp
