// Fuzz target for one conversion type (FUZZ_TYPE), run in-process.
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

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "front/console.hpp"
#include "front/entry.hpp"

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
    fs::current_path(caller);
    return 0;
}
