#include "convert/insert.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <optional>
#include <ostream>

#include "base/bytes.hpp"
#include "base/failure.hpp"
#include "convert/ahead_of_turn.hpp"
#include "convert/common.hpp"
#include "convert/extract.hpp"
#include "convert/pipeline.hpp"
#include "files/data_locks.hpp"
#include "files/input_file.hpp"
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

// Whether a picture's colour is a stored one as gfx2bmp shows it: every
// comparison of a picture's colours with the stored palette goes through here.
// gfx2bmp widens a stored level x by --expand=shift (x << 3, the colour `b`
// holds) or --expand=full ((x << 3) | (x >> 2)): either shows it.
bool same_level(std::uint8_t a, std::uint8_t b) { return a == b || ((b & 7u) == 0 && a == (b | b >> 5)); }
bool same(const Colour& a, const Colour& b) {
    return same_level(a.red, b.red) && same_level(a.green, b.green) && same_level(a.blue, b.blue);
}

// A set of palette indices.
using IndexSet = std::bitset<bmp_max_colours>;

std::string index_list(const IndexSet& indices) {
    std::string s;
    const std::size_t count = indices.count();
    std::size_t listed = 0;
    for (unsigned k = 0; k < bmp_max_colours; ++k) {
        if (!indices.test(k)) continue;
        if (listed > 0) s += listed + 1 == count ? " and " : ", ";
        s += std::to_string(k);
        ++listed;
    }
    return s;
}

// A picture's rows as its top row and the step from one row to the next
// (up or down, as its file stores them).
struct Rows {
    const std::uint8_t* top;
    std::ptrdiff_t step;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return top + y * step + x; }
};
Rows rows_of(const IndexedPicture& picture) {
    const std::uint8_t* const top = picture.row(0);
    return {top, picture.height() > 1 ? picture.row(1) - top : 0};
}

// What gfx2bmp would write now for a picture of `size` from `file` along
// `layout` (none: a picture without pixels, written blank), in each widening
// of the stored palette: what an edited picture must have been made from.
MadeNow made_now(ImageSize size, const ColourTable& shift, const ColourTable& full, InputFile* file,
                 const PixelLayout* layout) {
    FingerprintingWriter now(size, shift, nullptr);
    if (file != nullptr) copy_out(*file, *layout, now);
    now.finish();
    const Fingerprint made = now.result();
    // The rows are the same in either widening: only the head differs.
    MadeNow now_made;
    now_made.shift = made;
    now_made.full =
        full == shift ? made : Fingerprint{Fingerprinting(size.width, size.height, full).result().head, made.rows};
    return now_made;
}

}  // namespace

// Where a picture's palette and pixels lie, as the survey's walk finds it,
// with readers of their own: a worker can tell what gfx2bmp would write now.
struct Sources {
    bool grey = false;  // the grey ramp, else the palette at palette_offset (if any)
    std::optional<InputFile> palette;
    std::uint64_t palette_offset = 0;
    // A cell table, built where it is needed: from map_offset of `map`.
    std::optional<InputFile> map;
    std::uint64_t map_offset = 0;
    std::uint32_t base_offset = 0;
    std::optional<InputFile> pixels;
    std::unique_ptr<PixelLayout> layout;  // any other layout, copied

    std::optional<MadeNow> made(ImageSize size, const IndexedPicture& picture, const Fingerprint& read) {
        std::array<std::uint8_t, source_palette_size> words{};
        ColourTable shift = grey_ramp(), full = shift;
        if (!grey) {
            if (!palette) return std::nullopt;
            palette->read(palette_offset, words.data(), words.size());
            shift = convert_palette(words.data());
            full = convert_palette(words.data(), Expansion::full);
        }
        if (!pixels) return made_now(size, shift, full, nullptr, nullptr);
        CellImage cells;
        if (map) {
            cells.build_cell_table(*map, map_offset, base_offset, size);
        } else if (!layout) {
            return std::nullopt;
        }
        MadeNow made = made_now(size, shift, full, &*pixels, map ? &cells : layout.get());
        if (!map) return made;
        made.picture = read;
        const Rows rows = rows_of(picture);
        std::array<std::uint8_t, cell_bytes> block{}, spare{};
        cells.walk([&](const Band& band) {
            for (const Piece& p : band.pieces) {
                copy_block(block.data(), p.width, rows.at(p.x, p.y), rows.step, p.width, p.rows);
                made.stored.push_back(
                    std::memcmp(block.data(), pixels->fetch(p.offset, p.length(), spare.data()), p.length()) == 0);
            }
        });
        return made;
    }
};

namespace {

// A picture that claims nothing: the survey's, which notes that its record
// was complete, and where its palette and pixels lie.
class SurveyedPicture final : public Picture {
public:
    SurveyedPicture(Survey& survey, std::uint32_t index, std::string listed, ImageSize size,
                    std::vector<platform::Identity> inputs)
        : survey_(survey), index_(index), listed_(std::move(listed)), size_(size), inputs_(std::move(inputs)) {}
    ~SurveyedPicture() override {
        if (!finished_) survey_.unfinished(index_, listed_, std::move(inputs_));
    }
    SurveyedPicture(const SurveyedPicture&) = delete;
    SurveyedPicture& operator=(const SurveyedPicture&) = delete;
    void palette(InputFile& file, std::uint64_t offset) override {
        sources_.palette = file.share();
        sources_.palette_offset = offset;
    }
    void grey_palette() override { sources_.grey = true; }
    void cell_table(CellImage&, InputFile& map, std::uint64_t offset, std::uint32_t base_offset) override {
        sources_.map = map.share();
        sources_.map_offset = offset;
        sources_.base_offset = base_offset;
    }
    void pixels(InputFile& file, const PixelLayout& layout) override {
        sources_.pixels = file.share();
        if (!sources_.map) sources_.layout = layout.copy();
    }
    void finish() override {
        finished_ = true;
        survey_.finished(index_, listed_, size_, std::move(sources_), std::move(inputs_));
    }

private:
    Survey& survey_;
    std::uint32_t index_;
    std::string listed_;
    ImageSize size_;
    std::vector<platform::Identity> inputs_;  // the files the run read as it was made
    Sources sources_;
    bool finished_ = false;
};

// Pictures up to this size are read into memory, one at a time; a larger
// file is mapped, so that only the bytes of the picture it must hold (if it
// is one of this size at all) are ever read.
constexpr std::uint64_t read_whole_limit = 16u << 20;

// A picture's file as the run reads it: the picture, with the colours of its
// palette file where the run reads one, or why it cannot go back.
struct ReadPicture {
    std::optional<InputFile> file;
    std::vector<std::uint8_t> scratch;  // its bytes, where it is not mapped
    std::optional<IndexedPicture> picture;
    std::string refused;  // the file the refusal is about (the picture's or its palette file's)
    std::string refusal;
};

ReadPicture read_listed(const std::string& name, const std::string& palette_name, ImageSize size,
                        const InsertOptions& options) {
    ReadPicture r;
    std::string error;
    r.file = InputFile::open(name, error, InputFile::Access::cache);
    if (r.file && r.file->size() > read_whole_limit) r.file = InputFile::open(name, error, InputFile::Access::map);
    if (!r.file) {
        const std::string format = options.format == PictureFormat::png ? "PNG" : "BMP";
        r.refused = name;
        r.refusal = "cannot open: " + error + ": give the " + format + " file that gfx2bmp wrote, saved again";
        return r;
    }
    PictureRead read = read_picture(r.file->whole(r.scratch), size.width, size.height, options.format);
    if (!read.picture) {
        r.refused = name;
        r.refusal = std::move(read.refusal);
        return r;
    }
    if (options.palette_file) {
        // The palette comes from the file beside the picture, in place of the picture's own.
        const std::string again =
            "write it beside its picture with gfx2bmp --palette-file=" + palette_name.substr(palette_name.size() - 3) +
            ", or leave out --palette-file";
        std::optional<InputFile> palette_file = InputFile::open(palette_name, error, InputFile::Access::cache);
        std::vector<std::uint8_t> palette_scratch;
        const PaletteFileRead colours =
            palette_file ? read_palette_file(*options.palette_file, palette_file->whole(palette_scratch))
                         : PaletteFileRead{std::nullopt, "cannot open: " + error + ": " + again};
        if (!colours.colours) {
            r.refused = palette_name;
            r.refusal = colours.refusal;
            return r;
        }
        read.picture->use_palette(*colours.colours);
    }
    r.picture = std::move(read.picture);
    return r;
}

// A picture read ahead by a worker of the survey and compared with its
// record. Only its verdict is kept: the insertion reads again whatever is
// not found unedited. The worker also finds which files its names are, which
// the survey then compares with the run's inputs, in turn.
class ReadAhead final : public Pipeline::Job {
public:
    ReadAhead(Survey& survey, PictureOrder& order, std::uint32_t picture, std::vector<std::string> files,
              ImageSize size, const InsertOptions& options, const Fingerprint& recorded, Sources sources,
              std::vector<platform::Identity> inputs)
        : survey_(survey),
          order_(order),
          picture_(picture),
          files_(std::move(files)),
          size_(size),
          options_(options),
          recorded_(recorded),
          sources_(std::move(sources)),
          inputs_(std::move(inputs)) {}

    void work() noexcept override {
        try {
            const std::string& name = files_.front();
            const ReadPicture read = read_listed(name, files_.back(), size_, options_);
            // The picture file is the one opened under its name, else the one found there.
            identities_.push_back(read.file ? read.file->identity() : platform::identity_of(name));
            for (std::size_t i = 1; i < files_.size(); ++i) identities_.push_back(platform::identity_of(files_[i]));
            if (!identities_.front()) return;
            const Fingerprint picture = read.picture ? fingerprint_of(*read.picture) : Fingerprint{};
            if (read.picture && picture == recorded_) {
                // The file found under the name, which is then told not to be an input.
                unedited_ = true;
            } else if (read.picture) {
                // Edited (or stale): what the data give now, for the
                // insertion to compare with the record.
                made_ = sources_.made(size_, *read.picture, picture);
            }
        } catch (...) {
            // Out of memory: found again below, or the insertion does it
            // again, and says so.
            unedited_ = false;
            made_.reset();
        }
    }
    void commit(Console&) override {
        // The readers go on the main thread, which also closes the files
        // they share: the last of them to close closes the file.
        sources_ = {};
        if (identities_.size() != files_.size()) {
            identities_.clear();
            for (const std::string& file : files_) identities_.push_back(platform::identity_of(file));
        }
        survey_.identified(picture_, files_, identities_, inputs_);
        if (unedited_)
            order_.found_unedited(picture_, files_.front());
        else
            survey_.asks_again(files_.front());
        if (made_) order_.found_made(picture_, files_, size_, options_, *made_);
    }
    // Dropped, as its line stopped before it: the readers go here too.
    void recall() override { sources_ = {}; }

private:
    Survey& survey_;
    PictureOrder& order_;
    std::uint32_t picture_;
    std::vector<std::string> files_;  // the picture's, and its palette file where one is read
    ImageSize size_;
    InsertOptions options_;
    Fingerprint recorded_;
    Sources sources_;
    std::vector<platform::Identity> inputs_;
    std::vector<std::optional<platform::Identity>> identities_;  // of files_, found by the worker
    bool unedited_ = false;
    std::optional<MadeNow> made_;
};

}  // namespace

// The pictures that the survey found not unedited, read again on worker
// threads a little ahead of their turn in the insertion, each as the
// insertion reads it (its stamp, then its file, then its fingerprint), so
// that the insertion's thread only claims. One that the insertion does not
// take at its turn (skipped, or named otherwise) is dropped.
class EditedAhead {
public:
    struct Read {
        std::optional<platform::Stamp> stamp;
        ReadPicture picture;
        std::optional<Fingerprint> fingerprint;
    };

    EditedAhead(const PictureOrder& order, unsigned threads)
        : edited_(order.edited()),
          ahead_(
              edited_.size(), threads, [this](std::size_t k) { return read(edited_[k]); },
              [this](std::size_t k) {
                  // Its pixels, and about its file's headers and palette.
                  constexpr std::uint64_t headers = 4096;
                  const ImageSize size = edited_[k].size;
                  return std::uint64_t{size.width} * size.height + headers;
              }) {}

    // Picture number `picture`, whose file is `name`, as read ahead; nothing
    // where it was not (it is then read at its turn).
    std::optional<Read> take(std::uint32_t picture, const std::string& name) {
        if (!ahead_.working()) return std::nullopt;
        const auto at = std::lower_bound(edited_.begin(), edited_.end(), picture,
                                         [](const PictureOrder::Made& m, std::uint32_t p) { return m.picture < p; });
        if (at == edited_.end() || at->picture != picture) return std::nullopt;
        std::optional<Read> read = ahead_.take(static_cast<std::size_t>(at - edited_.begin()));
        if (at->files.front() != name) return std::nullopt;
        return read;
    }

    // Lets go of the pictures read ahead, and of the files they hold: the
    // pictures after are read at their turn.
    void stop() { ahead_.stop(); }

private:
    static std::optional<Read> read(const PictureOrder::Made& m) noexcept {
        try {
            Read r;
            r.stamp = platform::stamp_of(m.files.front());
            r.picture = read_listed(m.files.front(), m.files.back(), m.size, m.options);
            // Read whole into memory: its file is let go of until its turn,
            // so that the pictures waiting hold no descriptor. One that
            // cannot be read is read again at its turn, with the files the
            // insertion then holds.
            if (!r.picture.picture) return std::nullopt;
            if (r.picture.file && !r.picture.scratch.empty()) r.picture.file.reset();
            r.fingerprint = fingerprint_of(*r.picture.picture);
            return r;
        } catch (...) {
            return std::nullopt;  // out of memory: read at its turn
        }
    }

    const std::vector<PictureOrder::Made>& edited_;
    AheadOfTurn<Read> ahead_;
};

namespace {

// What a picture's record says of it. An unedited picture (equal to its
// record) writes nothing and claims the stored values of its places, so that
// an edit elsewhere that changes them is a conflict. An edited one goes back
// only if the data files still hold what it was made from.
struct RecordCheck {
    enum class Kind { none, unedited, edited };
    Kind kind = Kind::none;
    Record record;                // the picture's record (unedited, edited)
    Fingerprint picture;          // the picture as read (edited)
    platform::Stamp stamp;        // its file as read (edited)
    std::optional<MadeNow> made;  // what the data give now, where the survey found it (edited)
};

class InsertedPicture final : public Picture, public ClaimExplainer {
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
    ClaimCause explain(const Claimant& place, std::uint64_t index, std::uint8_t stored,
                       std::uint8_t value) const override;

private:
    // Whether it goes back: read and accepted, or found unedited (and then
    // perhaps not read: the survey compared it with its record).
    bool active() const { return bmp_.has_value() || unedited(); }
    bool unedited() const { return check_.kind == RecordCheck::Kind::unedited; }
    bool edited() const { return check_.kind == RecordCheck::Kind::edited; }
    // Where an edited picture's piece goes: the picture gfx2bmp would write once the run is committed.
    void place_after(const Piece& p, const std::uint8_t* values) {
        copy_block(after_.data() + std::size_t{p.y} * size_.width + p.x, size_.width, values, p.width, p.width, p.rows);
    }
    // Claims a piece's bytes with `values`, notes them for an edited
    // picture's record, and marks its pixels placed where the band's pieces
    // do not cover it whole.
    void claim_piece(Claims::Target target, const Piece& p, const std::uint8_t* values, const Band& band,
                     std::vector<bool>& placed) {
        claims_.claim(target, p.offset, values, p.length(), pixels(p.x, p.y, p.width), past_end_);
        if (edited() && !after_is_picture_) place_after(p, values);
        if (band.covered) return;
        for (std::uint32_t j = 0; j < p.rows; ++j) {
            const std::size_t at = std::size_t{p.y + j - band.top} * size_.width + p.x;
            std::fill_n(placed.begin() + static_cast<std::ptrdiff_t>(at), p.width, true);
        }
    }
    void refuse(const std::string& why, bool palette = false) {
        run_.refuse(palette ? palette_name_ : name_, why);
        bmp_.reset();
        check_.kind = RecordCheck::Kind::none;
    }
    // Where the palette compared comes from, in a diagnostic.
    std::string palette_source() const { return palette_name_ == name_ ? "the picture" : "the palette file"; }
    Claims::Target pixels_of(InputFile& file) {
        const Claims::Target t = claims_.target(file);
        claims_.holds_pictures(t);
        return t;
    }
    Claimant pixels(std::uint32_t x, std::uint32_t y, std::uint32_t row_width) const {
        return {Claimant::Kind::pixels, name_, x, y, row_width, this};
    }
    // Where the picture's palette entry differs from `shown`, from `from` on.
    std::optional<unsigned> next_difference(const ColourTable& shown, unsigned from) const {
        for (unsigned k = from; k < bmp_->palette_size(); ++k)
            if (!same(bmp_->colour(k), entry(shown, k))) return k;  // the fourth byte is not compared
        return std::nullopt;
    }
    // The palette indices the picture's pixels use.
    IndexSet used_indices() const;
    // Whether the picture's own palette may be a reordering of `shown`: an
    // index its pixels use holds, in place of its stored colour, one that
    // the stored palette holds elsewhere. (Where every index the pixels use
    // holds its stored colour, the pixels are index-true whatever the other
    // entries hold; where those that differ hold new colours only, the
    // palette was edited in place.) The pixels are looked at only where an
    // entry differs.
    bool reorder_suspected(const ColourTable& shown) const;
    // The stored palette compared as it stands (no reordering): refused,
    // written or ignored as --palette says, then claimed.
    void compare_palette(Claims::Target target, std::uint64_t offset,
                         std::array<std::uint8_t, source_palette_size> words, const ColourTable& shown,
                         const std::string& data_name);
    void compare_grey(const ColourTable& shown);
    void settle_palette();
    // Whether the palette was reordered (by an editor that sorts or merges
    // its colours): a pixel shows the colour it was extracted with through
    // another index, one that no longer holds its stored colour. (A pixel
    // painted with a duplicate of its colour, or an entry edited in place,
    // is no sign of it.)
    bool shows_reordered(InputFile& file, const PixelLayout& layout) const;
    // A reordered picture's pixels, put back by colour.
    void reordered_pixels(InputFile& file, const PixelLayout& layout);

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
    // gfx2bmp may have written it with either widening of the colours
    // (--expand): both are what it would write now.
    ColourTable now_palette_{}, now_full_palette_{}, after_palette_{};
    std::optional<Fingerprint> now_, now_full_;
    // What gfx2bmp would write now from `file` along `layout` (none: a picture
    // without pixels), in each widening, unless the survey found it.
    void fingerprint_now(InputFile* file, const PixelLayout* layout) {
        if (!check_.made) check_.made = made_now(size_, now_palette_, now_full_palette_, file, layout);
        now_ = check_.made->shift;
        now_full_ = check_.made->full;
    }
    bool made_from(const Fingerprint& f) const { return *now_ == f || *now_full_ == f; }
    std::vector<std::uint8_t> after_;
    PastEnd past_end_;
    std::uint64_t nowhere_ = 0;  // pixels that no piece places, yet not 0
    std::string first_nowhere_;
    // A palette that differs from the stored one at an index the pixels use:
    // whether it was reordered is known only once the pixels are compared
    // with the stored bytes, so it waits for them.
    struct PendingPalette {
        bool stored = false;  // a stored palette (else the grey ramp)
        Claims::Target target = 0;
        std::uint64_t offset = 0;
        std::array<std::uint8_t, source_palette_size> words{};
        ColourTable shown{};
        std::string data_name;
    };
    std::optional<PendingPalette> pending_;
    ColourTable shown_{};     // the stored palette as gfx2bmp shows it
    bool by_colour_ = false;  // its palette was reordered: its pixels go back by colour
    bool reordered_ = false;  // ... and they went back
    // An edited picture whose pixels go back as they stand over a cell
    // table: once committed, gfx2bmp writes its pixels.
    bool after_is_picture_ = false;
    // An unedited picture's cell table, while its pixels are to come, and
    // what it is built in and from.
    std::optional<Claims::CellPlaces> cells_;
    // An edited picture's cell table: where an unedited picture kept the
    // same places, the pieces that show their stored bytes are kept already.
    std::optional<Claims::CellPlaces> edited_cells_;
    struct {
        CellImage* image = nullptr;
        std::optional<InputFile> map;  // a reader of its own: the converter may close its map first
    } table_;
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
    shown_ = shown;
    now_palette_ = shown;
    now_full_palette_ = convert_palette(words.data(), Expansion::full);
    if (reorder_suspected(shown)) {
        pending_ = PendingPalette{true, target, offset, words, shown, file.name()};
        return;
    }
    compare_palette(target, offset, words, shown, file.name());
}

void InsertedPicture::compare_palette(Claims::Target target, std::uint64_t offset,
                                      std::array<std::uint8_t, source_palette_size> words, const ColourTable& shown,
                                      const std::string& data_name) {
    std::optional<unsigned> k = next_difference(shown, 0);
    if (k && run_.options().palette == InsertOptions::Palette::refuse) {
        refuse("palette entry " + std::to_string(*k) + " is " + rgb(bmp_->colour(*k)) + " in " + palette_source() +
                   " but " + rgb(entry(shown, *k)) + " in " + data_name + ": use --palette=write to store " +
                   (palette_name_ == name_ ? "the picture's" : "its") +
                   " colours, or --palette=ignore to put back its pixels only",
               true);
        return;
    }
    if (k && run_.options().palette == InsertOptions::Palette::write) {
        // Each channel keeps its top 5 bits: exact for every colour gfx2bmp
        // shows (either widening of a level); others round down. Bit 15 stays.
        std::optional<unsigned> rounded;
        unsigned rounded_count = 0;
        for (; k; k = next_difference(shown, *k + 1)) {
            const Colour n = bmp_->colour(*k);
            const unsigned kept = get_u16be(&words[2 * *k]) & 0x8000u;
            const unsigned red = n.red >> 3u, green = n.green >> 3u, blue = n.blue >> 3u;
            const auto word = static_cast<std::uint16_t>(kept | blue << 10 | green << 5 | red);
            words[2 * *k] = static_cast<std::uint8_t>(word >> 8);
            words[2 * *k + 1] = static_cast<std::uint8_t>(word);
            const bool exact = widens(n.red, red) && widens(n.green, green) && widens(n.blue, blue);
            if (!exact && rounded_count++ == 0) rounded = *k;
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
    claims_.claim(target, offset, words.data(), words.size(), {Claimant::Kind::palette, palette_name_, 0, 0, 1, this},
                  past_end_);
}

void InsertedPicture::grey_palette() {
    if (!active() || unedited()) return;
    const ColourTable shown = grey_ramp();
    shown_ = shown;
    now_palette_ = now_full_palette_ = after_palette_ = shown;
    if (reorder_suspected(shown)) {
        pending_ = PendingPalette{false, 0, 0, {}, shown, {}};
        return;
    }
    compare_grey(shown);
}

void InsertedPicture::compare_grey(const ColourTable& shown) {
    const std::optional<unsigned> k = next_difference(shown, 0);
    if (!k || run_.options().palette == InsertOptions::Palette::ignore) return;
    refuse("palette entry " + std::to_string(*k) + " is " + rgb(bmp_->colour(*k)) + ", not the grey " +
               rgb(entry(shown, *k)) + ": these pictures have no stored palette" +
               (run_.options().palette == InsertOptions::Palette::write ? std::string(" to write it to") : "") +
               "; restore the grey palette, or use --palette=ignore to put back the pixels only",
           true);
}

void InsertedPicture::settle_palette() {
    if (!pending_) return;
    const PendingPalette p = std::move(*pending_);
    pending_.reset();
    if (p.stored) {
        compare_palette(p.target, p.offset, p.words, p.shown, p.data_name);
    } else {
        compare_grey(p.shown);
    }
}

IndexSet InsertedPicture::used_indices() const {
    // A flag a byte: setting one is a plain store, where a bit costs a read too.
    std::array<bool, bmp_max_colours> seen{};
    for (std::uint32_t y = 0; y < size_.height; ++y) {
        const std::uint8_t* row = bmp_->row(y);
        for (std::uint32_t x = 0; x < size_.width; ++x) seen[row[x]] = true;
    }
    IndexSet used;
    for (unsigned k = 0; k < bmp_max_colours; ++k) used[k] = seen[k];
    return used;
}

bool InsertedPicture::reorder_suspected(const ColourTable& shown) const {
    // The entries that no longer hold their stored colour but one that the
    // stored palette holds elsewhere; the pixels are looked at only if there
    // are any (an entry edited in place holds a new colour).
    IndexSet moved_elsewhere;
    for (unsigned k = 0; k < bmp_->own_palette_size(); ++k) {
        const Colour c = bmp_->own_colour(k);
        if (same(c, entry(shown, k))) continue;
        for (unsigned j = 0; j < bmp_max_colours && !moved_elsewhere.test(k); ++j)
            if (same(c, entry(shown, j))) moved_elsewhere.set(k);
    }
    return moved_elsewhere.any() && (used_indices() & moved_elsewhere).any();
}

void InsertedPicture::cell_table(CellImage& image, InputFile& map, std::uint64_t offset, std::uint32_t base_offset) {
    // The cell map is layout whether or not the picture goes back.
    const std::string what = "the cell map of " + name_;
    const Claims::Target target = claims_.target(map);
    claims_.claim_stored(target, offset, std::uint64_t{size_.cells_across()} * size_.cells_down() * 4,
                         {Claimant::Kind::layout, what});
    if (unedited()) {
        // Built with the pixels, unless another unedited picture kept the same places.
        cells_ = Claims::CellPlaces{target, offset, base_offset, size_.width, size_.height, 0};
        table_.image = &image;
        table_.map = map.share();
        return;
    }
    if (!active()) return;
    image.build_cell_table(map, offset, base_offset, size_);
    edited_cells_ = Claims::CellPlaces{target, offset, base_offset, size_.width, size_.height, 0};
}

void InsertedPicture::pixels(InputFile& file, const PixelLayout& layout) {
    if (!active()) return;
    if (unedited() && cells_) {
        Claims::CellPlaces places = *std::exchange(cells_, std::nullopt);
        places.pixels = pixels_of(file);
        // Another unedited picture kept the same places already.
        if (claims_.kept_before(places)) return;
        // `layout` is that table.
        table_.image->build_cell_table(*table_.map, places.map_offset, places.base_offset, size_);
        table_.map.reset();
    }
    // What gfx2bmp would write now, from these data files: what an edited
    // picture must have been made from.
    if (edited()) fingerprint_now(&file, &layout);
    if (pending_) {
        if (shows_reordered(file, layout)) {
            reordered_pixels(file, layout);
            return;
        }
        settle_palette();
        if (!active()) return;
    }
    const Claims::Target target = pixels_of(file);
    // Pieces lie anywhere in a data file: ask for each a few pieces ahead.
    constexpr std::size_t lookahead = 24;
    static_assert(lookahead <= read_ahead_pieces);
    if (unedited()) {
        // Its places keep what they hold, unread (and the picture may not
        // have been read here at all).
        layout.walk([&](const Band& band) {
            const std::span<const Piece> pieces = band.pieces, next = band.next;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (const Piece* ahead = piece_ahead(pieces, next, i + lookahead))
                    claims_.prefetch_kept(target, ahead->offset);
                const Piece& p = pieces[i];
                if (p.shown) claims_.keep(target, p.offset, p.length(), pixels(p.x, p.y, p.width));
            }
        });
        return;
    }
    std::array<std::uint8_t, cell_bytes> cell;  // a block as large as a cell, or
    std::vector<std::uint8_t> block;            // a larger one
    std::vector<bool> placed;
    const Rows rows = rows_of(*bmp_);
    // Over a cell table every pixel goes back as it stands: once committed,
    // gfx2bmp writes the picture itself. Where the survey read this very
    // picture, it found which pieces show the bytes stored for them: those
    // only keep them.
    const bool cells = dynamic_cast<const CellImage*>(&layout) != nullptr;
    after_is_picture_ = edited() && cells;
    const std::vector<bool>* const stored =
        after_is_picture_ && check_.made && check_.made->picture == check_.picture ? &check_.made->stored : nullptr;
    std::optional<Claims::CellPlaces> places;
    if (after_is_picture_ && edited_cells_) {
        places = *edited_cells_;
        places->pixels = target;
        // The same pixels over the same places claimed already.
        if (claims_.pixels_claimed(*places, check_.picture.rows)) return;
    }
    const bool kept_already = stored != nullptr && places && claims_.kept_already(*places);
    std::size_t number = 0;  // of the next piece in the walk
    bool first = true;
    layout.walk([&](const Band& band) {
        // What the loop uses, as locals: the copies cannot change them.
        const std::span<const Piece> pieces = band.pieces, next = band.next;
        if (!band.covered) placed.assign(std::size_t{band.rows} * size_.width, false);
        std::uint32_t longest = 0;
        for (const Piece& p : pieces) longest = std::max(longest, p.length());
        if (longest > cell.size() && block.size() < longest) block.resize(longest);
        std::uint8_t* const gathered = longest > cell.size() ? block.data() : cell.data();
        for (std::size_t i = 0; first && i < lookahead && i < pieces.size(); ++i) {
            claims_.prefetch(target, pieces[i].offset);
        }
        first = false;
        // Whether piece k of the walk only keeps its bytes.
        const auto kept = [&](std::size_t k) { return stored != nullptr && k < stored->size() && (*stored)[k]; };
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (const Piece* ahead = piece_ahead(pieces, next, i + lookahead)) {
                if (!kept(number + lookahead)) {
                    claims_.prefetch(target, ahead->offset);
                } else if (!kept_already) {
                    claims_.prefetch_kept(target, ahead->offset);
                }
            }
            const Piece p = pieces[i];
            const std::size_t k = number++;
            if (!p.shown) continue;
            if (kept(k)) {
                if (!kept_already) claims_.keep(target, p.offset, p.length(), pixels(p.x, p.y, p.width));
                continue;
            }
            const std::uint8_t* values = rows.at(p.x, p.y);
            if (p.rows > 1) {
                // A block of several rows: its pixels gathered.
                copy_block(gathered, p.width, values, rows.step, p.width, p.rows);
                values = gathered;
            }
            claim_piece(target, p, values, band, placed);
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
    if (places && past_end_.count == 0) claims_.note_pixels_claimed(*places, check_.picture.rows);
}

bool InsertedPicture::shows_reordered(InputFile& file, const PixelLayout& layout) const {
    const ColourTable& shown = pending_->shown;
    const Rows rows = rows_of(*bmp_);
    std::vector<std::uint8_t> block, spare;
    bool moved = false;
    layout.walk([&](const Band& band) {
        for (const Piece& p : band.pieces) {
            if (moved || !p.shown) continue;
            if (block.size() < p.length()) {
                block.resize(p.length());
                spare.resize(p.length());
            }
            copy_block(block.data(), p.width, rows.at(p.x, p.y), rows.step, p.width, p.rows);
            const std::uint8_t* stored = file.fetch(p.offset, p.length(), spare.data());
            for (std::uint32_t j = 0; j < p.length() && !moved; ++j) {
                // Its index no longer holds the stored colour, but the
                // stored byte's colour is what it shows.
                const std::uint8_t k = block[j];
                moved = k != stored[j] && !same(bmp_->own_colour(k), entry(shown, k)) &&
                        same(bmp_->own_colour(k), entry(shown, stored[j]));
            }
        }
    });
    return moved;
}

void InsertedPicture::reordered_pixels(InputFile& file, const PixelLayout& layout) {
    const PendingPalette palette = std::move(*pending_);
    pending_.reset();
    std::array<Colour, bmp_max_colours> stored;
    for (unsigned j = 0; j < bmp_max_colours; ++j) stored[j] = entry(palette.shown, j);

    // Each index the pixels use: the stored index an edited pixel of its
    // colour takes, or `unsure` where several hold the colour and its own
    // index is none of them.
    constexpr int unsure = -1;
    std::array<int, bmp_max_colours> to{};
    std::array<IndexSet, bmp_max_colours> holders;
    const IndexSet used = used_indices();
    unsigned fresh = 0;
    std::optional<unsigned> first_fresh;
    for (unsigned k = 0; k < bmp_->own_palette_size(); ++k) {
        if (!used.test(k)) continue;
        for (unsigned j = 0; j < bmp_max_colours; ++j)
            if (same(bmp_->own_colour(k), stored[j])) holders[k].set(j);
        if (holders[k].none()) {
            if (fresh++ == 0) first_fresh = k;
        } else if (holders[k].count() == 1) {
            for (unsigned j = 0; j < bmp_max_colours; ++j)
                if (holders[k].test(j)) to[k] = static_cast<int>(j);
        } else {
            to[k] = holders[k].test(k) ? static_cast<int>(k) : unsure;
        }
    }
    if (first_fresh) {
        refuse("its palette is reordered (as editors that sort or merge colours save it) and holds " +
                   rgb(bmp_->own_colour(*first_fresh)) + " (entry " + std::to_string(*first_fresh) + ")" +
                   (fresh > 1 ? " and " + counted(fresh - 1, "more colour", "more colours") : std::string()) +
                   ", which the stored palette lacks: bmp2gfx cannot tell which stored entry a new colour "
                   "replaces; keep the palette's order when saving, or change the entry in a palette file",
               true);
        return;
    }
    by_colour_ = true;
    if (run_.options().palette_file) {
        // The palette file keeps the stored order: its changes are the user's.
        if (palette.stored) {
            compare_palette(palette.target, palette.offset, palette.words, palette.shown, palette.data_name);
        } else {
            compare_grey(palette.shown);
        }
        if (!active()) return;
    } else if (palette.stored) {
        // A reordering is never a palette change: the stored words stay.
        after_palette_ = palette.shown;
        claims_.claim(palette.target, palette.offset, palette.words.data(), palette.words.size(),
                      {Claimant::Kind::palette, palette_name_, 0, 0, 1, this}, past_end_);
    }

    const Claims::Target target = pixels_of(file);
    const Rows rows = rows_of(*bmp_);
    std::vector<std::uint8_t> block, spare;
    std::vector<bool> placed;
    std::uint64_t unsure_count = 0;
    std::string first_unsure;
    layout.walk([&](const Band& band) {
        if (!band.covered) placed.assign(std::size_t{band.rows} * size_.width, false);
        for (const Piece& p : band.pieces) {
            if (block.size() < p.length()) {
                block.resize(p.length());
                spare.resize(p.length());
            }
            if (!p.shown) continue;
            const std::uint8_t* was = file.fetch(p.offset, p.length(), spare.data());
            copy_block(block.data(), p.width, rows.at(p.x, p.y), rows.step, p.width, p.rows);
            for (std::uint32_t j = 0; j < p.length(); ++j) {
                const std::uint8_t k = block[j];
                // A pixel that shows what it showed keeps its byte.
                if (same(bmp_->own_colour(k), stored[was[j]])) {
                    block[j] = was[j];
                } else if (to[k] != unsure) {
                    block[j] = static_cast<std::uint8_t>(to[k]);
                } else {
                    if (unsure_count++ == 0) {
                        first_unsure = "pixel (" + std::to_string(p.x + j % p.width) + ", " +
                                       std::to_string(p.y + j / p.width) + ") is " + rgb(bmp_->own_colour(k)) +
                                       ", which the stored palette holds at indices " + index_list(holders[k]);
                    }
                    block[j] = was[j];
                }
            }
            claim_piece(target, p, block.data(), band, placed);
        }
        if (band.covered) return;
        // A pixel that no piece places shows as 0 does.
        for (std::uint32_t y = band.top; y < band.top + band.rows; ++y) {
            for (std::uint32_t x = 0; x < size_.width; ++x) {
                if (!placed[std::size_t{y - band.top} * size_.width + x] &&
                    !same(bmp_->own_colour(bmp_->row(y)[x]), stored[0]) && nowhere_++ == 0) {
                    first_nowhere_ = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                }
            }
        }
    });
    if (unsure_count > 0) {
        refuse(first_unsure + ", and its palette is reordered, so its index does not say which of them it is (" +
               counted(unsure_count, "such pixel", "such pixels") + "): keep the palette's order when saving");
        return;
    }
    reordered_ = true;
}

ClaimCause InsertedPicture::explain(const Claimant& place, std::uint64_t index, std::uint8_t stored,
                                    std::uint8_t value) const {
    if (value == stored || !bmp_) return {};
    if (place.kind == Claimant::Kind::palette) {
        const auto k = static_cast<unsigned>(index / 2);
        return {"changes its colour from " + rgb(entry(shown_, k)) + " to " + rgb(bmp_->colour(k)), true};
    }
    const std::uint64_t x = place.x + index % place.row_width, y = place.y + index / place.row_width;
    const Colour c = bmp_->own_colour(bmp_->row(static_cast<std::uint32_t>(y))[x]);
    if (by_colour_) {
        return {"is " + rgb(c) + ", not " + rgb(entry(shown_, stored)) +
                    " as extracted: its palette was reordered, so it takes the stored index of its colour",
                true};
    }
    if (same(c, entry(shown_, stored))) {
        return {"shows the colour it was extracted with, " + rgb(c) + ", through another palette index (" +
                    std::to_string(value) + ", not " + std::to_string(stored) + ")",
                false};
    }
    return {};
}

void InsertedPicture::finish() {
    if (!active()) return;
    settle_palette();
    if (!active()) return;
    if (unedited()) {
        run_.count_read(name_);
        run_.count_unedited();
        return;
    }
    if (edited() && !now_) fingerprint_now(nullptr, nullptr);  // a picture without pixels: written blank
    // (A picture that the data files show already was put back by a run that
    // stopped before its records said so: it changes nothing, and its
    // record is put right.)
    if (edited() && !made_from(check_.record.source) && !made_from(check_.picture)) {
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
    if (reordered_) {
        run_.console().diagnostic(
            name_ +
            ": note: its palette was reordered (as editors that sort or merge colours save it): its pixels go "
            "back by colour" +
            (run_.options().palette_file ? std::string(", and its palette file says what the palette becomes")
                                         : std::string(", and the stored palette stays as it is")));
    }
    if (edited()) {
        Fingerprinting after(size_.width, size_.height, after_palette_);
        Fingerprint after_print{after.result().head, check_.picture.rows};
        if (!after_is_picture_) {
            for (std::uint32_t y = 0; y < size_.height; ++y) after.row(y, after_.data() + std::size_t{y} * size_.width);
            after_print = after.result();
        }
        run_.count_edited(name_, {check_.picture, after_print, check_.stamp});
    } else if (run_.records() != nullptr && run_.records()->enabled()) {
        run_.count_unrecorded();
    }
}

// A console that says nothing, for the walks that only look.
struct QuietConsole {
    std::ostream out{nullptr};
    std::ostream err{nullptr};
    Console console{out, err, "bmp2gfx"};
};

}  // namespace

// ---------------------------------------------------------------- the order

void PictureOrder::add(const platform::Identity& file, std::uint32_t picture) { last_.push_back({file, picture}); }

void PictureOrder::add_unfinished(const platform::Identity& file, std::uint32_t picture) {
    last_.push_back({file, picture, false});
}

void PictureOrder::forget_from(std::uint32_t picture) {
    std::erase_if(last_, [&](const Entry& e) { return e.picture >= picture; });
    if (unedited_.size() > picture) unedited_.resize(picture);
    std::erase_if(made_, [&](const Made& m) { return m.picture >= picture; });
}

void PictureOrder::seal() {
    std::sort(last_.begin(), last_.end());
    // From the last picture of each file back: those before a finished one are named later.
    bool finished_after = false;
    for (std::size_t i = last_.size(); i-- > 0;) {
        if (i + 1 == last_.size() || last_[i + 1].file != last_[i].file) finished_after = false;
        if (finished_after) {
            if (last_[i].picture < unedited_.size()) unedited_[last_[i].picture] = 0;
            named_later_.push_back(last_[i]);
        }
        finished_after = finished_after || last_[i].finished;
    }
    // The order of every picture is not needed again: only its exceptions.
    decltype(last_)().swap(last_);
    std::sort(named_later_.begin(), named_later_.end(),
              [](const Entry& a, const Entry& b) { return a.picture < b.picture; });
    named_later_.shrink_to_fit();
}

bool PictureOrder::named_later(const platform::Identity& file, std::uint32_t picture) const {
    const auto at = std::lower_bound(named_later_.begin(), named_later_.end(), picture,
                                     [](const Entry& e, std::uint32_t p) { return e.picture < p; });
    return at != named_later_.end() && at->picture == picture && at->file == file;
}

std::uint64_t PictureOrder::key_of(const std::string& name) {
    // FNV-1a: names are short, and a wrong match only costs a second read.
    std::uint64_t h = 0xCBF29CE484222325u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    return h == 0 ? 1 : h;
}

std::uint32_t PictureOrder::short_key_of(const std::string& name) {
    const std::uint64_t key = key_of(name);
    const auto folded = static_cast<std::uint32_t>(key ^ (key >> 32));
    return folded == 0 ? 1 : folded;
}

void PictureOrder::found_unedited(std::uint32_t picture, const std::string& name) {
    if (unedited_.size() <= picture) unedited_.resize(std::size_t{picture} + 1, 0);
    unedited_[picture] = short_key_of(name);
}

bool PictureOrder::unedited(std::uint32_t picture, const std::string& name) const {
    return picture < unedited_.size() && unedited_[picture] == short_key_of(name);
}

void PictureOrder::found_made(std::uint32_t picture, const std::vector<std::string>& files, ImageSize size,
                              const InsertOptions& options, const MadeNow& made) {
    made_.push_back({picture, key_of(files.front()), files, size, options, made});
}

std::optional<MadeNow> PictureOrder::made(std::uint32_t picture, const std::string& name) const {
    const auto at = std::lower_bound(made_.begin(), made_.end(), picture,
                                     [](const Made& m, std::uint32_t p) { return m.picture < p; });
    if (at == made_.end() || at->picture != picture || at->name != key_of(name)) return std::nullopt;
    return at->made;
}

std::vector<std::string> InsertOptions::files_of(const std::string& name) const {
    std::vector<std::string> files{picture_file_name(name, format)};
    if (palette_file) files.push_back(palette_file_name(name, *palette_file));
    return files;
}

Survey::Survey(Console& quiet, const InsertOptions& options, Records& records)
    : Direction(quiet), options_(options), records_(records) {
    if (options.threads > 1) readers_ = std::make_unique<Pipeline>(quiet, options.threads);
}

Survey::~Survey() = default;

// Whether a picture is one of the run's inputs is told in the order of the
// list, as the insertion tells it, but not always at once: for a picture read
// ahead, by the worker that reads it, at its turn; for one whose record is
// rejected half-way, when the next picture is made or the line ends. Where it
// is, the line stops at it and what the survey made after it is forgotten,
// so that the pictures of the next lines have the numbers the insertion
// gives them.
std::unique_ptr<Picture> Survey::make_picture(const std::string& name, std::string_view, ImageSize size,
                                              std::span<const platform::Identity> inputs) {
    check_unfinished();
    return std::make_unique<SurveyedPicture>(*this, pictures_++, name, size,
                                             std::vector<platform::Identity>(inputs.begin(), inputs.end()));
}

void Survey::finished(std::uint32_t picture, const std::string& listed, ImageSize size, Sources&& sources,
                      std::vector<platform::Identity> inputs) {
    std::vector<std::string> files = options_.files_of(listed);
    const Record* record = records_.find(files[0]);
    if (record == nullptr) {
        // Asked for again all the same: where the survey could not read it
        // (the system gave no file just then), the insertion may.
        records_.will_ask(files[0]);
        std::vector<std::optional<platform::Identity>> identities;
        for (const std::string& file : files) identities.push_back(platform::identity_of(file));
        try {
            identified(picture, files, identities, inputs);
        } catch (const Failure&) {
            // The pictures before it are told first.
            if (readers_) readers_->settle();
            throw;
        }
        return;
    }
    auto job = std::make_unique<ReadAhead>(*this, order_, picture, std::move(files), size, options_, record->picture,
                                           std::move(sources), std::move(inputs));
    if (!readers_) {
        // No worker: read on the spot.
        job->work();
        job->commit(console());
        return;
    }
    readers_->submit(std::move(job));
}

void Survey::unfinished(std::uint32_t picture, const std::string& listed,
                        std::vector<platform::Identity> inputs) noexcept {
    try {
        records_.will_ask(options_.files_of(listed).front());
        unfinished_ = Unfinished{picture, listed, std::move(inputs)};
    } catch (...) {
        // Out of memory: the insertion tells it.
    }
}

void Survey::identified(std::uint32_t picture, const std::vector<std::string>& files,
                        std::span<const std::optional<platform::Identity>> identities,
                        std::span<const platform::Identity> inputs) {
    try {
        stop_if_input(files, identities, inputs);
    } catch (const Failure&) {
        pictures_ = picture;
        order_.forget_from(picture);
        unfinished_.reset();
        throw;
    }
    if (identities.front()) order_.add(*identities.front(), picture);
}

void Survey::check_unfinished() {
    if (!unfinished_) return;
    const Unfinished u = std::move(*unfinished_);
    unfinished_.reset();
    const std::vector<std::string> files = options_.files_of(u.listed);
    std::vector<std::optional<platform::Identity>> identities;
    for (const std::string& file : files) identities.push_back(platform::identity_of(file));
    try {
        stop_if_input(files, identities, u.inputs);
    } catch (const Failure&) {
        pictures_ = u.picture;
        order_.forget_from(u.picture);
        throw;
    }
    if (identities.front()) order_.add_unfinished(*identities.front(), u.picture);
}

void Survey::settle() {
    // Where another run's lock sends the survey back to its start, nothing
    // of it counts.
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const DataLocks::StartOver&) {
            return;
        } catch (...) {
        }
    }
    if (readers_) readers_->settle();
    check_unfinished();
}

PictureOrder Survey::take_order() {
    settle();
    order_.seal();
    return std::move(order_);
}

// ------------------------------------------------------------ the insertion

void Insertion::show_list(ListFile& list) {
    // A list that is also a data file (it should not be) keeps its records.
    // Kept, as an unedited picture's places are: where nothing has changed
    // them yet, its bytes are not read (a long list would be read twice).
    claims_.keep(claims_.target(list.file()), 0, list.file().size(), {Claimant::Kind::layout, "the list file"});
}

void Insertion::layout(InputFile& file, std::uint64_t offset, std::uint64_t count) {
    const std::string what = "the offset tables of " + file.name();
    claims_.claim_stored(claims_.target(file), offset, count, {Claimant::Kind::layout, what});
}

std::unique_ptr<Picture> Insertion::make_picture(const std::string& listed, std::string_view, ImageSize size,
                                                 std::span<const platform::Identity> inputs) {
    // Counted as the survey counts it: once it is known not to be an input.
    const std::uint32_t picture = pictures_;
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
    constexpr std::string_view named_again = "a later record names it too; only the last one is read";
    RecordCheck check;
    if (order_.unedited(picture, name)) {
        ++pictures_;
        // Read ahead by the survey and found as its record says: its places
        // keep what they hold, and the file is not read again. The survey
        // found it under its name, not an input (as below), and the last
        // record to name it.
        warn_astray(listed, name, true);
        check.kind = RecordCheck::Kind::unedited;
        return std::make_unique<InsertedPicture>(*this, name, palette_name, size, std::nullopt,
                                                 std::vector<std::uint8_t>{}, std::nullopt, check);
    }
    const std::optional<platform::Identity> identity = stop_if_input(listed, inputs);
    ++pictures_;
    if (!identity && !platform::absent(name)) {
        // There, but the system could not look at it: nothing tells what
        // it holds, and a run that skipped it would end as if all went back.
        refuse(name, "cannot be looked at: run bmp2gfx again once it can be");
        return made(std::nullopt, {}, std::nullopt);
    }
    if (!identity) {
        ++missing_;
        std::unique_ptr<Picture> skipped = skip("not found; its bytes stay as they are");
        warn_astray(listed, name, false);
        return skipped;
    }
    if (order_.named_later(*identity, picture)) return skip(named_again);
    warn_astray(listed, name, true);

    // The stamp of the file as read: taken first, so that a change made
    // while it is read shows as one. A picture found not unedited may have
    // been read so, on a worker, a little before its turn.
    std::optional<EditedAhead::Read> ahead = ahead_ != nullptr ? ahead_->take(picture, name) : std::nullopt;
    // One read ahead without its stamp is read again, stamp first.
    if (records_ != nullptr && ahead && !ahead->stamp) ahead.reset();
    const std::optional<platform::Stamp> stamp = !records_ ? std::nullopt
                                                 : ahead   ? ahead->stamp
                                                           : platform::stamp_of(name);
    ReadPicture read = ahead ? std::move(ahead->picture) : read_listed(name, palette_name, size, options_);
    if (!read.picture) {
        refuse(read.refused, read.refusal);
        return made(std::move(read.file), std::move(read.scratch), std::nullopt);
    }
    if (records_ != nullptr && !stamp && (records_->find(name) != nullptr || records_->unreadable(name))) {
        // Its file vanished or changed under the read: without the stamp
        // of what was read, a picture that has a record (or may have)
        // cannot be checked against it.
        refuse(name, "its size and time cannot be read: run bmp2gfx again once they can be");
        return made(std::move(read.file), std::move(read.scratch), std::nullopt);
    }
    if (stamp) {
        const Record* record = records_->find(name);
        if (record == nullptr && records_->unreadable(name)) {
            // The pictures read ahead hold files of their own, which the
            // read of its record may have lacked. Asked for again all the
            // same: the records may have been read since (unreadable).
            if (ahead_ != nullptr) ahead_->stop();
            record = records_->find(name);
        }
        if (record == nullptr) {
            // It has a record, or may have: without it nothing tells whether
            // the data still hold what it was made from.
            if (const std::optional<std::string> why = records_->unreadable(name)) {
                refuse(name, "its record cannot be read (" + *why + "): run bmp2gfx again once it can be");
                return made(std::move(read.file), std::move(read.scratch), std::nullopt);
            }
        }
        if (record != nullptr) {
            check.record = *record;
            check.picture = ahead && ahead->fingerprint ? *ahead->fingerprint : fingerprint_of(*read.picture);
            check.stamp = *stamp;
            check.kind = check.picture == record->picture ? RecordCheck::Kind::unedited : RecordCheck::Kind::edited;
            if (check.kind == RecordCheck::Kind::edited) check.made = order_.made(picture, name);
        }
    }
    return std::make_unique<InsertedPicture>(*this, name, palette_name, size, std::move(read.file),
                                             std::move(read.scratch), std::move(read.picture), check);
}

namespace {
// At most this many edits that go nowhere are told one by one; the rest are counted.
constexpr unsigned told_astray = 10;
// A palette file counts as newer than its picture by more than this: gfx2bmp
// writes the two moments apart, and a FAT file system keeps times to 2 seconds.
constexpr std::int64_t same_save_nanoseconds = 2'000'000'000;
}  // namespace

void Insertion::warn_astray(const std::string& listed, const std::string& name, bool found) {
    std::string warning;
    if (!found) {
        const bool png = options_.format == PictureFormat::png;
        const std::string other = picture_file_name(listed, png ? PictureFormat::bmp : PictureFormat::png);
        std::optional<std::string> there =
            pictures_folder_.exists(other) ? other : pictures_folder_.in_other_case(other);
        if (there) {
            warning = name + ": warning: not found, but " + *there + " is there: " +
                      (png ? "leave out --format=png to put back BMP files"
                           : "give --format=png (before the type) to put back PNG files");
        } else if ((there = pictures_folder_.in_other_case(name))) {
            warning = name + ": warning: not found, but " + *there +
                      " is there: names are case-sensitive here; rename it " + name;
        }
    } else if (!options_.palette_file) {
        for (const PaletteFileKind kind : {PaletteFileKind::pal, PaletteFileKind::gpl, PaletteFileKind::act}) {
            const std::string palette = palette_file_name(listed, kind);
            const std::size_t dot = palette.rfind('.');
            if (dot != std::string::npos && !pictures_folder_.may_hold_ending(palette, palette.substr(dot))) continue;
            if (!pictures_folder_.exists(palette)) continue;
            const std::optional<std::int64_t> picture_time = platform::modified_time(name);
            const std::optional<std::int64_t> palette_time = platform::modified_time(palette);
            if (picture_time && palette_time && *palette_time - *picture_time > same_save_nanoseconds) {
                warning = palette + ": warning: newer than its picture " + name +
                          ", and not read: give --palette-file=" + palette.substr(palette.size() - 3) +
                          " (before the type) to put back its colours";
                break;
            }
        }
    }
    if (warning.empty()) return;
    if (astray_++ < told_astray) console().warning(warning);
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
    if (astray_ > told_astray) {
        console().warning("warning: and " + counted(astray_ - told_astray, "more picture", "more pictures") +
                          " whose edit goes nowhere, as above");
    }
    // Every problem, one line each: conflicts (the first ones), and data
    // files that cannot be written.
    for (const Conflict& c : plan.conflicts()) console().diagnostic(c.describe());
    if (plan.conflict_count() > plan.conflicts().size()) {
        console().diagnostic("and " + counted(plan.conflict_count() - plan.conflicts().size(), "more conflicting byte",
                                              "more conflicting bytes"));
    }
    const bool unedited = std::any_of(plan.conflicts().begin(), plan.conflicts().end(),
                                      [](const Conflict& c) { return c.unedited_change(); });
    if (unedited) {
        // Moving the others away would write bytes that nobody edited.
        console().diagnostic(
            "a pixel that shows the colour it was extracted with through another palette index was not edited: "
            "save the picture with its palette as gfx2bmp wrote it (every entry in its place, duplicate colours "
            "kept), or give the pixel back the index it had");
    } else if (plan.conflict_count() > 0) {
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

    if (missing_ > 0 && missing_ == pictures_ && astray_ == 0) {
        // Picture names are relative to the folder the program runs in.
        console().warning("warning: none of the pictures was found: run bmp2gfx in the folder that gfx2bmp ran in");
    }
    // An edit that goes nowhere fails the run, whatever else went back.
    const int status = astray_ > 0 ? 1 : 0;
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
        return status;
    }
    plan.close_originals();
    if (!Rewrite::commit(rewrites, report)) return 1;  // interrupted: every file is as it was
    // The records of the pictures put back, once the data files are in place.
    update_records();
    for (const Rewrite* r : rewrites) {
        if (r->attributes_lost()) {
            console().warning(r->path() + ": warning: some of its extended attributes could not be kept");
        }
        if (r->owner_lost()) {
            console().warning(r->path() +
                              ": warning: its owner could not be kept: it now belongs to the user who "
                              "ran bmp2gfx (its group and mode are kept where allowed)");
        }
    }
    return status;
}

void Insertion::stopped() { console().print(counts() + ": the run stopped before its end, nothing written\n"); }

// ---------------------------------------------------------------- the run

int put_back(Converter converter, ArgumentVector args, Console& console, const InsertOptions& options) {
    const InsertLine line{converter, {args.begin(), args.end()}, options, {}};
    return put_back(std::span(&line, 1), console);
}

int put_back(std::span<const InsertLine> lines, Console& console) {
    const InsertOptions& first = lines.front().options;
    // One writer per data file: each is locked before it is first read, until
    // the run ends (files/data_locks.hpp).
    DataLocks locks(platform::LockKind::exclusive, [&](const std::string& line) { console.diagnostic(line); });
    // 1. Which record is the last to name each picture. A wait for another
    // run's lock lets this run's locks go, so what it read is read again.
    // The records are read afresh with each survey: another run may have
    // changed them while this one waited.
    std::optional<Records> records;
    std::optional<PictureOrder> surveyed;
    while (!surveyed) {
        try {
            locks.may_start_over(true);
            records.emplace(first.records);
            // The survey finds every picture's record, in a row.
            records->keep_open(true);
            QuietConsole quiet;
            Survey survey(quiet.console, first, *records);
            for (const InsertLine& line : lines) {
                survey.use(line.options);
                walk(line.converter, line.args, survey, false);
            }
            surveyed = survey.take_order();
            records->keep_open(false);
            // The insertion asks only for the records of the pictures not
            // found unedited.
            records->keep_only_asked();
        } catch (const DataLocks::StartOver&) {
        }
    }
    locks.may_start_over(false);
    const PictureOrder order = std::move(*surveyed);
    // What the survey held for every picture is gone, but for what the
    // insertion asks of it.
    platform::release_free_memory();

    // 2. The pictures, read and claimed. A line that stops early stops only
    // itself: the others are still read, so that every problem is reported,
    // and nothing is written.
    WritePlan plan(first.check);
    Insertion insertion(console, first, order, plan);
    insertion.use_records(*records);
    EditedAhead ahead(order, first.threads);
    insertion.use_read_ahead(ahead);
    std::optional<int> stop_status;
    for (const InsertLine& line : lines) {
        console.set_context(line.context);
        insertion.use(line.options);
        bool stopped = false;
        const int status = walk(line.converter, line.args, insertion, false, &stopped);
        if (stopped) stop_status = std::max(stop_status.value_or(0), status);
    }
    console.set_context({});
    if (stop_status) {
        insertion.stopped();
        return *stop_status;
    }

    // 3. Where claims disagreed: the first place that claimed each such byte.
    if (plan.conflict_count() > 0) {
        Watcher watcher(plan.conflicts());
        QuietConsole again;
        Insertion witness(again.console, first, order, watcher);
        witness.use_records(*records);
        for (const InsertLine& line : lines) {
            witness.use(line.options);
            walk(line.converter, line.args, witness, false);
        }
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
