// bmp2gfx: puts pictures that gfx2bmp extracted, once edited, back into the
// game's data files. See README.md, "Putting edited pictures back".

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "read/console.hpp"
#include "system/names.hpp"
#include "system/platform.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    gfx2bmp::platform::install_interrupt_cleanup("bmp2gfx");
    // Of most data files it reads only the bytes that pictures change.
    gfx2bmp::platform::map_inputs_whole(false);
    const std::vector<std::string> args = gfx2bmp::names::command_line(argc, argv);
    // The lines go out as what they say: Unicode on a Windows console.
    const std::unique_ptr<std::streambuf> out_text = gfx2bmp::names::text_stream(1, *std::cout.rdbuf());
    const std::unique_ptr<std::streambuf> err_text = gfx2bmp::names::text_stream(2, *std::cerr.rdbuf());
    std::ostream out(out_text.get());
    std::ostream err(err_text.get());
    gfx2bmp::Console console(out, err, "bmp2gfx");
    const int status = gfx2bmp::run_bmp2gfx(args, console);
    console.flush();
    return status;
}
