// module.cpp - strings and string copy on Windows.
//
// The system loads a driver (LoadLibrary) and calls its DllMain, which
// names its HMODULE with BeginModuleStart and runs the driver's start-up
// code; the shared module table (modules.cpp) ties the instance handle it
// gives to that HMODULE.  When the start-up fails the table forgets the
// module and DllMain answers FALSE, so the system's LoadLibrary fails.  The
// module's dialogs and strings are in its own resources, where the system's
// LoadString and DialogBoxParam find them by its HMODULE.
#include "platform/windows/module.h"

#include "platform/gate.h"

namespace plat {

char* lstrcpy(char* lpszDst, const char* lpszSrc) { return w32::LStrCpy(lpszDst, lpszSrc); }

void SetModuleResources(HINSTANCE /*hInst*/, const MODULERESOURCES* /*lpRes*/) {
    // The module's own resources are the ones the system reads; the tables
    // converted from the same script are not needed here.
}

int16_t LoadString(HINSTANCE hInst, WORD wId, char* lpBuffer, int16_t cchMax) {
    const bool failNow = detail::Gate(fault::Call::LoadString);
    if (!lpBuffer || cchMax <= 0) return 0;
    lpBuffer[0] = '\0';
    const w32::Handle hModule = detail::SystemModule(hInst);
    if (failNow || !hModule) return 0;
    const int n = w32::LoadString(hModule, wId, lpBuffer, cchMax);
    if (n <= 0) {
        lpBuffer[0] = '\0';
        return 0;
    }
    return static_cast<int16_t>(n);
}

namespace detail {

// The system keeps a module's resources; there is nothing to drop.
void ForgetModuleResources(HINSTANCE /*hInst*/) {}

}  // namespace detail
}  // namespace plat
