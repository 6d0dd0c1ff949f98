/*
 * Bytes go from write() through a 256 KB buffer to the platform's output; complete() empties and
 * frees that buffer, and publish() puts the file in place. open_ says whether the destructor still
 * has to discard the output, so a move, a failed write and publish() each clear it.
 */
#include "files/output_file.hpp"

#include <utility>

#include "base/failure.hpp"

namespace gfx2bmp {

std::optional<OutputFile> OutputFile::create(const std::string& name, std::string& error) {
    std::optional<platform::Output> output = platform::create_output(name, error);
    if (!output) return std::nullopt;
    return OutputFile(std::move(*output), name);
}

OutputFile OutputFile::create_or_stop(const std::string& name, std::string failure_line) {
    std::string error;
    std::optional<OutputFile> file = create(name, error);
    if (!file) throw Failure{std::move(failure_line), name + ": cannot create: " + error, 1};
    return std::move(*file);
}

OutputFile::OutputFile(platform::Output output, std::string name) : output_(std::move(output)), name_(std::move(name)) {
    buffer_.reserve(buffer_capacity);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : output_(std::move(other.output_)),
      name_(std::move(other.name_)),
      buffer_(std::move(other.buffer_)),
      open_(std::exchange(other.open_, false)),
      stamp_(std::move(other.stamp_)) {}

OutputFile::~OutputFile() {
    if (open_) platform::discard_output(output_);
}

void OutputFile::write_failed(const std::string& why) {
    platform::discard_output(output_);
    // Cleared before fail(), or the destructor would discard the output a second time.
    open_ = false;
    fail(name_ + ": cannot write: " + why);
}

void OutputFile::flush() {
    std::string error;
    if (!buffer_.empty() && !platform::write_all(output_, buffer_.data(), buffer_.size(), error)) write_failed(error);
    buffer_.clear();
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    // With 200 KB waiting, 100 KB more would pass 256 KB: the 200 go out first, and the 100 wait.
    // A block of 256 KB or more skips the buffer, after what was waiting, so the order holds.
    if (buffer_.size() + bytes.size() > buffer_capacity) flush();
    if (bytes.size() >= buffer_capacity) {
        std::string error;
        if (!platform::write_all(output_, bytes.data(), bytes.size(), error)) write_failed(error);
        return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::complete() {
    flush();
    // clear() alone would keep the capacity.
    std::vector<std::uint8_t>().swap(buffer_);
    // Linked or renamed into place, the file keeps its size and its time.
    if (!output_.in_place) stamp_ = platform::stamp_of_open(output_.handle);
}

void OutputFile::publish() {
    // Bytes written since complete() make its stamp stale.
    if (!buffer_.empty()) stamp_.reset();
    flush();
    std::string error;
    open_ = false;
    if (!platform::publish_output(output_, error)) fail(name_ + ": cannot write: " + error);
}

}  // namespace gfx2bmp
