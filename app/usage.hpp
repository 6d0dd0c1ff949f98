/*
 * Spells out how each program is called, as two texts fixed at compile time. app/entry.cpp hands
 * them to parse_options in OptionRules, which prints the one for the running program and ends with
 * status 0. The lists of options in diagnostics are not taken from here but built from the
 * OptionKind tables, so a change to an option's name or values has to be made in both places.
 */
#pragma once
// The English summaries that --help prints (and gfx2bmp, started without
// arguments, on standard error beside its usage text).

#include <string_view>

namespace gfx2bmp::usage {

// Without any arguments, run_one sends this to error_text after the banner and usage text, and
// returns 0; options without a type get a diagnostic and status 1 instead. The thread numbers
// repeat the constants in worker_threads, 4 by default and 64 at most, and have to change with
// them. Adjacent literals join with nothing between, so each line needs its own \n.
inline constexpr std::string_view gfx2bmp =
    "gfx2bmp: converts graphics stored in a game's data files into 256-colour BMP\n"
    "files.\n"
    "\n"
    "  gfx2bmp 0 DATA-FILE PALETTE-OFFSET CELL-MAP-OFFSET BASE-OFFSET OUTPUT.BMP\n"
    "            WIDTH HEIGHT         one image whose palette, cell map and cells\n"
    "                                 lie in one data file\n"
    "  gfx2bmp 1 STEM OUTPUT.BMP WIDTH HEIGHT\n"
    "                                 one image from STEM.CL, STEM.A and STEM.CG\n"
    "  gfx2bmp 2 - LIST-FILE          images of spans, in greys (the - is not used)\n"
    "  gfx2bmp 3 DATA-FILE-PREFIX LIST-FILE\n"
    "                                 cell-based images from a list\n"
    "  gfx2bmp 4 DATA-FILE-PREFIX LIST-FILE\n"
    "                                 96 x 208 images, written as BASE0.BMP, ...\n"
    "\n"
    "Numbers are hexadecimal, without 0x (200 is 512), except the type and the\n"
    "type 4 image count, which are decimal. The prefix goes in front of every\n"
    "data-file name in the list with nothing between (data/ for a folder). Output\n"
    "names are relative to the current folder and never get the prefix. A file\n"
    "that cannot be opened or created stops the run; a list record that cannot be\n"
    "converted is reported, and the run goes on with the next.\n"
    "\n"
    "Options, before the type:\n"
    "  --format=png       write each picture as an 8-bit indexed PNG instead of a\n"
    "                     BMP, under its .png name (A.BMP is written as A.png)\n"
    "  --palette-file=pal|gpl|act\n"
    "                     write each picture's palette beside it as a JASC-PAL,\n"
    "                     GIMP or Adobe colour table file (A.pal, A.gpl, A.act)\n"
    "  --names=cp932|utf8 how the list's names are written: Shift-JIS (the\n"
    "                     default) or UTF-8 (the default for a list that begins\n"
    "                     with a byte-order mark); on Linux, either turns them\n"
    "                     into the file system's UTF-8\n"
    "\n"
    "List runs use a thread per core, at most 4; GFX2BMP_THREADS=N sets the number\n"
    "(1 to 64). What they print and write is the same with any number.\n"
    "\n"
    "README.md describes the list files: on Windows it lies in doc\\ beside the\n"
    "program, on Linux in share/doc/gfx2bmp/.\n";

// Started without arguments, bmp2gfx prints this through console.print and returns 0, but options
// without a type end in a diagnostic and status 1. The default named for --palette is set in
// insert_line, which takes an absent option as refuse. The second usage line lists the same values
// as bmp2gfx_kinds, and parse_options refuses a value that the table lacks, whatever this text
// says.
inline constexpr std::string_view bmp2gfx =
    "bmp2gfx: puts pictures that gfx2bmp extracted, once edited, back into the\n"
    "game's data files.\n"
    "\n"
    "  bmp2gfx [--check] [--palette=refuse|write|ignore] [--format=bmp|png]\n"
    "          [--palette-file=pal|gpl|act] [--names=cp932|utf8] TYPE ARGUMENTS...\n"
    "\n"
    "TYPE and ARGUMENTS are the ones gfx2bmp was given (the same batch file line\n"
    "with the program's name changed): the BMP files it wrote are read back, and\n"
    "every pixel goes to the data-file byte it came from. A picture that is missing\n"
    "is skipped. Nothing is written unless every picture can go back, and the data\n"
    "files change together or not at all.\n"
    "\n"
    "  --check            say what would change; write nothing\n"
    "  --palette=refuse   refuse a picture whose palette differs from the stored\n"
    "                     one (the default)\n"
    "  --palette=write    store its palette too\n"
    "  --palette=ignore   put back its pixels only\n"
    "  --format=png       look for each picture under its .png name (A.png for\n"
    "                     A.BMP); BMP or PNG, a file is read as what it holds\n"
    "  --palette-file=pal|gpl|act\n"
    "                     take each picture's palette from the JASC-PAL, GIMP or\n"
    "                     Adobe colour table file beside it (A.pal, ...), where\n"
    "                     --palette applies to it as to a picture's own\n"
    "  --names=cp932|utf8 how the list's names are written, as for gfx2bmp\n"
    "\n"
    "Options stand before TYPE. README.md has a worked example: on Windows it lies\n"
    "in doc\\ beside the program, on Linux in share/doc/gfx2bmp/.\n";

}  // namespace gfx2bmp::usage
