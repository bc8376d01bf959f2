// dllentry.cpp - the load and unload hooks of a driver module on POSIX.
//
// Linked into the driver's shared object (not into the platform library):
// the system runs the initialiser when the object is loaded and the
// finaliser when it is unloaded, as the 16-bit loader ran a module's
// start-up code and its WEP.
#include "driver/filedll.h"

namespace {

__attribute__((constructor)) void ModuleLoad() { ModuleStartup(); }

__attribute__((destructor)) void ModuleUnload() { ModuleShutdown(); }

}  // namespace
