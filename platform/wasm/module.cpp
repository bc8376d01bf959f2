// module.cpp - module lookup and string copy in WebAssembly: the modules
// linked into the program (linked.h) under the shared loader (loader.cpp).
// A system module here is the LinkedModule itself.
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/wasm/linked.h"

namespace plat {
namespace {

std::vector<const LinkedModule*>& Linked() {
    static auto* v = new std::vector<const LinkedModule*>;  // never destroyed, as the module table
    return *v;
}

// "bin/libTOLVAN16.so" -> "tolvan16".
std::string ModuleName(const char* path) {
    std::string s = path;
    if (const auto slash = s.find_last_of("/\\"); slash != std::string::npos) s.erase(0, slash + 1);
    if (const auto dot = s.find('.'); dot != std::string::npos) s.erase(dot);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.size() > 3 && s.compare(0, 3, "lib") == 0) s.erase(0, 3);
    return s;
}

// Starts the module: the start-up registers it (or reports that it failed).
void Start(const LinkedModule* module) {
    BeginModuleStart(const_cast<LinkedModule*>(module));
    module->start();
}

}  // namespace

char* lstrcpy(char* lpszDst, const char* lpszSrc) { return std::strcpy(lpszDst, lpszSrc); }

void LinkModule(const LinkedModule* module) {
    detail::ModuleTable& m = detail::ModuleTable::Instance();
    std::lock_guard lock(m.mutex);
    Linked().push_back(module);
    Start(module);
}

namespace detail {

SysModule SysOpenModule(const char* lpszPath) {
    if (!lpszPath) return 0;
    const std::string name = ModuleName(lpszPath);
    for (const LinkedModule* module : Linked()) {
        if (ModuleName(module->lpszName) != name) continue;
        const auto sys = reinterpret_cast<SysModule>(module);
        if (!InstanceOf(sys)) Start(module);  // its exit code ran: started afresh
        return sys;
    }
    return 0;
}

void SysCloseModule(SysModule sys) {
    // The last close of a started module runs its exit code; the loader's
    // count of loads tells which close that is, so a close here that the
    // loader made to balance an open of a module already started does not.
    if (!sys) return;
    ModuleTable& m = ModuleTable::Instance();
    for (const Module& mod : m.list)
        if (mod.sys == 0 && mod.refs == 0 && mod.name == reinterpret_cast<const LinkedModule*>(sys)->lpszName) {
            reinterpret_cast<const LinkedModule*>(sys)->stop();
            return;
        }
}

FARPROC SysModuleEntry(SysModule sys, const char* lpszName) {
    const auto* module = reinterpret_cast<const LinkedModule*>(sys);
    for (WORD i = 0; i < module->cEntries; ++i)
        if (std::strcmp(module->entries[i].lpszName, lpszName) == 0) return module->entries[i].lpfn;
    return nullptr;
}

// Every linked module starts through LinkModule, which names it first.
bool SysModuleHolds(SysModule, const void*) { return false; }

}  // namespace detail
}  // namespace plat
