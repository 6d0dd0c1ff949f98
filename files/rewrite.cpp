#include "files/rewrite.hpp"

#include <algorithm>
#include <vector>

#include "base/failure.hpp"
#include "files/data_locks.hpp"

namespace gfx2bmp {

namespace {
constexpr std::size_t copy_chunk = 1 << 20;
}

Rewrite::Rewrite(const std::string& path, InputFile& original) : path_(path), size_(original.size()) {
    // Compared before the commit: the file as it was when first read, under
    // the run's lock where there is one.
    const DataLocks* locks = DataLocks::active();
    const platform::Lock* locked = locks != nullptr ? locks->held(original.identity()) : nullptr;
    if (locked != nullptr) {
        read_ = *locked;
    } else {
        read_.identity = original.identity();
        read_.size = original.size();
        read_.modified = original.modified();
    }
    read_.handle = -1;
    std::string error;
    if (!platform::may_write(path, error)) fail(path + ": cannot be written: " + error);
    // Its names in the commit, through its links: the data file replaced and
    // its new copy beside it.
    target_ = platform::link_target(path);
    fresh_ = companion(target_, "new");
    std::optional<platform::Output> output =
        platform::create_output(path, error, platform::OutputAccess::read_write, fresh_);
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
    platform::unlock(fresh_lock_);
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

// The commit, step by step. Each data file F has beside it, while the commit
// runs, its new copy (.F.gfx2bmp-new), its original kept (.F.gfx2bmp-old)
// and a marker (.F.gfx2bmp-commit) that names every file of the commit; the
// journal (.F1.gfx2bmp-journal, beside the first) says that the commit is not
// made. Every run that opens a data file holds its lock and looks for its
// marker first (files/data_locks.cpp), so a dead run's commit is put right by
// the next run that touches any of its files:
//   1. The new copies are complete, closed, and flushed to the disk.
//   2. Each marker is written and flushed; then the journal; then their
//      folders. A run that dies here: the next run finds a marker with no
//      journal, so the commit is taken as made; but no new copy has been
//      renamed in, so every file is as it was, and what is left is removed.
//   3. Every file is compared with what was read: another program that
//      changed one stops the run here, and everything written is removed.
//   4. Each file's original gets a second name (.F.gfx2bmp-old: a hard link,
//      or the file itself moved aside where there are none), flushed, then
//      its new copy is renamed over it; then the folders are flushed. A run that dies
//      here: the journal is there, so the next run renames every original
//      back, whether its new copy was renamed in or not (a name missing
//      between the move aside and the rename comes back with it).
//   5. THE COMMIT POINT: the journal is removed, and its folder flushed. A run
//      that dies after it: the next run finds markers and no journal, and
//      the new copies in place: it removes the originals and the markers.
//   6. The originals kept and the markers are removed.
// An interrupt before step 5 puts everything back; from step 5 on it is
// ignored: the commit is made and the run says so.
bool Rewrite::commit(std::span<Rewrite* const> rewrites, const std::function<void()>& committed) {
    std::string error;
    std::vector<std::string> names;  // every data file, through its links
    for (Rewrite* r : rewrites) {
        const bool unmapped = platform::unmap_output(r->map_, r->size_, error);
        r->map_ = nullptr;
        constexpr std::string_view as_it_was = "; every data file is left as it was";
        if (!unmapped || !platform::prepare_replacement(r->output_, error)) r->failed(error.append(as_it_was));
        // The new copy is this run's until the run ends: once renamed in, no
        // other run may take it for a dead run's and put the original back.
        if (!platform::lock_output(r->output_, r->fresh_lock_)) {
            r->failed(std::string("cannot lock its new copy").append(as_it_was));
        }
        if (!platform::flush_file(r->fresh_, error)) r->failed(error.append(as_it_was));
        names.push_back(r->target_);
    }
    Journal journal;
    journal.journal = companion(names.front(), "journal");
    for (Rewrite* r : rewrites) {
        journal.entries.push_back({r->target_, r->fresh_, companion(r->target_, "old")});
    }
    const platform::InterruptsHeld held;
    std::size_t done = 0;
    std::vector<std::string> written;  // markers and the journal, to remove on the way back
    // Puts back what was replaced and removes what the commit wrote; says
    // where an original stays if that fails.
    const auto undo = [&] {
        std::string kept;
        for (std::size_t i = 0; i < done; ++i) {
            const JournalEntry& e = journal.entries[i];
            std::string why;
            if (!platform::exists(e.kept)) continue;  // a replacement that failed before it moved the original
            // The new copy is dropped: its lock goes first, so that the
            // original can take its place (Windows replaces no file in use).
            // Its original stays locked by this run meanwhile.
            platform::unlock(rewrites[i]->fresh_lock_);
            if (!platform::restore_file(e.kept, e.data, why)) {
                kept += "; " + rewrites[i]->path_ + " could not be put back (" + why + "): its original is " + e.kept;
                continue;
            }
            platform::remove_file(e.kept);
        }
        if (!kept.empty()) return kept;  // the journal stays: the next run puts the rest back
        std::string ignored;
        for (const std::string& n : names) platform::flush_folder(n, ignored);
        for (Rewrite* r : rewrites) platform::discard_output(r->output_);
        for (auto w = written.rbegin(); w != written.rend(); ++w) platform::remove_file(*w);
        return kept;
    };
    const auto stop = [&](Rewrite* r, const std::string& why) {
        const std::string kept = undo();
        for (Rewrite* each : rewrites) each->pending_ = false;
        r->failed(why + (kept.empty() ? "; every data file is left as it was" : kept));
    };
    const auto write = [&](const std::string& path, Rewrite* r) {
        const std::optional<std::string> text = journal_text(journal, path);
        if (!text) stop(r, "cannot name its folder in the commit's journal");
        written.push_back(path);
        if (!platform::write_new_file(path, *text, error) || !platform::flush_file(path, error)) {
            stop(r, "cannot write " + path + ": " + error);
        }
    };
    for (Rewrite* r : rewrites) write(companion(r->target_, "commit"), r);
    write(journal.journal, rewrites.front());
    for (const std::string& n : names) {
        if (!platform::flush_folder(n, error)) stop(rewrites.front(), "cannot flush its folder: " + error);
    }
    platform::test_point("compare");
    for (Rewrite* r : rewrites) {
        if (!platform::unchanged(r->path_, r->read_)) {
            stop(r, "it was changed by another program during this run (read it again: run bmp2gfx again)");
        }
    }
    for (; done < rewrites.size(); ++done) {
        const JournalEntry& e = journal.entries[done];
        Rewrite* r = rewrites[done];
        // Where the file system has no hard links (FAT, exFAT) the original
        // itself moves aside: its name is missing until the new copy is
        // renamed in, and a repair renames it back.
        if (!platform::replace_file(e.data, e.fresh, e.kept, error)) {
            ++done;  // its original may be kept already: put back with the others
            stop(r, error);
        }
        r->output_.temporary.clear();
        platform::discard_output(r->output_);
    }
    for (const std::string& n : names) {
        if (!platform::flush_folder(n, error)) stop(rewrites.front(), "cannot flush its folder: " + error);
    }
    if (held.interrupted()) {
        undo();
        for (Rewrite* r : rewrites) r->pending_ = false;
        return false;
    }
    // The commit point.
    if (!platform::remove_file(journal.journal)) stop(rewrites.front(), "cannot remove " + journal.journal);
    platform::flush_folder(journal.journal, error);
    platform::test_point("committed");
    platform::ignore_interrupts();
    for (Rewrite* r : rewrites) r->pending_ = false;
    committed();
    for (const JournalEntry& e : journal.entries) platform::remove_file(e.kept);
    for (const JournalEntry& e : journal.entries) platform::remove_file(companion(e.data, "commit"));
    return true;
}

PrivateCopy::PrivateCopy(const std::string& path, const platform::Identity& file, std::uint64_t size) {
    std::string error;
    std::optional<platform::Input> input = platform::open_input(path, error);
    if (input && (!(input->identity == file) || input->size != size)) {
        platform::close_input(*input);
        fail(path + ": it was cut short or replaced by another program during this run");
    }
    if (input) {
        size_ = input->size;
        map_ = platform::map_private_copy(*input, error);
        platform::close_input(*input);
    }
    if (map_ == nullptr) fail(path + ": cannot make a private copy to check it in: " + error);
}

PrivateCopy::~PrivateCopy() { platform::unmap_input(map_, size_); }

}  // namespace gfx2bmp
