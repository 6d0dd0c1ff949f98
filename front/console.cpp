#include "front/console.hpp"

namespace gfx2bmp {

void Console::print(std::string_view bytes) {
    // Flushed line by line: a run that is interrupted, or watched from a
    // batch file, shows every line up to the moment it stopped.
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
}

void Console::diagnostic(std::string_view text) {
    out_.flush();
    err_ << program_ << ": " << text << '\n';
    err_.flush();
}

void Console::error_text(std::string_view text) {
    out_.flush();
    err_.write(text.data(), static_cast<std::streamsize>(text.size()));
    err_.flush();
}

void Console::flush() {
    out_.flush();
    err_.flush();
}

}  // namespace gfx2bmp
