/*
 * Holds what both directions do alike around a converter: announcing the list, rejecting records,
 * refusing pictures that are also inputs, and turning a failure into a status. A run settles the
 * pictures still in flight whether its converter returned or threw, and reports a failure after
 * that. Virtual hooks supply what differs between the directions.
 */
#include "convert/direction.hpp"

#include <new>

#include "convert/converters.hpp"
#include "read/list_file.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "read/texts.hpp"

namespace gfx2bmp {

// The rejection tally is what rejected() reads, so a single call makes end() give 1.
void Direction::reject(std::string_view why) {
    console_.diagnostic(std::string(why) + std::string(rejected_consequence()), Console::Tally::rejection);
}

void Direction::list_opened(ListFile& list) {
    // Shown before the encoding is checked, so that a refused list has already been named.
    show_list(list);
    if (const std::optional<std::string> refusal = list.encoding_refusal()) fail(*refusal);
    list.warn_to(console_);
    if (const std::optional<std::string> warning = list.encoding_warning()) console_.warning(*warning);
}

std::unique_ptr<Picture> Direction::picture(const std::string& name, std::string_view make_line, ImageSize size,
                                            std::span<const platform::Identity> inputs) {
    return make_picture(name, make_line, size, inputs);
}

std::optional<platform::Identity> Direction::stop_if_input(const std::string& name,
                                                           std::span<const platform::Identity> inputs) const {
    const std::vector<std::string> files = files_of(name);
    std::vector<std::optional<platform::Identity>> identities;
    for (const std::string& file : files) identities.push_back(platform::identity_of(file));
    stop_if_input(files, identities, inputs);
    // files_of must give at least one name, since the first identity is read unconditionally.
    return identities.front();
}

void Direction::stop_if_input(const std::vector<std::string>& files,
                              std::span<const std::optional<platform::Identity>> identities,
                              std::span<const platform::Identity> inputs) const {
    // Files and identities pair by index: a missing file keeps an empty slot, or the wrong file
    // would be blamed.
    for (std::size_t i = 0; i < files.size() && i < identities.size(); ++i) {
        const std::optional<platform::Identity>& identity = identities[i];
        if (identity && std::find(inputs.begin(), inputs.end(), *identity) != inputs.end()) {
            throw Failure{files[i] + std::string(texts::cannot_create),
                          files[i] + ": " + std::string(input_picture_problem()) + ": it is one of this run's inputs",
                          1};
        }
    }
}

int walk(Converter converter, ArgumentVector args, Direction& dir, bool with_line, bool* stopped) {
    const auto report = [&](const Failure& failure) {
        if (with_line) dir.console().print(failure.line);
        if (!failure.diagnostic.empty()) dir.console().diagnostic(failure.diagnostic);
        if (stopped != nullptr) *stopped = true;
        return failure.status;
    };
    // Status 1 can mean rejected records or a failure; this flag tells them apart.
    if (stopped != nullptr) *stopped = false;
    try {
        // Two levels, because a Failure thrown while settling in the inner handler must still
        // reach the outer one, where it is reported instead of the converter's own.
        try {
            const int status = converter(args, dir);
            dir.in_flight().settle();
            return status;
        } catch (...) {
            // What came before the failure happens first, and may fail first.
            dir.in_flight().settle();
            throw;
        }
    } catch (const Failure& failure) {
        return report(failure);
    } catch (const std::bad_alloc&) {
        // The failure line is empty here. Exceptions of other types go on to the caller.
        return report(Failure{{}, "out of memory", 1});
    }
}

}  // namespace gfx2bmp
