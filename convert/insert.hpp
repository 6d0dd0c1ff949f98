#pragma once
// bmp2gfx's direction: every picture of the layout is read back from the BMP
// file that gfx2bmp wrote for it, and each of its pixels (and, when asked,
// its palette) is claimed for the data-file byte that gfx2bmp took it from
// (convert/write_plan.hpp). Nothing is written while the layout is walked;
// Insertion::finish writes every changed data file at once, or none.
//
// A run walks the layout up to three times, always with the same code:
//   1. Survey     which record is the last to name each BMP file: only that
//                 one's picture is on disk;
//   2. Insertion  reads the BMPs and claims their bytes;
//   3. Insertion  again, quietly and watching, only when claims disagreed:
//                 it finds the first place that claimed each such byte.

#include <cstdint>
#include <string>
#include <vector>

#include "convert/direction.hpp"
#include "convert/write_plan.hpp"
#include "image/platform.hpp"

namespace gfx2bmp {

struct InsertOptions {
    // Does everything but write.
    bool check = false;
    // What a picture whose palette differs from the stored one gets.
    enum class Palette { refuse, write, ignore };
    Palette palette = Palette::refuse;
};

// Which picture of the walk is the last to name each BMP file.
class PictureOrder {
public:
    void add(const platform::Identity& file, std::uint32_t picture);
    void seal();  // after the last add
    // Whether a later picture names the same file.
    bool named_later(const platform::Identity& file, std::uint32_t picture) const;

private:
    struct Entry {
        platform::Identity file;
        std::uint32_t picture;
    };
    std::vector<Entry> last_;
};

class Survey final : public Direction {
public:
    explicit Survey(Console& quiet) : Direction(quiet) {}
    void progress(std::string_view) override {}
    void list_opened(ListFile&) override {}
    std::unique_ptr<Picture> make_picture(const std::string& name, std::string_view make_line,
                                          ImageSize size) override;
    void layout(InputFile&, std::uint64_t, std::uint64_t) override {}
    PictureOrder take_order();

private:
    std::string_view rejected_consequence() const override { return ""; }
    PictureOrder order_;
    std::uint32_t pictures_ = 0;
};

class Insertion final : public Direction {
public:
    Insertion(Console& console, InsertOptions options, const PictureOrder& order, WritePlan& plan)
        : Direction(console), options_(options), order_(order), plan_(plan) {}

    void progress(std::string_view) override {}
    void list_opened(ListFile& list) override;
    std::unique_ptr<Picture> make_picture(const std::string& name, std::string_view make_line,
                                          ImageSize size) override;
    void layout(InputFile& file, std::uint64_t offset, std::uint64_t count) override;

    const InsertOptions& options() const { return options_; }
    WritePlan& plan() { return plan_; }

    // A picture that cannot go back: its diagnostic, and it counts as refused.
    void refuse(const std::string& name, const std::string& why);
    // A picture that goes back (unchanged or not): its line.
    void count_read(const std::string& name) {
        console().print("Read " + name + "\n");
        ++read_;
    }

    // After a walk that got to its end (walk_status: the converter's): the
    // conflicts, the data files written (or why none), the closing line, and
    // the status.
    int finish(int walk_status);
    // After a walk that stopped early: nothing is written.
    void stopped();

private:
    std::string_view rejected_consequence() const override { return "; not put back"; }
    std::string counts() const;

    InsertOptions options_;
    const PictureOrder& order_;
    WritePlan& plan_;
    std::uint32_t pictures_ = 0;
    unsigned read_ = 0, skipped_ = 0, refused_ = 0;
};

}  // namespace gfx2bmp
