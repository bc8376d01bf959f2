// aboutdlg.cpp - the About box.
#include "dialogs/aboutdlg.h"

#include "dialogs/resource.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"

// Runs the box from opening to release: AboutBox hands ABOUTDLG to DialogBox, which sends it the
// messages that AboutMessage answers until OK or Cancel ends the dialog.
static BOOL16 AboutMessage(HWND hDlg, WORD wMsg, WORD wParam) {
    switch (wMsg) {
        case WM_INITDIALOG:
            plat::SetFocus(hDlg);
            // Zero tells the dialog manager that the focus is already placed; a nonzero answer
            // would let it choose a control instead.
            return 0;
        case WM_COMMAND:
            if (wParam == IDOK) {
                plat::EndDialog(hDlg, 1);
                return 1;
            }
            if (wParam == IDCANCEL) {
                plat::EndDialog(hDlg, 0);
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

extern "C" TV_EXPORT BOOL16 ABOUTDLG(HWND hDlg, WORD wMsg, WORD wParam, LONG /*lParam*/) {
    try {
        return AboutMessage(hDlg, wMsg, wParam);
    } catch (...) {
        return 0;  // nothing crosses the C entry
    }
}

void AboutBox(HWND hwndOwner) {
    const HINSTANCE hInstance = hInst.load(std::memory_order_relaxed);
    const FARPROC lpProc = plat::MakeProcInstance(reinterpret_cast<FARPROC>(&ABOUTDLG), hInstance);
    if (!lpProc) return;
    plat::DialogBox(hInstance, IDD_ABOUT, hwndOwner, lpProc);
    // DialogBox returns after the box has closed, so the procedure instance must live until here.
    plat::FreeProcInstance(lpProc);
}
