#include "files/rewrite.hpp"

#include <algorithm>
#include <vector>

#include "base/failure.hpp"

namespace gfx2bmp {

namespace {
constexpr std::size_t copy_chunk = 1 << 20;
}

Rewrite::Rewrite(const std::string& path, InputFile& original) : path_(path), size_(original.size()) {
    std::string error;
    if (!platform::may_write(path, error)) fail(path + ": cannot be written: " + error);
    std::optional<platform::Output> output = platform::create_output(path, error, platform::OutputAccess::read_write);
    if (!output) fail(path + ": cannot write its new copy beside it, in its folder: " + error);
    output_ = std::move(*output);
    std::vector<std::uint8_t> scratch;
    for (std::uint64_t at = 0; at < size_; at += copy_chunk) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(copy_chunk, size_ - at));
        scratch.resize(count);
        // Written, not only mapped: a full disk shows here as a failed write,
        // never later as a fault in the map.
        if (!platform::write_all(output_, original.fetch(at, count, scratch.data()), count, error)) failed(error);
    }
    map_ = platform::map_output(output_, size_, error);
    if (map_ == nullptr) failed(error);
}

Rewrite::~Rewrite() {
    if (!pending_) return;
    std::string ignored;
    platform::unmap_output(map_, size_, ignored);
    platform::discard_output(output_);
}

void Rewrite::failed(const std::string& why) {
    std::string ignored;
    platform::unmap_output(map_, size_, ignored);
    map_ = nullptr;
    platform::discard_output(output_);
    pending_ = false;
    fail(path_ + ": cannot write: " + why);
}

bool Rewrite::commit(std::span<Rewrite* const> rewrites, const std::function<void()>& committed) {
    std::string error;
    for (Rewrite* r : rewrites) {
        const bool unmapped = platform::unmap_output(r->map_, r->size_, error);
        r->map_ = nullptr;
        if (!unmapped || !platform::prepare_replacement(r->output_, error)) r->failed(error);
    }
    const platform::InterruptsHeld held;
    std::size_t done = 0;
    // Puts back what was replaced; says where an original stays if that fails.
    const auto undo = [&] {
        std::string kept;
        for (std::size_t i = 0; i < done; ++i) {
            platform::Output& o = rewrites[i]->output_;
            std::string why;
            if (!platform::undo_replacement(o, why)) {
                kept += "; " + rewrites[i]->path_ + " could not be put back (" + why + "): its original is " + o.backup;
            }
        }
        return kept;
    };
    for (; done < rewrites.size(); ++done) {
        if (!platform::replace_keeping_backup(rewrites[done]->output_, error)) {
            // The later temporaries go with their Rewrites.
            const std::string kept = undo();
            rewrites[done]->failed(error + (kept.empty() ? "; every data file is left as it was" : kept));
        }
        rewrites[done]->pending_ = false;
    }
    if (held.interrupted()) {
        undo();
        return false;
    }
    committed();
    for (Rewrite* r : rewrites) platform::drop_backup(r->output_);
    return true;
}

PrivateCopy::PrivateCopy(const std::string& path) {
    std::string error;
    std::optional<platform::Input> input = platform::open_input(path, error);
    if (input) {
        size_ = input->size;
        map_ = platform::map_private_copy(*input, error);
        platform::close_input(*input);
    }
    if (map_ == nullptr) fail(path + ": cannot make a private copy to check it in: " + error);
}

PrivateCopy::~PrivateCopy() { platform::unmap_input(map_, size_); }

}  // namespace gfx2bmp
