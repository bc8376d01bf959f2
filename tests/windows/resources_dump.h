// resources_dump.h - one text form for a module's dialogs and strings, so
// that two readings of the same resource script can be compared line by
// line: the tables the POSIX converter made, and the resources that the
// resource compiler put into TOLVAN16.DLL.
//
//   dialog ID style HEX at X Y CX CY caption "TEXT" font POINTS "FACE"
//     item ID CLASS style HEX at X Y CX CY text "TEXT"
//   string ID "TEXT"
//
// Dialogs and strings in the order of their IDs, items in template order.
#pragma once

#include <string>

// The converter's tables (kTolvan16Resources) in that form.
std::string DumpConvertedResources();
