// module.cpp - module start and loading, and string copy.
//
// A driver's load-time initialiser calls RegisterModule (which gives it an
// instance handle and a selector over its data segment), runs LocalInit and
// then its LIBMAIN; when LocalInit fails it calls ModuleStartFailed and
// LoadLibrary refuses the module.  A module loaded with plain dlopen starts
// the same way; only the refusal needs LoadLibrary.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driver/platform/posix/dialog.h"
#include "driver/platform/gate.h"
#include "driver/platform/win16.h"

namespace plat {
namespace {

using fault::Call;

struct Module {
    HINSTANCE hInst = 0;
    std::string name;
    FARPTR data = 0;
    void* dl = nullptr;  // set for modules loaded through LoadLibrary
    unsigned refs = 0;
    bool failed = false;
    const EXPORTENTRY* exports = nullptr;
    WORD cExports = 0;
};

struct Modules {
    std::recursive_mutex mutex;  // LoadLibrary holds it while the module's initialiser registers
    std::vector<Module> list;
    HINSTANCE next = 0x20;  // instance handles are 32 or above; lower numbers are load errors
    HINSTANCE loading = 0;  // the module registered during the current LoadLibrary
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
            detail::ForgetModuleResources(h);
            PlatReleaseFarPointer(it->data);
            m.list.erase(it);
            return;
        }
    }
}

constexpr HINSTANCE kErrFileNotFound = 2;
constexpr HINSTANCE kErrStartFailed = 20;

}  // namespace

char* lstrcpy(char* lpszDst, const char* lpszSrc) { return std::strcpy(lpszDst, lpszSrc); }

HINSTANCE RegisterModule(const char* lpszName, void* lpData, DWORD cbData, WORD* pwDataSegment) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    Module mod;
    mod.hInst = m.next++;
    if (m.next < 0x20) m.next = 0x20;
    mod.name = lpszName ? lpszName : "";
    mod.data = PlatMakeFarPointer(lpData, cbData);
    mod.refs = 1;
    if (pwDataSegment) *pwDataSegment = FARSELECTOR(mod.data);
    m.list.push_back(mod);
    m.loading = mod.hInst;
    return mod.hInst;
}

void ModuleStartFailed(HINSTANCE hInst) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    if (Module* mod = Find(m, hInst)) mod->failed = true;
}

void SetModuleExports(HINSTANCE hInst, const EXPORTENTRY* lpEntries, WORD cEntries) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    if (Module* mod = Find(m, hInst)) {
        mod->exports = lpEntries;
        mod->cExports = lpEntries ? cEntries : 0;
    }
}

void UnregisterModule(HINSTANCE hInst) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    Forget(m, hInst);
}

}  // namespace plat

using namespace plat;

HINSTANCE LoadLibrary(const char* lpszPath) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    m.loading = 0;
    void* dl = ::dlopen(lpszPath, RTLD_NOW | RTLD_LOCAL);
    if (!dl) return kErrFileNotFound;
    if (m.loading == 0) {
        // Already loaded: the initialiser did not run again.
        for (Module& mod : m.list) {
            if (mod.dl == dl) {
                ++mod.refs;
                ::dlclose(dl);  // keep one reference per module, counted here
                return mod.hInst;
            }
        }
        ::dlclose(dl);
        return kErrStartFailed;  // not a module of this platform
    }
    Module* mod = Find(m, m.loading);
    if (!mod || mod->failed) {
        const HINSTANCE h = m.loading;
        ::dlclose(dl);
        Forget(m, h);
        return kErrStartFailed;
    }
    mod->dl = dl;
    return mod->hInst;
}

void FreeLibrary(HINSTANCE hInst) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    Module* mod = Find(m, hInst);
    if (!mod || !mod->dl) return;
    if (--mod->refs > 0) return;
    void* dl = mod->dl;
    mod->dl = nullptr;
    ::dlclose(dl);  // the module's exit code runs here and unregisters it
}

FARPROC GetProcAddress(HINSTANCE hInst, const char* lpszName) {
    Modules& m = M();
    std::lock_guard lock(m.mutex);
    Module* mod = Find(m, hInst);
    if (!mod || !mod->dl || !lpszName) return nullptr;
    // A name pointer whose high word is 0 is an ordinal.
    const auto bits = reinterpret_cast<std::uintptr_t>(lpszName);
    if (bits <= 0xFFFF) {
        const char* name = nullptr;
        for (WORD i = 0; i < mod->cExports; ++i)
            if (mod->exports[i].wOrdinal == bits) name = mod->exports[i].lpszName;
        if (!name) return nullptr;
        lpszName = name;
    }
    return reinterpret_cast<FARPROC>(::dlsym(mod->dl, lpszName));
}
