// w32.h - the Windows backend's bridge to the system.
//
// The 16-bit platform's names (HWND, HINSTANCE, HGLOBAL, LONG, ...) mean
// other types than <windows.h> gives them, so no file sees both: w32.cpp
// alone includes <windows.h> and offers the few system calls the backend
// makes through this header, in plain fixed-width types.  A system handle
// (HGLOBAL, HMODULE, HWND) travels as a Handle number; a file is the int
// HFILE of OpenFile and _lopen.
#pragma once

#include <cstdint>

namespace plat::w32 {

using Handle = std::uintptr_t;

// Files: the system's _llseek, _lread, _lwrite, _lclose.  kFileError is
// their HFILE_ERROR; DiskFull says whether the last failure of this thread
// was a full medium.
constexpr std::uint32_t kFileError = 0xFFFFFFFFu;
std::int32_t LlSeek(int hFile, std::int32_t lOffset, int nOrigin);
std::uint32_t LRead(int hFile, void* p, std::uint32_t cb);
std::uint32_t LWrite(int hFile, const void* p, std::uint32_t cb);
int LClose(int hFile);
bool DiskFull();

// Movable, zero-filled global memory: GlobalAlloc(GMEM_MOVEABLE |
// GMEM_ZEROINIT), GlobalLock, GlobalUnlock, GlobalFree.  (No GlobalSize:
// the system may round a block up, and a block's size is the one asked.)
Handle GlobalAlloc(std::uint32_t cb);
void* GlobalLock(Handle h);
void GlobalUnlock(Handle h);
void GlobalFree(Handle h);

char* LStrCpy(char* dst, const char* src);
int LoadString(Handle hModule, unsigned id, char* buf, int cchMax);

// Dialogs.  DialogBoxParam runs template id of hModule modally; every
// message to the dialog goes to proc with ctx, the dialog's full handle and
// the system's own parameters, from the first message on (ctx is attached
// then).  A message proc does not handle gets the default answer.
using DialogProc = std::intptr_t (*)(void* ctx, Handle hDlg, unsigned msg, std::uintptr_t wParam,
                                     std::intptr_t lParam);
std::intptr_t DialogBoxParam(Handle hModule, unsigned id, Handle hwndOwner, DialogProc proc, void* ctx);
bool EndDialog(Handle hDlg, std::intptr_t result);
Handle SetFocus(Handle hwnd);
Handle GetDlgItem(Handle hDlg, int id);
void SetDlgItemText(Handle hDlg, int id, const char* text);
void SetDlgItemInt(Handle hDlg, int id, unsigned value, bool bSigned);
bool IsWindow(Handle hwnd);

// The messages whose parameters the backend lays out as 16-bit Windows did.
constexpr unsigned kWmInitDialog = 0x0110;
constexpr unsigned kWmCommand = 0x0111;
constexpr unsigned kWmNcDestroy = 0x0082;

}  // namespace plat::w32
