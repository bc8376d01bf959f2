// win16.h - the KERNEL and USER services that the driver runs on.
//
// The driver calls these, and only these, to reach the operating system.
// Names, arguments and results are the 16-bit platform's:
//
//   _llseek   new 32-bit position, or -1
//   _lread    bytes read (fewer only at the end of the file), or 0xFFFF (-1)
//   _lwrite   bytes stored; fewer when the medium is full (possibly 0);
//             0xFFFF (-1) for any other failure.  Interrupted and partial
//             writes are retried here, never in the driver.
//   _lclose   0, or 0xFFFF (-1)
//   GlobalAlloc/Lock/Unlock/Free   see tolvan16.h
//   LocalInit nonzero on success
//
// Names the language reserves at global scope (a leading underscore, or two)
// live in namespace plat; __WinFlags is read through GetWinFlags().
#pragma once

#include "tolvan16.h"

// Exported from the platform's shared library.
namespace plat __attribute__((visibility("default"))) {

// File handles are POSIX descriptors carried in 16 bits.
LONG _llseek(HFILE hFile, LONG lOffset, int nOrigin);
WORD _lread(HFILE hFile, void* lpBuffer, WORD cbBuffer);
WORD _lwrite(HFILE hFile, const void* lpBuffer, WORD cbBuffer);
WORD _lclose(HFILE hFile);

using ::GlobalAlloc;
using ::GlobalFree;
using ::GlobalLock;
using ::GlobalSize;
using ::GlobalUnlock;

// The checked far-to-native conversion; nullptr when the range is not
// wholly inside the segment.  FarAdd moves a far pointer's offset with the
// platform's 16-bit wrap; the selector stays.
inline void* ResolveFar(FARPTR lp, DWORD cb) { return ::PlatResolveFar(lp, cb); }
constexpr FARPTR FarAdd(FARPTR lp, WORD wDelta) {
    return MAKEFARPTR(FARSELECTOR(lp), static_cast<WORD>(FAROFFSET(lp) + wDelta));
}

char* lstrcpy(char* lpszDst, const char* lpszSrc);

FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE hInst);
void FreeProcInstance(FARPROC lpProc);

BOOL16 LocalInit(WORD wSegment, WORD wStart, WORD wEnd);
void UnlockSegment(WORD wSegment);

// Processor and mode flags (__WinFlags).
constexpr WORD WF_PMODE = 0x0001;
constexpr WORD WF_CPU286 = 0x0002;
constexpr WORD WF_CPU386 = 0x0004;
constexpr WORD WF_CPU486 = 0x0008;
constexpr WORD WF_STANDARD = 0x0010;
constexpr WORD WF_ENHANCED = 0x0020;
constexpr WORD WF_80x87 = 0x0400;
WORD GetWinFlags();

// Module start.  RegisterModule gives the module an instance handle and
// a data segment (a selector over the module's own data, cbData bytes);
// a start-up that fails reports it with ModuleStartFailed, and the load
// that is in progress then fails.
HINSTANCE RegisterModule(const char* lpszName, void* lpData, DWORD cbData, WORD* pwDataSegment);
void ModuleStartFailed(HINSTANCE hInst);
// The module's exit code calls this once it has run its WEP.
void UnregisterModule(HINSTANCE hInst);

}  // namespace plat
