#pragma once
// What a converter must allow for while pictures it made are not yet in
// place: a data file opened by name may be one of them, or be held by them,
// and the data files close only once every picture is in place. Only the
// extraction with worker threads has pictures in flight
// (PicturesInFlight, convert/extract.hpp); every other run has this plain
// form, which opens files as they are and has nothing to wait for.

#include <optional>
#include <string>

#include "files/input_file.hpp"

namespace gfx2bmp {

class InFlight {
public:
    virtual ~InFlight() = default;

    // A data file is about to be opened by name, after pictures of the run
    // were made: they must be in place first, in case one of them is that file.
    virtual void before_reading(const std::string& path) { (void)path; }
    // Opens a data file after pictures of the run were made, or stops the
    // run as InputFile::open_or_stop does; try_open_data returns nothing
    // instead, with the reason.
    virtual InputFile open_data(const std::string& path, std::string failure_line) {
        return InputFile::open_data_or_stop(path, std::move(failure_line));
    }
    virtual std::optional<InputFile> try_open_data(const std::string& path, std::string& error) {
        return InputFile::open_data(path, error);
    }
    // Every picture made so far is complete and in place, and everything the
    // run printed is out; a picture that failed stops the run here.
    virtual void settle() {}
};

}  // namespace gfx2bmp
