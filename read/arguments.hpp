#pragma once
// A converter's view of the command line. Arguments are counted from 1 after
// the program name; argument 1 is the conversion type. Every argument a
// converter needs is checked here before it touches a file: a missing one
// stops the run with the converter's synopsis, and a number argument that holds
// no number stops it too. Text after the number is ignored, as a "%x" read
// does, but can be warned about (a "0x200" that reads as 0 is seldom meant).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "read/console.hpp"
#include "read/tokens.hpp"

namespace gfx2bmp {

class Arguments {
public:
    // synopsis: the converter's arguments from the type on ("0 DATA-FILE ..."),
    // shown after the program's name when one is missing.
    Arguments(std::span<const std::string> args, std::string_view synopsis, Console& console)
        : args_(args), synopsis_(synopsis), console_(console) {}

    // Stops the run unless arguments 1 to last were all given; warns of any
    // after them, which are ignored.
    void require(std::size_t last) const;

    std::string_view text(std::size_t index) const;

    enum class Trailing { ignore, warn };
    std::uint16_t hex16(std::size_t index, std::string_view what, Trailing trailing) const;
    std::uint32_t hex32(std::size_t index, std::string_view what, Trailing trailing) const;
    // A width or height ("%x"), with its text as written.
    SizeToken size(std::size_t index, std::string_view what) const;

private:
    NumberToken number(std::size_t index, std::string_view what, NumberForm form, Trailing trailing) const;

    std::span<const std::string> args_;
    std::string_view synopsis_;
    Console& console_;
};

}  // namespace gfx2bmp
