// loader.cpp - LoadLibrary, FreeLibrary and GetProcAddress over the shared
// module table, for a backend that loads modules itself; the backend
// supplies only the lookup (SysOpenModule, SysCloseModule, SysModuleEntry
// in modules.h).
//
// A module started by a LoadLibrary is counted: each further LoadLibrary of
// it returns the same instance, and its exit code runs at the last
// FreeLibrary.  A start-up that fails has forgotten its module before the
// open returns, and the load fails.
#include <cstdint>
#include <mutex>

#include "platform/modules.h"

namespace {

constexpr HINSTANCE kErrFileNotFound = 2;
constexpr HINSTANCE kErrStartFailed = 20;

}  // namespace

using namespace plat::detail;

HINSTANCE LoadLibrary(const char* lpszPath) {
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
        SysCloseModule(sys);
        return kErrStartFailed;  // not a module of this platform, or one not started by LoadLibrary
    }
    Module* mod = m.Find(m.registered);
    if (!mod) {
        // Its start-up failed and the module is forgotten already.
        SysCloseModule(sys);
        return kErrStartFailed;
    }
    mod->sys = sys;
    return mod->hInst;
}

void FreeLibrary(HINSTANCE hInst) {
    ModuleTable& m = ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    Module* mod = m.Find(hInst);
    if (!mod || !mod->sys) return;
    if (--mod->refs > 0) return;
    const SysModule sys = mod->sys;
    mod->sys = 0;
    SysCloseModule(sys);  // the module's exit code runs here and unregisters it
}

FARPROC GetProcAddress(HINSTANCE hInst, const char* lpszName) {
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
}
