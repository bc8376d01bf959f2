// module.cpp - module lookup and string copy on POSIX.
//
// A driver is a shared object: dlopen runs its load-time initialiser (the
// start-up code, posix/dllentry.cpp), dlclose its finaliser (the exit
// code), dlsym finds its entries.  The module table and LoadLibrary over
// this lookup are shared (modules.cpp, loader.cpp).  A module loaded with
// plain dlopen starts the same way (it registers without a system module);
// LoadLibrary finds it afterwards by the object that holds its data
// segment, and only the refusal of a failed start needs LoadLibrary.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "platform/modules.h"

namespace plat {

char* lstrcpy(char* lpszDst, const char* lpszSrc) { return std::strcpy(lpszDst, lpszSrc); }

namespace detail {

SysModule SysOpenModule(const char* lpszPath) {
    return reinterpret_cast<SysModule>(::dlopen(lpszPath, RTLD_NOW | RTLD_LOCAL));
}

void SysCloseModule(SysModule sys) { ::dlclose(reinterpret_cast<void*>(sys)); }

FARPROC SysModuleEntry(SysModule sys, const char* lpszName) {
    return reinterpret_cast<FARPROC>(::dlsym(reinterpret_cast<void*>(sys), lpszName));
}

bool SysModuleHolds(SysModule sys, const void* address) {
    Dl_info info{};
    void* holder = nullptr;
    if (!sys || !address || !::dladdr1(address, &info, &holder, RTLD_DL_LINKMAP) || !holder) return false;
    struct link_map* opened = nullptr;
    if (::dlinfo(reinterpret_cast<void*>(sys), RTLD_DI_LINKMAP, &opened) != 0) return false;
    return opened == holder;
}

}  // namespace detail
}  // namespace plat
