// module.h - the shared module table (modules.h) as the Windows backend's
// dialog and string code sees it: a driver's 16-bit instance handle stands
// for the system's HMODULE, a w32::Handle.
#pragma once

#include <type_traits>

#include "platform/modules.h"
#include "platform/windows/w32.h"

static_assert(std::is_same_v<plat::w32::Handle, plat::detail::SysModule>,
              "the table's system modules are the system's HMODULEs");
