#pragma once
// Runs the built gfx2bmp as a user would: a child process in a temporary
// directory, standard output and standard error captured separately.
// Fixture bytes are std::string; the builders below spell out the data-file
// formats independently of the program's own code.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gfx2bmp::test {

struct Result {
    int status = -1;         // exit status, or 128 + signal number
    bool signalled = false;  // RunOptions::signal was sent while it ran
    std::string out;
    std::string err;
};

// The user and group id of Debian's unprivileged "nobody", for RunOptions::as_user.
constexpr int nobody = 65534;

struct RunOptions {
    std::optional<std::uint64_t> file_size_limit{};   // RLIMIT_FSIZE for the child, in bytes
    std::string signal_once_exists{};                 // send `signal` once this file exists in the folder
    std::chrono::microseconds signal_after{0};        // ... and this much later
    int signal = 15;                                  // SIGTERM
    int ignored_signal = 0;                           // a signal the child starts with ignored (as under nohup)
    int as_user = -1;                                 // run as this user and group id (the tests run as root),
                                                      // from a copy of the program that user can reach
    bool closed_stdout = false;                       // standard output: a pipe nobody reads
    std::string threads{};                            // GFX2BMP_THREADS for the child, when not empty
    std::optional<std::uint64_t> open_files_limit{};  // RLIMIT_NOFILE for the child
    std::optional<std::uint64_t> process_limit{};     // RLIMIT_NPROC for the child (with as_user)
    enum class Program { gfx2bmp, bmp2gfx } program = Program::gfx2bmp;
    std::vector<std::pair<std::string, std::string>> environment{};  // more variables for the child
    // Called each time the child stops itself (at a test point), before it goes on.
    std::function<void()>* when_stopped = nullptr;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Every entry's name, hidden ones included, sorted; .gfx2bmp-records left out.
    std::vector<std::string> entries() const;

    // Runs gfx2bmp (or the program the options name) here.
    Result run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    // Runs bmp2gfx here.
    Result insert(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.program = RunOptions::Program::bmp2gfx;
        return run(args, options);
    }
    // Sets a file's modification time far into the past, so that a program
    // that writes the file shows.
    void age(const std::string& name) const;
    std::filesystem::file_time_type modified(const std::string& name) const;

private:
    Result run_once(const std::vector<std::string>& args, const RunOptions& options) const;

    std::filesystem::path path_;
};

// The programs under test are this build's gfx2bmp and bmp2gfx, or the ones
// that the variables GFX2BMP_EXE and BMP2GFX_EXE name; GFX2BMP_WRAPPER runs it through another
// program (the Windows build: GFX2BMP_WRAPPER=wine). Its lines then end in
// CR LF, as Windows writes text; the results hold them as LF, and a bare LF
// shows as "<LF without CR>" so that no comparison passes.
bool windows_program();
// Whether the program under test runs on Windows, where a file name cannot
// hold any of < > : " | ? * (so cases with such names do not apply).
bool windows_forbids(const std::string& name);

// What the entry prints before anything else, and the no-argument usage text.
std::string banner();
std::string usage();
// The Shift-JIS failure texts, each preceded by a file name when printed.
extern const std::string not_found;        // ファイルが見つかりません。\n
extern const std::string not_found_type0;  // ファイルが見付かりません。\n
extern const std::string cannot_create;    // ファイルが作成できません。\n

// ---- fixture builders ----

std::string be16(std::uint16_t v);
std::string be32(std::uint32_t v);
std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);
// The 32-bit number at `at`, for reading back what a program wrote.
std::uint32_t be32_at(const std::string& s, std::size_t at);
std::uint32_t le32_at(const std::string& s, std::size_t at);
// A number as the lists and arguments give it: hexadecimal, capital letters.
std::string hex(unsigned v);
// A file of `size` zero bytes with `part` placed at `offset` (grows as needed).
void place(std::string& file, std::size_t offset, const std::string& part);

// A source palette of 256 big-endian 15-bit colours: colour(i) gives entry i.
std::string source_palette(std::uint16_t (*colour)(int));
// The BMP palette a source palette becomes: blue, green, red (5-bit level x 8), 0.
std::string bmp_palette_of(const std::string& source);
std::string grey_palette();

// A cell of 8 x 8 bytes, top row first, pixel (x, y) = value(x, y).
std::string cell(std::uint8_t (*value)(int x, int y));
// A cell whose 64 bytes are first, first + 1, ... (all distinct).
std::string counting_cell(std::uint8_t first);

// Palettes of clear, distinct colours, for source_palette().
std::uint16_t rainbow(int i);
std::uint16_t other_colours(int i);
// Bytes 0, 1, 2, ... 255: any 64 bytes taken from it tell where they began.
std::string counting_bytes();

// Rows of an image made of cells, top row first, from a cell map of 64-byte
// cells given in map order (top cell row first).
std::vector<std::string> rows_of(const std::vector<std::vector<std::string>>& map);

// The expected BMP file: rows are given top row first, width bytes each.
std::string bmp_file(int width, int height, const std::string& palette, const std::vector<std::string>& rows_top_first);

// ---- data sets that several tests start from

// Type 0: one 16 x 8 picture, A.BMP, from T0.BIN: the palette (rainbow) at 0,
// the map [0, 4] at 0x200, the cells from 0x400, where the bytes count up (so
// the two cells share no byte). type0_16x8_args extract it.
void write_type0_16x8(const TempDir& dir);
extern const std::vector<std::string> type0_16x8_args;

// Type 1: one 16 x 8 picture of stem T1 from the cells 0 and 1, which
// overlap by 32 bytes.
void write_type1_16x8(const TempDir& dir);

// Type 3, list T3.LST: A.BMP (palette 0, map [0, 2], 16 x 8) and B.BMP
// (palette 1, map [0, 1] at 0x10, base 0x40, 8 x 16): A's second cell is B's
// first, at 0x40, so A's pixel (8, 0) is B's pixel (0, 0).
void write_type3_shared(const TempDir& dir);

}  // namespace gfx2bmp::test
