/*
 * Turns an indexed PNG held in memory into one byte per pixel plus its palette, or into a sentence
 * saying why it cannot. One loop walks the chunks in file order, checking bounds, name and CRC
 * before using a chunk's data. IHDR fixes the pass sizes and the exact byte count to inflate, PLTE
 * must follow, and the IDAT chunks then feed one zlib stream. After IEND the inflated rows are
 * unfiltered in place, pass by pass, and their bits unpacked to their final positions. A picture
 * is handed over only when every pixel has passed the palette check.
 */
#include "formats/png_reader.hpp"

// next_in points at bytes that zlib only reads.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "formats/png.hpp"

namespace gfx2bmp {
namespace {

// Adam7: the seven passes of an interlaced picture, each a sub-image of
// every dx-th pixel of every dy-th row from (x0, y0).
struct Pass {
    // Pixel (i, j) of the pass lands at (x0 + i * dx, y0 + j * dy) of the picture: {2, 0, 4, 4}
    // takes columns 2, 6, 10 of rows 0, 4, 8.
    std::uint32_t x0, y0, dx, dy;
};
// The order is the order in which the stream stores the passes, so it must not change. Together
// they cover each pixel exactly once.
constexpr std::array<Pass, 7> adam7 = {
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
// A picture that is not interlaced counts as a single pass over every pixel, so sizing,
// unfiltering and unpacking need no second code path.
constexpr Pass whole_picture = {0, 0, 1, 1};

// IHDR's fields, counted from the start of its data.
constexpr std::size_t depth_at = 8;
constexpr std::size_t colour_type_at = 9;
constexpr std::size_t compression_at = 10;
constexpr std::size_t filter_method_at = 11;
constexpr std::size_t interlace_at = 12;
// A PLTE colour: red, green, blue.
constexpr std::size_t plte_entry_size = 3;
// Tied to the size of the palette array that read_png fills, so a PLTE that passes this limit
// cannot write past it.
constexpr std::size_t max_plte_size = plte_entry_size * bmp_max_colours;
// zlib takes at most 2^32 - 1 bytes a call.
constexpr std::size_t inflate_piece = std::size_t{1} << 30;

PictureRead refuse(std::string why) { return PictureRead{std::nullopt, std::move(why)}; }

// For files that break the format. Files that are valid but of a kind not taken go through refuse
// directly, with advice of their own.
PictureRead damaged(const std::string& what) { return refuse("a damaged PNG: " + what + ": save it again"); }

std::string type_name(const png::ChunkType& type) { return std::string(type.begin(), type.end()); }

// Compares ASCII ranges directly, so the answer does not depend on the locale as isalpha's would.
bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bit 5 of the first letter: lower case is ancillary.
bool is_critical(const png::ChunkType& type) { return (type[0] & 0x20u) == 0; }

// Gives nothing for the indexed type alone; each other type gets a whole sentence, which read_png
// passes to refuse unchanged.
std::optional<std::string> colour_type_problem(std::uint8_t colour_type) {
    constexpr std::string_view save = ": save it as indexed with its palette (8-bit, or 1, 2 or 4 bits)";
    switch (colour_type) {
        case png::colour_indexed:
            return std::nullopt;
        case png::colour_grey:
            return "a greyscale PNG without a palette" + std::string(save);
        case png::colour_rgb:
            return "a truecolour (RGB) PNG without a palette" + std::string(save);
        case png::colour_grey_alpha:
            return "a greyscale PNG with alpha, without a palette" + std::string(save);
        case png::colour_rgba:
            return "a truecolour PNG with alpha (RGBA), without a palette" + std::string(save);
        default:
            return "a damaged PNG: colour type " + std::to_string(colour_type) +
                   ", which PNG does not define: save it again";
    }
}

// A pass's size, and the bytes its filtered rows take (0 for an empty pass).
struct PassSize {
    std::uint32_t width = 0, height = 0;
    std::uint64_t row_bytes = 0;  // without the filter-type byte
    // An empty pass has no filter-type bytes either. Without the test, a pass of width 0 and
    // height 3 would claim 3 bytes that the stream does not hold.
    std::uint64_t total() const { return width == 0 || height == 0 ? 0 : (row_bytes + 1) * height; }
};

// Rounds up the number of pixels from the pass's start to the edge. At width 5, a pass with x0 = 2
// and dx = 4 has (5 - 2 + 3) / 4 = 1 column.
PassSize pass_size(const Pass& p, std::uint32_t width, std::uint32_t height, unsigned depth) {
    PassSize s;
    // The comparison comes first because the subtraction is unsigned: width 3 with x0 = 4 would
    // wrap to a huge number instead of giving 0.
    s.width = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
    s.height = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
    // Each row starts on a fresh byte, so its bits round up: 5 pixels of 2 bits are 10 bits, 2
    // bytes. The product is taken in 64 bits, as a large width times 8 overflows 32.
    s.row_bytes = (std::uint64_t{s.width} * depth + 7) / 8;
    return s;
}

// Picks the neighbour (a left, b above, c above left) nearest to a + b - c. For 10, 20, 10 the
// estimate is 20, the distances are 10, 0 and 10, and b wins.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Ties go to a, then b, then c. The encoder made the same choice, so another order would
    // restore wrong bytes.
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the filters of one pass in place. An indexed pixel is at most a
// byte, so the byte to the left counts as "a" (PNG's bytes per pixel is 1).
// Returns the row whose filter type is unknown, if any.
std::optional<std::pair<std::uint32_t, unsigned>> unfilter(std::uint8_t* rows, const PassSize& s) {
    const std::size_t stride = static_cast<std::size_t>(s.row_bytes) + 1;
    const std::size_t n = stride - 1;
    // Rows go top down and bytes left to right because the filters refer to restored values: the
    // row above and the byte to the left must be finished before they are read.
    for (std::uint32_t y = 0; y < s.height; ++y) {
        std::uint8_t* row = rows + std::size_t{y} * stride;
        const unsigned type = row[0];
        std::uint8_t* cur = row + 1;
        // One stride back from the first pixel byte is the first pixel byte of the row above, past
        // that row's own filter-type byte.
        const std::uint8_t* prior = y > 0 ? cur - stride : nullptr;  // none above the first row: zeros
        const auto above = [&](std::size_t i) -> unsigned { return prior != nullptr ? prior[i] : 0u; };
        switch (type) {
            case png::none:
                break;
            case png::sub:
                // Starts at 1: the first byte has nothing to its left, counts 0 there and stays as
                // it is. Sums wrap modulo 256, as the filters require.
                for (std::size_t i = 1; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - 1]);
                break;
            case png::up:
                for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + above(i));
                break;
            case png::average:
                for (std::size_t i = 0; i < n; ++i) {
                    const unsigned left = i > 0 ? cur[i - 1] : 0u;
                    // The sum is halved before it is cut to a byte: left 200 and above 100 give
                    // 150, where a sum wrapped to 44 first would give 22.
                    cur[i] = static_cast<std::uint8_t>(cur[i] + (left + above(i)) / 2);
                }
                break;
            case png::paeth:
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t left = i > 0 ? cur[i - 1] : 0;
                    const std::uint8_t up_left = i > 0 && prior != nullptr ? prior[i - 1] : 0;
                    cur[i] =
                        static_cast<std::uint8_t>(cur[i] + paeth(left, static_cast<std::uint8_t>(above(i)), up_left));
                }
                break;
            default:
                // Stops at once, with the rows above already restored; the caller drops the whole
                // picture.
                return std::pair{y, type};
        }
    }
    return std::nullopt;
}

// Inflates the IDAT chunks' stream into exactly `expected` bytes, or says why not.
class Inflater {
public:
    // The one spare byte does two jobs. It shows a stream that holds too much, and it leaves room
    // for zlib to go on to the stream's end once all the expected bytes are out. The buffer is
    // allocated before inflateInit runs, so a failed allocation leaves no zlib state behind.
    explicit Inflater(std::uint64_t expected) : out_(static_cast<std::size_t>(expected) + 1) {
        ok_ = inflateInit(&z_) == Z_OK;
    }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    // The zlib state belongs to this one z_stream, so a copy would make two destructors end the
    // same state. Neither copies nor moves exist; read_png builds it in place with emplace.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Feeds one IDAT chunk's data; returns a problem, if any.
    std::optional<std::string> feed(std::span<const std::uint8_t> data) {
        if (!ok_) return std::string("zlib cannot start (out of memory)");
        // Bytes after the stream's end are ignored, and a full buffer stops the work; take then
        // reports the surplus.
        while (!data.empty() && !ended_ && made_ < out_.size()) {
            const std::size_t piece = std::min(inflate_piece, data.size());
            // Set afresh each round, since data shrinks by what zlib consumed. Output carries on
            // from made_, so a row may span chunks.
            z_.next_in = data.data();
            z_.avail_in = static_cast<uInt>(piece);
            const std::size_t room = std::min(inflate_piece, out_.size() - made_);
            z_.next_out = out_.data() + made_;
            z_.avail_out = static_cast<uInt>(room);
            const int result = inflate(&z_, Z_NO_FLUSH);
            made_ += room - z_.avail_out;
            // zlib may leave input unread when the output piece is full; only what it took is
            // dropped, and the rest is offered again.
            data = data.subspan(piece - z_.avail_in);
            if (result == Z_STREAM_END) {
                ended_ = true;
            } else if (result == Z_BUF_ERROR && z_.avail_in > 0 && z_.avail_out > 0) {
                // Z_BUF_ERROR alone only means that input or output ran out, which the next round
                // or chunk settles. With both still available, no progress can come, and the loop
                // would never end.
                return std::string("its pixel data does not inflate");
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                return "its pixel data does not inflate (zlib: " +
                       std::string(z_.msg != nullptr ? z_.msg : "error " + std::to_string(result)) + ")";
            }
        }
        return std::nullopt;
    }
    // Everything inflated; empty when the stream did not give exactly
    // `expected` bytes (then `problem` says how).
    std::optional<std::vector<std::uint8_t>> take(std::string& problem) {
        const std::size_t expected = out_.size() - 1;
        // The surplus is tested first, because a full buffer stops feed before the stream's end is
        // seen and would otherwise be reported as cut short. Next comes a stream without its end,
        // even if all its bytes arrived, and then one that ended properly but too early.
        if (made_ > expected) {
            problem = "its pixel data holds more rows than " + std::to_string(expected) + " bytes";
        } else if (!ended_) {
            problem = "its pixel data is cut short: " + std::to_string(made_) + " bytes of " +
                      std::to_string(expected) + " inflate";
        } else if (made_ < expected) {
            problem = "its pixel data ends early: " + std::to_string(made_) + " bytes of " + std::to_string(expected);
        } else {
            out_.resize(expected);
            // Hands the buffer over without a copy, so take can be called only once.
            return std::move(out_);
        }
        return std::nullopt;
    }

private:
    z_stream z_{};
    bool ok_ = false;
    std::vector<std::uint8_t> out_;
    std::size_t made_ = 0;
    bool ended_ = false;
};

}  // namespace

bool is_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= png::signature.size() &&
           std::equal(png::signature.begin(), png::signature.end(), bytes.begin());
}

PictureRead read_png(std::span<const std::uint8_t> bytes, std::uint32_t expected_width, std::uint32_t expected_height) {
    if (!is_png(bytes)) return refuse("not a PNG file: save it as PNG");
    const std::size_t have = bytes.size();
    std::size_t at = png::signature.size();

    // Filled by IHDR and used again when unpacking, so both steps agree on where each pass begins.
    // A picture that is not interlaced uses entry 0 alone.
    std::optional<PassSize> sizes[adam7.size()];
    bool header_seen = false, interlaced = false;
    unsigned depth = 0;
    std::uint32_t width = 0, height = 0;
    std::uint64_t expected = 0;  // the filtered rows' bytes, every pass
    std::optional<unsigned> palette_size;
    std::array<Colour, bmp_max_colours> palette{};
    std::optional<Inflater> inflater;
    bool idat_done = false;  // IDAT chunks came, and another chunk after them
    png::ChunkType previous{};

    for (;;) {
        // at never passes have: it starts within the signature that is_png confirmed and advances
        // only over chunks found complete. The unsigned subtraction therefore cannot wrap.
        if (have - at < png::chunk_overhead) {
            return refuse("the file is cut short: it ends at byte " + std::to_string(have) +
                          (header_seen ? ", before its IEND chunk" : ", before its header") + ": save it again");
        }
        const std::uint32_t length = get_u32be(&bytes[at]);
        png::ChunkType type{};
        std::copy_n(&bytes[at + 4], 4, type.begin());
        const std::string where = "chunk " + type_name(type) + " at byte " + std::to_string(at);
        if (!std::all_of(type.begin(), type.end(), is_letter)) {
            return damaged("the chunk at byte " + std::to_string(at) + " has no name of 4 letters");
        }
        if (length > png::max_chunk_length) return damaged(where + " has a length of " + std::to_string(length));
        // Compares what is left with length instead of adding length to at, which could overflow
        // where size_t has 32 bits.
        if (have - at - png::chunk_overhead < length) {
            return refuse("the file is cut short: it ends inside " + where + " (" + std::to_string(have) +
                          " bytes, the chunk needs " +
                          std::to_string(std::uint64_t{at} + png::chunk_overhead + length) + "): save it again");
        }
        const std::span<const std::uint8_t> data = bytes.subspan(at + 8, length);
        // Checked before the type is looked at, so a chunk that is skipped must have a good CRC
        // too.
        if (get_u32be(&bytes[at + 8 + length]) != png::chunk_crc(type, data)) {
            return damaged(where + " has a bad CRC");
        }
        // From here at points to the next chunk; messages about this one use where, or subtract
        // the length and overhead again.
        at += png::chunk_overhead + length;

        if (!header_seen && type != png::ihdr) return damaged("its first chunk is " + type_name(type) + ", not IHDR");
        // Stays set once any other chunk follows an IDAT. IDAT, tEXt, IEND passes; IDAT, tEXt,
        // IDAT is refused at the second IDAT.
        if (inflater && previous == png::idat && type != png::idat) idat_done = true;
        previous = type;

        if (type == png::ihdr) {
            if (header_seen) return damaged("a second IHDR, " + where);
            header_seen = true;
            if (length != png::ihdr_size) return damaged("its IHDR holds " + std::to_string(length) + " bytes, not 13");
            width = get_u32be(&data[0]);
            height = get_u32be(&data[4]);
            depth = data[depth_at];
            // The upper limit also keeps the byte counts within 64 bits: a row with its filter
            // byte is at most 2^31 bytes, and there are fewer than 2^31 rows.
            if (width == 0 || height == 0 || width > png::max_chunk_length || height > png::max_chunk_length) {
                return damaged("a size of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
            }
            // Comes before the depth test, so a 16-bit truecolour file is told about its colour
            // type and not about its depth.
            if (auto problem = colour_type_problem(data[colour_type_at])) return refuse(*problem);
            if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
                return damaged("an indexed PNG of " + std::to_string(depth) +
                               " bits per pixel, which PNG does not allow");
            }
            if (data[compression_at] != 0 || data[filter_method_at] != 0 || data[interlace_at] > 1) {
                return damaged("compression method " + std::to_string(data[compression_at]) + ", filter method " +
                               std::to_string(data[filter_method_at]) + " and interlace method " +
                               std::to_string(data[interlace_at]) + ", where PNG defines 0, 0 and 0 or 1");
            }
            // Must stay ahead of the first IDAT, which allocates a buffer of the size computed
            // from these dimensions.
            if (width != expected_width || height != expected_height) {
                return refuse(other_size(width, height, expected_width, expected_height));
            }
            interlaced = data[interlace_at] == 1;
            for (std::size_t p = 0; p < (interlaced ? adam7.size() : 1); ++p) {
                sizes[p] = pass_size(interlaced ? adam7[p] : whole_picture, width, height, depth);
                expected += sizes[p]->total();
            }
        } else if (type == png::plte) {
            if (palette_size) return damaged("a second palette, " + where);
            if (inflater) return damaged("its palette (PLTE) comes after the pixel data");
            if (length == 0 || length % plte_entry_size != 0 || length > max_plte_size) {
                return damaged("its palette (PLTE) holds " + std::to_string(length) +
                               " bytes, where 1 to 256 colours of 3 bytes fit");
            }
            // The division is exact after the test above: 48 bytes give 16 colours. The count
            // later bounds every pixel's index.
            palette_size = static_cast<unsigned>(length / plte_entry_size);
            for (unsigned i = 0; i < *palette_size; ++i) {
                palette[i] = Colour{data[3 * i], data[3 * i + 1], data[3 * i + 2]};
            }
        } else if (type == png::idat) {
            if (!palette_size) {
                return refuse(
                    "an indexed PNG without its palette (no PLTE before the pixel data): save it again "
                    "with its palette");
            }
            if (idat_done) return damaged("its pixel data (IDAT) is split by other chunks");
            // Created at the first IDAT, when expected is final. Its existence also tells the PLTE
            // branch that pixel data has begun, and the end of the loop that there was some.
            if (!inflater) inflater.emplace(expected);
            if (auto problem = inflater->feed(data)) return damaged(*problem);
        } else if (type == png::iend) {
            break;
        } else if (is_critical(type)) {
            return refuse("an unknown critical chunk " + type_name(type) + " at byte " +
                          std::to_string(at - length - png::chunk_overhead) +
                          ", which a reader may not skip: save it again as a plain indexed PNG");
        }
        // Ancillary chunks (tRNS, gAMA, tEXt, ...) say nothing about indices.
    }
    if (!inflater) return refuse("a PNG without pixel data (no IDAT chunk): save it again");
    std::string problem;
    std::optional<std::vector<std::uint8_t>> rows = inflater->take(problem);
    if (!rows) return damaged(problem);

    IndexedPicture picture;
    picture.width_ = width;
    picture.height_ = height;
    // Always holds a value here: an inflater exists only if a palette came before it.
    picture.palette_size_ = *palette_size;
    picture.palette_ = palette;
    // Everything the rows hold lies in memory now, so each size fits a size_t.
    std::vector<std::uint8_t> unpacked(std::size_t{width} * height);
    std::uint8_t* pass_rows = rows->data();
    // The depth is 1, 2, 4 or 8, so pixels never straddle two bytes. Depth 2 gives 4 pixels a byte
    // and mask 3.
    const unsigned per_byte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (std::size_t p = 0; p < (interlaced ? adam7.size() : 1); ++p) {
        const PassSize& s = *sizes[p];
        // An empty pass takes no bytes in the stream, so pass_rows stays where it is.
        if (s.total() == 0) continue;
        const Pass& pass = interlaced ? adam7[p] : whole_picture;
        // Has to run before any pixel of the pass is read, as the packed bytes are still
        // differences until then.
        if (const auto bad = unfilter(pass_rows, s)) {
            return damaged((interlaced ? "pass " + std::to_string(p + 1) + " row " : "row ") +
                           std::to_string(bad->first) + " has filter type " + std::to_string(bad->second) +
                           ", which PNG does not define");
        }
        const std::size_t stride = static_cast<std::size_t>(s.row_bytes) + 1;
        for (std::uint32_t j = 0; j < s.height; ++j) {
            const std::uint8_t* packed = pass_rows + std::size_t{j} * stride + 1;
            const std::uint32_t y = pass.y0 + j * pass.dy;
            for (std::uint32_t i = 0; i < s.width; ++i) {
                // The leftmost pixel lies in the high bits of a byte.
                const unsigned shift = 8 - depth - depth * (i % per_byte);
                // At depth 2 the byte 0x1B holds 0, 1, 2, 3: pixel 0 is shifted by 6, pixel 1 by
                // 4, pixel 3 by 0. Padding bits at a row's end are not read, since i stops at the
                // width.
                const unsigned index = (unsigned{packed[i / per_byte]} >> shift) & mask;
                const std::uint32_t x = pass.x0 + i * pass.dx;
                // Tested for each pixel, because 4 bits can name 16 colours while the PLTE may
                // hold fewer: with 10 colours, index 10 is already refused.
                if (index >= *palette_size) return refuse(index_beyond_palette(x, y, index, *palette_size));
                unpacked[std::size_t{y} * width + x] = static_cast<std::uint8_t>(index);
            }
        }
        // The passes lie end to end, and expected was the sum of these same totals, so the pointer
        // ends exactly at the buffer's end.
        pass_rows += s.total();
    }
    picture.unpacked_ = std::move(unpacked);
    return PictureRead{std::move(picture), {}};
}

}  // namespace gfx2bmp
