#include "read/arguments.hpp"

#include "base/bytes.hpp"
#include "base/failure.hpp"

namespace gfx2bmp {

void Arguments::require(std::size_t last) const {
    if (args_.size() <= last) {
        fail("argument " + std::to_string(args_.size()) + ": missing; usage: " + std::string(console_.program()) + " " +
             std::string(synopsis_));
    }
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
    if (trailing == Trailing::warn && !in.rest().empty()) {
        std::string_view read = args_[index];
        read.remove_suffix(in.rest().size());
        while (!read.empty() && is_white_space(static_cast<unsigned char>(read.front()))) read.remove_prefix(1);
        const bool prefixed = in.rest().size() > 1 && (in.rest()[0] == 'x' || in.rest()[0] == 'X') && read == "0";
        // The value as kept: 16 bits for "%x", 32 for "%p".
        const std::uint32_t value = form == NumberForm::hex32 ? token.value : token.value & 0xFFFFu;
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
