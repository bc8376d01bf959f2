// error.h - the engine's one error type, for every face.
//
// Every module of the engine reports a failure by throwing tv::Error with a
// one-line reason in the user's words; a reason about a file starts with the
// file's name once the command that opened it has put it there.  Where the
// failure is a command the driver refused or failed, the error carries the
// driver's error number (ERR_... of tolvan16.h), so that a face can hand it
// on (the Python package's exception, the tool's message) from this one
// type.  UsageError is a mistake on the command line: the command exits
// with status 2 rather than 1.  Each face catches std::exception at its
// boundary.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tv {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& what, std::optional<long> driver_number = std::nullopt)
        : std::runtime_error(what), driver_number_(driver_number) {}

    // The driver's error number when the driver failed a command; empty
    // for every other failure.
    const std::optional<long>& driver_number() const noexcept { return driver_number_; }

  private:
    std::optional<long> driver_number_;
};

struct UsageError : Error {
    using Error::Error;
};

}  // namespace tv
