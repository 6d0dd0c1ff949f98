#include "read/command_file.hpp"

#include <algorithm>
#include <cctype>

#include "files/input_file.hpp"
#include "system/names.hpp"

namespace gfx2bmp {

namespace {

std::string lower(std::string_view s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return l;
}

// Whether a word names the program: its last path component is the name,
// with or without ".exe".
bool names_program(std::string_view word, std::string_view program) {
    const std::size_t slash = word.find_last_of("/\\");
    const std::string base = lower(slash == std::string_view::npos ? word : word.substr(slash + 1));
    return base == program || base == std::string(program) + ".exe";
}

// A batch file's comments ("rem", "@rem", "::") and a shell script's ("#").
bool is_comment(std::string_view first_word) {
    const std::string word = lower(first_word);
    return word == "rem" || word == "@rem" || word.starts_with("::") || word.starts_with('#');
}

// "@echo off", the first line of most batch files: it says nothing to the
// program, and a file copied from a batch file keeps it.
bool is_echo_off(const std::vector<std::string>& words) {
    return words.size() == 2 && lower(words[0]) == "@echo" && lower(words[1]) == "off";
}

// Splits a line into words; nothing when a quote is left open.
std::optional<std::vector<std::string>> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace

CommandFile parse_command_file(std::string_view bytes, std::string_view program) {
    CommandFile file;
    // A file saved as UTF-8 with a byte-order mark names its files in UTF-8,
    // as a list file does; else they are read as the command line's.
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        file.problem = "it is UTF-16 text, which cannot be read: save it as Shift-JIS, or as UTF-8";
        return file;
    }
    const bool utf8 = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (utf8) bytes.remove_prefix(3);
    unsigned number = 0;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\n'), bytes.size());
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::optional<std::vector<std::string>> words = words_of(line);
        if (!words) {
            file.problem = "line " + std::to_string(number) + ": a double quote is not closed";
            return file;
        }
        if (words->empty() || is_comment(words->front()) || is_echo_off(*words)) continue;
        if (names_program(words->front(), program)) words->erase(words->begin());
        if (utf8 && names::as_text())
            for (std::string& word : *words) word = names::from_utf8(word);
        if (words->empty()) continue;
        file.lines.push_back({number, std::move(*words)});
    }
    if (file.lines.empty()) file.problem = "holds no command line";
    return file;
}

CommandFile read_command_file(const std::string& path, std::string_view program) {
    std::string error;
    std::optional<InputFile> input = InputFile::open(path, error);
    if (!input) {
        CommandFile file;
        file.problem = "cannot open: " + error;
        return file;
    }
    std::string bytes(static_cast<std::size_t>(input->size()), '\0');
    input->read(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return parse_command_file(bytes, program);
}

}  // namespace gfx2bmp
