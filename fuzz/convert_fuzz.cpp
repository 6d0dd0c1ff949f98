// Fuzz target for one conversion type (FUZZ_TYPE), run in-process. With
// FUZZ_INSERT, the pictures gfx2bmp wrote are then edited and put back by
// bmp2gfx, and what must hold whatever happens is checked: a run that does
// not end with status 0, or one under --check, leaves every data file as it
// was; no temporary file is ever left.
//
// The input is split at "@@@\n" into sections: the first holds the arguments
// after the type, separated by spaces; the second is written as the list file
// L; the rest as data files D0, D1, ... (type 1: D.CL, D.A, D.CG). All of it
// lives in a private temporary directory that is emptied before every input,
// and no name may lead out of it: an input whose arguments or list hold a
// path separator is passed over. Outputs are capped by a file-size limit, so
// a huge image ends as a write failure, not a time-out.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry.hpp"
#include "read/console.hpp"

namespace fs = std::filesystem;

namespace {

fs::path work_dir;

std::vector<std::string_view> split(std::string_view input, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = input.find(separator)) != std::string_view::npos;) {
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    parts.push_back(input);
    return parts;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Type 1 reads a stem's three files; the others name their data files in the list.
std::string data_file_name(std::size_t index) {
    if (FUZZ_TYPE == 1) {
        static const char* const parts[] = {"D.CL", "D.A", "D.CG"};
        if (index < std::size(parts)) return parts[index];
    }
    std::string name(1, 'D');
    name += std::to_string(index);
    return name;
}

#ifdef FUZZ_INSERT
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in the folder: bmp2gfx replaces files, it never leaves one.
std::vector<std::string> names() {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(work_dir)) all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
}

// Every file of the folder but the pictures, with its bytes.
std::vector<std::pair<std::string, std::string>> data_files() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(work_dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.ends_with(".BMP") && !name.ends_with(".bmp")) {
            files.emplace_back(name, slurp(entry.path()));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Edits the pictures as a user might: a few pixels and palette bytes changed,
// chosen by the input itself.
void edit_pictures(std::string_view input) {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (const char c : input) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    const auto next = [&] { return state = state * 6364136223846793005u + 1442695040888963407u; };
    for (const auto& entry : fs::directory_iterator(work_dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".BMP") continue;
        std::string bmp = slurp(entry.path());
        if (bmp.size() <= 54) continue;
        for (unsigned n = static_cast<unsigned>(next() >> 60); n > 0; --n) {
            bmp[54 + (next() >> 33) % (bmp.size() - 54)] = static_cast<char>(next() >> 56);
        }
        write_file(entry.path(), bmp);
    }
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string name = (fs::temp_directory_path() / "gfx2bmp-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    work_dir = name;
    const rlimit limit{4u << 20, 4u << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(work_dir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> sections =
        split(std::string_view(reinterpret_cast<const char*>(data), size), "@@@\n");
    for (std::size_t i = 0; i < sections.size() && i < 2; ++i) {
        if (sections[i].find_first_of("/\\") != std::string_view::npos) return -1;  // not added to the corpus
    }

    for (const auto& entry : fs::directory_iterator(work_dir)) fs::remove_all(entry.path());
    const fs::path caller = fs::current_path();
    fs::current_path(work_dir);
    std::vector<std::string> args{"gfx2bmp", std::to_string(FUZZ_TYPE)};
    for (std::string_view arg : split(sections[0], " ")) args.emplace_back(arg);
    if (sections.size() > 1) write_file("L", sections[1]);
    for (std::size_t i = 2; i < sections.size(); ++i) write_file(data_file_name(i - 2), sections[i]);

    std::ostringstream out, err;
    gfx2bmp::Console console(out, err);
    gfx2bmp::run(args, console);
#ifdef FUZZ_INSERT
    edit_pictures(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto before = data_files();
    const auto names_before = names();
    static const char* const options[][2] = {{"--palette=write", nullptr},
                                             {"--palette=ignore", nullptr},
                                             {"--check", "--palette=write"},
                                             {nullptr, nullptr}};
    const auto* chosen = options[size % 4];
    std::vector<std::string> insert_args{"bmp2gfx"};
    for (const char* option : {chosen[0], chosen[1]})
        if (option != nullptr) insert_args.emplace_back(option);
    insert_args.insert(insert_args.end(), args.begin() + 1, args.end());
    std::ostringstream insert_out, insert_err;
    gfx2bmp::Console insert_console(insert_out, insert_err, "bmp2gfx");
    const int status = gfx2bmp::run_bmp2gfx(insert_args, insert_console);
    const bool check = chosen[0] != nullptr && std::string_view(chosen[0]) == "--check";
    // All or nothing, and nothing under --check.
    if ((check || status != 0) && data_files() != before) std::abort();
    if (names() != names_before) std::abort();
#endif
    fs::current_path(caller);
    return 0;
}
