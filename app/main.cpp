// gfx2bmp: converts graphics stored in a game's data files into 256-colour
// BMP files. See README.md for the conversion types and their arguments.

#include <iostream>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "read/console.hpp"
#include "system/platform.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    gfx2bmp::platform::install_interrupt_cleanup();
    const std::vector<std::string> args(argv, argv + argc);
    gfx2bmp::Console console(std::cout, std::cerr);
    const int status = gfx2bmp::run(args, console);
    console.flush();
    return status;
}
