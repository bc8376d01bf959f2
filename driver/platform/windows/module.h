// module.h - the Windows backend's module table, as the dialog code needs
// it: a driver's 16-bit instance handle stands for the system's HMODULE.
#pragma once

#include "driver/platform/win16.h"
#include "driver/platform/windows/w32.h"

namespace plat::detail {

// The system module of a registered instance; 0 when there is none.
w32::Handle SystemModule(HINSTANCE hInst);
// The instance of a registered system module; 0 when there is none.
HINSTANCE InstanceOf(w32::Handle hModule);

}  // namespace plat::detail
