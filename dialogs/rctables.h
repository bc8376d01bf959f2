// rctables.h - the driver's resources as the build makes them from
// tolvan16.rc (rc2cpp writes the definition into the build directory).
// The module's start-up registers them under its instance handle.
#pragma once

#include "platform/win16.h"

extern const plat::MODULERESOURCES kTolvan16Resources;
