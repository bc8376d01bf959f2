// dialog.cpp - dialog boxes as the system's own windows.
//
// DialogBoxParam runs the module's template through the system's
// DialogBoxParam; the system calls one procedure of this backend for every
// message, which hands it on to the driver's dialog procedure in the 16-bit
// platform's form: the dialog's window as a 16-bit handle, WM_INITDIALOG
// with the init parameter as it was given, WM_COMMAND with the control's ID
// as wParam and (control window, notification code) as lParam, as 16-bit
// Windows laid them out; other messages with their parameters cut to 16 and
// 32 bits.
//
// Window handles: a window's 16-bit handle is the low word of the system's
// handle, which the system itself accepts for the whole one.  Every window
// this backend hands out (dialogs, their controls, a host's window through
// PlatWindowHandle) is remembered by its low word, so that the handle is
// widened again exactly; any other is widened by zero-extension.
#include <map>
#include <mutex>

#include "platform/gate.h"
#include "platform/win16.h"
#include "platform/windows/hostapi.h"
#include "platform/windows/module.h"
#include "platform/windows/w32.h"

namespace plat {
namespace {

struct Windows {
    std::mutex mutex;
    std::map<WORD, w32::Handle> full;
};

Windows& W() {
    static Windows* w = new Windows;  // never destroyed: modules may call in while the process exits
    return *w;
}

HWND Narrow(w32::Handle h) {
    if (!h) return 0;
    const auto h16 = static_cast<HWND>(h & 0xFFFF);
    Windows& w = W();
    std::lock_guard lock(w.mutex);
    w.full[h16] = h;
    return h16;
}

w32::Handle Widen(HWND h) {
    if (!h) return 0;
    Windows& w = W();
    std::lock_guard lock(w.mutex);
    const auto it = w.full.find(h);
    return it != w.full.end() ? it->second : static_cast<w32::Handle>(h);
}

void ForgetWindow(HWND h) {
    Windows& w = W();
    std::lock_guard lock(w.mutex);
    w.full.erase(h);
}

struct Running {
    DLGPROC16 proc;
    LONG lInitParam;
};

std::intptr_t Dispatch(void* ctx, w32::Handle hDlg, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    const auto* run = static_cast<const Running*>(ctx);
    const HWND h = Narrow(hDlg);
    if (msg == w32::kWmNcDestroy) {
        ForgetWindow(h);
        return 0;
    }
    if (msg > 0xFFFF) return 0;
    WORD w;
    LONG l;
    switch (msg) {
        case w32::kWmInitDialog:
            w = Narrow(static_cast<w32::Handle>(wParam));
            l = run->lInitParam;
            break;
        case w32::kWmCommand: {
            const WORD wNotify = static_cast<WORD>(wParam >> 16);
            w = static_cast<WORD>(wParam);
            l = static_cast<LONG>(static_cast<DWORD>(wNotify) << 16 | Narrow(static_cast<w32::Handle>(lParam)));
            break;
        }
        default:
            w = static_cast<WORD>(wParam);
            l = static_cast<LONG>(lParam);
            break;
    }
    return run->proc(h, static_cast<WORD>(msg), w, l);
}

}  // namespace

int16_t DialogBox(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc) {
    return DialogBoxParam(hInst, wTemplateId, hwndOwner, lpDialogFunc, 0);
}

int16_t DialogBoxParam(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc, LONG lInitParam) {
    if (detail::Gate(fault::Call::DialogBox)) return -1;
    const w32::Handle hModule = detail::SystemModule(hInst);
    if (!lpDialogFunc || !hModule) return -1;
    Running run{reinterpret_cast<DLGPROC16>(lpDialogFunc), lInitParam};
    return static_cast<int16_t>(w32::DialogBoxParam(hModule, wTemplateId, Widen(hwndOwner), &Dispatch, &run));
}

BOOL16 EndDialog(HWND hDlg, int16_t nResult) {
    const w32::Handle h = Widen(hDlg);
    return w32::IsWindow(h) && w32::EndDialog(h, nResult) ? 1 : 0;
}

HWND SetFocus(HWND hwnd) { return Narrow(w32::SetFocus(Widen(hwnd))); }

HWND GetDlgItem(HWND hDlg, WORD wId) { return Narrow(w32::GetDlgItem(Widen(hDlg), wId)); }

void SetDlgItemText(HWND hDlg, WORD wId, const char* lpszText) {
    w32::SetDlgItemText(Widen(hDlg), wId, lpszText ? lpszText : "");
}

void SetDlgItemInt(HWND hDlg, WORD wId, WORD wValue, BOOL16 bSigned) {
    const unsigned value = bSigned ? static_cast<unsigned>(static_cast<int>(static_cast<int16_t>(wValue))) : wValue;
    w32::SetDlgItemInt(Widen(hDlg), wId, value, bSigned != 0);
}

}  // namespace plat

using namespace plat;

HWND PlatWindowHandle(void* hwnd) {
    // 0 (no window) when the platform cannot remember it.
    return detail::Boundary(HWND{0}, [&] { return Narrow(reinterpret_cast<w32::Handle>(hwnd)); });
}

int16_t PlatDialogBoxParam(void* hModule, WORD wTemplateId, void* hwndOwner, DLGPROC16 lpDialogFunc,
                           int32_t lInitParam) {
    return detail::Boundary(int16_t{-1}, [&]() -> int16_t {
        const HINSTANCE hInst = detail::InstanceOf(reinterpret_cast<w32::Handle>(hModule));
        if (!hInst) return -1;
        return plat::DialogBoxParam(hInst, wTemplateId, PlatWindowHandle(hwndOwner),
                                    reinterpret_cast<FARPROC>(lpDialogFunc), lInitParam);
    });
}
