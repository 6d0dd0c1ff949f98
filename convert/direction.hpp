#pragma once
// The two ways a run goes over the data files. Each conversion type's file
// (convert/typeN.cpp) holds that type's layout once: which arguments and list
// records it reads, which data files it opens, and where each picture's
// palette and pixels lie. It walks the layout through a Direction:
//
//   Extraction (convert/extract.cpp, gfx2bmp)  reads the bytes, writes BMPs
//   Insertion  (convert/insert.cpp,  bmp2gfx)  reads the BMPs, puts each
//                                              pixel back where it came from
//
// so both programs read their arguments and list files with the same code,
// rejections and warnings included.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/cells.hpp"
#include "convert/in_flight.hpp"
#include "convert/layout.hpp"
#include "files/input_file.hpp"
#include "formats/bmp.hpp"
#include "read/console.hpp"

namespace gfx2bmp {

class ListFile;

// One picture of the run: a BMP that the extraction writes or the insertion
// reads. The layout says where its palette and its pixels lie, then finishes
// it; a picture that is not finished (its record was rejected half-way) is
// dropped: the extraction writes nothing, the insertion puts nothing back.
class Picture {
public:
    virtual ~Picture() = default;

    // The 512-byte source palette at `offset`.
    virtual void palette(InputFile& file, std::uint64_t offset) = 0;
    // The grey ramp of pictures without colours of their own.
    virtual void grey_palette() = 0;
    // A cell-based picture: its cell map, from `offset` on, becomes its cell
    // table, which is then the layout of its pixels.
    virtual void cell_table(CellImage& image, InputFile& map, std::uint64_t offset, std::uint32_t base_offset) = 0;
    // The pixels, which lie in `file` as `layout` says (convert/layout.hpp).
    virtual void pixels(InputFile& file, const PixelLayout& layout) = 0;
    virtual void finish() = 0;
};

class Direction {
public:
    explicit Direction(Console& console) : console_(console) {}
    virtual ~Direction() = default;
    Direction(const Direction&) = delete;
    Direction& operator=(const Direction&) = delete;

    Console& console() { return console_; }
    const Console& console() const { return console_; }

    // A progress line of the extraction's ("Read : DATA"): gfx2bmp prints
    // it; bmp2gfx, which reports what it reads and writes in its own lines,
    // does not.
    virtual void progress(std::string_view line) = 0;
    // The list file has been opened: shown, and a byte-order mark that was
    // skipped warned of (a UTF-16 one stops the run).
    void list_opened(ListFile& list);
    // The picture a record makes, `name` as the record gives it. make_line is
    // the extraction's progress line once the output has been created.
    // `inputs`: the files the run reads at this moment. A picture cannot be
    // one of them (an output would replace the game's data with it): the run
    // stops, as for any output that cannot be created.
    std::unique_ptr<Picture> picture(const std::string& name, std::string_view make_line, ImageSize size,
                                     std::span<const platform::Identity> inputs);
    // The files a picture of that name is: its picture file, and the
    // palette file beside it where one is asked for.
    virtual std::vector<std::string> files_of(const std::string& name) const { return {name}; }
    // Bytes the run reads as layout (offset tables), which no picture may change.
    virtual void layout(InputFile& file, std::uint64_t offset, std::uint64_t count) = 0;

    // The pictures made and not yet in place, which the converter allows
    // for when it opens and closes data files (convert/in_flight.hpp).
    virtual InFlight& in_flight() { return nothing_in_flight_; }

    // A record that cannot be converted: `why` names it and says why. The run
    // goes on with the next record and ends with status 1.
    void reject(std::string_view why);
    unsigned rejected() const { return console_.rejections(); }

    // The status of a run that got to its end: 1 when it rejected records,
    // else 0, or 255 when the converter's last close failed.
    int end(bool last_close) const { return rejected() > 0 ? 1 : last_close ? 0 : 255; }

protected:
    virtual void show_list(ListFile& list) = 0;
    virtual std::unique_ptr<Picture> make_picture(const std::string& name, std::string_view make_line, ImageSize size,
                                                  std::span<const platform::Identity> inputs) = 0;
    // Stops the run when the picture `name` is one of `inputs`, as the
    // first thing a direction does with a picture. Returns the identity of
    // its picture file (the first of files_of), if there is one.
    std::optional<platform::Identity> stop_if_input(const std::string& name,
                                                    std::span<const platform::Identity> inputs) const;
    // The same for the files of a picture whose identities were found
    // elsewhere (files_of(name), in its order; nothing where one is missing).
    void stop_if_input(const std::vector<std::string>& files,
                       std::span<const std::optional<platform::Identity>> identities,
                       std::span<const platform::Identity> inputs) const;
    // What a picture that is one of the run's inputs is, for its diagnostic.
    virtual std::string_view input_picture_problem() const { return "cannot create"; }
    // What becomes of a rejected record, after its diagnostic.
    virtual std::string_view rejected_consequence() const = 0;

private:
    Console& console_;
    InFlight nothing_in_flight_;
};

}  // namespace gfx2bmp
