// modules.h - the table of started modules, the same on every backend, and
// what a backend supplies to it.
//
// A driver's start-up code calls RegisterModule, which gives the module an
// instance handle (32 or above), a selector over its data segment and a
// place for its entry table; then it sets up its local heap and runs
// LIBMAIN.  A start-up that fails (ModuleStartFailed) is forgotten at once,
// as the 16-bit loader freed a module whose start-up failed: its instance
// names no module from then on, its data segment's selector is released,
// the load in progress fails, and a later load starts the module afresh.
// The module's exit code calls UnregisterModule.
//
// Each module may stand for a module of the system (SysModule): on Windows
// the HMODULE that DllMain names with BeginModuleStart just before the
// start-up registers, elsewhere what the backend's lookup opened for
// LoadLibrary.  A backend that loads modules itself gets LoadLibrary,
// FreeLibrary and GetProcAddress of tolvan16.h from loader.cpp and supplies
// only the lookup at the end of this header (POSIX: dlopen; a backend
// without a loader: a static registration).  On Windows the host loads a
// driver with the system's LoadLibrary, and loader.cpp is not built.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win16.h"

namespace plat::detail {

using SysModule = std::uintptr_t;  // 0 is none

struct Module {
    HINSTANCE hInst = 0;
    SysModule sys = 0;
    std::string name;
    FARPTR data = 0;    // the data segment
    unsigned refs = 0;  // loads through LoadLibrary, the start-up's own included
    const EXPORTENTRY* exports = nullptr;
    WORD cExports = 0;
};

struct ModuleTable {
    // Recursive: LoadLibrary holds it while the module's start-up registers
    // and while its exit code unregisters.
    std::recursive_mutex mutex;
    std::vector<Module> list;
    HINSTANCE next = 0x20;     // instance handles are 32 or above; lower numbers are load errors
    SysModule starting = 0;    // named by BeginModuleStart for the next registration
    HINSTANCE registered = 0;  // the module registered last (LoadLibrary clears it before it opens)

    // The caller holds the mutex.
    Module* Find(HINSTANCE h);
    // Drops the module with its data segment's selector and its resources.
    void Forget(HINSTANCE h);

    static ModuleTable& Instance();
};

// The system's module of a registered instance; 0 when there is none.
SysModule SystemModule(HINSTANCE hInst);
// The instance of a registered system module; 0 when there is none.
HINSTANCE InstanceOf(SysModule sys);

// The dialog side's: drops the resources a module registered with
// SetModuleResources (nothing where the system keeps them).
void ForgetModuleResources(HINSTANCE hInst);

// ---- Module lookup, for loader.cpp ------------------------------------------
//
// Opens the module at lpszPath: its start-up code runs in here when it was
// not started yet (and registers it, or reports that it failed), not when it
// was.  0 when there is no such module.  Every open that succeeded is
// closed once.
SysModule SysOpenModule(const char* lpszPath);
// Closes an open; the module's exit code runs in here when this was the
// last one.
void SysCloseModule(SysModule sys);
// The entry of that name; nullptr when there is none.
FARPROC SysModuleEntry(SysModule sys, const char* lpszName);
// True when address lies in the module sys (a module started without
// LoadLibrary is known only by its data segment's address).
bool SysModuleHolds(SysModule sys, const void* address);

}  // namespace plat::detail
