#pragma once
// The five conversion types. Each takes the whole argument vector (argument 1
// is the type) and returns the exit status of a run that got to its end: 0,
// 255 when its last close failed, or 1 when it rejected list records. A run
// that stops early throws a Failure for the entry to report.

#include <span>
#include <string>

#include "front/console.hpp"

namespace gfx2bmp {

using ArgumentVector = std::span<const std::string>;

int convert_type0(ArgumentVector args, Console& console);  // one image from one data file
int convert_type1(ArgumentVector args, Console& console);  // one image from STEM.CL, STEM.A, STEM.CG
int convert_type2(ArgumentVector args, Console& console);  // images of spans, from a list
int convert_type3(ArgumentVector args, Console& console);  // many cell-based images, from a list
int convert_type4(ArgumentVector args, Console& console);  // 96 x 208 images through offset tables

}  // namespace gfx2bmp
