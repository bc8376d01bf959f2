// driver_lib.cpp - loading the driver through the platform's module loader.
#include "engine/driver/driver_lib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "engine/image/row_source.h"

namespace tv {
namespace {

// Finds the driver's shared object, loads it once for the process and looks up its three entries
// by ordinal. The path setting is read only while loading, so it must be set before the first
// driver() call succeeds. Later calls return the same Driver, and an exit handler frees the
// module.
std::string& path_setting() {
    static std::string path;
    return path;
}

std::string beside_self(const char* name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = '\0';
    std::string dir(self);
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string goes
    // and the bare name is left.
    dir.erase(dir.find_last_of('/') + 1);
    return dir + name;
}

HINSTANCE g_loaded = 0;

void unload_driver() {
    if (g_loaded >= 32) FreeLibrary(g_loaded);
    g_loaded = 0;
}

// --driver PATH; else the driver beside the tool (the build tree); else,
// for an installed tool, the driver in the library folder.
std::string driver_path() {
    if (!path_setting().empty()) return path_setting();
    const std::string beside = beside_self(TOLVAN16_SO);
#ifdef TOLVAN16_SO_INSTALLED
    if (::access(beside.c_str(), F_OK) != 0) return beside_self(TOLVAN16_SO_INSTALLED);
#endif
    return beside;
}

Driver load_driver() {
    const std::string path = driver_path();
    Driver d;
    d.hInst = LoadLibrary(path.c_str());
    // LoadLibrary reports failure as a value below 32, not as null; 2 means that the file was not
    // found.
    if (d.hInst < 32) {
        const char* why = ::dlerror();
        if (d.hInst == 2) throw Error("cannot load the driver " + path + ": " + (why ? why : "not found"));
        throw Error("cannot load the driver " + path + ": its start-up failed, or it is not a driver module");
    }
    d.fileproc = reinterpret_cast<LPFNFILEPROC>(GetProcAddress(d.hInst, MAKEINTRESOURCE(2)));
    d.aboutdlg = reinterpret_cast<DLGPROC>(GetProcAddress(d.hInst, MAKEINTRESOURCE(3)));
    d.headerdlg = reinterpret_cast<DLGPROC>(GetProcAddress(d.hInst, MAKEINTRESOURCE(4)));
    if (!d.fileproc || !d.aboutdlg || !d.headerdlg) {
        FreeLibrary(d.hInst);
        throw Error("the driver " + path + " lacks FILEPROC, ABOUTDLG or HEADERDLG");
    }
    g_loaded = d.hInst;
    std::atexit(unload_driver);
    return d;
}

}  // namespace

void set_driver_path(std::string path) { path_setting() = std::move(path); }

const Driver& driver() {
    static std::mutex mutex;
    static Driver loaded;
    std::lock_guard lock(mutex);
    // Set only by a load that succeeded: after a throw fileproc is still null, and the next call
    // tries again.
    if (!loaded.fileproc) loaded = load_driver();
    return loaded;
}

}  // namespace tv
