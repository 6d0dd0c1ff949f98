#pragma once
// How a run stops early. The piece that meets the failure throws a Failure;
// the entry catches it, prints its two lines and ends with its status. Nothing
// below the entry calls exit(), so every converter can run in-process. It
// lives in the lowest layer, base/, below every piece that meets one; the texts of
// the failure lines are the caller's.

#include <string>

namespace gfx2bmp {

struct Failure {
    std::string line;        // the system's own failure line for standard output, or empty
    std::string diagnostic;  // our explanation for standard error ("what: why"), or empty
    int status = 1;
};

// A run that stops with only a diagnostic of ours.
[[noreturn]] inline void fail(std::string diagnostic) { throw Failure{{}, std::move(diagnostic), 1}; }

}  // namespace gfx2bmp
