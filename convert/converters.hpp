#pragma once
// The five conversion types. Each walks its layout through a Direction (see
// convert/direction.hpp), given the whole argument vector (argument 1 is the
// type), and returns the status of a run that got to its end: 0, 255 when its
// last close failed, or 1 when it rejected list records. A run that stops
// early throws a Failure for the entry to report.

#include <span>
#include <string>

#include "convert/direction.hpp"

namespace gfx2bmp {

using ArgumentVector = std::span<const std::string>;

int convert_type0(ArgumentVector args, Direction& dir);  // one image from one data file
int convert_type1(ArgumentVector args, Direction& dir);  // one image from STEM.CL, STEM.A, STEM.CG
int convert_type2(ArgumentVector args, Direction& dir);  // images of spans, from a list
int convert_type3(ArgumentVector args, Direction& dir);  // many cell-based images, from a list
int convert_type4(ArgumentVector args, Direction& dir);  // 96 x 208 images through offset tables

using Converter = int (*)(ArgumentVector, Direction&);
inline constexpr Converter converters[] = {convert_type0, convert_type1, convert_type2, convert_type3, convert_type4};

// Walks a converter's layout; a run that stops early is reported here, with
// its failure line on standard output where `with_line` (gfx2bmp; bmp2gfx's
// standard output has lines of its own) and its diagnostic. `stopped` tells
// which way it ended. Returns the status.
int walk(Converter converter, ArgumentVector args, Direction& dir, bool with_line, bool* stopped = nullptr);

}  // namespace gfx2bmp
