// driver_errors.h - the driver's error numbers in words: the one table of
// them, used by every face (the tool's messages, the Python package's
// exception, the web page's status line).
#pragma once

#include <string>

#include "engine/util/error.h"

namespace tv {

// The words for err from the table; for a number the table does not
// know, "the driver failed with error N".
std::string driver_error_text(long err);

// A command the driver refused or failed: an Error carrying the number,
// with the number in words as its reason.
struct DriverError : Error {
    explicit DriverError(long err) : Error(driver_error_text(err), err), number(err) {}
    long number;  // the same as *driver_number()
};

}  // namespace tv
