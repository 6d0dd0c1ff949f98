#include "read/arguments.hpp"

#include "base/bytes.hpp"
#include "base/failure.hpp"

namespace gfx2bmp {

void Arguments::require(std::size_t last) const {
    if (args_.size() <= last) {
        fail("argument " + std::to_string(args_.size()) + ": missing; usage: " + std::string(console_.program()) + " " +
             std::string(synopsis_));
    }
    // What follows is ignored, as it always was; said once, naming it all
    // (a batch line with a token too many is seldom meant).
    const std::size_t extra = args_.size() - 1 - last;
    if (extra == 0) return;
    std::string named;
    for (std::size_t i = last + 1; i < args_.size(); ++i) named += (named.empty() ? "\"" : ", \"") + args_[i] + "\"";
    const std::string first = std::to_string(last + 1), end = std::to_string(args_.size() - 1);
    const std::string which = extra == 1   ? "argument " + first + " " + named
                              : extra == 2 ? "arguments " + first + " and " + end + " (" + named + ")"
                                           : "arguments " + first + " to " + end + " (" + named + ")";
    console_.warning(which + ": warning: ignored: type " + std::string(synopsis_.substr(0, synopsis_.find(' '))) +
                     " reads " + std::to_string(last) + " arguments");
}

std::string_view Arguments::text(std::size_t index) const { return args_[index]; }

NumberToken Arguments::number(std::size_t index, std::string_view what, NumberForm form, Trailing trailing) const {
    TextStream in(args_[index]);
    const NumberToken token = read_number(in, form);
    const std::string where =
        "argument " + std::to_string(index) + " (" + std::string(what) + ") \"" + args_[index] + "\"";
    if (!token.found) {
        fail(where + ": not a " + (form == NumberForm::decimal16 ? "decimal" : "hexadecimal") + " number");
    }
    std::string_view read = args_[index];
    read.remove_suffix(in.rest().size());
    while (!read.empty() && is_white_space(static_cast<unsigned char>(read.front()))) read.remove_prefix(1);
    // The value as kept: 16 bits for "%x", 32 for "%p".
    const std::uint32_t value = form == NumberForm::hex32 ? token.value : token.value & 0xFFFFu;
    if (token.had_sign && form != NumberForm::decimal16) {
        console_.warning("argument " + std::to_string(index) +
                         ": warning: " + signed_number_warning(what, read, value));
    }
    if (trailing == Trailing::warn && !in.rest().empty()) {
        const bool prefixed = in.rest().size() > 1 && (in.rest()[0] == 'x' || in.rest()[0] == 'X') && read == "0";
        console_.warning(where + ": warning: read as " + hex(value) + " (hex), since \"" + std::string(in.rest()) +
                         "\" after the number is ignored (numbers are hexadecimal, without 0x" +
                         (prefixed ? ": write " + std::string(in.rest().substr(1)) : std::string()) + ")");
    }
    return token;
}

SizeToken Arguments::size(std::size_t index, std::string_view what) const {
    const NumberToken token = number(index, what, NumberForm::hex16, Trailing::warn);
    TextStream in(args_[index]);
    RecordingStream recorded(in);
    read_number(recorded, NumberForm::hex16);
    std::string text = recorded.text();
    text.erase(0, text.find_first_not_of(" \t\n\v\f\r"));
    return {text, static_cast<std::uint16_t>(token.value), token.fits_16_bits};
}

std::uint16_t Arguments::hex16(std::size_t index, std::string_view what, Trailing trailing) const {
    return static_cast<std::uint16_t>(number(index, what, NumberForm::hex16, trailing).value);
}

std::uint32_t Arguments::hex32(std::size_t index, std::string_view what, Trailing trailing) const {
    return number(index, what, NumberForm::hex32, trailing).value;
}

}  // namespace gfx2bmp
