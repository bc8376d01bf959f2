// module.cpp - module lookup and string copy on POSIX.
//
// A driver is a shared object: dlopen runs its load-time initialiser (the
// start-up code, posix/dllentry.cpp), dlclose its finaliser (the exit
// code), dlsym finds its entries.  The module table and LoadLibrary over
// this lookup are shared (modules.cpp, loader.cpp).  A module loaded with
// plain dlopen starts the same way; only the refusal of a failed start
// needs LoadLibrary.
#include <dlfcn.h>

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

}  // namespace detail
}  // namespace plat
