// dialog_test_util.h - helpers for the dialog tests: running a dialog under
// a script with a C++ observer, a page descriptor, and where the terminal
// front end puts a dialog's frame (terminal_test.cpp works out the texts).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win16.h"
#include "driver/tolvan16dat.h"

namespace dlgtest {

// Called before each scripted command (step 0 = right after WM_INITDIALOG)
// and once more if the script runs out with the dialog still open.
using Observer = std::function<void(HWND hDlg, WORD wStep)>;

inline void CallObserver(HWND hDlg, WORD wStep, void* lpUser) {
    (*static_cast<Observer*>(lpUser))(hDlg, wStep);
}

// Runs template wId of hInstance with lpProc under the script; the observer
// (kept alive here) sees the live dialog.
inline int16_t RunScripted(HINSTANCE hInstance, WORD wId, FARPROC lpProc, LONG lParam,
                           const std::vector<WORD>& commands, Observer observe = nullptr) {
    Observer keep = observe ? std::move(observe) : Observer([](HWND, WORD) {});
    DLGFRONTEND fe{};
    fe.lpwCommands = commands.data();
    fe.cCommands = static_cast<WORD>(commands.size());
    fe.lpfnObserve = CallObserver;
    fe.lpUser = &keep;
    EXPECT_EQ(PlatSetDialogFrontEnd(DLGFE_SCRIPT, &fe), 1);
    const int16_t result = DialogBoxParam(hInstance, wId, 0, lpProc, lParam);
    PlatSetDialogFrontEnd(DLGFE_DEFAULTBUTTON, nullptr);  // never a live terminal in a test process
    return result;
}

inline FARPROC Proc(DLGPROC p) { return reinterpret_cast<FARPROC>(p); }

inline std::string ItemText(HWND hDlg, WORD wId) {
    char sz[300];
    GetDlgItemText(hDlg, wId, sz, sizeof sz);
    return sz;
}

// Every control's text, by ID.
inline std::map<WORD, std::string> Texts(HWND hDlg) {
    plat::DlgView v;
    std::map<WORD, std::string> out;
    if (!plat::GetDialogView(hDlg, &v)) return out;
    for (const plat::DlgItem& item : v.tmpl.items) out[item.wId] = item.text;
    return out;
}

// The page every header test starts from: window 0,0,99,49, 4 bits per
// pixel, one plane.
inline IMAGEDESC SamplePage() {
    IMAGEDESC d;
    std::memset(&d, 0, sizeof d);
    d.xMax = 99;
    d.yMax = 49;
    d.nBitsPixel = 4;
    d.nPlanes = 1;
    d.nHRes = 300;
    d.nVRes = 300;
    d.nHScreen = 640;
    d.nVScreen = 480;
    return d;
}

// A far pointer to a host record, released with the object.
class HostFar {
  public:
    HostFar(void* p, DWORD cb) : lp_(PlatMakeFarPointer(p, cb)) {}
    ~HostFar() { PlatReleaseFarPointer(lp_); }
    HostFar(const HostFar&) = delete;
    HostFar& operator=(const HostFar&) = delete;
    LONG Param() const { return static_cast<LONG>(lp_); }
    FARPTR Far() const { return lp_; }

  private:
    FARPTR lp_;
};

// What the page-header dialog shows for SamplePage(), field by field.
inline std::map<WORD, std::string> SamplePageFields() {
    return {
        {221, "5"},         {222, "Run-Length Encoding"},
        {223, "4"},         {224, "100"},
        {225, "50"},        {226, "300"},
        {227, "300"},       {228, "1"},
        {229, "16 Colors"}, {230, "Yes"},
        {231, "640"},       {232, "480"},
    };
}

inline plat::DlgTemplate Template(WORD wId) {
    plat::DlgTemplate t;
    EXPECT_TRUE(plat::GetDialogTemplate(hInst.load(), wId, &t)) << "template " << wId;
    return t;
}

// ---- The terminal front end's layout, from dialog units ----------------

inline int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

struct Place {
    int row, col;
};

// Where the frame's top-left corner is on a screen large enough for it.
inline Place FrameCorner(const plat::DlgTemplate& t) { return {FloorDiv(t.y, 8), FloorDiv(t.x, 4)}; }

}  // namespace dlgtest
