#include "convert/extract.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "base/failure.hpp"
#include "convert/common.hpp"
#include "files/output_file.hpp"
#include "read/list_file.hpp"
#include "read/texts.hpp"

namespace gfx2bmp {

// A picture whose layout has been read: where its pixels lie, and the outputs
// they go to. On the spot, the output is created when the picture is made and
// the job is done at its finish. In flight, a worker creates the output and
// writes it ahead; commit() puts it in place at its turn, or, where the work
// ahead failed or could not be done, does it all then, as on the spot.
class Extraction::Job final : public Pipeline::Job {
public:
    // `files`: the picture's file, then the palette file beside it if asked for.
    Job(Extraction& run, std::string listed, std::vector<std::string> files, ImageSize size)
        : run_(run), listed_(std::move(listed)), files_(std::move(files)), size_(size) {}

    enum class Pixels { none, cells, stored_rows, spans };

    BmpPalette palette{};
    ShortReads short_reads;
    Pixels pixels = Pixels::none;
    InputFile* source = nullptr;     // the data file the pixels are read from
    std::optional<InputFile> share;  // a reader of its own, for a worker
    CellImage* image = nullptr;      // the cell table, for cells
    CellImage own_image;             // one of its own, for a worker
    std::uint64_t offset = 0;        // of the first stored row
    SpanPlacement placement;

    // The outputs: the picture's file and the palette file, in the order of
    // files. On the spot they are created when the picture is made.
    std::vector<OutputFile> outputs;
    // In flight: what the work ahead needs, and the console's marks before
    // each output's "Make" line and when the picture was finished or dropped.
    std::vector<platform::Identity> inputs;
    std::vector<std::optional<platform::Place>> places;
    std::vector<std::uint64_t> before_make;
    std::uint64_t at_finish = 0;
    bool finished = true;

    const std::vector<std::string>& files() const { return files_; }
    // What the layout noted before the pixels (palette, cell map), for a
    // picture done again at its turn.
    void note_layout_reads() { noted_on_the_spot_ = short_reads; }

    // On the spot: the pixels, then the warnings, then the output in place.
    void complete() {
        write_files();
        let_go_of_source();
        publish();
    }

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
        run_.committing();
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
                if (!run_.recall_ahead()) throw;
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
                if (!again || !run_.recall_ahead()) throw;
            }
        }
        let_go_of_source();
    }

    // The picture's file, then its palette file: complete, not yet in place.
    void write_files() {
        const std::unique_ptr<ImageWriter> out = make_image_writer(run_.options().format, outputs[0], size_, palette);
        switch (pixels) {
            case Pixels::cells:
                image->write_bands(*source, *out);
                break;
            case Pixels::stored_rows:
                write_stored_rows(*out);
                break;
            case Pixels::spans:
                write_spans(*out);
                break;
            case Pixels::none:
                break;
        }
        out->finish();
        outputs[0].complete();
        if (source != nullptr) short_reads.note(*source);
        if (const std::optional<PaletteFileKind> kind = run_.options().palette_file) {
            const std::string bytes = palette_file_bytes(*kind, palette, files_[0]);
            outputs[1].write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            outputs[1].complete();
        }
    }

    void write_stored_rows(ImageWriter& out) {
        std::vector<std::uint8_t> scratch(size_.width);
        // Rows are stored top row first; the writer takes the bottom row first.
        for (std::uint64_t y = 0; y < size_.height; ++y) {
            const std::uint64_t row = size_.height - 1u - y;
            out.write_row(
                std::span(source->fetch(offset + row * size_.width, scratch.size(), scratch.data()), scratch.size()));
        }
    }

    void write_spans(ImageWriter& out) {
        std::vector<std::uint8_t> buffer(span_buffer_size, 0);
        for (const SpanRow& row : placement.rows) source->read(row.data_offset, &buffer[row.start], row.length);
        for (unsigned i = 0; i < size_.height; ++i) {
            out.write_row(std::span(&buffer[(size_.height - 1u - i) * span_buffer_side], size_.width));
        }
    }

    // The palette file goes in place after its picture: one that is there
    // belongs to a finished picture.
    void publish() {
        // Warned once, even where putting it in place is tried again.
        if (!warned_) short_reads.warn(run_.console(), files_[0]);
        warned_ = true;
        for (OutputFile& output : outputs) output.publish();
        run_.published();
    }

    // The reader goes once the picture is in place: the last reader of a
    // file closes it.
    void let_go_of_source() {
        share.reset();
        source = nullptr;
    }

    Extraction& run_;
    std::string listed_;  // the name as the record gives it
    std::vector<std::string> files_;
    ImageSize size_;
    bool ahead_ = false;  // the work ahead did all there was to do
    bool warned_ = false;
    ShortReads noted_on_the_spot_;
};

namespace {

// What the layout says of one picture, gathered into its job. A picture that
// is dropped before its end takes its job with it: on the spot its output
// goes; in flight only the output's creation is still checked, in turn.
class ExtractedPicture final : public Picture {
public:
    ExtractedPicture(Extraction& run, std::unique_ptr<Extraction::Job> job, ImageSize size, bool in_flight)
        : run_(run), job_(std::move(job)), size_(size), in_flight_(in_flight) {}
    ~ExtractedPicture() override {
        if (!job_ || !in_flight_) return;
        try {
            run_.finish(std::move(job_), false);
        } catch (...) {
            // Out of memory: only the check that its output could have been
            // created is lost.
        }
    }
    ExtractedPicture(const ExtractedPicture&) = delete;
    ExtractedPicture& operator=(const ExtractedPicture&) = delete;

    void palette(InputFile& file, std::uint64_t offset) override {
        job_->palette = read_source_palette(file, offset);
        job_->short_reads.note(file);
    }
    void grey_palette() override { job_->palette = grey_ramp(); }

    void cell_table(CellImage& image, InputFile& map, std::uint64_t offset, std::uint32_t base_offset) override {
        // The run's own table is reused from picture to picture; one filled
        // behind the run needs its own.
        CellImage& table = in_flight_ ? job_->own_image : image;
        table.build_cell_table(map, offset, base_offset, size_);
        job_->short_reads.note(map);
        job_->image = &table;
    }
    void cells(CellImage&, InputFile& cells) override { take_pixels(Extraction::Job::Pixels::cells, cells); }

    void stored_rows(InputFile& file, std::uint64_t offset) override {
        job_->offset = offset;
        take_pixels(Extraction::Job::Pixels::stored_rows, file);
    }

    void spans(InputFile& data, const SpanPlacement& placement) override {
        job_->placement = placement;
        take_pixels(Extraction::Job::Pixels::spans, data);
    }

    void finish() override { run_.finish(std::move(job_), true); }

private:
    void take_pixels(Extraction::Job::Pixels pixels, InputFile& file) {
        job_->pixels = pixels;
        if (in_flight_) {
            job_->share = file.share();
            job_->source = &*job_->share;
        } else {
            job_->source = &file;
        }
    }

    Extraction& run_;
    std::unique_ptr<Extraction::Job> job_;
    ImageSize size_;
    bool in_flight_;
};

}  // namespace

Extraction::Extraction(Console& console, ExtractOptions options, unsigned threads)
    : Direction(console), options_(options) {
    if (threads > 1) pipeline_.emplace(console, threads);
}

void Extraction::progress(std::string_view line) { console().print(line); }

void Extraction::show_list(ListFile& list) {
    list_ = list.name();
    console().print("List : " + list.name() + "\n");
}

std::optional<std::string> Extraction::summary(bool stopped) const {
    const unsigned warnings = console().warnings();
    if (list_.empty() || (rejected() == 0 && warnings == 0)) return std::nullopt;
    std::string s = list_ + ": " + counted(written_, "image written", "images written") + ", " +
                    counted(rejected(), "record rejected", "records rejected");
    if (warnings > 0) s += ", " + counted(warnings, "warning", "warnings");
    if (stopped) s += "; the run stopped before the end of the list";
    return s;
}

bool Extraction::in_flight(const std::optional<platform::Place>& place) const {
    if (!place) return false;
    for (const std::vector<std::optional<platform::Place>>& places : in_flight_)
        if (std::find(places.begin(), places.end(), place) != places.end()) return true;
    return false;
}

std::vector<std::string> Extraction::files_of(const std::string& name) const {
    std::vector<std::string> files{picture_file_name(name, options_.format)};
    if (options_.palette_file) files.push_back(palette_file_name(name, *options_.palette_file));
    return files;
}

void Extraction::settle() {
    if (!pipeline_) return;
    try {
        pipeline_->settle();
    } catch (...) {
        in_flight_.clear();
        throw;
    }
}

std::optional<InputFile> Extraction::try_open_data(const std::string& path, std::string& error) {
    std::optional<InputFile> file = InputFile::open_data(path, error);
    if (!file && pipeline_ && !pipeline_->empty()) {
        // The pictures in flight hold files of their own (and where names
        // differ in letter case only, one of them may be this file): once
        // they are in place, as on the spot.
        settle();
        file = InputFile::open_data(path, error);
    }
    return file;
}

InputFile Extraction::open_data(const std::string& path, std::string failure_line) {
    if (pipeline_ && !pipeline_->empty()) {
        std::string error;
        if (std::optional<InputFile> file = InputFile::open_data(path, error)) return std::move(*file);
        settle();
    }
    return InputFile::open_data_or_stop(path, std::move(failure_line));
}

void Extraction::before_reading(const std::string& path) {
    if (pipeline_ && !pipeline_->empty() && in_flight(places_.of(path))) settle();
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
    auto job = std::make_unique<Job>(*this, name, files_of(name), size);
    const std::vector<std::string>& files = job->files();
    if (!pipeline_) {
        // A palette file is created right after its picture, and so is
        // "cannot be created" found for it: the run stops, and the picture
        // is not written.
        stop_if_input(name, inputs);
        for (const std::string& file : files) {
            job->outputs.push_back(OutputFile::create_or_stop(file, file + std::string(texts::cannot_create)));
            console().print(line_for(file));
        }
        return std::make_unique<ExtractedPicture>(*this, std::move(job), size, false);
    }
    // An output that replaces one still in flight waits for it, so that it
    // finds that one in place as it would on the spot.
    for (const std::string& file : files) job->places.push_back(places_.of(file));
    if (std::any_of(job->places.begin(), job->places.end(), [&](const auto& p) { return in_flight(p); })) settle();
    job->inputs.assign(inputs.begin(), inputs.end());
    // From here on, what is printed waits for the picture's turn.
    console().hold();
    for (const std::string& file : files) {
        job->before_make.push_back(console().mark());
        console().print(line_for(file));
    }
    return std::make_unique<ExtractedPicture>(*this, std::move(job), size, true);
}

void Extraction::finish(std::unique_ptr<Job> job, bool finished) {
    if (!pipeline_) {
        job->complete();
        return;
    }
    job->finished = finished;
    job->at_finish = console().mark();
    job->note_layout_reads();
    in_flight_.push_back(job->places);
    if (!finished) {
        pipeline_->enqueue(std::move(job));
        return;
    }
    try {
        pipeline_->submit(std::move(job));
    } catch (...) {
        in_flight_.clear();
        throw;
    }
}

void Extraction::committing() { in_flight_.pop_front(); }

}  // namespace gfx2bmp
