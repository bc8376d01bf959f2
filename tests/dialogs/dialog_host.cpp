// dialog_host - a host that loads the driver through the platform and runs
// one of its dialogs, for the tests that drive a front end from outside.
//
//   dialog_host DRIVER [--front auto|default|terminal|picture=PATH] WHAT
//
// WHAT is "about" (DialogBox of template 2000 with ABOUTDLG), "header"
// (DialogBoxParam of template 2001 with HEADERDLG and a page of window
// 0,0,99,49, 4 bits per pixel, one plane) or "fpabout" (FILEPROC FP_ABOUT).
// Prints "result=N" (the dialog's result, or FILEPROC's), then "mode=cooked"
// or "mode=raw" for stdin when it is a terminal, and exits 0; 2 for a usage
// error, 3 when the driver cannot be loaded.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tolvan16.h"

namespace {

int Usage() {
    std::fputs(
        "usage: dialog_host DRIVER [--front auto|default|terminal|picture=PATH] about|header|fpabout\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const char* driver = argv[1];
    std::string what;
    WORD kind = DLGFE_AUTO;
    std::string picture;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--front" && i + 1 < argc) {
            const std::string f = argv[++i];
            if (f == "auto") {
                kind = DLGFE_AUTO;
            } else if (f == "default") {
                kind = DLGFE_DEFAULTBUTTON;
            } else if (f == "terminal") {
                kind = DLGFE_TERMINAL;
            } else if (f.rfind("picture=", 0) == 0) {
                kind = DLGFE_PICTURE;
                picture = f.substr(8);
            } else {
                return Usage();
            }
        } else if (what.empty() && (a == "about" || a == "header" || a == "fpabout")) {
            what = a;
        } else {
            return Usage();
        }
    }
    if (what.empty()) return Usage();
    if (kind != DLGFE_AUTO) {
        DLGFRONTEND fe;
        std::memset(&fe, 0, sizeof fe);
        fe.lpszPicture = picture.c_str();
        if (!PlatSetDialogFrontEnd(kind, &fe)) return Usage();
    }

    const HINSTANCE h = LoadLibrary(driver);
    if (h < 32) {
        std::fprintf(stderr, "dialog_host: cannot load %s (%u)\n", driver, h);
        return 3;
    }
    long result;
    if (what == "about") {
        result = DialogBox(h, 2000, 0, GetProcAddress(h, "ABOUTDLG"));
    } else if (what == "header") {
        IMAGEDESC desc;
        std::memset(&desc, 0, sizeof desc);
        desc.xMax = 99;
        desc.yMax = 49;
        desc.nBitsPixel = 4;
        desc.nPlanes = 1;
        desc.nHRes = 300;
        desc.nVRes = 300;
        desc.nHScreen = 640;
        desc.nVScreen = 480;
        const FARPTR lp = PlatMakeFarPointer(&desc, IMAGEDESC_SIZE);
        result = DialogBoxParam(h, 2001, 0, GetProcAddress(h, "HEADERDLG"), static_cast<LONG>(lp));
        PlatReleaseFarPointer(lp);
    } else {
        auto fileproc = reinterpret_cast<LPFNFILEPROC>(GetProcAddress(h, "FILEPROC"));
        result = fileproc(0, FP_ABOUT, 0, 0, nullptr);
    }
    std::printf("result=%ld\n", result);
    termios mode;
    if (::isatty(0) && ::tcgetattr(0, &mode) == 0)
        std::printf("mode=%s\n", (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO) ? "cooked" : "raw");
    std::fflush(stdout);
    FreeLibrary(h);
    return 0;
}
