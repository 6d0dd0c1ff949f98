// bmp2gfx: puts pictures that gfx2bmp extracted, once edited, back into the
// game's data files. See README.md, "Putting edited pictures back".

#include <iostream>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "read/console.hpp"
#include "system/platform.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    gfx2bmp::platform::install_interrupt_cleanup("bmp2gfx");
    const std::vector<std::string> args(argv, argv + argc);
    gfx2bmp::Console console(std::cout, std::cerr, "bmp2gfx");
    const int status = gfx2bmp::run_bmp2gfx(args, console);
    console.flush();
    return status;
}
