// w32.cpp - the system calls behind w32.h; the one file of the backend that
// sees <windows.h>.
#include "platform/windows/w32.h"

#include <windows.h>
// The bridge's own names, not the system's ANSI/Unicode macros.
#undef LoadString
#undef DialogBoxParam
#undef SetDlgItemText

namespace plat::w32 {
namespace {

template <typename T>
T As(Handle h) {
    return reinterpret_cast<T>(h);
}
template <typename T>
Handle Of(T h) {
    return reinterpret_cast<Handle>(h);
}

struct DialogStart {
    DialogProc proc;
    void* ctx;
};
struct Attached {
    DialogProc proc;
    void* ctx;
};

// The dialog this thread is starting: its procedure gets attached at its
// first message, which comes before DialogBoxParam returns.
thread_local DialogStart* tlsStarting = nullptr;

INT_PTR CALLBACK Thunk(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* a = reinterpret_cast<Attached*>(GetPropA(hDlg, "tolvan16.proc"));
    if (!a && tlsStarting) {
        a = new Attached{tlsStarting->proc, tlsStarting->ctx};
        tlsStarting = nullptr;
        SetPropA(hDlg, "tolvan16.proc", a);
    }
    if (!a) return FALSE;
    const INT_PTR r = a->proc(a->ctx, Of(hDlg), msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        RemovePropA(hDlg, "tolvan16.proc");
        delete a;
    }
    return r;
}

}  // namespace

std::int32_t LlSeek(int hFile, std::int32_t lOffset, int nOrigin) {
    return ::_llseek(static_cast<HFILE>(hFile), lOffset, nOrigin);
}
std::uint32_t LRead(int hFile, void* p, std::uint32_t cb) {
    return ::_lread(static_cast<HFILE>(hFile), p, cb);
}
std::uint32_t LWrite(int hFile, const void* p, std::uint32_t cb) {
    return ::_lwrite(static_cast<HFILE>(hFile), static_cast<LPCCH>(p), cb);
}
int LClose(int hFile) { return ::_lclose(static_cast<HFILE>(hFile)); }
bool DiskFull() {
    const DWORD e = GetLastError();
    return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
}

Handle GlobalAlloc(std::uint32_t cb) { return Of(::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb)); }
void* GlobalLock(Handle h) { return ::GlobalLock(As<HGLOBAL>(h)); }
void GlobalUnlock(Handle h) { ::GlobalUnlock(As<HGLOBAL>(h)); }
void GlobalFree(Handle h) { ::GlobalFree(As<HGLOBAL>(h)); }

char* LStrCpy(char* dst, const char* src) { return ::lstrcpyA(dst, src); }
int LoadString(Handle hModule, unsigned id, char* buf, int cchMax) {
    return ::LoadStringA(As<HINSTANCE>(hModule), id, buf, cchMax);
}

std::intptr_t DialogBoxParam(Handle hModule, unsigned id, Handle hwndOwner, DialogProc proc, void* ctx) {
    DialogStart start{proc, ctx};
    DialogStart* const outer = tlsStarting;
    tlsStarting = &start;
    const INT_PTR r = ::DialogBoxParamA(As<HINSTANCE>(hModule), MAKEINTRESOURCEA(id), As<HWND>(hwndOwner),
                                        &Thunk, 0);
    tlsStarting = outer;
    return r;
}
bool EndDialog(Handle hDlg, std::intptr_t result) { return ::EndDialog(As<HWND>(hDlg), result) != FALSE; }
Handle SetFocus(Handle hwnd) { return Of(::SetFocus(As<HWND>(hwnd))); }
Handle GetDlgItem(Handle hDlg, int id) { return Of(::GetDlgItem(As<HWND>(hDlg), id)); }
void SetDlgItemText(Handle hDlg, int id, const char* text) { ::SetDlgItemTextA(As<HWND>(hDlg), id, text); }
void SetDlgItemInt(Handle hDlg, int id, unsigned value, bool bSigned) {
    ::SetDlgItemInt(As<HWND>(hDlg), id, value, bSigned ? TRUE : FALSE);
}
bool IsWindow(Handle hwnd) { return ::IsWindow(As<HWND>(hwnd)) != FALSE; }

}  // namespace plat::w32
