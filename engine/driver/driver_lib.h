// driver_lib.h - the driver as the tool loads it: its shared object, found
// at --driver PATH, else beside the tool (as in the build tree), else in
// the library folder of an installed copy; loaded through the platform's
// LoadLibrary, its exported entries looked up by ordinal.
#pragma once

#include <string>

#include "engine/driver/driver_errors.h"
#include "engine/util/error.h"
#include "tolvan16.h"

namespace tv {

struct Driver {
    HINSTANCE hInst = 0;
    LPFNFILEPROC fileproc = nullptr;
    DLGPROC aboutdlg = nullptr;   // ABOUTDLG
    DLGPROC headerdlg = nullptr;  // HEADERDLG
};

// Where the driver is loaded from; empty for beside the tool.  Set before
// the first driver() call (the --driver option).
void set_driver_path(std::string path);

// Loads the driver on the first call; throws Error when it cannot.
const Driver& driver();

}  // namespace tv
