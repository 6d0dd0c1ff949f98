#pragma once
// The programs' entries. gfx2bmp: banner, usage text, and the choice of
// converter by the conversion type in argument 1. bmp2gfx: its options, then
// the same conversion type and arguments, walked the other way. Each entry is
// the one place that reports a run that stopped and decides the exit status.

#include <span>
#include <string>

#include "read/console.hpp"

namespace gfx2bmp {

// Runs a program on an argument vector (argument 0 is the program name) and
// returns the exit status.
int run(std::span<const std::string> args, Console& console);
int run_bmp2gfx(std::span<const std::string> args, Console& console);

}  // namespace gfx2bmp
