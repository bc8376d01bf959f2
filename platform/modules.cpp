// modules.cpp - the table of started modules (modules.h), for every backend.
#include "platform/modules.h"

#include "platform/gate.h"

namespace plat {
namespace detail {

ModuleTable& ModuleTable::Instance() {
    static ModuleTable* t = new ModuleTable;  // never destroyed: modules may call in while the process exits
    return *t;
}

Module* ModuleTable::Find(HINSTANCE h) {
    if (h == 0) return nullptr;
    for (Module& mod : list)
        if (mod.hInst == h) return &mod;
    return nullptr;
}

void ModuleTable::Forget(HINSTANCE h) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->hInst == h) {
            ForgetModuleResources(h);
            PlatReleaseFarPointer(it->data);
            list.erase(it);
            NoteModule(-1);
            return;
        }
    }
}

SysModule SystemModule(HINSTANCE hInst) {
    ModuleTable& m = ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    const Module* mod = m.Find(hInst);
    return mod ? mod->sys : 0;
}

HINSTANCE InstanceOf(SysModule sys) {
    ModuleTable& m = ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    if (sys)
        for (const Module& mod : m.list)
            if (mod.sys == sys) return mod.hInst;
    return 0;
}

}  // namespace detail

using detail::Module;
using detail::ModuleTable;

void BeginModuleStart(void* hModule) {
    ModuleTable& m = ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    m.starting = reinterpret_cast<detail::SysModule>(hModule);
}

HINSTANCE RegisterModule(const char* lpszName, void* lpData, DWORD cbData, WORD* pwDataSegment) try {
    ModuleTable& m = ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    Module mod;
    mod.hInst = m.next++;
    if (m.next < 0x20) m.next = 0x20;
    mod.sys = m.starting;
    m.starting = 0;
    mod.name = lpszName ? lpszName : "";
    mod.data = PlatMakeFarPointer(lpData, cbData);
    mod.refs = 1;
    if (pwDataSegment) *pwDataSegment = FARSELECTOR(mod.data);
    m.list.push_back(mod);
    m.registered = mod.hInst;
    detail::NoteModule(+1);
    return mod.hInst;
} catch (...) {
    // Called from a module's start-up, which may run inside the system's
    // loader: no memory for the table's entry fails the start (its data
    // segment 0 refuses the local heap), it does not end the process.
    if (pwDataSegment) *pwDataSegment = 0;
    return 0;
}

void ModuleStartFailed(HINSTANCE hInst) {
    ModuleTable& m = ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    m.Forget(hInst);
}

void SetModuleExports(HINSTANCE hInst, const EXPORTENTRY* lpEntries, WORD cEntries) {
    // (A Windows host finds the entries through the system's GetProcAddress,
    // in the DLL's own export table, which the build made from the same list.)
    ModuleTable& m = ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    if (Module* mod = m.Find(hInst)) {
        mod->exports = lpEntries;
        mod->cExports = lpEntries ? cEntries : 0;
    }
}

void UnregisterModule(HINSTANCE hInst) {
    ModuleTable& m = ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    m.Forget(hInst);
}

}  // namespace plat
