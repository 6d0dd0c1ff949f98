#include "convert/direction.hpp"

#include <algorithm>
#include <string>

#include "front/failure.hpp"
#include "front/texts.hpp"

namespace gfx2bmp {

void Direction::reject(std::string_view why) {
    console_.diagnostic(std::string(why) + std::string(rejected_consequence()));
    ++rejected_;
}

std::unique_ptr<Picture> Direction::picture(const std::string& name, std::string_view make_line, ImageSize size,
                                            std::span<const platform::Identity> inputs) {
    const std::optional<platform::Identity> file = platform::identity_of(name);
    if (file && std::find(inputs.begin(), inputs.end(), *file) != inputs.end()) {
        throw Failure{name + std::string(texts::cannot_create), name + ": cannot create: it is one of this run's inputs",
                      1};
    }
    return make_picture(name, make_line, size);
}

}  // namespace gfx2bmp
