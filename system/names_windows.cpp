// Names on Windows: always name text, converted by the system with code
// page 932 whatever the code page of the system, so that a Shift-JIS name
// means the same file on a Japanese, a Western or a UTF-8 Windows.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>

#include "system/names.hpp"

namespace gfx2bmp::names {

namespace {

constexpr UINT shift_jis = 932;

std::u32string from_utf16(std::wstring_view s) {
    std::u32string characters;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t unit = s[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            characters += 0x10000 + ((unit - 0xD800) << 10) + (char32_t{s[i + 1]} - 0xDC00);
            ++i;
        } else {
            characters += unit;
        }
    }
    return characters;
}

std::wstring to_utf16(std::u32string_view characters) {
    std::wstring s;
    for (const char32_t c : characters) {
        if (c >= 0x10000) {
            s += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            s += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            s += static_cast<wchar_t>(c);
        }
    }
    return s;
}

}  // namespace

bool as_text() { return true; }

std::string from_system(std::string name) { return name; }

std::vector<std::string> command_line(int argc, char** argv) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // Without memory for it, the bytes of the system's code page.
    if (arguments == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(from_wide(arguments[i]));
    LocalFree(arguments);
    return args;
}

std::u32string decode_shift_jis(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    std::wstring s(bytes.size(), L'\0');
    const int n = MultiByteToWideChar(shift_jis, 0, bytes.data(), size, s.data(), size);
    s.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return from_utf16(s);
}

std::string encode_shift_jis(char32_t c) {
    const std::wstring s = to_utf16(std::u32string_view(&c, 1));
    char bytes[8] = {};
    BOOL lacking = FALSE;
    const int n = WideCharToMultiByte(shift_jis, WC_NO_BEST_FIT_CHARS, s.data(), static_cast<int>(s.size()), bytes,
                                      sizeof bytes, nullptr, &lacking);
    if (n <= 0 || lacking) return {};
    std::string encoded(bytes, static_cast<std::size_t>(n));
    // Only bytes that read back as the same character: a near match would
    // name another file.
    if (decode_shift_jis(encoded) != std::u32string(1, c)) return {};
    return encoded;
}

namespace {

HANDLE standard_handle(int stream) { return GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

}  // namespace

bool is_console(int stream) {
    HANDLE console = standard_handle(stream);
    DWORD mode = 0;
    return console != INVALID_HANDLE_VALUE && console != nullptr && GetConsoleMode(console, &mode);
}

void write_console(int stream, std::string_view text) {
    HANDLE console = standard_handle(stream);
    const std::wstring s = wide(text);
    for (std::size_t done = 0; done < s.size();) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(s.size() - done, 8192));
        if (!WriteConsoleW(console, s.data() + done, want, &n, nullptr) || n == 0) break;
        done += n;
    }
}

bool converters_usable(std::string&) { return true; }

std::wstring wide(std::string_view text) { return to_utf16(decode(text)); }

std::string from_wide(std::wstring_view characters) { return encode(from_utf16(characters)); }

}  // namespace gfx2bmp::names
