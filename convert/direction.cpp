#include "convert/direction.hpp"

#include <string>

namespace gfx2bmp {

void Direction::reject(std::string_view why) {
    console_.diagnostic(std::string(why) + std::string(rejected_consequence()));
    ++rejected_;
}

}  // namespace gfx2bmp
