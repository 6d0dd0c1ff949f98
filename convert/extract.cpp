#include "convert/extract.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/failure.hpp"
#include "convert/common.hpp"
#include "files/output_file.hpp"
#include "formats/fingerprint.hpp"
#include "read/list_file.hpp"
#include "read/texts.hpp"
#include "system/platform.hpp"
#include "system/stamps.hpp"

namespace gfx2bmp {

void copy_out(InputFile& source, const PixelLayout& layout, ImageWriter& out) {
    const std::size_t stride = out.size().row_stride();
    std::vector<std::uint8_t> band_rows, scratch;
    // Pieces lie anywhere in a data file: ask for each a few pieces ahead.
    constexpr std::size_t lookahead = 16;
    static_assert(lookahead <= read_ahead_pieces);
    bool first = true;
    layout.walk([&](const Band& band) {
        // What the loop uses, as locals: the copies cannot change them.
        const std::span<const Piece> pieces = band.pieces, next = band.next;
        // Padding and the pixels no piece covers are 0.
        if (!band.covered || band_rows.size() != band.rows * stride) band_rows.assign(band.rows * stride, 0);
        std::uint32_t longest = 0;
        for (const Piece& p : pieces) longest = std::max(longest, p.length());
        if (scratch.size() < longest) scratch.resize(longest);
        std::uint8_t* const spare = scratch.data();
        // The band is laid out as the writer takes it, the bottom row first:
        // picture row y is the band's row top + rows - 1 - y.
        std::uint8_t* const bottom_up = band_rows.data() + std::size_t{band.top + band.rows - 1} * stride;
        const auto down = -static_cast<std::ptrdiff_t>(stride);
        for (std::size_t i = 0; first && i < lookahead && i < pieces.size(); ++i) source.prefetch(pieces[i].offset);
        first = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (const Piece* ahead = piece_ahead(pieces, next, i + lookahead)) source.prefetch(ahead->offset);
            const Piece p = pieces[i];
            const std::uint8_t* bytes = source.fetch(p.offset, p.length(), spare);
            if (!p.shown) continue;
            copy_block(bottom_up + p.y * down + p.x, down, bytes, p.width, p.width, p.rows);
        }
        out.write_stored_rows(band_rows);
    });
}

// What the layout says of one picture (its palette, where its pixels lie)
// and the files it becomes: written complete, then put in place.
class Extraction::PictureJob {
public:
    // `files`: the picture's file, then the palette file beside it if asked for.
    PictureJob(Extraction& run, std::vector<std::string> files, ImageSize size)
        : run_(run), files_(std::move(files)), size_(size) {
        // The job goes on the thread that made it, and the line's room with it.
        if (run_.options().records) line_.make_room(files_[0]);
    }
    virtual ~PictureJob() = default;
    PictureJob(const PictureJob&) = delete;
    PictureJob& operator=(const PictureJob&) = delete;

    ColourTable palette{};
    ShortReads short_reads;
    std::unique_ptr<PixelLayout> layout;  // nothing: a picture without pixels
    // The outputs: the picture's file and the palette file, in the order of files.
    std::vector<OutputFile> outputs;

    const std::vector<std::string>& files() const { return files_; }
    // The pixels lie in `file`, which the job reads from until its picture
    // is in place.
    virtual void read_from(InputFile& file) { source_ = &file; }

protected:
    // The picture's file, then its palette file: complete, not yet in place.
    void write_files() {
        const std::unique_ptr<ImageWriter> made =
            make_image_writer(run_.options().format, outputs[0], size_, palette, run_.options().transparent);
        // Where records are kept, the picture is fingerprinted as it is written.
        std::optional<FingerprintingWriter> fingerprinting;
        if (run_.options().records) fingerprinting.emplace(size_, palette, made.get());
        ImageWriter& out = fingerprinting ? static_cast<ImageWriter&>(*fingerprinting) : *made;
        if (layout) copy_out(*source_, *layout, out);
        out.finish();
        if (fingerprinting) fingerprint_ = fingerprinting->result();
        outputs[0].complete();
        // The record's line is made here, by the thread that made the
        // picture, rather than by the one that puts pictures in place.
        const std::optional<platform::Stamp>& stamp = outputs[0].stamp();
        line_made_ =
            fingerprinting && stamp && Records::line_of(files_[0], {fingerprint_, fingerprint_, *stamp}, line_);
        if (source_ != nullptr) short_reads.note(*source_);
        if (const std::optional<PaletteFileKind> kind = run_.options().palette_file) {
            const std::string bytes = palette_file_bytes(*kind, palette, files_[0]);
            outputs[1].write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            outputs[1].complete();
        }
    }

    // The palette file goes in place after its picture: one that is there
    // belongs to a finished picture.
    void publish() {
        // Warned once, even where putting it in place is tried again.
        if (!warned_) short_reads.warn(run_.console(), files_[0]);
        warned_ = true;
        // The picture's record goes before its file is replaced, and the
        // new one comes once the new file is in place (files/records.hpp).
        const bool recorded = run_.options().records && !outputs[0].in_place();
        std::string error;
        if (recorded && !run_.records().forget(files_[0], error)) {
            throw Failure{files_[0] + std::string(texts::cannot_create),
                          files_[0] + ": cannot create: its record in " + std::string(records_file_name) +
                              " cannot be removed: " + error,
                          1};
        }
        for (OutputFile& output : outputs) output.publish();
        if (recorded && line_made_ && outputs[0].stamp()) {
            // Made with the stamp its writer took, which still holds.
            run_.records().note(files_[0], line_);
        } else if (recorded) {
            if (const std::optional<platform::Stamp> stamp = platform::stamp_of(files_[0]))
                run_.records().note(files_[0], {fingerprint_, fingerprint_, *stamp});
        }
        run_.published();
    }

    // The reader goes once the picture is in place: the last reader of a
    // file closes it.
    virtual void let_go_of_source() { source_ = nullptr; }

    Extraction& run_;
    std::vector<std::string> files_;
    ImageSize size_;
    InputFile* source_ = nullptr;
    bool warned_ = false;
    Fingerprint fingerprint_;
    Records::Line line_;      // the picture's record, as write_files made it
    bool line_made_ = false;  // and whether it did
};

// On the spot: the outputs are created when the picture is made, and the
// picture is written and put in place at its finish.
class Extraction::SpotJob final : public PictureJob {
public:
    using PictureJob::PictureJob;

    // The pixels, then the warnings, then the output in place.
    void complete() {
        write_files();
        let_go_of_source();
        publish();
    }
};

// In flight: a worker creates the outputs and writes them ahead; commit()
// puts them in place at the picture's turn, or, where the work ahead failed
// or could not be done, does it all then, as on the spot.
class Extraction::FlightJob final : public PictureJob, public Pipeline::Job {
public:
    FlightJob(Extraction& run, std::string listed, std::vector<std::string> files, ImageSize size)
        : PictureJob(run, std::move(files), size), listed_(std::move(listed)) {}

    // What the work ahead needs, and the console's marks before each
    // output's "Make" line and when the picture was finished or dropped.
    std::vector<platform::Identity> inputs;
    std::vector<std::optional<platform::Place>> places;
    std::vector<std::uint64_t> before_make;
    std::uint64_t at_finish = 0;
    bool finished = true;

    // A reader of its own, for a worker.
    void read_from(InputFile& file) override {
        share_ = file.share();
        PictureJob::read_from(*share_);
    }
    // What the layout noted before the pixels (palette, cell map), for a
    // picture done again at its turn.
    void note_layout_reads() { noted_on_the_spot_ = short_reads; }

    void work() noexcept override {
        try {
            // A device or a pipe is written at its turn, in list order; an
            // output that is one of the inputs stops the run at its turn.
            for (const std::string& file : files_)
                if (platform::written_in_place(file)) return;
            if (is_input()) return;
            for (const std::string& file : files_) {
                std::string error;
                std::optional<OutputFile> made = OutputFile::create(file, error);
                if (!made) {
                    outputs.clear();
                    return;  // refused ahead: decided at its turn
                }
                outputs.push_back(std::move(*made));
            }
            if (!finished) {
                outputs.clear();
                ahead_ = true;
                return;
            }
            write_files();
            ahead_ = true;
        } catch (...) {
            // A failed write or no memory: tried again at its turn.
            outputs.clear();
        }
    }

    void commit(Console& console) override {
        run_.flight_->committing();
        console.release(before_make.front());
        if (ahead_ && !finished) return;
        if (ahead_) {
            console.release(at_finish);
            try {
                publish();
                let_go_of_source();
                return;
            } catch (const Failure&) {
                // Put in place while the pictures after it hold files and
                // space of their own: once they let go, it is all done again
                // as on the spot.
                if (!run_.flight_->recall_ahead()) throw;
            }
        }
        at_turn(console);
    }

    void recall() override {
        outputs.clear();
        ahead_ = false;
        short_reads = noted_on_the_spot_;
    }

private:
    bool is_input() const {
        for (const std::string& name : files_) {
            const std::optional<platform::Identity> file = platform::identity_of(name);
            if (file && std::find(inputs.begin(), inputs.end(), *file) != inputs.end()) return true;
        }
        return false;
    }

    // As on the spot, in the state a run with one thread is in at this point.
    // A failure may be due to the pictures after it, which hold files and
    // space of their own: they let go, and it is tried once more.
    void at_turn(Console& console) {
        for (bool again = true;; again = false) {
            try {
                outputs.clear();
                short_reads = noted_on_the_spot_;
                run_.stop_if_input(listed_, inputs);
                for (std::size_t i = 0; i < files_.size(); ++i) {
                    console.release(before_make[i]);
                    outputs.push_back(
                        OutputFile::create_or_stop(files_[i], files_[i] + std::string(texts::cannot_create)));
                }
                if (!finished) {
                    outputs.clear();
                    return;
                }
                console.release(at_finish);
                write_files();
                publish();
                break;
            } catch (const Failure&) {
                if (!again || !run_.flight_->recall_ahead()) throw;
            }
        }
        let_go_of_source();
    }

    void let_go_of_source() override {
        PictureJob::let_go_of_source();
        share_.reset();
    }

    std::string listed_;  // the name as the record gives it
    std::optional<InputFile> share_;
    bool ahead_ = false;  // the work ahead did all there was to do
    ShortReads noted_on_the_spot_;
};

namespace {

// A picture whose file is kept as it is: nothing is written.
class KeptPicture final : public Picture {
public:
    void palette(InputFile&, std::uint64_t) override {}
    void grey_palette() override {}
    void cell_table(CellImage&, InputFile&, std::uint64_t, std::uint32_t) override {}
    void pixels(InputFile&, const PixelLayout&) override {}
    void finish() override {}
};

constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Whether a file's bytes begin as a BMP or a PNG does.
bool begins_as_picture(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return true;
    return bytes.size() >= png_signature.size() &&
           std::equal(png_signature.begin(), png_signature.end(), bytes.begin());
}

// A file's first bytes, as many of them as it has.
std::span<const std::uint8_t> first_bytes(InputFile& file, std::array<std::uint8_t, picture_header_bytes>& into) {
    const auto begun = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file.size()));
    file.read(0, into.data(), begun);
    return std::span(into.data(), begun);
}

// What the layout says of one picture, gathered into its job. A picture that
// is dropped before its end takes its job with it: on the spot its output
// goes; in flight only the output's creation is still checked, in turn.
template <class Job>
class ExtractedPicture final : public Picture {
public:
    ExtractedPicture(Extraction& run, std::unique_ptr<Job> job, ImageSize size)
        : run_(run), job_(std::move(job)), size_(size) {}
    ~ExtractedPicture() override {
        if constexpr (std::is_same_v<Job, Extraction::FlightJob>) {
            if (!job_) return;
            try {
                run_.finish(std::move(job_), false);
            } catch (...) {
                // Out of memory: only the check that its output could have
                // been created is lost.
            }
        }
    }
    ExtractedPicture(const ExtractedPicture&) = delete;
    ExtractedPicture& operator=(const ExtractedPicture&) = delete;

    void palette(InputFile& file, std::uint64_t offset) override {
        job_->palette = read_source_palette(file, offset, run_.options().expansion);
        job_->short_reads.note(file);
    }
    void grey_palette() override { job_->palette = grey_ramp(); }

    void cell_table(CellImage& image, InputFile& map, std::uint64_t offset, std::uint32_t base_offset) override {
        image.build_cell_table(map, offset, base_offset, size_);
        job_->short_reads.note(map);
    }
    void pixels(InputFile& file, const PixelLayout& layout) override {
        // The layout is the run's, reused for the next picture: the job
        // keeps a copy.
        job_->layout = layout.copy();
        job_->read_from(file);
    }

    void finish() override {
        if constexpr (std::is_same_v<Job, Extraction::FlightJob>) {
            run_.finish(std::move(job_), true);
        } else {
            run_.finish(std::move(job_));
        }
    }

private:
    Extraction& run_;
    std::unique_ptr<Job> job_;
    ImageSize size_;
};

}  // namespace

Extraction::Extraction(Console& console, ExtractOptions options, unsigned threads)
    : Direction(console), options_(options), records_(options.records), warnings_before_(console.warnings()) {
    if (threads > 1) flight_.emplace(console, threads);
    // A list's pictures are looked up and replaced one after another, each
    // with a read of its record and a line written before its file is
    // replaced: the records' files stay open between them, where the system
    // gives files to spare (else a run short of them would fail for two).
    records_.keep_open(platform::files_to_spare());
}

void Extraction::progress(std::string_view line) { console().print(line); }

void Extraction::show_list(ListFile& list) {
    list_ = list.name();
    records_.forget_first_unread(false);
    console().print("List : " + list.name() + "\n");
}

std::optional<std::string> Extraction::summary(bool stopped) const {
    // This run's own: a command file's lines share one console.
    const unsigned warnings = console().warnings() - warnings_before_;
    if (list_.empty() || (rejected() == 0 && warnings == 0)) return std::nullopt;
    std::string s = list_ + ": " + counted(written_, "image written", "images written") + ", " +
                    counted(rejected(), "record rejected", "records rejected");
    if (kept_ > 0) s += ", " + counted(kept_, "edited picture kept", "edited pictures kept");
    if (warnings > 0) s += ", " + counted(warnings, "warning", "warnings");
    if (stopped) s += "; the run stopped before the end of the list";
    return s;
}

void Extraction::close_records() {
    // Every picture is in place by now, or dropped: the workers are told to
    // end first, so that none spins beside the main thread while the records
    // go out, and the records go out while they wake up and end.
    if (flight_) flight_->end_workers();
    records_.close();
    flight_.reset();
    if (const std::optional<std::string> warning = records_.take_warning()) console().warning(*warning);
}

Extraction::Existing Extraction::look_at(const std::string& listed, const std::vector<std::string>& files,
                                         ImageSize size) {
    unread_.clear();
    told_by_other_format_ = false;
    std::optional<PaletteColours> colours;
    if (files.size() > 1) {
        if (const Existing palette = look_at_palette_file(files[1], colours); palette != Existing::replace)
            return palette;
        if (colours && edited_since_the_other_format(listed, files[0], size, *colours)) {
            told_ = files[1];
            told_by_other_format_ = true;
            return Existing::keep;
        }
    }
    return look_at_picture(files[0], files.size() > 1 ? files[1] : std::string(), size, colours);
}

bool Extraction::edited_since_the_other_format(const std::string& listed, const std::string& picture, ImageSize size,
                                               const PaletteColours& colours) {
    if (options_.replace_edited || records_.find(picture) != nullptr) return false;
    const std::string other =
        picture_file_name(listed, options_.format == PictureFormat::bmp ? PictureFormat::png : PictureFormat::bmp);
    const Record* record = other == picture ? nullptr : records_.find(other);
    if (record == nullptr) return false;
    const std::uint64_t recorded = record->picture.head;
    // The record is of that picture at its own size, where it is still there.
    ImageSize written = size;
    std::string error;
    if (std::optional<InputFile> file = InputFile::open(other, error, InputFile::Access::cache)) {
        std::array<std::uint8_t, picture_header_bytes> first{};
        written = picture_size(first_bytes(*file, first)).value_or(size);
    }
    return Fingerprinting(written.width, written.height, colours).result().head != recorded;
}

Extraction::Existing Extraction::look_at_palette_file(const std::string& file, std::optional<PaletteColours>& colours) {
    told_ = file;
    // Nothing there, or no regular file: creating the output decides.
    if (platform::holds_no_file(file)) return Existing::replace;
    std::string error;
    std::optional<InputFile> existing = InputFile::open(file, error, InputFile::Access::cache);
    if (!existing) {
        if (platform::absent(file)) return Existing::replace;
        unknown_ = "it cannot be read to tell what it is (" + error + ")";
        return Existing::unknown;
    }
    if (existing->size() == 0) return Existing::replace;
    // A palette file of 256 colours takes a few kilobytes, even with a long
    // name for each colour: a file far larger is something else.
    constexpr std::uint64_t largest_palette_file = 1u << 20;
    if (existing->size() > largest_palette_file) {
        unread_ = "it is " + std::to_string(existing->size()) + " bytes long";
        return Existing::not_picture;
    }
    std::vector<std::uint8_t> scratch;
    PaletteFileRead read = read_palette_file(*options_.palette_file, existing->whole(scratch));
    if (!read.colours) {
        // "where: what: what to do", of which only where and what apply here.
        unread_ = read.refusal.substr(0, read.refusal.rfind(": "));
        return Existing::not_picture;
    }
    colours = *read.colours;
    return Existing::replace;
}

Extraction::Existing Extraction::look_at_picture(const std::string& file, const std::string& palette_file,
                                                 ImageSize size, const std::optional<PaletteColours>& colours) {
    told_ = file;
    // bmp2gfx reads the picture's palette from its palette file: one whose
    // colours differ from the record's is an edit, whatever the picture is.
    // `written`: the size of the picture the record is of.
    const auto unless_palette_edited = [&](const Record* record, ImageSize written) {
        if (record == nullptr || !colours || options_.replace_edited ||
            Fingerprinting(written.width, written.height, *colours).result().head == record->picture.head)
            return Existing::replace;
        told_ = palette_file;
        return Existing::keep;
    };
    const std::optional<platform::Stamp> stamp = platform::stamp_of(file);
    if (!stamp) {
        // Nothing there, or no regular file: creating the output decides.
        // But a file there that has a record (or may have), whose size and
        // time could not be read, may be an edit: it is not replaced unseen.
        // Nor is one that a failed look cannot tell from nothing.
        if (options_.replace_edited) return Existing::replace;
        if (platform::holds_no_file(file)) {
            // Its palette file stays where the record that tells an edit
            // of it cannot be read.
            const Record* record = colours ? records_.find(file) : nullptr;
            if (colours && record == nullptr) {
                if (const std::optional<std::string> why = records_.unreadable(file)) {
                    unknown_ = "its record cannot be read (" + *why + ")";
                    return Existing::unknown;
                }
            }
            return unless_palette_edited(record, size);
        }
        if (records_.find(file) == nullptr && !records_.unreadable(file)) return Existing::replace;
        unknown_ = "its size and time cannot be read";
        return Existing::unknown;
    }
    const Record* record = records_.find(file);
    // Records there that cannot be read might tell that it was edited.
    if (const std::optional<std::string> why = records_.unreadable(file); why && !options_.replace_edited) {
        unknown_ = "its record cannot be read (" + *why + ")";
        return Existing::unknown;
    }
    // As gfx2bmp wrote it: no need to read it (where times tell), but for
    // its size, where a palette file's colours are to be told.
    const bool as_written = record != nullptr && record->stamp == *stamp && stamp->fine();
    if (as_written && !colours) return Existing::replace;
    if (stamp->size == 0) return unless_palette_edited(record, size);
    std::string error;
    std::optional<InputFile> existing = InputFile::open(file, error, InputFile::Access::cache);
    if (!existing) {
        // Gone meanwhile: creating the output decides. Still there, it may
        // be a picture somebody edited, or no picture at all.
        if (platform::absent(file)) return unless_palette_edited(record, size);
        unknown_ = "it cannot be read to tell what it is (" + error + ")";
        return Existing::unknown;
    }
    // Its first bytes tell whether it is a picture; only a picture that may
    // have been edited is read whole.
    std::array<std::uint8_t, picture_header_bytes> header{};
    const std::span<const std::uint8_t> first = first_bytes(*existing, header);
    if (!begins_as_picture(first)) return Existing::not_picture;
    if (record == nullptr || options_.replace_edited) return Existing::replace;
    // The record is of the picture as written, whatever size this one is
    // to have (a record of the list that names it again, a corrected width).
    const ImageSize written = picture_size(first).value_or(size);
    if (as_written) return unless_palette_edited(record, written);
    std::vector<std::uint8_t> scratch;
    PictureRead read = read_picture(existing->whole(scratch), written.width, written.height, options_.format);
    if (!read.picture) return Existing::keep;
    // As bmp2gfx reads it.
    if (colours) read.picture->use_palette(*colours);
    const Fingerprint now = fingerprint_of(*read.picture);
    if (now == record->picture) return Existing::replace;
    // The same pixels: what differs is the palette file's colours.
    if (colours && now.rows == record->picture.rows) told_ = palette_file;
    return Existing::keep;
}

std::unique_ptr<Picture> Extraction::keep(const std::string& picture) {
    ++kept_;
    if (told_ == picture) {
        console().warning(picture +
                          ": warning: edited since gfx2bmp wrote it, so it is kept: put it back with bmp2gfx "
                          "first, or remove it (--replace-edited replaces it)");
    } else {
        // Put back beside the picture whose record told the edit.
        const std::string format = !told_by_other_format_                  ? std::string()
                                   : options_.format == PictureFormat::bmp ? std::string(" --format=png")
                                                                           : std::string(" --format=bmp");
        console().warning(told_ + ": warning: edited since gfx2bmp wrote it, so it is kept, and its picture " +
                          picture + " is not written: put it back with bmp2gfx" + format + " --palette-file=" +
                          told_.substr(told_.size() - 3) + " first, or remove it (--replace-edited replaces it)");
    }
    return std::make_unique<KeptPicture>();
}

void Extraction::cannot_tell() {
    throw Failure{told_ + std::string(texts::cannot_create), told_ + ": cannot create: " + unknown_, 1};
}

void Extraction::not_a_picture() {
    if (unread_.empty()) {
        throw Failure{told_ + std::string(texts::cannot_create),
                      told_ + ": cannot create: it is not a picture: gfx2bmp replaces only BMP and PNG files", 1};
    }
    throw Failure{told_ + std::string(texts::cannot_create),
                  told_ + ": cannot create: it is not a palette file that gfx2bmp can read (" + unread_ +
                      "): gfx2bmp replaces only palette files it can read; correct it, or move it away",
                  1};
}

std::vector<std::string> Extraction::files_of(const std::string& name) const {
    std::vector<std::string> files{picture_file_name(name, options_.format)};
    if (options_.palette_file) files.push_back(palette_file_name(name, *options_.palette_file));
    return files;
}

std::unique_ptr<Picture> Extraction::make_picture(const std::string& name, std::string_view make_line, ImageSize size,
                                                  std::span<const platform::Identity> inputs) {
    // The record's line names the record's name; it names each file written,
    // in the same words.
    const auto line_for = [&](const std::string& file) {
        std::string line(make_line);
        if (const std::size_t at = line.rfind(name); file != name && at != std::string::npos) {
            line.replace(at, name.size(), file);
        }
        return line;
    };
    if (!flight_) {
        auto job = std::make_unique<SpotJob>(*this, files_of(name), size);
        // A palette file is created right after its picture, and so is
        // "cannot be created" found for it: the run stops, and the picture
        // is not written.
        stop_if_input(name, inputs);
        const Existing existing = look_at(name, job->files(), size);
        if (existing == Existing::unknown) cannot_tell();
        if (existing == Existing::not_picture) not_a_picture();
        if (existing == Existing::keep) return keep(job->files()[0]);
        for (const std::string& file : job->files()) {
            job->outputs.push_back(OutputFile::create_or_stop(file, file + std::string(texts::cannot_create)));
            console().print(line_for(file));
        }
        return std::make_unique<ExtractedPicture<SpotJob>>(*this, std::move(job), size);
    }
    auto job = std::make_unique<FlightJob>(*this, name, files_of(name), size);
    const std::vector<std::string>& files = job->files();
    job->places = flight_->places_after_those_in_flight(files);
    job->inputs.assign(inputs.begin(), inputs.end());
    // Decided here, on the main thread and in list order: an earlier picture
    // that writes the same file is in place by now.
    Existing existing = look_at(name, files, size);
    if (existing == Existing::unknown) {
        // The pictures in flight hold files of their own, which a read may
        // have lacked: once they are in place, as on the spot.
        flight_->settle();
        existing = look_at(name, files, size);
        if (existing == Existing::unknown) {
            stop_if_input(name, inputs);
            cannot_tell();
        }
    }
    if (existing == Existing::not_picture) {
        // As on the spot: every picture before it is in place first.
        flight_->settle();
        stop_if_input(name, inputs);
        not_a_picture();
    }
    if (existing == Existing::keep) {
        console().hold();
        return keep(files[0]);
    }
    // From here on, what is printed waits for the picture's turn.
    console().hold();
    for (const std::string& file : files) {
        job->before_make.push_back(console().mark());
        console().print(line_for(file));
    }
    return std::make_unique<ExtractedPicture<FlightJob>>(*this, std::move(job), size);
}

void Extraction::finish(std::unique_ptr<SpotJob> job) { job->complete(); }

void Extraction::finish(std::unique_ptr<FlightJob> job, bool finished) {
    job->finished = finished;
    job->at_finish = console().mark();
    job->note_layout_reads();
    std::vector<std::optional<platform::Place>> places = job->places;
    flight_->send(std::move(job), std::move(places), finished);
}

// ------------------------------------------------------ pictures in flight

bool PicturesInFlight::holds(const std::optional<platform::Place>& place) const {
    if (!place) return false;
    for (const std::vector<std::optional<platform::Place>>& places : places_)
        if (std::find(places.begin(), places.end(), place) != places.end()) return true;
    return false;
}

std::vector<std::optional<platform::Place>> PicturesInFlight::places_after_those_in_flight(
    const std::vector<std::string>& files) {
    // An output that replaces one still in flight waits for it, so that it
    // finds that one in place as it would on the spot.
    std::vector<std::optional<platform::Place>> places;
    for (const std::string& file : files) places.push_back(finder_.of(file));
    if (std::any_of(places.begin(), places.end(), [&](const auto& p) { return holds(p); })) settle();
    return places;
}

void PicturesInFlight::send(std::unique_ptr<Pipeline::Job> job, std::vector<std::optional<platform::Place>> places,
                            bool finished) {
    places_.push_back(std::move(places));
    if (!finished) {
        pipeline_.enqueue(std::move(job));
        return;
    }
    try {
        pipeline_.submit(std::move(job));
    } catch (...) {
        places_.clear();
        throw;
    }
}

void PicturesInFlight::settle() {
    try {
        pipeline_.settle();
    } catch (...) {
        places_.clear();
        throw;
    }
}

std::optional<InputFile> PicturesInFlight::try_open_data(const std::string& path, std::string& error) {
    std::optional<InputFile> file = InputFile::open_data(path, error);
    if (!file && !pipeline_.empty()) {
        // The pictures in flight hold files of their own (and where names
        // differ in letter case only, one of them may be this file): once
        // they are in place, as on the spot.
        settle();
        file = InputFile::open_data(path, error);
    }
    return file;
}

InputFile PicturesInFlight::open_data(const std::string& path, std::string failure_line) {
    if (!pipeline_.empty()) {
        std::string error;
        if (std::optional<InputFile> file = InputFile::open_data(path, error)) return std::move(*file);
        settle();
    }
    return InputFile::open_data_or_stop(path, std::move(failure_line));
}

void PicturesInFlight::before_reading(const std::string& path) {
    if (!pipeline_.empty() && holds(finder_.of(path))) settle();
}

}  // namespace gfx2bmp
