// Names on POSIX systems: plain bytes unless --names was given; the
// Shift-JIS converter is the C library's iconv.

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "system/names.hpp"

namespace gfx2bmp::names {

namespace {

// One conversion by iconv, opened for the call: names are converted seldom
// (once per file), and a descriptor cannot be shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (usable()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts as much as it can; `in` then holds what is left.
    std::string run(std::string_view& in) {
        std::string out;
        char buffer[256];
        while (!in.empty()) {
            char* from = const_cast<char*>(in.data());
            std::size_t left = in.size();
            char* to = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t done = ::iconv(cd_, &from, &left, &to, &room);
            out.append(buffer, static_cast<std::size_t>(to - buffer));
            in.remove_prefix(in.size() - left);
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) break;
        }
        return out;
    }

private:
    iconv_t cd_;
};

constexpr const char* shift_jis = "CP932";
// Four bytes a character, least significant first, whatever the machine.
constexpr const char* characters = "UTF-32LE";

std::u32string from_utf32(std::string_view bytes) {
    std::u32string s;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        char32_t c = 0;
        for (std::size_t k = 4; k-- > 0;) c = c << 8 | static_cast<unsigned char>(bytes[i + k]);
        s += c;
    }
    return s;
}

}  // namespace

std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

bool as_text() { return given() != Given::none; }

std::string from_system(std::string name) { return as_text() ? from_utf8(name) : name; }

std::u32string decode_shift_jis(std::string_view bytes) {
    std::u32string decoded;
    Converter converter(characters, shift_jis);
    while (!bytes.empty()) {
        if (!converter.usable()) return decoded + std::u32string(bytes.size(), U'\uFFFD');
        decoded += from_utf32(converter.run(bytes));
        if (!bytes.empty()) {  // a byte that begins no character
            decoded += U'\uFFFD';
            bytes.remove_prefix(1);
        }
    }
    return decoded;
}

std::string encode_shift_jis(char32_t c) {
    const char utf32[4] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8 & 0xFF),
                           static_cast<char>(c >> 16 & 0xFF), static_cast<char>(c >> 24 & 0xFF)};
    std::string_view in(utf32, sizeof utf32);
    Converter converter(shift_jis, characters);
    if (!converter.usable()) return {};
    std::string bytes = converter.run(in);
    // Only bytes that read back as the same character: a near match would
    // name another file.
    if (!in.empty() || bytes.empty() || decode_shift_jis(bytes) != std::u32string(1, c)) return {};
    return bytes;
}

bool is_console(int) { return false; }

void write_console(int, std::string_view) {}

bool converters_usable(std::string& error) {
    const Converter converter(characters, shift_jis);
    if (converter.usable()) return true;
    error = std::string("the C library has no ") + shift_jis + " converter (iconv)";
    return false;
}

}  // namespace gfx2bmp::names
