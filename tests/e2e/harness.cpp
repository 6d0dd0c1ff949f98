/*
 * Runs the two programs as child processes for the end-to-end tests and builds the files they read
 * and the bytes they should write. A TempDir gives each test its own folder; run starts the
 * program there through run_once, which forks, sets up the child as RunOptions asks, waits for it
 * and returns its status and captured output. The rest are byte builders: numbers in both byte
 * orders, palettes, cells and whole BMP files, from which the shared data sets are put together.
 * Fixtures and expected files use the same builders, so a change in one of them moves both.
 */
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace gfx2bmp::test {

namespace fs = std::filesystem;

namespace {

fs::path make_temp_dir() {
    // mkdtemp replaces the XXXXXX in this very string and makes the folder with mode 0700. Whoever
    // calls this has to remove the folder.
    std::string name = (fs::temp_directory_path() / "gfx2bmp-test-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return name;
}

// A file that cannot be opened gives an empty string and no error, so a test that must tell
// missing from empty has to ask exists.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A variable that is set but empty counts as not set.
const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// CR LF becomes LF; a bare LF is marked so that it cannot compare equal.
std::string from_windows_lines(const std::string& text) {
    std::string s;
    // "a\r\nb" becomes "a\nb", while "a\nb" becomes "a<LF without CR>\nb". The test for the CR
    // looks at the input, because the CR has already been left out of the result. A CR without an
    // LF behind it is kept.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) s += "<LF without CR>";
        s += text[i];
    }
    return s;
}

// Whether `user` may run `file`: access() as that user checks every folder
// on the way, the file's mode and a file system mounted noexec.
bool runnable_by(const fs::path& file, uid_t user) {
    // The change of user cannot be undone, so a child makes it and answers with its exit status.
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The order matters: groups and group id go first, because after the change of user the
        // process no longer has the right to change them. The real id must change too, since
        // access checks with the real and not the effective one.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) {
            ::_exit(2);
        }
        ::_exit(::access(file.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A child that could not change its user exits with 2, which counts as not runnable, as does
    // one ended by a signal.
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// The program for a run as another user. The build may lie under a folder
// only its owner can enter (a home folder, a mktemp -d), so such a run execs
// a copy in a folder of its own (0755) under the temporary folder, or under
// /tmp where the temporary folder is private too. Made on the first such run,
// removed when the tests end.
class SharedCopy {
public:
    SharedCopy() = default;
    // The destructor removes the folder, so a copy of the object would remove it under the other
    // one.
    SharedCopy(const SharedCopy&) = delete;
    SharedCopy& operator=(const SharedCopy&) = delete;
    ~SharedCopy() {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

    // The first call makes the copy and later calls reuse it without looking at `program` again,
    // so each program needs a SharedCopy of its own. The reference stays valid as long as the
    // object.
    const std::string& of(const fs::path& program, uid_t user) {
        if (file_.empty()) {
            std::vector<fs::path> places{fs::temp_directory_path()};
            // Where the temporary folder is /tmp already, it is not tried twice.
            if (places.front() != "/tmp") places.emplace_back("/tmp");
            for (const fs::path& place : places) {
                if (try_place(program, place, user)) return file_;
            }
            throw std::runtime_error(
                "user " + std::to_string(user) + " cannot run a copy of " + program.string() +
                " in the temporary folder or in /tmp (a private folder on the way, or mounted noexec)");
        }
        // A later call may name another user than the one the copy was first checked for.
        if (!runnable_by(file_, user)) {
            throw std::runtime_error("user " + std::to_string(user) + " cannot run " + file_);
        }
        return file_;
    }

private:
    // Returns false when the folder cannot be made or the user cannot run the copy there, and the
    // caller goes on to the next place. A failed copy or mode change throws instead.
    bool try_place(const fs::path& program, const fs::path& place, uid_t user) {
        std::string name = (place / "gfx2bmp-program-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) return false;
        const fs::path folder = name;
        const fs::path file = folder / program.filename();
        // mkdtemp makes the folder 0700, which other users cannot enter, so the modes are set
        // explicitly.
        constexpr auto everyone_runs = fs::perms(0755);
        std::error_code error;
        fs::permissions(folder, everyone_runs, error);
        // Each step runs only if the one before succeeded; a later success would otherwise clear
        // the error.
        if (!error) fs::copy_file(program, file, error);
        if (!error) fs::permissions(file, everyone_runs, error);
        if (!error && runnable_by(file, user)) {
            // The members are set after success alone, so a failed place is never what the
            // destructor removes or what `of` returns.
            folder_ = folder;
            file_ = file.string();
            return true;
        }
        // A second error code, because `error` is still needed for the message below.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (error)
            throw std::runtime_error("cannot copy " + program.string() + " to " + place.string() + ": " +
                                     error.message());
        return false;
    }

    fs::path folder_;
    std::string file_;
};

}  // namespace

bool windows_program() { return environment("GFX2BMP_WRAPPER") != nullptr; }

// Applies to Windows runs alone; elsewhere these characters are allowed in names and the answer is
// false.
bool windows_forbids(const std::string& name) {
    return windows_program() && name.find_first_of("<>:\"|?*") != std::string::npos;
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken rights away from its folder; without them its entries could not be
    // removed. Errors are ignored, as a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write fixture " + name);
}

std::string TempDir::read(const std::string& name) const { return slurp(path_ / name); }

bool TempDir::exists(const std::string& name) const {
    std::error_code ignored;
    // symlink_status does not follow a link, so a link whose target is missing still counts as
    // existing.
    return fs::exists(fs::symlink_status(path_ / name, ignored));
}

void TempDir::age(const std::string& name) const {
    // Twenty years of 365 days back from the file's present time, so that a rewrite shows in
    // modified however coarse the file system's times are.
    fs::last_write_time(path_ / name, fs::last_write_time(path_ / name) - std::chrono::hours(24 * 365 * 20));
}

fs::file_time_type TempDir::modified(const std::string& name) const { return fs::last_write_time(path_ / name); }

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    // Every folder gfx2bmp writes pictures in holds its records, which the
    // tests of records look at on their own (tests/e2e/records_test.cpp).
    for (const auto& entry : fs::directory_iterator(path_)) {
        if (entry.path().filename() != ".gfx2bmp-records") names.push_back(entry.path().filename().string());
    }
    // The order in which a folder is read is not defined; sorted names can be compared with a
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

Result TempDir::run(const std::vector<std::string>& args, const RunOptions& options) const {
    // Under Wine a process now and then loses the Wine server and ends
    // before the program starts, printing nothing: the program always
    // prints its banner first, so such a run is made again.
    for (int attempt = 1;; ++attempt) {
        Result result = run_once(args, options);
        // (bmp2gfx may print nothing on standard output, but then says why.)
        const bool never_started = windows_program() && !options.closed_stdout && result.out.empty() &&
                                   (options.program == RunOptions::Program::gfx2bmp || result.err.empty());
        // At most three attempts are made, and the third result is returned as it is. Runs with
        // closed standard output are left out of this, since theirs is empty in any case.
        if (!never_started || attempt == 3) return result;
    }
}

Result TempDir::run_once(const std::vector<std::string>& args, const RunOptions& options) const {
    // The output is captured outside the test's folder, so that entries does not list it.
    const fs::path capture = make_temp_dir();
    const std::string out_file = (capture / "out").string();
    const std::string err_file = (capture / "err").string();

    // argv points into these strings, so the list must be complete before argv is filled: adding
    // to it later could move them.
    std::vector<std::string> storage;
    // The wrapper comes first and gets the program as its argument.
    if (const char* wrapper = environment("GFX2BMP_WRAPPER")) storage.emplace_back(wrapper);
    const bool inserting = options.program == RunOptions::Program::bmp2gfx;
    // The environment can name another program to test; otherwise the path set at compile time is
    // used.
    const char* exe = environment(inserting ? "BMP2GFX_EXE" : "GFX2BMP_EXE");
    storage.emplace_back(exe != nullptr ? exe : inserting ? BMP2GFX_EXE : GFX2BMP_EXE);
    if (options.as_user >= 0) {
        // One copy for each program, kept until the tests end. This must come before the arguments
        // are added, while back() is still the program.
        static SharedCopy copies[2];
        storage.back() = copies[inserting ? 1 : 0].of(storage.back(), static_cast<uid_t>(options.as_user));
    }
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // These are opened before the change of user below, since the capture folder is closed to
        // other users; descriptors already open go on working. Standard input is /dev/null, so a
        // read ends at once.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(path_.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        // The pipe is made in the child, so once its read end is closed nobody holds one: writing
        // raises SIGPIPE, or fails with EPIPE where that signal is ignored.
        if (options.closed_stdout) {
            int ends[2];
            if (::pipe(ends) != 0) ::_exit(127);
            ::close(ends[0]);
            ::dup2(ends[1], 1);
        }
        ::dup2(err, 2);
        // An ignored signal stays ignored across exec, which a handler would not.
        if (options.ignored_signal != 0) ::signal(options.ignored_signal, SIG_IGN);
        if (options.process_limit) {
            // Soft and hard limit are the same, so an ordinary process cannot raise it again.
            const rlimit limit{*options.process_limit, *options.process_limit};
            ::setrlimit(RLIMIT_NPROC, &limit);
        }
        if (options.open_files_limit) {
            const rlimit limit{*options.open_files_limit, *options.open_files_limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.as_user >= 0) {
            const auto id = static_cast<uid_t>(options.as_user);
            // The same order as in runnable_by: groups, group, then user. Going on after a failure
            // would run the test with the wrong rights, hence the exit with 126.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
                ::_exit(126);
            }
        }
        if (!options.threads.empty()) ::setenv("GFX2BMP_THREADS", options.threads.c_str(), 1);
        // Set after `threads`, so a GFX2BMP_THREADS given here replaces that one.
        for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
        // The limit also holds for the captured output, which goes to regular files. Passing it
        // raises SIGXFSZ, or fails with EFBIG if that is ignored.
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    // True once the child has been waited for. After that its pid may belong to another process,
    // so it must be neither signalled nor waited for again.
    bool ended = false;
    if (!options.signal_once_exists.empty()) {
        // Polled for up to a minute, whatever the machine's speed.
        for (int i = 0; i < 6000 && !exists(options.signal_once_exists); ++i) {
            // WNOHANG returns at once; if the program has already ended there is nothing left to
            // signal.
            if ((ended = ::waitpid(pid, &wstatus, WNOHANG) == pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended && options.signal_after.count() > 0) {
            std::this_thread::sleep_for(options.signal_after);
            ended = ::waitpid(pid, &wstatus, WNOHANG) == pid;
        }
        // Sent also when the file did not appear within the minute, so that the wait below does
        // not depend on it.
        if (!ended) ::kill(pid, options.signal);
    }
    if (!ended && options.when_stopped) {
        // WUNTRACED makes waitpid report a stopped child as well. The callback runs while the
        // program stands still, then SIGCONT lets it go on; the loop ends with the final status in
        // wstatus.
        while (::waitpid(pid, &wstatus, WUNTRACED) == pid && WIFSTOPPED(wstatus)) {
            (*options.when_stopped)();
            ::kill(pid, SIGCONT);
        }
        ended = true;
    }
    if (!ended) ::waitpid(pid, &wstatus, 0);
    Result run;
    // Tells that the signal was sent, not that the program died of it; the status shows that.
    run.signalled = !options.signal_once_exists.empty() && !ended;
    // A death by signal is given as a shell gives it: SIGPIPE, number 13, becomes 141.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = slurp(out_file);
    run.err = slurp(err_file);
    if (windows_program()) {
        run.out = from_windows_lines(run.out);
        run.err = from_windows_lines(run.err);
    }
    std::error_code ignored;
    fs::remove_all(capture, ignored);
    return run;
}

// "タルミナ BMP file 変換プログラム Ver0.20", in Shift-JIS.
std::string banner() {
    // A hex escape takes in as many hex digits as follow it. The space after \x69 and the split
    // before " Ver" end theirs; a letter from A to F put there would change the byte.
    return "\n\x83\x5e\x83\x8b\x83\x7e\x83\x69 BMP file \x95\xcf\x8a\xb7\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80"
           " Ver0.20\nCreate at Apr.19\n\n";
}

// "特定のファイルをＢＭＰ変換します。" and "ご使用時は付属の .BATファイルを実行して下さい。"
std::string usage() {
    return "\x93\xc1\x92\xe8\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x82\x61\x82\x6c\x82\x6f"
           "\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\x81\x42\n"
           "\x82\xb2\x8e\x67\x97\x70\x8e\x9e\x82\xcd\x95\x74\x91\xae\x82\xcc .BAT"
           "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8e\xc0\x8d\x73\x82\xb5\x82\xc4\x89\xba\x82\xb3\x82\xa2\x81\x42\n";
}

const std::string not_found =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
// Differs from not_found in one two-byte character, \x95\x74 where the other has \x82\xc2, so the
// two cannot stand in for each other.
const std::string not_found_type0 =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x95\x74\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
// Printed straight behind the file's name, without a space.
const std::string cannot_create =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

// High byte first: 0x0C41 becomes the bytes 0C 41.
std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(std::uint32_t v) {
    return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v));
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}

std::uint32_t be32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Without the cast a byte from 0x80 up could be negative and its sign bits would overwrite the
    // bytes already gathered. Four bytes must be there from `at` on.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}
std::uint32_t le32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Runs from the last byte down to the first; the index is signed so that the loop can end
    // below zero.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string hex(unsigned v) {
    std::ostringstream s;
    s << std::hex << std::uppercase << v;
    return s.str();
}

void place(std::string& file, std::size_t offset, const std::string& part) {
    // Grows the file when the part reaches past its end and fills a gap with zeros, but never
    // shortens it: 256 bytes placed at 0x400 in a file of 520 give 1280.
    if (file.size() < offset + part.size()) file.resize(offset + part.size(), '\0');
    file.replace(offset, part.size(), part);
}

std::string source_palette(std::uint16_t (*colour)(int)) {
    std::string s;
    for (int i = 0; i < 256; ++i) s += be16(colour(i));
    return s;
}

std::string bmp_palette_of(const std::string& source) {
    std::string s;
    for (std::size_t i = 0; i < 256; ++i) {
        // Joins two bytes, high one first, and takes five bits per channel, each times 8: 0x0C41
        // gives blue 24, green 16, red 8 and a zero. The brightest level is 31 * 8 = 248, and the
        // top bit is not used. The source must hold 512 bytes.
        const unsigned c =
            unsigned{static_cast<unsigned char>(source[2 * i])} << 8 | static_cast<unsigned char>(source[2 * i + 1]);
        const auto level = [](unsigned five) { return static_cast<char>((five & 31u) * 8u); };
        s += {level(c >> 10), level(c >> 5), level(c), '\0'};
    }
    return s;
}

std::string grey_palette() {
    std::string s;
    for (int i = 0; i < 256; ++i) {
        // Runs downwards: index 0 is white and index 255 black.
        const auto g = static_cast<char>(255 - i);
        s += {g, g, g, '\0'};
    }
    return s;
}

std::string cell(std::uint8_t (*value)(int x, int y)) {
    std::string s;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += static_cast<char>(value(x, y));
    return s;
}

std::string counting_cell(std::uint8_t first) {
    std::string s;
    // Counts past 255 start again at 0: from 224 on the cell holds 224 to 255 and then 0 to 31.
    for (int i = 0; i < 64; ++i) s += static_cast<char>(first + i);
    return s;
}

std::uint16_t rainbow(int i) {
    // The three channels change at different speeds, so mixed-up channels show: colour 100 has 4
    // in the low five bits, 33 & 31 = 1 in the middle and 14 at the top, which is 0x3824.
    return static_cast<std::uint16_t>((i & 31) | ((i / 3 & 31) << 5) | ((i / 7 & 31) << 10));
}

// Falls from 0x7FFF to 0x7D02, so the 256 colours all differ and the top bit stays clear.
std::uint16_t other_colours(int i) { return static_cast<std::uint16_t>(0x7FFF - 3 * i); }

std::string counting_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

std::vector<std::string> rows_of(const std::vector<std::vector<std::string>>& map) {
    std::vector<std::string> rows;
    for (const auto& cell_row : map) {
        for (std::size_t y = 0; y < 8; ++y) {
            std::string row;
            // Takes the same pixel row from each cell of a map row and joins them: two cells side
            // by side give eight rows of 16 bytes.
            for (const std::string& c : cell_row) row += c.substr(8 * y, 8);
            rows.push_back(row);
        }
    }
    return rows;
}

std::string bmp_file(int width, int height, const std::string& palette,
                     const std::vector<std::string>& rows_top_first) {
    // Rows are padded to a multiple of four bytes: width 5 takes 8, width 16 stays 16.
    const auto stride = static_cast<std::uint32_t>((width + 3) & ~3);
    // 1078 is 14 bytes of file header, 40 of info header and 1024 of palette, so a 5 x 3 picture
    // is 1078 + 8 * 3 = 1102 bytes.
    const std::uint32_t size = 1078 + stride * static_cast<std::uint32_t>(height);
    std::string s = "BM" + le32(size) + le32(0) + le32(1078) + le32(40) + le32(static_cast<std::uint32_t>(width)) +
                    le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(8) + std::string(24, '\0');
    s += palette;
    // A BMP with a positive height stores its bottom row first, so the rows are written in
    // reverse.
    for (auto row = rows_top_first.rbegin(); row != rows_top_first.rend(); ++row) {
        s += row->substr(0, static_cast<std::size_t>(width));
        s += std::string(stride - static_cast<std::uint32_t>(width), '\0');
    }
    return s;
}

void write_type0_16x8(const TempDir& dir) {
    std::string data = source_palette(rainbow);
    // The palette fills the 512 bytes before 0x200. This offset and 0x400 are the "200" and "400"
    // of type0_16x8_args, which are hexadecimal, as is its width "10" for 16.
    place(data, 0x200, be32(0) + be32(4));
    place(data, 0x400, counting_bytes());
    dir.write("T0.BIN", data);
}

const std::vector<std::string> type0_16x8_args = {"0", "T0.BIN", "0", "200", "400", "A.BMP", "10", "8"};

void write_type1_16x8(const TempDir& dir) {
    dir.write("T1.CL", source_palette(rainbow));
    dir.write("T1.A", be32(0) + be32(1));
    // Starts the count at 1, so each byte's value is its offset plus one and no pixel is 0.
    dir.write("T1.CG", counting_bytes().substr(1, 96));
}

void write_type3_shared(const TempDir& dir) {
    std::string palettes = source_palette(rainbow);
    // The second palette starts at 2048; place fills the bytes between the two with zeros.
    place(palettes, 2048, source_palette(other_colours));
    dir.write("PAL.BIN", palettes);
    std::string maps = be32(0) + be32(2);
    place(maps, 0x10, be32(0) + be32(1));
    dir.write("MAP.BIN", maps);
    dir.write("CEL.BIN", counting_bytes());
    // Both pictures take their data from the three files named once on the first line. The sizes
    // are hexadecimal: 16 x 8 and 8 x 16.
    dir.write("T3.LST", "PAL.BIN MAP.BIN CEL.BIN\nA.BMP 0 0 0 10 8\nB.BMP 1 10 40 8 10\n>\n");
}

}  // namespace gfx2bmp::test
