// win_dialog about|header|fpabout - runs one of the driver's dialogs as a
// real window and reports it, for dialog_test.sh, which looks at the screen
// and presses the keys.
//
// While the dialog runs on the main thread, a second thread waits for it,
// reads its caption and every control's text back through the dialog's own
// windows (GetWindowText, GetDlgItemText) and prints them with the dialog's
// place on the screen, then "ready".  When the dialog ends the main thread
// prints "result N": the dialog's own result (about, header, through
// PlatDialogBoxParam) or FILEPROC's (fpabout: FP_ABOUT after a band that
// failed, which returns that band's error number).
#include <thread>

#include "tests/windows/winhost.h"

namespace {

using namespace winhost;

DWORD mainThread = 0;

BOOL CALLBACK FindDialog(HWND hwnd, LPARAM lParam) {
    char cls[16] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    if (std::strcmp(cls, "#32770") != 0 || !IsWindowVisible(hwnd)) return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hwnd;
    return FALSE;
}

void Report() {
    HWND hDlg = nullptr;
    for (int i = 0; i < 600 && !hDlg; ++i) {
        EnumThreadWindows(mainThread, &FindDialog, reinterpret_cast<LPARAM>(&hDlg));
        if (!hDlg) Sleep(50);
    }
    if (!hDlg) {
        std::printf("no dialog\n");
        return;
    }
    Sleep(300);  // let it paint before the picture is taken
    char text[256];
    GetWindowTextA(hDlg, text, sizeof text);
    std::printf("caption %s\n", text);
    for (HWND c = GetWindow(hDlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(c);
        GetDlgItemTextA(hDlg, id, text, sizeof text);
        std::printf("item %d %s\n", id, text);
    }
    RECT r;
    GetWindowRect(hDlg, &r);
    std::printf("rect %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::printf("ready\n");
}

// The page of the page-header dialog: window 0, 0, 99, 49; 4 bits, 1 plane.
IMAGEDESC SamplePage() {
    IMAGEDESC d{};
    d.xMax = 99;
    d.yMax = 49;
    d.nPlanes = 1;
    d.nBitsPixel = 4;
    d.wRowBytes = 100;
    d.nHRes = 75;
    d.nVRes = -72;
    d.nHScreen = 640;
    d.nVScreen = 480;
    d.nEnable = 1;
    return d;
}

// A band that fails (its file closed under it), so that wErrNum holds 20005.
void FailABand(LPFNFILEPROC fileproc) {
    const std::string dir = ScratchDir("dialog");
    const std::string path = dir + "\\page.pcx";
    const HFILE hf = CreateFileForPage(path);
    IMAGEDESC d = SamplePage();
    const HFILE16 h = PlatFileHandle(hf);
    fileproc(0, FP_BEGINWRITE, 0, h, &d);
    _lclose(hf);
    BYTE row[100] = {};
    d.nFirstRow = d.nLastRow = 0;
    d.lpBits = PlatMakeFarPointer(row, sizeof row);
    CheckEq(fileproc(0, FP_WRITEBLOCK, 0, h, &d), ERR_DISKFULL, "the band on a closed file");
    PlatReleaseFarPointer(d.lpBits);
    DeleteFileA(path.c_str());
    RemoveDirectoryA(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    BinaryOutput();
    const std::string mode = argc == 2 ? argv[1] : "";
    const HMODULE h = LoadLibraryA("TOLVAN16.DLL");
    if (!h || (mode != "about" && mode != "header" && mode != "fpabout")) {
        std::printf("usage: win_dialog about|header|fpabout (TOLVAN16.DLL next to it)\n");
        return 2;
    }
    const auto fileproc = ProcAs<LPFNFILEPROC>(GetProcAddress(h, MAKEINTRESOURCEA(2)));
    if (mode == "fpabout") FailABand(fileproc);

    mainThread = GetCurrentThreadId();
    std::thread reporter(&Report);
    long long result;
    if (mode == "about") {
        result = PlatDialogBoxParam(h, 2000, nullptr, ProcAs<DLGPROC16>(GetProcAddress(h, "ABOUTDLG")), 0);
    } else if (mode == "header") {
        IMAGEDESC d = SamplePage();
        const FARPTR lp = PlatMakeFarPointer(&d, IMAGEDESC_SIZE);
        result = PlatDialogBoxParam(h, 2001, nullptr, ProcAs<DLGPROC16>(GetProcAddress(h, "HEADERDLG")),
                                    static_cast<int32_t>(lp));
        PlatReleaseFarPointer(lp);
    } else {
        result = fileproc(0, FP_ABOUT, 0, 0, nullptr);
    }
    reporter.join();
    std::printf("result %lld\n", result);
    FreeLibrary(h);
    return T().failed ? 1 : 0;
}
