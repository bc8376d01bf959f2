// error.h - the tool's one error type.
//
// Every module of the tool reports a failure by throwing tv::Error with a
// one-line reason in the user's words; a reason about a file starts with the
// file's name once the command that opened it has put it there.  UsageError
// is a mistake on the command line: the command exits with status 2 rather
// than 1.  Each command catches std::exception at its boundary and prints
// one line, "tolvan16: " and the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace tv {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UsageError : Error {
    using Error::Error;
};

}  // namespace tv
