// dllentry.cpp - DllMain of a driver module on Windows.
//
// Linked into the driver's DLL (not into the platform DLL): the system
// calls it when the DLL is loaded and unloaded.  At load it names the
// module's HMODULE to the platform and runs the driver's start-up code, the
// same as the POSIX load hook; a start-up that fails makes the load fail.
// At unload it runs the driver's exit code (WEP).  (Declared by hand, as the
// system's header and the 16-bit names cannot meet in one file.)
#include "driver/filedll.h"
#include "platform/win16.h"

namespace {

constexpr unsigned long kProcessDetach = 0;
constexpr unsigned long kProcessAttach = 1;
bool started = false;

}  // namespace

extern "C" int __stdcall DllMain(void* hinstDLL, unsigned long fdwReason, void* /*lpvReserved*/) {
    switch (fdwReason) {
        case kProcessAttach:
            plat::BeginModuleStart(hinstDLL);
            started = ModuleStartup();
            return started ? 1 : 0;
        case kProcessDetach:
            if (started) ModuleShutdown();
            started = false;
            return 1;
        default:
            return 1;
    }
}
