// Runs a command and reports its wall time and peak resident memory, which
// a Python parent cannot measure itself: a child forked from it starts with
// the parent's memory counted in its high-water mark.
//
//   measure REPORT COMMAND [ARG ...]   writes "SECONDS PEAK-KIB STATUS" to REPORT

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) return 1;
    std::fprintf(report, "%.6f %ld %d\n", seconds.count(), usage.ru_maxrss, code);
    std::fclose(report);
    return 0;
}
