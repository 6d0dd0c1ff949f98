#pragma once
// An output BMP under construction. It is written to a temporary file beside
// its name (an anonymous one where the system has them) and put in the name's
// place only by publish(), once the whole image has been written without
// error; otherwise the temporary file goes and a file that already had the
// name stays as it was. Writes are gathered into few large ones, and every
// write, the close and the final link or rename are checked: a failure stops
// the run with a diagnostic naming the output.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_sink.hpp"
#include "system/platform.hpp"
#include "system/stamps.hpp"

namespace gfx2bmp {

class OutputFile final : public ByteSink {
public:
    // Creates the output, or returns nothing when a file of that name could
    // not be created; error receives the reason.
    static std::optional<OutputFile> create(const std::string& name, std::string& error);
    // Creates the output or stops the run: failure_line is the line that
    // says so on standard output, and a diagnostic gives the reason.
    static OutputFile create_or_stop(const std::string& name, std::string failure_line);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards the output unless it was published

    void write(std::span<const std::uint8_t> bytes) override;
    // Writes out what is gathered: the output is complete but for publish().
    // The memory it was gathered in goes too, freed by the thread that wrote.
    void complete();
    void publish();
    // The stamp the file has in place, as taken once it was complete (by
    // the thread that wrote it): nothing where the system cannot tell it
    // before, or bytes came after.
    const std::optional<platform::Stamp>& stamp() const { return stamp_; }
    // A device or a pipe, written straight rather than replaced.
    bool in_place() const { return output_.in_place; }

private:
    OutputFile(platform::Output output, std::string name);
    void flush();
    [[noreturn]] void write_failed(const std::string& why);

    static constexpr std::size_t buffer_capacity = 256 * 1024;

    platform::Output output_;
    std::string name_;
    std::vector<std::uint8_t> buffer_;
    bool open_ = true;
    std::optional<platform::Stamp> stamp_;
};

}  // namespace gfx2bmp
