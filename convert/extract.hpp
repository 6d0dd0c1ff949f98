#pragma once
// gfx2bmp's direction: every picture of the layout becomes a BMP file (or a
// PNG), and where asked a palette file beside it. Its output is created where the record names it (that is where
// "cannot be created" stops the run and the "Make" line is printed), filled from the data files, and published only
// once it is complete.
//
// With more than one thread, a list run fills and publishes its pictures
// through a Pipeline (convert/pipeline.hpp): the main thread goes on with the
// list while workers fill the outputs, and everything is seen exactly as in a
// run with one thread.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/direction.hpp"
#include "convert/pipeline.hpp"
#include "files/records.hpp"
#include "formats/palette_file.hpp"
#include "formats/picture_files.hpp"

namespace gfx2bmp {

// What gfx2bmp writes for each picture: a file of this format, and where
// asked, its palette as a file beside it.
struct ExtractOptions {
    PictureFormat format = PictureFormat::bmp;
    std::optional<PaletteFileKind> palette_file;
    // How the stored 5-bit levels are widened in every palette written.
    Expansion expansion = Expansion::shift;
    // The palette index a PNG marks transparent.
    std::optional<std::uint8_t> transparent;
    // Whether the pictures' records are read and written (files/records.hpp),
    // and whether a picture edited since it was written is replaced all the same.
    bool records = true;
    bool replace_edited = false;
};

// Copies a picture's pixels out of `source` along `layout` to `out`, band by
// band: the extraction's walk of a PixelLayout.
void copy_out(InputFile& source, const PixelLayout& layout, ImageWriter& out);

// The pictures of a list run in flight: filled and put in place by a
// Pipeline, while the run goes on with the list. A data file that one of them
// could be waits for it, and so does an output that replaces one of them.
class PicturesInFlight final : public InFlight {
public:
    PicturesInFlight(Console& console, unsigned threads) : pipeline_(console, threads) {}

    void before_reading(const std::string& path) override;
    InputFile open_data(const std::string& path, std::string failure_line) override;
    std::optional<InputFile> try_open_data(const std::string& path, std::string& error) override;
    void settle() override;
    // The workers end once their jobs are done; the destructor waits for them.
    void end_workers() { pipeline_.end_workers(); }

    // The places of a picture's files, once none of them is in flight.
    std::vector<std::optional<platform::Place>> places_after_those_in_flight(const std::vector<std::string>& files);
    // A picture whose layout has been read goes in flight: finished, or
    // dropped half-way, when only its output's creation is still checked.
    void send(std::unique_ptr<Pipeline::Job> job, std::vector<std::optional<platform::Place>> places, bool finished);
    // The first picture in flight has its turn.
    void committing() { places_.pop_front(); }
    // For a picture at its turn that failed ahead: the pictures after it let
    // go of what they hold. Whether any did.
    bool recall_ahead() { return pipeline_.recall(); }

private:
    // Whether an output or an input at this place could be one of the
    // pictures in flight, which must then be in place first.
    bool holds(const std::optional<platform::Place>& place) const;

    Pipeline pipeline_;
    platform::Places finder_;
    // The places of the files of the pictures not yet committed, in order.
    std::deque<std::vector<std::optional<platform::Place>>> places_;
};

class Extraction final : public Direction {
public:
    // `threads`: 1 fills every picture on the spot; more lets that many
    // workers fill them.
    explicit Extraction(Console& console, ExtractOptions options = {}, unsigned threads = 1);

    void progress(std::string_view line) override;
    void show_list(ListFile& list) override;
    std::unique_ptr<Picture> make_picture(const std::string& name, std::string_view make_line, ImageSize size,
                                          std::span<const platform::Identity> inputs) override;
    void layout(InputFile&, std::uint64_t, std::uint64_t) override {}
    InFlight& in_flight() override { return flight_ ? *flight_ : Direction::in_flight(); }
    std::vector<std::string> files_of(const std::string& name) const override;
    const ExtractOptions& options() const { return options_; }

    // The line that ends a list run that rejected records or warned: the
    // images written and the records rejected, and whether the run stopped
    // before the end of the list.
    std::optional<std::string> summary(bool stopped) const;

    // For the pictures: a job on the spot, with one thread, or in flight.
    class PictureJob;
    class SpotJob;
    class FlightJob;
    // A picture whose layout has been read: it is written and put in place,
    // or, dropped half-way (finished false), only its output's creation counts.
    void finish(std::unique_ptr<SpotJob> job);
    void finish(std::unique_ptr<FlightJob> job, bool finished);
    void published() { ++written_; }
    Records& records() { return records_; }
    // Edited pictures that were kept rather than replaced.
    unsigned kept() const { return kept_; }
    // At the end of the run: the workers ended (what is not in place by
    // then is dropped) and the records written out.
    void close_records();

private:
    std::string_view rejected_consequence() const override { return "; not converted"; }

    // What becomes of the files a picture would replace: its picture file,
    // and its palette file where the run writes one (files_of). The two go
    // back together (bmp2gfx takes the palette from the palette file), so
    // an edit of either keeps both. The file a verdict is about is told_.
    // unknown: what it is cannot be told (it, or its folder's records,
    // cannot be read; why in unknown_), so it must not be replaced.
    // not_picture: it is no picture (no palette file), and is never replaced.
    enum class Existing { replace, keep, not_picture, unknown };
    Existing look_at(const std::string& listed, const std::vector<std::string>& files, ImageSize size);
    // The BMP and the PNG of a name write one palette file: where this run's
    // picture has no record (none was written in this format yet), the
    // other's tells whether the palette file was edited since.
    bool edited_since_the_other_format(const std::string& listed, const std::string& picture, ImageSize size,
                                       const PaletteColours& colours);
    // The picture file's part of it, with the colours of the palette file
    // that is there (nothing: none is, or the run writes none).
    Existing look_at_picture(const std::string& file, const std::string& palette_file, ImageSize size,
                             const std::optional<PaletteColours>& colours);
    // The palette file's part: its colours, where it is one.
    Existing look_at_palette_file(const std::string& file, std::optional<PaletteColours>& colours);
    [[noreturn]] void cannot_tell();
    // A picture that is kept, or that stops the run because a file it would
    // replace is neither a picture nor a palette file.
    std::unique_ptr<Picture> keep(const std::string& picture);
    [[noreturn]] void not_a_picture();

    ExtractOptions options_;
    std::string list_;
    unsigned written_ = 0;
    unsigned kept_ = 0;
    Records records_;
    unsigned warnings_before_;                // the console's count of warnings when the run began
    std::string told_;                        // the file look_at's verdict is about
    bool told_by_other_format_ = false;       // the other format's picture's record told it
    std::string unknown_;                     // why look_at could not tell what it is
    std::string unread_;                      // why a palette file there does not read as one
    std::optional<PicturesInFlight> flight_;  // with more than one thread
};

}  // namespace gfx2bmp
