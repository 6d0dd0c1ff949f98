#pragma once
// bmp2gfx's direction: every picture of the layout is read back from the BMP
// file that gfx2bmp wrote for it, and each of its pixels (and, when asked,
// its palette) is claimed for the data-file byte that gfx2bmp took it from
// (convert/write_plan.hpp). Nothing is written while the layout is walked;
// at the end every changed data file is written at once, or none.
//
// A run walks the layout up to three times, always with the same code:
//   1. Survey     which record is the last to name each BMP file: only that
//                 one's picture is on disk. Worker threads read the pictures
//                 that have records meanwhile: one equal to its record is
//                 unedited and is not read again; for the others they find
//                 what the data give now, and which files their names are
//                 (the line stops, in turn, at one that is an input);
//   2. Insertion  reads the BMPs and claims their bytes. Those that the
//                 survey found edited are read again on worker threads a
//                 few pictures ahead of their turn;
//   3. Insertion  again, quietly, with a Watcher, only when claims disagreed:
//                 it finds the first place that claimed each such byte.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "convert/converters.hpp"
#include "convert/direction.hpp"
#include "convert/write_plan.hpp"
#include "files/input_file.hpp"
#include "files/records.hpp"
#include "formats/palette_file.hpp"
#include "formats/picture_files.hpp"
#include "system/platform.hpp"

namespace gfx2bmp {

struct InsertOptions {
    // Does everything but write: the new bytes stay in private copies.
    bool check = false;
    // What a picture whose palette differs from the stored one gets.
    enum class Palette { refuse, write, ignore };
    Palette palette = Palette::refuse;
    // Which name a picture's file is looked for under (its content says
    // which format it is), and whether its palette comes from a palette file
    // beside it instead.
    PictureFormat format = PictureFormat::bmp;
    std::optional<PaletteFileKind> palette_file;
    // Whether the pictures' records (files/records.hpp) tell edited pictures
    // from unedited ones.
    bool records = true;
    // The threads that read the pictures ahead, to tell the unedited ones
    // (convert/insert.cpp, Survey); the first line's number holds for a run.
    unsigned threads = 1;

    // The files a picture of that name is read from.
    std::vector<std::string> files_of(const std::string& name) const;
};

// Puts the pictures of a run back: the three walks, then the writing.
// args: gfx2bmp's arguments, the type as argument 1. Returns the status.
int put_back(Converter converter, ArgumentVector args, Console& console, const InsertOptions& options);

// One command line of a run that puts back many (bmp2gfx @FILE): its
// converter and arguments, its options, and where it came from, for its
// diagnostics ("insert.txt:3").
struct InsertLine {
    Converter converter;
    std::vector<std::string> args;
    InsertOptions options;  // `check` is the same on every line
    std::string context;
};
// Puts back the pictures of every line as one run: each walk goes over all
// the lines in turn, so that a picture named on a later line counts, and
// bytes claimed on two lines must agree; then one commit, or nothing.
int put_back(std::span<const InsertLine> lines, Console& console);

// What gfx2bmp would write for a picture from the data as they are, with
// either widening of the stored colours (--expand).
struct MadeNow {
    Fingerprint shift, full;
    // Where the layout is a cell table: the picture the survey read, and for
    // each piece in the order of the walk whether the picture shows there
    // the bytes stored for it (such a piece only keeps them).
    Fingerprint picture;
    std::vector<bool> stored;
};

// Which picture of the walk is the last to name each BMP file, and what the
// survey found of the pictures it read ahead: those that are unedited (equal
// to their records), and for the others what the data give now.
class PictureOrder {
public:
    void add(const platform::Identity& file, std::uint32_t picture);
    // A picture whose record was rejected half-way: a later picture that
    // names its file still hides it, but it hides none before it.
    void add_unfinished(const platform::Identity& file, std::uint32_t picture);
    // Forgets picture `picture` and every later one: a line stopped there.
    void forget_from(std::uint32_t picture);
    // After the last add and the last found_unedited: a picture named later
    // is not found unedited, as it is skipped. Only those named later are
    // kept of the files' order from then on.
    void seal();
    // Whether picture `picture` named `file` and a later picture names it too.
    bool named_later(const platform::Identity& file, std::uint32_t picture) const;

    // Picture number `picture`, the file `name`, is as its record says.
    void found_unedited(std::uint32_t picture, const std::string& name);
    // Whether it was found so under that name, and is the last to name its file.
    bool unedited(std::uint32_t picture, const std::string& name) const;
    // The same for a picture that is not: what the data gave for it. In
    // increasing order of `picture`.
    // `files`: its picture file and the palette file read with it, as
    // `options` read them, for a picture of `size`.
    void found_made(std::uint32_t picture, const std::vector<std::string>& files, ImageSize size,
                    const InsertOptions& options, const MadeNow& made);
    std::optional<MadeNow> made(std::uint32_t picture, const std::string& name) const;

    // A picture found not unedited, which the insertion reads again.
    struct Made {
        std::uint32_t picture = 0;
        std::uint64_t name = 0;
        std::vector<std::string> files;
        ImageSize size;
        InsertOptions options;
        MadeNow made;
    };
    // In increasing order of picture.
    const std::vector<Made>& edited() const { return made_; }

    // A name in 64 bits, never 0.
    static std::uint64_t key_of(const std::string& name);

private:
    // The same in 32 bits, for a table of every picture.
    static std::uint32_t short_key_of(const std::string& name);

    // In blocks, as they grow with the pictures: no copy of themselves on the way.
    std::deque<std::uint32_t> unedited_;  // by picture number: short_key_of its name, or 0
    std::vector<Made> made_;              // the few that are not unedited, by picture number

    struct Entry {
        platform::Identity file;
        std::uint32_t picture;
        bool finished = true;
        // By file, then by picture: pictures read ahead are added as they are told.
        friend bool operator<(const Entry& a, const Entry& b) {
            if (a.file.device != b.file.device) return a.file.device < b.file.device;
            return a.file.file != b.file.file ? a.file.file < b.file.file : a.picture < b.picture;
        }
    };
    std::vector<Entry> last_;  // every picture's file, until sealed
    // Once sealed: the pictures whose file a later picture names, by picture.
    std::vector<Entry> named_later_;
};

class Pipeline;
struct Sources;

// The first walk, which claims nothing. It notes which record is the last
// to name each picture, and reads the pictures that have records ahead, on
// `threads` workers (InsertOptions::threads; with one, on the spot), each
// compared with its record: an unedited one needs nothing more, so the
// insertion does not read it again; for an edited one the worker finds what
// the data give now, which the insertion compares with the record.
class Survey final : public Direction {
public:
    Survey(Console& quiet, const InsertOptions& options, Records& records);
    ~Survey() override;
    // The options of the line walked next.
    void use(const InsertOptions& options) { options_ = options; }
    void progress(std::string_view) override {}
    void show_list(ListFile&) override {}
    void layout(InputFile&, std::uint64_t, std::uint64_t) override {}
    std::vector<std::string> files_of(const std::string& name) const override { return options_.files_of(name); }
    // A picture counts once its record is complete: one rejected half-way
    // left nothing on disk.
    void finished(std::uint32_t picture, const std::string& listed, ImageSize size, Sources&& sources,
                  std::vector<platform::Identity> inputs);
    // One that is not: whether it is one of the inputs is still told.
    void unfinished(std::uint32_t picture, const std::string& listed, std::vector<platform::Identity> inputs) noexcept;
    // A picture's files, found (on a worker, for one read ahead) to be
    // `identities`: the line stops here where one of them is an input, as
    // the insertion's stops; the pictures made after it then never were.
    void identified(std::uint32_t picture, const std::vector<std::string>& files,
                    std::span<const std::optional<platform::Identity>> identities,
                    std::span<const platform::Identity> inputs);
    // A picture with a record, not found unedited: the insertion asks for
    // its record again.
    void asks_again(const std::string& name) { records_.will_ask(name); }
    // The line's end: every picture of it read ahead is told.
    InFlight& in_flight() override { return line_end_; }
    // After the last walk: waits for the pictures read ahead.
    PictureOrder take_order();

private:
    std::unique_ptr<Picture> make_picture(const std::string& name, std::string_view make_line, ImageSize size,
                                          std::span<const platform::Identity> inputs) override;
    std::string_view rejected_consequence() const override { return ""; }
    // Tells the pictures read ahead, in order, and a picture left unfinished.
    void settle();
    // The picture whose record was rejected half-way, to be told whether it is an input.
    void check_unfinished();

    // Before a data file is opened, and at the line's end, every picture
    // read ahead is told: a line that stops at one opens nothing after it
    // (nor waits for another run's lock on it).
    class LineEnd final : public InFlight {
    public:
        explicit LineEnd(Survey& survey) : survey_(survey) {}
        void before_reading(const std::string&) override { survey_.settle(); }
        InputFile open_data(const std::string& path, std::string failure_line) override {
            survey_.settle();
            return InFlight::open_data(path, std::move(failure_line));
        }
        std::optional<InputFile> try_open_data(const std::string& path, std::string& error) override {
            survey_.settle();
            return InFlight::try_open_data(path, error);
        }
        void settle() override { survey_.settle(); }

    private:
        Survey& survey_;
    };
    struct Unfinished {
        std::uint32_t picture = 0;
        std::string listed;
        std::vector<platform::Identity> inputs;
    };

    InsertOptions options_;
    Records& records_;
    PictureOrder order_;
    std::uint32_t pictures_ = 0;
    std::unique_ptr<Pipeline> readers_;
    LineEnd line_end_{*this};
    std::optional<Unfinished> unfinished_;
};

class EditedAhead;

class Insertion final : public Direction {
public:
    Insertion(Console& console, InsertOptions options, const PictureOrder& order, Claims& claims)
        : Direction(console), options_(options), order_(order), claims_(claims) {}

    void progress(std::string_view) override {}
    void show_list(ListFile& list) override;
    void layout(InputFile& file, std::uint64_t offset, std::uint64_t count) override;
    std::vector<std::string> files_of(const std::string& name) const override { return options_.files_of(name); }

    const InsertOptions& options() const { return options_; }
    // The options of the line walked next.
    void use(const InsertOptions& options) { options_ = options; }
    Claims& claims() { return claims_; }

    // A picture that cannot go back: its diagnostic, and it counts as refused.
    void refuse(const std::string& name, const std::string& why);
    // A picture that goes back (unchanged or not): its line.
    void count_read(const std::string& name);
    // What a picture's record said of it, once it goes back: unedited, or
    // edited, with the record it has once the run is committed.
    void count_unedited() { ++unedited_; }
    void count_edited(const std::string& name, const Record& after);
    void count_unrecorded() { ++unrecorded_; }
    // The records the run reads and updates; none without a call.
    void use_records(Records& records) { records_ = &records; }
    Records* records() { return records_; }
    // The pictures that the survey found not unedited, read ahead of their turn.
    void use_read_ahead(EditedAhead& ahead) { ahead_ = &ahead; }

    // After a walk that got to its end: the problems found, the data files
    // written (or why none), the closing line, and the status.
    int finish(WritePlan& plan);
    // After a walk that stopped early: nothing is written.
    void stopped();

private:
    std::unique_ptr<Picture> make_picture(const std::string& name, std::string_view make_line, ImageSize size,
                                          std::span<const platform::Identity> inputs) override;
    std::string_view rejected_consequence() const override { return "; not put back"; }
    std::string_view input_picture_problem() const override { return "cannot be a picture"; }
    std::string counts() const;
    // An edit that would go nowhere: a picture missing under the name looked
    // for, where it lies under another, or a palette file newer than its
    // picture that is not read. Warned of (the first few), and the status is 1.
    void warn_astray(const std::string& listed, const std::string& name, bool found);
    // After the commit: the records of the edited pictures say what they are now.
    void update_records();

    InsertOptions options_;
    const PictureOrder& order_;
    Claims& claims_;
    std::uint32_t pictures_ = 0;
    unsigned read_ = 0, skipped_ = 0, refused_ = 0, missing_ = 0, astray_ = 0;
    FolderNames pictures_folder_;  // for the names an edit may lie under instead
    unsigned edited_ = 0, unedited_ = 0, unrecorded_ = 0;
    Records* records_ = nullptr;
    EditedAhead* ahead_ = nullptr;
    std::vector<std::pair<std::string, Record>> updates_;
};

}  // namespace gfx2bmp
