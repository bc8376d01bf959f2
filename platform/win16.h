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
//
// Two backends stand behind this header: posix/ and windows/ (over the
// system's own KERNEL and USER calls).  What a host sees of each is in
// tolvan16.h.  On Windows the host-facing calls of tolvan16.h (GlobalAlloc,
// DialogBox, ...) are the system's, so the driver's versions of them are
// declared here, in namespace plat, instead of being taken from the global
// namespace.
//
// The Windows backend (tolvan16plat.dll, which the host and TOLVAN16.DLL
// both load):
//   far pointers   the shared selector table (farptr.h), as on POSIX: a
//                  32-bit host pointer cannot carry a selector and an
//                  offset, so lpBits and HEADERDLG's parameter are table
//                  entries on both systems and mean the same on both
//   file handles   the host's HFILE (OpenFile, _lopen) in 16 bits; the calls
//                  are the system's _llseek, _lread, _lwrite, _lclose
//   global memory  the system's movable blocks behind 16-bit handles of the
//                  shared block table (blocks.cpp), which counts the locks
//                  and gives the size asked; each lock and unlock is the
//                  system's too
//   windows        16-bit handles are the low words of the system's
//   dialogs        the system's DialogBoxParam over the module's compiled
//                  resources; a procedure of the backend hands each message
//                  on to the driver's in the 16-bit layout
//   module start   DllMain (windows/dllentry.cpp, linked into the driver),
//                  over the shared module table (modules.h)
//   fault seam     the shared gate (gate.h), in the test build only
#pragma once

#include <string>
#include <vector>

#include "tolvan16.h"

#if defined(TOLVAN16_WINDOWS_HOST)
#error "the driver and the platform layer are built with TOLVAN16_PLATFORM_TYPES"
#endif

// Exported from the platform's shared library (a pragma: not every compiler
// takes visibility from a namespace that was opened before).
#pragma GCC visibility push(default)
namespace plat {

    // File handles are the system's (POSIX descriptors, Windows HFILEs)
    // carried in 16 bits.
    TV_PLATAPI LONG _llseek(HFILE hFile, LONG lOffset, int nOrigin);
    TV_PLATAPI WORD _lread(HFILE hFile, void* lpBuffer, WORD cbBuffer);
    TV_PLATAPI WORD _lwrite(HFILE hFile, const void* lpBuffer, WORD cbBuffer);
    TV_PLATAPI WORD _lclose(HFILE hFile);

#if defined(_WIN32)
    TV_PLATAPI HGLOBAL GlobalAlloc(WORD wFlags, DWORD cbBytes);
    TV_PLATAPI FARPTR GlobalLock(HGLOBAL hMem);
    TV_PLATAPI BOOL16 GlobalUnlock(HGLOBAL hMem);
    TV_PLATAPI HGLOBAL GlobalFree(HGLOBAL hMem);
    TV_PLATAPI DWORD GlobalSize(HGLOBAL hMem);
#else
    using ::GlobalAlloc;
    using ::GlobalFree;
    using ::GlobalLock;
    using ::GlobalSize;
    using ::GlobalUnlock;
#endif

    // The checked far-to-native conversion; nullptr when the range is not
    // wholly inside the segment.  FarAdd moves a far pointer's offset with the
    // platform's 16-bit wrap; the selector stays.
    inline void* ResolveFar(FARPTR lp, DWORD cb) { return ::PlatResolveFar(lp, cb); }
    constexpr FARPTR FarAdd(FARPTR lp, WORD wDelta) {
        return MAKEFARPTR(FARSELECTOR(lp), static_cast<WORD>(FAROFFSET(lp) + wDelta));
    }

    TV_PLATAPI char* lstrcpy(char* lpszDst, const char* lpszSrc);

    TV_PLATAPI FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE hInst);
    TV_PLATAPI void FreeProcInstance(FARPROC lpProc);

    TV_PLATAPI BOOL16 LocalInit(WORD wSegment, WORD wStart, WORD wEnd);
    TV_PLATAPI void UnlockSegment(WORD wSegment);

    // Processor and mode flags (__WinFlags).
    constexpr WORD WF_PMODE = 0x0001;
    constexpr WORD WF_CPU286 = 0x0002;
    constexpr WORD WF_CPU386 = 0x0004;
    constexpr WORD WF_CPU486 = 0x0008;
    constexpr WORD WF_STANDARD = 0x0010;
    constexpr WORD WF_ENHANCED = 0x0020;
    constexpr WORD WF_80x87 = 0x0400;
    TV_PLATAPI WORD GetWinFlags();

    // Module start (modules.h).  RegisterModule gives the module an instance
    // handle and a data segment (a selector over the module's own data,
    // cbData bytes); a start-up that fails reports it with ModuleStartFailed:
    // the module is forgotten at once and the load that is in progress fails.
    // RegisterModule gives 0 and data segment 0 when memory runs out.
    TV_PLATAPI HINSTANCE RegisterModule(const char* lpszName, void* lpData, DWORD cbData, WORD* pwDataSegment);
    TV_PLATAPI void ModuleStartFailed(HINSTANCE hInst);
    // The module's entry table: GetProcAddress with a name pointer whose
    // high word is 0 looks the ordinal up here and then finds the entry by
    // its name; an ordinal that is not listed gives no entry.  The platform
    // keeps the pointer: the table must live as long as the module.
    struct EXPORTENTRY {
        WORD wOrdinal;
        const char* lpszName;
    };
    TV_PLATAPI void SetModuleExports(HINSTANCE hInst, const EXPORTENTRY* lpEntries, WORD cEntries);
    // The module's exit code calls this once it has run its WEP.
    TV_PLATAPI void UnregisterModule(HINSTANCE hInst);
    // Names the system's module (on Windows the HMODULE, from DllMain) just
    // before its start-up code registers it; RegisterModule ties the two.
    TV_PLATAPI void BeginModuleStart(void* hModule);

    // ---- USER: resources, dialog boxes, strings (*/dialog*.cpp) -------------
    //
    // A module hands its dialog templates and string table to the platform at
    // start-up with SetModuleResources; the POSIX platform keeps its own copy
    // until the module is unregistered.  On Windows the module carries them in
    // its own resources (the same script, compiled by the resource compiler),
    // and the system finds them there.  DialogBox and LoadString find them by the
    // instance handle.  Every call here may come from several threads at once.

    // Window styles, as a resource compiler writes them.
    constexpr DWORD WS_POPUP = 0x80000000;
    constexpr DWORD WS_CHILD = 0x40000000;
    constexpr DWORD WS_VISIBLE = 0x10000000;
    constexpr DWORD WS_DISABLED = 0x08000000;
    constexpr DWORD WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
    constexpr DWORD WS_BORDER = 0x00800000;
    constexpr DWORD WS_DLGFRAME = 0x00400000;
    constexpr DWORD WS_SYSMENU = 0x00080000;
    constexpr DWORD WS_GROUP = 0x00020000;
    constexpr DWORD WS_TABSTOP = 0x00010000;
    constexpr DWORD DS_ABSALIGN = 0x0001;
    constexpr DWORD DS_SYSMODAL = 0x0002;
    constexpr DWORD DS_LOCALEDIT = 0x0020;
    constexpr DWORD DS_SETFONT = 0x0040;
    constexpr DWORD DS_MODALFRAME = 0x0080;
    constexpr DWORD DS_NOIDLEMSG = 0x0100;
    constexpr DWORD SS_LEFT = 0x0000;
    constexpr DWORD SS_CENTER = 0x0001;
    constexpr DWORD SS_RIGHT = 0x0002;
    constexpr DWORD SS_TYPEMASK = 0x000F;
    constexpr DWORD SS_NOPREFIX = 0x0080;
    constexpr DWORD BS_PUSHBUTTON = 0x0000;
    constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
    constexpr DWORD BS_TYPEMASK = 0x000F;

    // A module's resources as it registers them (plain data; the generated
    // tables of a resource script have this shape).  lpszClass is "STATIC" or
    // "BUTTON"; positions and sizes are dialog units.
    struct DLGITEMRES {
        WORD wId;
        const char* lpszClass;
        DWORD dwStyle;
        int16_t x, y, cx, cy;
        const char* lpszText;
    };
    struct DLGRES {
        WORD wId;
        DWORD dwStyle;
        int16_t x, y, cx, cy;
        const char* lpszCaption;
        WORD wPointSize;
        const char* lpszFace;
        const DLGITEMRES* lpItems;
        WORD cItems;
    };
    struct STRINGRES {
        WORD wId;
        const char* lpszText;
    };
    struct MODULERESOURCES {
        const DLGRES* lpDialogs;
        WORD cDialogs;
        const STRINGRES* lpStrings;
        WORD cStrings;
    };

    // Copies the resources for hInst, replacing any it had; nullptr drops them.
    TV_PLATAPI void SetModuleResources(HINSTANCE hInst, const MODULERESOURCES* lpRes);

    // Dialog boxes.  DialogBox and DialogBoxParam are declared in tolvan16.h.
    // EndDialog: 1, or 0 when hDlg is no running dialog.  SetFocus: the window
    // that had the focus in that dialog, 0 when hwnd is no dialog or control.
    // SetDlgItemInt writes the value in decimal, as a signed 16-bit number when
    // bSigned is nonzero.  SetDlgItemText and SetDlgItemInt do nothing for a
    // control that does not exist.
#if defined(_WIN32)
    TV_PLATAPI int16_t DialogBox(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc);
    TV_PLATAPI int16_t DialogBoxParam(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc,
                                      LONG lInitParam);
#else
    using ::DialogBox;
    using ::DialogBoxParam;
    using ::GetDlgItemText;
    using ::GetFocus;
#endif
    TV_PLATAPI BOOL16 EndDialog(HWND hDlg, int16_t nResult);
    TV_PLATAPI HWND SetFocus(HWND hwnd);
    TV_PLATAPI HWND GetDlgItem(HWND hDlg, WORD wId);
    TV_PLATAPI void SetDlgItemText(HWND hDlg, WORD wId, const char* lpszText);
    TV_PLATAPI void SetDlgItemInt(HWND hDlg, WORD wId, WORD wValue, BOOL16 bSigned);

    // Copies string wId of the module into lpBuffer: at most cchMax - 1
    // characters and a zero.  Returns the characters copied; 0 (and an empty
    // buffer when cchMax > 0) when the module has no such string.
    TV_PLATAPI int16_t LoadString(HINSTANCE hInst, WORD wId, char* lpBuffer, int16_t cchMax);

    // Read-back, for the front ends and tests.  A template as registered, and
    // a running dialog as it stands: its controls' current texts, the focus,
    // whether it has ended and with what.  (The resource converter fills
    // DlgTemplate too.)  On Windows the dialogs are the system's windows, read
    // back through the system's calls: only the records are declared there.
    struct DlgItem {
        WORD wId = 0;
        std::string className;
        DWORD dwStyle = 0;
        int16_t x = 0, y = 0, cx = 0, cy = 0;
        std::string text;
        HWND hwnd = 0;  // 0 in a template
    };
    struct DlgTemplate {
        WORD wId = 0;
        DWORD dwStyle = 0;
        int16_t x = 0, y = 0, cx = 0, cy = 0;
        std::string caption;
        WORD wPointSize = 0;
        std::string face;
        std::vector<DlgItem> items;
    };
    struct DlgView {
        HWND hwnd = 0;
        HWND hwndOwner = 0;
        HINSTANCE hInst = 0;
        DlgTemplate tmpl;  // items carry the current texts and their handles
        HWND hwndFocus = 0;
        bool ended = false;
        int16_t nResult = 0;
    };
#if !defined(_WIN32)
    bool GetDialogTemplate(HINSTANCE hInst, WORD wId, DlgTemplate * pOut);
    bool GetDialogView(HWND hDlg, DlgView * pOut);
#endif

}  // namespace plat
#pragma GCC visibility pop
