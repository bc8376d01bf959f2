// driver_errors.cpp - the table of the driver's error texts.  The texts
// live here only (a test checks that no other source file spells one).
#include "engine/driver/driver_errors.h"

#include <iterator>

#include "tolvan16.h"

namespace tv {
namespace {

struct Entry {
    long number;
    const char* text;
};

constexpr Entry kTexts[] = {
    {0, "no error"},
    {ERR_NOMEMORY, "the driver has no memory for its work block"},
    {ERR_SEEKREAD, "a seek or read in the output failed"},
    {ERR_WRITE, "a write failed"},
    {ERR_BADDESC, "the driver refuses the page description"},
    {ERR_DISKFULL, "the disk is full (a write stopped short)"},
    {ERR_READ, "a read failed while copying"},
    {ERR_NOTSUPPORTED, "the driver does not support the command"},
};

}  // namespace

std::string driver_error_text(long err) {
    for (const Entry& e : kTexts)
        if (e.number == err) return e.text;
    return "the driver failed with error " + std::to_string(err);
}

}  // namespace tv
