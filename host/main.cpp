// tolvan16 - the command-line host of the driver.
//
// It loads the driver's shared object the way any host does (dlopen, then
// FILEPROC by name) and reports what the driver answers: the file filter and
// the capabilities that FP_QUERY confirms.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tolvan16.h"

namespace {

constexpr const char* kUsage =
    "usage: tolvan16 [--driver PATH]\n"
    "\n"
    "Loads the TOLVAN16 driver and prints what it offers: the file filter\n"
    "(FP_GETFILTER) and, for each capability a host may ask about, the answer\n"
    "of FP_QUERY (1 = offered, 0 = not).\n"
    "\n"
    "  --driver PATH  the driver's shared object (default: " TOLVAN16_SO
    " beside this program)\n"
    "  -h, --help     this text\n";

std::string BesideSelf(const char* name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.find_last_of('/') + 1);
    return dir + name;
}

}  // namespace

int main(int argc, char** argv) {
    std::string driver;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--driver") && i + 1 < argc) {
            driver = argv[++i];
        } else {
            std::fprintf(stderr, "tolvan16: unknown argument '%s'\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (driver.empty()) driver = BesideSelf(TOLVAN16_SO);

    void* lib = ::dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "tolvan16: cannot load the driver: %s\n", ::dlerror());
        return 1;
    }
    auto fileproc = reinterpret_cast<LPFNFILEPROC>(::dlsym(lib, "FILEPROC"));
    if (!fileproc) {
        std::fprintf(stderr, "tolvan16: %s exports no FILEPROC\n", driver.c_str());
        ::dlclose(lib);
        return 1;
    }

    std::printf("driver  %s\n", driver.c_str());
    char filter[8] = {};
    const LONG got = fileproc(0, FP_GETFILTER, 0, 0, filter);
    std::printf("filter  \"%s\" (FP_GETFILTER answered %ld)\n\n", filter, static_cast<long>(got));

    struct Ask {
        WORD wArg1, wArg2;
        const char* what;
    };
    static constexpr Ask kAsks[] = {
        {FP_GETFILTER, 0, "file filter"},
        {FP_WRITEBLOCK, 0, "writing pages"},
        {FP_WRITEBLOCK, 1212, "writing, sub-code 1212"},
        {FP_WRITEBLOCK, 1213, "writing, sub-code 1213"},
        {FP_WRITEBLOCK, 1214, "writing, sub-code 1214"},
        {FP_WRITEBLOCK, 1215, "writing, sub-code 1215"},
        {FP_WRITEBLOCK, 1231, "writing, sub-code 1231"},
        {FP_WRITEBLOCK, 1216, "writing, sub-code 1216"},
        {FP_BEGINWRITE, 0, "command 1201"},
        {FP_ENDWRITE, 0, "command 1202"},
        {FP_ABOUT, 0, "command 1000"},
    };
    std::printf("FP_QUERY  wArg1  wArg2  answer\n");
    for (const Ask& a : kAsks)
        std::printf("          %5u  %5u  %ld  %s\n", a.wArg1, a.wArg2,
                    static_cast<long>(fileproc(0, FP_QUERY, a.wArg1, a.wArg2, nullptr)), a.what);
    std::printf("\nunsupported commands: 1007 -> %ld, 1300 -> %ld\n", static_cast<long>(fileproc(0, 1007, 0, 0, nullptr)),
                static_cast<long>(fileproc(0, 1300, 0, 0, nullptr)));
    ::dlclose(lib);
    return 0;
}
