// Fuzz target for the token reader: the input read as one argument and as a
// list file, in every form, checking what the reader promises.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "read/tokens.hpp"

namespace {

using gfx2bmp::NumberForm;

// The same stream read by a mixed sequence of forms must always move forward
// and end; a name is never empty before the end.
void read_all(std::string_view text, unsigned pattern) {
    gfx2bmp::TextStream in(text);
    std::size_t left = text.size() + 1;
    for (unsigned step = 0; in.peek() >= 0; ++step) {
        const std::size_t before = in.rest().size();
        switch ((pattern >> (2 * (step % 4))) & 3u) {
            case 0: {
                const std::string name = gfx2bmp::read_name(in);
                if (name.empty() && in.peek() >= 0) std::abort();
                break;
            }
            case 1:
                gfx2bmp::read_number(in, NumberForm::decimal16);
                break;
            case 2:
                gfx2bmp::read_number(in, NumberForm::hex16);
                break;
            default:
                gfx2bmp::read_number(in, NumberForm::hex32);
                break;
        }
        if (in.rest().size() == before) gfx2bmp::read_name(in);  // a stuck number: a name moves on
        if (in.rest().size() >= before || --left == 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    read_all(text, data[0]);

    // A number read alone: a found number leaves the stream at a non-digit.
    for (const NumberForm form : {NumberForm::decimal16, NumberForm::hex16, NumberForm::hex32}) {
        gfx2bmp::TextStream in(text);
        const gfx2bmp::NumberToken token = gfx2bmp::read_number(in, form);
        if (token.found && form != NumberForm::hex32 && in.peek() >= '0' && in.peek() <= '9') std::abort();
    }
    return 0;
}
