// Runs a command and reports its wall time and peak resident memory, which
// a Python parent cannot measure itself: a child forked from it starts with
// the parent's memory counted in its high-water mark.
//
//   measure REPORT COMMAND [ARG ...]
//
// writes "SECONDS PEAK-KIB STATUS CPU-SECONDS" to REPORT, CPU-SECONDS being
// user and system time together.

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
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(report, "%.6f %ld %d %.6f\n", seconds.count(), usage.ru_maxrss, code, cpu);
    std::fclose(report);
    return 0;
}
