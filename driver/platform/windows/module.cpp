// module.cpp - module start, strings and string copy on Windows.
//
// The system loads a driver (LoadLibrary) and calls its DllMain, which
// names its HMODULE with BeginModuleStart and runs the driver's start-up
// code: RegisterModule gives the module a 16-bit instance handle (32 or
// above) tied to that HMODULE and a selector over its data segment.  When
// the start-up fails (ModuleStartFailed) the module is forgotten at once and
// DllMain answers FALSE, so the system's LoadLibrary fails.  The module's
// dialogs and strings are in its own resources, where the system's
// LoadString and DialogBoxParam find them by its HMODULE.
#include "driver/platform/windows/module.h"

#include <mutex>
#include <string>
#include <vector>

#include "driver/platform/gate.h"

namespace plat {
namespace {

struct Module {
    HINSTANCE hInst = 0;
    w32::Handle hModule = 0;
    std::string name;
    FARPTR data = 0;
};

struct Modules {
    std::mutex mutex;
    std::vector<Module> list;
    HINSTANCE next = 0x20;  // instance handles are 32 or above, as on the original platform
    w32::Handle starting = 0;
};

Modules& M() {
    static Modules* m = new Modules;  // never destroyed: modules may call in while the process exits
    return *m;
}

Module* Find(Modules& m, HINSTANCE h) {
    for (Module& mod : m.list)
        if (mod.hInst == h) return &mod;
    return nullptr;
}

void Forget(Modules& m, HINSTANCE h) {
    for (auto it = m.list.begin(); it != m.list.end(); ++it) {
        if (it->hInst == h) {
            PlatReleaseFarPointer(it->data);
            m.list.erase(it);
            return;
        }
    }
}

}  // namespace

char* lstrcpy(char* lpszDst, const char* lpszSrc) { return w32::LStrCpy(lpszDst, lpszSrc); }

void BeginModuleStart(void* hModule) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    m.starting = reinterpret_cast<w32::Handle>(hModule);
}

HINSTANCE RegisterModule(const char* lpszName, void* lpData, DWORD cbData, WORD* pwDataSegment) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    Module mod;
    mod.hInst = m.next++;
    if (m.next < 0x20) m.next = 0x20;
    mod.hModule = m.starting;
    m.starting = 0;
    mod.name = lpszName ? lpszName : "";
    mod.data = PlatMakeFarPointer(lpData, cbData);
    if (pwDataSegment) *pwDataSegment = FARSELECTOR(mod.data);
    m.list.push_back(mod);
    return mod.hInst;
}

void ModuleStartFailed(HINSTANCE hInst) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    Forget(m, hInst);
}

void SetModuleExports(HINSTANCE /*hInst*/, const EXPORTENTRY* /*lpEntries*/, WORD /*cEntries*/) {
    // Hosts find the entries through the system's GetProcAddress, in the
    // DLL's own export table, which the build made from the same list.
}

void UnregisterModule(HINSTANCE hInst) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    Forget(m, hInst);
}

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

w32::Handle SystemModule(HINSTANCE hInst) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    const Module* mod = Find(m, hInst);
    return mod ? mod->hModule : 0;
}

HINSTANCE InstanceOf(w32::Handle hModule) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    for (const Module& mod : m.list)
        if (hModule && mod.hModule == hModule) return mod.hInst;
    return 0;
}

}  // namespace detail
}  // namespace plat
