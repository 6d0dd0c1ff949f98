#include "read/console.hpp"

#include <algorithm>

namespace gfx2bmp {

void Console::write(Stream stream, std::string_view text, Tally tally) {
    if (stream == Stream::out) {
        // Flushed line by line: a run that is interrupted, or watched from a
        // batch file, shows every line up to the moment it stopped.
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        out_.flush();
    } else {
        out_.flush();
        err_.write(text.data(), static_cast<std::streamsize>(text.size()));
        err_.flush();
    }
    if (tally == Tally::warning) ++warnings_;
    if (tally == Tally::rejection) ++rejections_;
}

void Console::print(std::string_view bytes) {
    if (keeps()) {
        kept_.push_back({Stream::out, std::string(bytes), Tally::none});
        return;
    }
    write(Stream::out, bytes, Tally::none);
}

void Console::diagnostic(std::string_view text, Tally tally) {
    std::string line;
    line.reserve(program_.size() + context_.size() + text.size() + 5);
    line.append(program_).append(": ");
    if (!context_.empty()) line.append(context_).append(": ");
    line.append(text).append("\n");
    if (keeps()) {
        kept_.push_back({Stream::err, std::move(line), tally});
        return;
    }
    write(Stream::err, line, tally);
}

void Console::error_text(std::string_view text) {
    std::string lines;
    // Each line of it says where it came from, as a diagnostic does.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        if (!context_.empty()) lines.append(program_).append(": ").append(context_).append(": ");
        lines.append(text.substr(at, end - at));
        at = end;
    }
    if (keeps()) {
        kept_.push_back({Stream::err, std::move(lines), Tally::none});
        return;
    }
    write(Stream::err, lines, Tally::none);
}

void Console::release(std::uint64_t upto) {
    while (!kept_.empty() && first_kept_ < upto) {
        const Kept& k = kept_.front();
        write(k.stream, k.text, k.tally);
        kept_.pop_front();
        ++first_kept_;
    }
}

void Console::release_all() {
    release(mark());
    holding_ = false;
}

void Console::drop_held() {
    first_kept_ += kept_.size();
    kept_.clear();
    holding_ = false;
}

void Console::flush() {
    out_.flush();
    err_.flush();
}

}  // namespace gfx2bmp
