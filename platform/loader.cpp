// loader.cpp - LoadLibrary, FreeLibrary and GetProcAddress over the shared
// module table, for a backend that loads modules itself; the backend
// supplies only the lookup (SysOpenModule, SysCloseModule, SysModuleEntry
// in modules.h).
//
// A module started by a LoadLibrary is counted: each further LoadLibrary of
// it returns the same instance, and its exit code runs at the last
// FreeLibrary.  A module the system's loader started for someone else (a
// plain dlopen, ctypes.CDLL) is found by the address of its data segment
// and counted the same way from its first LoadLibrary; its exit code runs
// when the last of all its opens is closed.  A start-up that fails has forgotten its module before the
// open returns, and the load fails.
#include <cstdint>
#include <mutex>

#include "platform/gate.h"
#include "platform/modules.h"

namespace {

constexpr HINSTANCE kErrOutOfMemory = 0;
constexpr HINSTANCE kErrFileNotFound = 2;
constexpr HINSTANCE kErrStartFailed = 20;

}  // namespace

using namespace plat::detail;

HINSTANCE LoadLibrary(const char* lpszPath) {
    return Boundary(kErrOutOfMemory, [&]() -> HINSTANCE {
        ModuleTable& m = ModuleTable::Instance();
        std::lock_guard lock(m.mutex);
        m.registered = 0;
        const SysModule sys = SysOpenModule(lpszPath);
        if (!sys) return kErrFileNotFound;
        if (m.registered == 0) {
            // Already open: its start-up did not run again.
            for (Module& mod : m.list) {
                if (mod.sys == sys) {
                    ++mod.refs;
                    SysCloseModule(sys);  // one open per module, counted here
                    return mod.hInst;
                }
            }
            // Started by another open of the system's (a plain dlopen), or kept
            // loaded by one after its last FreeLibrary: this open becomes the
            // module's own and is counted from here.
            for (Module& mod : m.list) {
                if (!mod.sys && SysModuleHolds(sys, PlatResolveFar(mod.data, 1))) {
                    mod.sys = sys;
                    mod.refs = 1;
                    return mod.hInst;
                }
            }
            SysCloseModule(sys);
            return kErrStartFailed;  // not a module of this platform, or its start-up failed
        }
        Module* mod = m.Find(m.registered);
        if (!mod) {
            // Its start-up failed and the module is forgotten already.
            SysCloseModule(sys);
            return kErrStartFailed;
        }
        mod->sys = sys;
        return mod->hInst;
    });
}

void FreeLibrary(HINSTANCE hInst) {
    Boundary([&] {
        ModuleTable& m = ModuleTable::Instance();
        std::lock_guard lock(m.mutex);
        Module* mod = m.Find(hInst);
        if (!mod || !mod->sys) return;
        if (--mod->refs > 0) return;
        const SysModule sys = mod->sys;
        mod->sys = 0;
        SysCloseModule(sys);  // the module's exit code runs here and unregisters it
    });
}

FARPROC GetProcAddress(HINSTANCE hInst, const char* lpszName) {
    return Boundary(FARPROC{nullptr}, [&]() -> FARPROC {
        ModuleTable& m = ModuleTable::Instance();
        std::lock_guard lock(m.mutex);
        const Module* mod = m.Find(hInst);
        if (!mod || !mod->sys || !lpszName) return nullptr;
        // A name pointer whose high word is 0 is an ordinal.
        const auto bits = reinterpret_cast<std::uintptr_t>(lpszName);
        if (bits <= 0xFFFF) {
            const char* name = nullptr;
            for (WORD i = 0; i < mod->cExports; ++i)
                if (mod->exports[i].wOrdinal == bits) name = mod->exports[i].lpszName;
            if (!name) return nullptr;
            lpszName = name;
        }
        return SysModuleEntry(mod->sys, lpszName);
    });
}
