#pragma once
// The two streams of a run. Standard output carries the program's progress
// and failure lines, byte for byte and nothing else; standard error carries
// our diagnostics, one line each, as "gfx2bmp: what: why" (or "bmp2gfx: ...").

#include <ostream>
#include <string_view>

namespace gfx2bmp {

class Console {
public:
    Console(std::ostream& out, std::ostream& err, std::string_view program = "gfx2bmp")
        : out_(out), err_(err), program_(program) {}

    // The program's name, which begins every diagnostic.
    std::string_view program() const { return program_; }

    // Writes bytes to standard output as they stand (the caller supplies
    // "\n"), and flushes them.
    void print(std::string_view bytes);
    // Writes "<program>: <text>\n" to standard error. Standard output is
    // flushed first so that a combined log keeps the order in which things
    // happened.
    void diagnostic(std::string_view text);
    // A diagnostic that warns ("...: warning: ..."): the run goes on, and the
    // warnings are counted for the line that ends a list run.
    void warning(std::string_view text) {
        diagnostic(text);
        ++warnings_;
    }
    unsigned warnings() const { return warnings_; }
    // Writes text to standard error as it stands, after flushing standard
    // output (a usage summary: lines of its own).
    void error_text(std::string_view text);
    void flush();

private:
    std::ostream& out_;
    std::ostream& err_;
    std::string_view program_;
    unsigned warnings_ = 0;
};

}  // namespace gfx2bmp
