// linked.h - a module linked into the program (WebAssembly has no loader
// of modules: the driver and its host are one program).
//
// The driver's load hook (wasm/dllentry.cpp) hands its LinkedModule to
// LinkModule at the program's start, which starts it as a loader would.
// LoadLibrary then finds a linked module by its name: the last part of the
// path without its folder, a "lib" before it and its extension, in any
// case ("TOLVAN16", "TOLVAN16.DLL", "bin/libtolvan16.so" all name the
// module TOLVAN16), so that a host's code runs as it is.  GetProcAddress
// answers from the module's entries, made from the same list of exports as
// every other build's.  A module whose last FreeLibrary has run its exit
// code is started afresh by the next LoadLibrary.
#pragma once

#include "platform/win16.h"

namespace plat {

struct LinkedEntry {
    WORD wOrdinal;
    const char* lpszName;
    FARPROC lpfn;
};

struct LinkedModule {
    const char* lpszName;  // the module's name, as its start-up registers it
    bool (*start)();       // the start-up code; false when it failed
    void (*stop)();        // the exit code
    const LinkedEntry* entries;
    WORD cEntries;
};

// Records the module (which must live as long as the program) and runs
// its start-up.
void LinkModule(const LinkedModule* module);

}  // namespace plat
