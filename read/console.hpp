#pragma once
// The two streams of a run. Standard output carries the program's progress
// and failure lines, byte for byte and nothing else; standard error carries
// our diagnostics, one line each, as "gfx2bmp: what: why" (or "bmp2gfx: ...").
//
// A run whose pictures are finished behind it (convert/pipeline.hpp) holds
// what it prints: the lines are kept in order and written only once all that
// comes before them has happened, so both streams read as they would if every
// picture were finished on the spot.

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>

namespace gfx2bmp {

class Console {
public:
    Console(std::ostream& out, std::ostream& err, std::string_view program = "gfx2bmp")
        : out_(out), err_(err), program_(program) {}

    // The program's name, which begins every diagnostic.
    std::string_view program() const { return program_; }
    // Where the run's words came from, put after the program's name in every
    // diagnostic from now on ("convert.txt:3"), or nothing.
    void set_context(std::string context) { context_ = std::move(context); }

    // What a diagnostic counts as, for the line that ends a list run.
    enum class Tally { none, warning, rejection };

    // Writes bytes to standard output as they stand (the caller supplies
    // "\n"), and flushes them.
    void print(std::string_view bytes);
    // Writes "<program>: <text>\n" to standard error. Standard output is
    // flushed first so that a combined log keeps the order in which things
    // happened.
    void diagnostic(std::string_view text, Tally tally = Tally::none);
    // A diagnostic that warns ("...: warning: ..."): the run goes on, and the
    // warnings are counted for the line that ends a list run.
    void warning(std::string_view text) { diagnostic(text, Tally::warning); }
    // The warnings and rejections written so far (held ones not yet).
    unsigned warnings() const { return warnings_; }
    unsigned rejections() const { return rejections_; }
    // Writes text to standard error as it stands, after flushing standard
    // output (a usage summary: lines of its own).
    void error_text(std::string_view text);
    void flush();

    // ---- holding ----
    // From now on, what is printed is kept instead of written.
    void hold() { holding_ = true; }
    bool holding() const { return holding_; }
    // A place in what is kept: everything printed before this call.
    std::uint64_t mark() const { return first_kept_ + kept_.size(); }
    // Writes what was kept before `upto`; the rest stays held.
    void release(std::uint64_t upto);
    // Writes everything kept and stops holding.
    void release_all();
    // Forgets everything kept (it never happened) and stops holding.
    void drop_held();

    // While one lives, printing writes at once even while holding: for the
    // lines of a picture whose turn it is.
    class Direct {
    public:
        explicit Direct(Console& console) : console_(console) { ++console_.direct_; }
        ~Direct() { --console_.direct_; }
        Direct(const Direct&) = delete;
        Direct& operator=(const Direct&) = delete;

    private:
        Console& console_;
    };

private:
    enum class Stream { out, err };
    struct Kept {
        Stream stream;
        std::string text;
        Tally tally;
    };
    bool keeps() const { return holding_ && direct_ == 0; }
    void write(Stream stream, std::string_view text, Tally tally);

    std::ostream& out_;
    std::ostream& err_;
    std::string_view program_;
    std::string context_;
    unsigned warnings_ = 0;
    unsigned rejections_ = 0;
    bool holding_ = false;
    int direct_ = 0;
    std::deque<Kept> kept_;
    std::uint64_t first_kept_ = 0;  // the mark of kept_.front()
};

}  // namespace gfx2bmp
