#include "convert/insert.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>

#include "base/bytes.hpp"
#include "base/failure.hpp"
#include "convert/common.hpp"
#include "convert/extract.hpp"
#include "formats/bmp_reader.hpp"
#include "formats/fingerprint.hpp"
#include "formats/palette.hpp"
#include "formats/palette_file.hpp"
#include "formats/picture_files.hpp"
#include "read/list_file.hpp"
#include "system/stamps.hpp"

namespace gfx2bmp {

namespace {

std::string rgb(unsigned red, unsigned green, unsigned blue) {
    std::string s = std::to_string(red);
    s.append(", ").append(std::to_string(green)).append(", ").append(std::to_string(blue));
    return s.insert(0, 1, '(') + ")";
}

std::string rgb(const Colour& c) { return rgb(c.red, c.green, c.blue); }

// Entry k of a BMP palette, as a colour.
Colour entry(const ColourTable& palette, unsigned k) {
    return {palette[4 * k + 2], palette[4 * k + 1], palette[4 * k]};
}

bool same(const Colour& a, const Colour& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// A picture that claims nothing: the survey's, which only notes that its
// record was complete.
class SurveyedPicture final : public Picture {
public:
    SurveyedPicture(Survey& survey, std::optional<platform::Identity> file, std::uint32_t index)
        : survey_(survey), file_(file), index_(index) {}
    void palette(InputFile&, std::uint64_t) override {}
    void grey_palette() override {}
    void cell_table(CellImage&, InputFile&, std::uint64_t, std::uint32_t) override {}
    void pixels(InputFile&, const PixelLayout&) override {}
    void finish() override {
        if (file_) survey_.finished(*file_, index_);
    }

private:
    Survey& survey_;
    std::optional<platform::Identity> file_;
    std::uint32_t index_;
};

// What a picture's record says of it. An unedited picture (equal to its
// record) writes nothing and claims the stored values of its places, so that
// an edit elsewhere that changes them is a conflict. An edited one goes back
// only if the data files still hold what it was made from.
struct RecordCheck {
    enum class Kind { none, unedited, edited };
    Kind kind = Kind::none;
    Record record;          // the picture's record (unedited, edited)
    Fingerprint picture;    // the picture as read (edited)
    platform::Stamp stamp;  // its file as read (edited)
};

class InsertedPicture final : public Picture {
public:
    // bmp: the accepted picture, or nothing for one that is skipped or
    // refused, which claims nothing but its layout.
    // name: the picture's file; palette_name: the file its palette is read
    // from (the same, or a palette file).
    InsertedPicture(Insertion& run, std::string name, std::string palette_name, ImageSize size,
                    std::optional<InputFile> file, std::vector<std::uint8_t> scratch, std::optional<IndexedPicture> bmp,
                    RecordCheck check = {})
        : run_(run),
          claims_(run.claims()),
          name_(std::move(name)),
          palette_name_(std::move(palette_name)),
          size_(size),
          file_(std::move(file)),
          scratch_(std::move(scratch)),
          bmp_(std::move(bmp)),
          check_(check) {
        if (check_.kind == RecordCheck::Kind::edited) after_.assign(std::size_t{size_.width} * size_.height, 0);
    }

    void palette(InputFile& file, std::uint64_t offset) override;
    void grey_palette() override;
    void cell_table(CellImage& image, InputFile& map, std::uint64_t offset, std::uint32_t base_offset) override;
    void pixels(InputFile& file, const PixelLayout& layout) override;
    void finish() override;

private:
    bool active() const { return bmp_.has_value(); }
    bool unedited() const { return check_.kind == RecordCheck::Kind::unedited; }
    bool edited() const { return check_.kind == RecordCheck::Kind::edited; }
    // Where an edited picture's piece goes: the picture gfx2bmp would write once the run is committed.
    void place_after(const Piece& p, const std::uint8_t* values) {
        for (std::uint32_t j = 0; j < p.rows; ++j) {
            std::copy_n(values + std::size_t{j} * p.width, p.width,
                        after_.begin() + static_cast<std::ptrdiff_t>(std::size_t{p.y + j} * size_.width + p.x));
        }
    }
    void refuse(const std::string& why, bool palette = false) {
        run_.refuse(palette ? palette_name_ : name_, why);
        bmp_.reset();
    }
    // Where the palette compared comes from, in a diagnostic.
    std::string palette_source() const { return palette_name_ == name_ ? "the picture" : "the palette file"; }
    Claims::Target pixels_of(InputFile& file) {
        const Claims::Target t = claims_.target(file);
        claims_.holds_pictures(t);
        return t;
    }
    Claimant pixels(std::uint32_t x, std::uint32_t y, std::uint32_t row_width) const {
        return {Claimant::Kind::pixels, name_, x, y, row_width};
    }
    // Where the picture's palette entry differs from `shown`, from `from` on.
    std::optional<unsigned> next_difference(const ColourTable& shown, unsigned from) const {
        for (unsigned k = from; k < bmp_->palette_size(); ++k)
            if (!same(bmp_->colour(k), entry(shown, k))) return k;  // the fourth byte is not compared
        return std::nullopt;
    }

    Insertion& run_;
    Claims& claims_;
    std::string name_;
    std::string palette_name_;
    ImageSize size_;
    std::optional<InputFile> file_;      // the BMP file, while its picture is read
    std::vector<std::uint8_t> scratch_;  // its bytes, where it is not mapped
    std::optional<IndexedPicture> bmp_;
    RecordCheck check_;
    // An edited picture: the palette gfx2bmp shows now and once the run is
    // committed, the picture it would write now (from the pixels' walk), and
    // the pixels it would write then.
    ColourTable now_palette_{}, after_palette_{};
    std::optional<Fingerprint> now_;
    std::vector<std::uint8_t> after_;
    PastEnd past_end_;
    std::uint64_t nowhere_ = 0;  // pixels that no piece places, yet not 0
    std::string first_nowhere_;
};

void InsertedPicture::palette(InputFile& file, std::uint64_t offset) {
    if (!active()) return;
    const Claims::Target target = pixels_of(file);
    std::array<std::uint8_t, source_palette_size> words{};
    if (unedited()) {
        claims_.keep(target, offset, words.size(), {Claimant::Kind::palette, palette_name_});
        return;
    }
    file.read(offset, words.data(), words.size());
    const ColourTable shown = convert_palette(words.data());
    now_palette_ = shown;
    std::optional<unsigned> k = next_difference(shown, 0);
    if (k && run_.options().palette == InsertOptions::Palette::refuse) {
        refuse("palette entry " + std::to_string(*k) + " is " + rgb(bmp_->colour(*k)) + " in " + palette_source() +
                   " but " + rgb(entry(shown, *k)) + " in " + file.name() + ": use --palette=write to store " +
                   (palette_name_ == name_ ? "the picture's" : "its") +
                   " colours, or --palette=ignore to put back its pixels only",
               true);
        return;
    }
    if (k && run_.options().palette == InsertOptions::Palette::write) {
        // Each channel keeps its top 5 bits: exact for every colour gfx2bmp
        // shows (level x 8); others round down. Bit 15 stays.
        std::optional<unsigned> rounded;
        unsigned rounded_count = 0;
        for (; k; k = next_difference(shown, *k + 1)) {
            const Colour n = bmp_->colour(*k);
            const unsigned kept = get_u16be(&words[2 * *k]) & 0x8000u;
            const unsigned red = n.red >> 3u, green = n.green >> 3u, blue = n.blue >> 3u;
            const auto word = static_cast<std::uint16_t>(kept | blue << 10 | green << 5 | red);
            words[2 * *k] = static_cast<std::uint8_t>(word >> 8);
            words[2 * *k + 1] = static_cast<std::uint8_t>(word);
            if (((n.red | n.green | n.blue) & 7) != 0 && rounded_count++ == 0) rounded = *k;
        }
        if (rounded) {
            const Colour n = bmp_->colour(*rounded);
            run_.console().warning(palette_name_ + ": warning: palette entry " + std::to_string(*rounded) + " " +
                                   rgb(n) + " is stored as " + rgb(n.red & ~7u, n.green & ~7u, n.blue & ~7u) +
                                   ": the data files keep 5 bits a channel" +
                                   (rounded_count > 1
                                        ? " (" + std::to_string(rounded_count - 1) + " more entries round down too)"
                                        : std::string()));
        }
    }
    after_palette_ = convert_palette(words.data());
    claims_.claim(target, offset, words.data(), words.size(), {Claimant::Kind::palette, palette_name_}, past_end_);
}

void InsertedPicture::grey_palette() {
    if (!active() || unedited()) return;
    const ColourTable shown = grey_ramp();
    now_palette_ = after_palette_ = shown;
    const std::optional<unsigned> k = next_difference(shown, 0);
    if (!k || run_.options().palette == InsertOptions::Palette::ignore) return;
    refuse("palette entry " + std::to_string(*k) + " is " + rgb(bmp_->colour(*k)) + ", not the grey " +
               rgb(entry(shown, *k)) + ": these pictures have no stored palette" +
               (run_.options().palette == InsertOptions::Palette::write ? std::string(" to write it to") : "") +
               "; restore the grey palette, or use --palette=ignore to put back the pixels only",
           true);
}

void InsertedPicture::cell_table(CellImage& image, InputFile& map, std::uint64_t offset, std::uint32_t base_offset) {
    // The cell map is layout whether or not the picture goes back.
    const std::string what = "the cell map of " + name_;
    claims_.claim_stored(claims_.target(map), offset, std::uint64_t{size_.cells_across()} * size_.cells_down() * 4,
                         {Claimant::Kind::layout, what});
    if (active()) image.build_cell_table(map, offset, base_offset, size_);
}

void InsertedPicture::pixels(InputFile& file, const PixelLayout& layout) {
    if (!active()) return;
    const Claims::Target target = pixels_of(file);
    if (edited()) {
        // What gfx2bmp would write now, from these data files: what the
        // picture must have been made from.
        FingerprintingWriter now(size_, now_palette_, nullptr);
        copy_out(file, layout, now);
        now.finish();
        now_ = now.result();
    }
    std::vector<std::uint8_t> block;
    std::vector<bool> placed;
    // Pieces lie anywhere in a data file: ask for each a few pieces ahead.
    constexpr std::size_t lookahead = 24;
    // The picture's rows, one step apart (up or down, as its file stores them).
    const std::uint8_t* const top_row = bmp_->row(0);
    const std::ptrdiff_t step = size_.height > 1 ? bmp_->row(1) - top_row : 0;
    bool first = true;
    layout.walk([&](const Band& band) {
        // What the loop uses, as locals: the copies cannot change them.
        const std::span<const Piece> pieces = band.pieces, next = band.next;
        if (unedited()) {
            // Its places keep what they hold, unread.
            for (const Piece& p : pieces)
                if (p.shown) claims_.keep(target, p.offset, p.length(), pixels(p.x, p.y, p.width));
            return;
        }
        if (!band.covered) placed.assign(std::size_t{band.rows} * size_.width, false);
        std::uint32_t longest = 0;
        for (const Piece& p : pieces) longest = std::max(longest, p.length());
        if (block.size() < longest) block.resize(longest);
        std::uint8_t* const gathered = block.data();
        for (std::size_t i = 0; first && i < lookahead && i < pieces.size(); ++i) {
            claims_.prefetch(target, pieces[i].offset);
        }
        first = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (const Piece* ahead = piece_ahead(pieces, next, i + lookahead)) claims_.prefetch(target, ahead->offset);
            const Piece p = pieces[i];
            if (!p.shown) continue;
            const std::uint8_t* values = top_row + p.y * step + p.x;
            if (p.rows > 1) {
                // A block of several rows: its pixels gathered.
                copy_block(gathered, p.width, values, step, p.width, p.rows);
                values = gathered;
            }
            claims_.claim(target, p.offset, values, p.length(), pixels(p.x, p.y, p.width), past_end_);
            if (edited()) place_after(p, values);
            if (!band.covered) {
                for (std::uint32_t j = 0; j < p.rows; ++j) {
                    const std::size_t at = std::size_t{p.y + j - band.top} * size_.width + p.x;
                    std::fill_n(placed.begin() + static_cast<std::ptrdiff_t>(at), p.width, true);
                }
            }
        }
        if (band.covered) return;
        // gfx2bmp shows a pixel that no piece places as 0 (white).
        for (std::uint32_t y = band.top; y < band.top + band.rows; ++y) {
            for (std::uint32_t x = 0; x < size_.width; ++x) {
                if (!placed[std::size_t{y - band.top} * size_.width + x] && bmp_->row(y)[x] != 0 && nowhere_++ == 0) {
                    first_nowhere_ = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                }
            }
        }
    });
}

void InsertedPicture::finish() {
    if (!active()) return;
    if (unedited()) {
        run_.count_read(name_);
        run_.count_unedited();
        return;
    }
    if (edited() && !now_) {
        // A picture without pixels: gfx2bmp writes it blank.
        FingerprintingWriter now(size_, now_palette_, nullptr);
        now.finish();
        now_ = now.result();
    }
    if (edited() && *now_ != check_.record.source) {
        refuse(
            "made from other data: it was extracted with other arguments, or the data files changed since; "
            "extract it again and redo the edit");
        return;
    }
    if (past_end_.count > 0) {
        refuse(past_end_.first + ", where gfx2bmp reads 0, but it is not 0 (" +
               counted(past_end_.count, "such byte", "such bytes") +
               "): a data file is never extended, so what lies past its end must stay 0");
        return;
    }
    if (nowhere_ > 0) {
        refuse(first_nowhere_ + " is stored nowhere: no span places it, so it must stay 0 (white) (" +
               counted(nowhere_, "such pixel", "such pixels") + ")");
        return;
    }
    run_.count_read(name_);
    if (edited()) {
        Fingerprinting after(size_.width, size_.height, colours_of(after_palette_));
        for (std::uint32_t y = 0; y < size_.height; ++y) after.row(y, after_.data() + std::size_t{y} * size_.width);
        run_.count_edited(name_, {check_.picture, after.result(), check_.stamp});
    } else if (run_.records() != nullptr && run_.records()->enabled()) {
        run_.count_unrecorded();
    }
}

// Pictures up to this size are read into memory, one at a time; a larger
// file is mapped, so that only the bytes of the picture it must hold (if it
// is one of this size at all) are ever read.
constexpr std::uint64_t read_whole_limit = 16u << 20;

// A console that says nothing, for the walks that only look.
struct QuietConsole {
    std::ostream out{nullptr};
    std::ostream err{nullptr};
    Console console{out, err, "bmp2gfx"};
};

}  // namespace

// ---------------------------------------------------------------- the order

void PictureOrder::add(const platform::Identity& file, std::uint32_t picture) { last_.push_back({file, picture}); }

void PictureOrder::seal() {
    std::stable_sort(last_.begin(), last_.end());
    // Keep the last picture of each file.
    std::vector<Entry> kept;
    for (std::size_t i = 0; i < last_.size(); ++i) {
        if (i + 1 < last_.size() && last_[i + 1].file == last_[i].file) continue;
        kept.push_back(last_[i]);
    }
    last_ = std::move(kept);
}

bool PictureOrder::named_later(const platform::Identity& file, std::uint32_t picture) const {
    const Entry wanted{file, 0};
    const auto at = std::lower_bound(last_.begin(), last_.end(), wanted);
    return at != last_.end() && at->file == file && at->picture > picture;
}

std::vector<std::string> InsertOptions::files_of(const std::string& name) const {
    std::vector<std::string> files{picture_file_name(name, format)};
    if (palette_file) files.push_back(palette_file_name(name, *palette_file));
    return files;
}

std::unique_ptr<Picture> Survey::make_picture(const std::string& name, std::string_view, ImageSize,
                                              std::span<const platform::Identity> inputs) {
    stop_if_input(name, inputs);
    return std::make_unique<SurveyedPicture>(*this, platform::identity_of(picture_file_name(name, options_.format)),
                                             pictures_++);
}

PictureOrder Survey::take_order() {
    order_.seal();
    return std::move(order_);
}

// ------------------------------------------------------------ the insertion

void Insertion::show_list(ListFile& list) {
    // A list that is also a data file (it should not be) keeps its records.
    claims_.claim_stored(claims_.target(list.file()), 0, list.file().size(), {Claimant::Kind::layout, "the list file"});
}

void Insertion::layout(InputFile& file, std::uint64_t offset, std::uint64_t count) {
    const std::string what = "the offset tables of " + file.name();
    claims_.claim_stored(claims_.target(file), offset, count, {Claimant::Kind::layout, what});
}

std::unique_ptr<Picture> Insertion::make_picture(const std::string& listed, std::string_view, ImageSize size,
                                                 std::span<const platform::Identity> inputs) {
    stop_if_input(listed, inputs);
    const std::uint32_t picture = pictures_++;
    const std::vector<std::string> files = options_.files_of(listed);
    const std::string& name = files[0];
    const std::string& palette_name = files.size() > 1 ? files[1] : name;
    const auto made = [&](std::optional<InputFile> file, std::vector<std::uint8_t> scratch,
                          std::optional<IndexedPicture> bmp) {
        return std::make_unique<InsertedPicture>(*this, name, palette_name, size, std::move(file), std::move(scratch),
                                                 std::move(bmp));
    };
    const auto skip = [&](std::string_view why) {
        console().print("Skip " + name + ": " + std::string(why) + "\n");
        ++skipped_;
        return made(std::nullopt, {}, std::nullopt);
    };
    const std::optional<platform::Identity> identity = platform::identity_of(name);
    if (!identity) {
        ++missing_;
        return skip("not found; its bytes stay as they are");
    }
    if (order_.named_later(*identity, picture)) return skip("a later record names it too; only the last one is read");

    std::string error;
    // The stamp of the file as read: taken first, so that a change made
    // while it is read shows as one.
    const std::optional<platform::Stamp> stamp = records_ ? platform::stamp_of(name) : std::nullopt;
    std::optional<InputFile> file = InputFile::open(name, error, InputFile::Access::cache);
    if (file && file->size() > read_whole_limit) file = InputFile::open(name, error, InputFile::Access::map);
    if (!file) {
        const std::string format = options_.format == PictureFormat::png ? "PNG" : "BMP";
        refuse(name, "cannot open: " + error + ": give the " + format + " file that gfx2bmp wrote, saved again");
        return made(std::nullopt, {}, std::nullopt);
    }
    std::vector<std::uint8_t> scratch;
    PictureRead read = read_picture(file->whole(scratch), size.width, size.height, options_.format);
    if (!read.picture) refuse(name, read.refusal);
    if (read.picture && options_.palette_file) {
        // The palette comes from the file beside the picture, in place of the picture's own.
        const std::string again =
            "write it beside its picture with gfx2bmp --palette-file=" + palette_name.substr(palette_name.size() - 3) +
            ", or leave out --palette-file";
        std::optional<InputFile> palette_file = InputFile::open(palette_name, error, InputFile::Access::cache);
        std::vector<std::uint8_t> palette_scratch;
        const PaletteFileRead colours =
            palette_file ? read_palette_file(*options_.palette_file, palette_file->whole(palette_scratch))
                         : PaletteFileRead{std::nullopt, "cannot open: " + error + ": " + again};
        if (colours.colours) {
            read.picture->use_palette(*colours.colours);
        } else {
            refuse(palette_name, colours.refusal);
            read.picture.reset();
        }
    }
    RecordCheck check;
    if (read.picture && stamp) {
        if (const Record* record = records_->find(name)) {
            check.record = *record;
            check.picture = fingerprint_of(*read.picture);
            check.stamp = *stamp;
            check.kind = check.picture == record->picture ? RecordCheck::Kind::unedited : RecordCheck::Kind::edited;
        }
    }
    return std::make_unique<InsertedPicture>(*this, name, palette_name, size, std::move(file), std::move(scratch),
                                             std::move(read.picture), check);
}

void Insertion::refuse(const std::string& name, const std::string& why) {
    console().diagnostic(name + ": " + why);
    ++refused_;
}

void Insertion::count_read(const std::string& name) {
    console().print("Read " + name + "\n");
    ++read_;
}

void Insertion::count_edited(const std::string& name, const Record& after) {
    ++edited_;
    updates_.emplace_back(name, after);
}

void Insertion::update_records() {
    if (records_ == nullptr || options_.check) return;
    for (const auto& [name, record] : updates_) records_->note(name, record);
    records_->close();
    if (const std::optional<std::string> warning = records_->take_warning()) console().warning(*warning);
}

std::string Insertion::counts() const {
    std::string s = counted(read_, "picture read", "pictures read");
    // Where records told the pictures apart: how many were edited.
    if (edited_ + unedited_ > 0) {
        s += " (" + std::to_string(edited_) + " edited, " + std::to_string(unedited_) + " unedited";
        if (unrecorded_ > 0) s += ", " + std::to_string(unrecorded_) + " without a record";
        s += ")";
    }
    s += ", " + std::to_string(skipped_) + " skipped, " + std::to_string(refused_) + " refused";
    if (rejected() > 0) s += ", " + counted(rejected(), "record rejected", "records rejected");
    return s;
}

int Insertion::finish(WritePlan& plan) {
    // Every problem, one line each: conflicts (the first ones), and data
    // files that cannot be written.
    for (const Conflict& c : plan.conflicts()) console().diagnostic(c.describe());
    if (plan.conflict_count() > plan.conflicts().size()) {
        console().diagnostic("and " + counted(plan.conflict_count() - plan.conflicts().size(), "more conflicting byte",
                                              "more conflicting bytes"));
    }
    if (plan.conflict_count() > 0) {
        console().diagnostic(
            "pictures that share bytes must be edited alike; to change a shared byte in one "
            "picture only, move the others away first: a picture that is missing is skipped "
            "(extracted again, it shows the change)");
    }
    unsigned unwritable = 0;
    for (const auto& file : plan.files()) {
        if (!file->problem().empty()) {
            console().diagnostic(file->problem());
            ++unwritable;
        }
    }
    if (rejected() > 0) {
        console().diagnostic(
            "nothing is put back while list records are rejected: correct or remove them, as "
            "gfx2bmp's diagnostics say");
    }
    if (refused_ > 0 || plan.conflict_count() > 0 || unwritable > 0 || rejected() > 0) {
        std::string s = counts();
        if (plan.conflict_count() > 0) {
            s += ", " + counted(plan.conflict_count(), "conflicting byte", "conflicting bytes");
        }
        if (unwritable > 0) s += ", " + counted(unwritable, "data file", "data files") + " not writable";
        console().print(s + ": nothing written\n");
        return 1;
    }

    if (missing_ > 0 && missing_ == pictures_) {
        // Picture names are relative to the folder the program runs in.
        console().warning("warning: none of the pictures was found: run bmp2gfx in the folder that gfx2bmp ran in");
    }
    std::vector<Rewrite*> rewrites;
    unsigned changed = 0;
    for (const auto& file : plan.files()) {
        if (file->changed() > 0) ++changed;
        if (Rewrite* r = file->rewrite()) rewrites.push_back(r);
    }
    // What was written, said once it has been: nothing can stop the run
    // between the files' replacement and these lines.
    const auto report = [&] {
        for (const auto& file : plan.files()) {
            if (!file->holds_pictures()) continue;
            if (file->changed() == 0) {
                console().print("Keep " + file->path() + ": nothing changed\n");
            } else {
                console().print(std::string(options_.check ? "Would write " : "Write ") + file->path() + ": " +
                                counted(file->changed(), "byte changed", "bytes changed") + "\n");
            }
        }
        std::string closing = counts() + ": ";
        if (changed == 0) {
            closing += "nothing changed, nothing written";
        } else {
            closing +=
                counted(changed, "data file", "data files") + (options_.check ? " would be written" : " written");
        }
        console().print(closing + "\n");
    };
    if (unrecorded_ > 0 && edited_ + unedited_ > 0) {
        console().diagnostic("note: " + counted(unrecorded_, "picture has", "pictures have") +
                             " no record of gfx2bmp's (written before records, or with --no-records): " +
                             (unrecorded_ == 1 ? "it goes" : "they go") + " back compared pixel by pixel");
    }
    if (rewrites.empty()) {
        report();
        update_records();
        return 0;
    }
    plan.close_originals();
    if (!Rewrite::commit(rewrites, report)) return 1;  // interrupted: every file is as it was
    // The records of the pictures put back, once the data files are in place.
    update_records();
    for (const Rewrite* r : rewrites) {
        if (r->owner_lost()) {
            console().warning(r->path() +
                              ": warning: its owner could not be kept: it now belongs to the user who "
                              "ran bmp2gfx (its group and mode are kept where allowed)");
        }
    }
    return 0;
}

void Insertion::stopped() { console().print(counts() + ": the run stopped before its end, nothing written\n"); }

// ---------------------------------------------------------------- the run

int put_back(Converter converter, ArgumentVector args, Console& console, const InsertOptions& options) {
    // 1. Which record is the last to name each picture.
    QuietConsole quiet;
    Survey survey(quiet.console, options);
    walk(converter, args, survey, false);
    const PictureOrder order = survey.take_order();

    // 2. The pictures, read and claimed.
    WritePlan plan(options.check);
    Records records(options.records);
    Insertion insertion(console, options, order, plan);
    insertion.use_records(records);
    bool stopped = false;
    const int status = walk(converter, args, insertion, false, &stopped);
    if (stopped) {
        insertion.stopped();
        return status;
    }

    // 3. Where claims disagreed: the first place that claimed each such byte.
    if (plan.conflict_count() > 0) {
        Watcher watcher(plan.conflicts());
        QuietConsole again;
        Insertion witness(again.console, options, order, watcher);
        witness.use_records(records);
        walk(converter, args, witness, false);
        plan.name_first_places(watcher.take_watched());
    }
    try {
        return insertion.finish(plan);
    } catch (const Failure& failure) {
        // A data file that could not be put in place: the others are as
        // they were, and so is it.
        console.diagnostic(failure.diagnostic);
        console.print("nothing written\n");
        return failure.status;
    }
}

}  // namespace gfx2bmp
