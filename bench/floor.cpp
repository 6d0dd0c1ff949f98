// The floor of the benchmark: the unavoidable cost of the outputs. Creates,
// writes (one write from memory) and closes every file of a manifest, the
// same names and sizes as gfx2bmp's outputs; for bmp2gfx, reads the pictures
// it reads and writes the data files it writes once.
//
//   floor MANIFEST            (lines: SIZE NAME, a file to write; < NAME, a file to read whole)
//   floor SIZE NAME           (one file: the per-process floor)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

static int make(const std::string& name, std::size_t size) {
    static std::vector<char> bytes;
    if (bytes.size() < size) bytes.resize(size, '\x5a');
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
        std::perror(name.c_str());
        return 1;
    }
    return 0;
}

static int take(const std::string& name) {
    static std::vector<char> bytes(1 << 20);
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) {
        std::perror(name.c_str());
        return 1;
    }
    ssize_t n;
    while ((n = ::read(fd, bytes.data(), bytes.size())) > 0) {
    }
    ::close(fd);
    return n < 0 ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc == 3) return make(argv[2], std::strtoull(argv[1], nullptr, 10));
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor MANIFEST | floor SIZE NAME\n");
        return 2;
    }
    std::ifstream manifest(argv[1]);
    std::string first, name;
    while (manifest >> first >> name) {
        const int failed = first == "<" ? take(name) : make(name, std::strtoull(first.c_str(), nullptr, 10));
        if (failed != 0) return 1;
    }
    return 0;
}
