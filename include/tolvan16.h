/*
 * tolvan16.h - the whole interface between a host and the TOLVAN16 driver.
 *
 * Two libraries stand behind this header:
 *
 *   libtolvan16.so      the driver.  It exports WEP and FILEPROC (and the
 *                       dialog procedures ABOUTDLG and HEADERDLG) with C
 *                       linkage, and nothing else.
 *   libtolvan16plat.so  the platform layer: the 16-bit services the driver
 *                       runs on (file handles, movable global memory, far
 *                       pointers, module loading, dialog boxes).  The
 *                       driver and every host share one copy of it, so a
 *                       far pointer or a handle that the host makes is one
 *                       the driver can use.
 *
 * A host writes a page like this:
 *
 *   1. Load the driver: LoadLibrary() below (which fails the load when the
 *      module's start-up fails), or dlopen() as any host would.
 *   2. Open the output file itself and turn the descriptor into a file
 *      handle with PlatFileHandle().
 *   3. Make a far pointer for its pixel memory with PlatMakeFarPointer()
 *      (at most 64 KB per pointer, as on the original platform).
 *   4. Fill an IMAGEDESC, then issue FP_BEGINWRITE, one FP_WRITEBLOCK per
 *      band (setting nFirstRow, nLastRow and lpBits each time) and
 *      FP_ENDWRITE through FILEPROC.  Every step returns an error number.
 *   5. Release the far pointer, close the file.
 *
 * On Windows the same two libraries are TOLVAN16.DLL and tolvan16plat.dll,
 * and a host there includes this header after (or without) <windows.h>: it
 * then sees the system's own types, loads the driver with the system's
 * LoadLibrary, opens files with _lcreat or _lopen and keeps its memory
 * where it likes; the platform DLL adds only what the system lacks (far
 * pointers, 16-bit file and window handles, running the driver's dialog
 * procedures).  See "A host on Windows" below.
 *
 * Every value here is a fixed-width integer; the record layout is checked at
 * compile time and is little-endian.  This header is valid C99 and C++.
 */
#ifndef TOLVAN16_H
#define TOLVAN16_H

#include <stddef.h>
#include <stdint.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "IMAGEDESC is a little-endian byte layout; this target is not little-endian"
#endif

/* A Windows host sees <windows.h>; the driver's and the platform layer's own
 * code (built with TOLVAN16_PLATFORM_TYPES) sees the 16-bit platform's types
 * under their classic names instead. */
#if defined(_WIN32) && !defined(TOLVAN16_PLATFORM_TYPES)
#define TOLVAN16_WINDOWS_HOST 1
#include <windows.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* TV_EXPORT marks the driver's entries, TV_PLATAPI the platform library's. */
#if defined(TOLVAN16_WINDOWS_HOST)
#define TV_EXPORT __declspec(dllimport)
#define TV_PLATAPI __declspec(dllimport)
#elif defined(_WIN32)
#define TV_EXPORT __declspec(dllexport)
#if defined(TOLVAN16_BUILDING_PLATFORM)
#define TV_PLATAPI __declspec(dllexport)
#else
#define TV_PLATAPI __declspec(dllimport)
#endif
#else
#define TV_EXPORT __attribute__((visibility("default")))
#define TV_PLATAPI TV_EXPORT
#endif

/* ---- Types of the 16-bit platform ------------------------------------- */

/* Window and file handles cross to the driver in 16 bits everywhere. */
typedef uint16_t HWND16;  /* window handle */
typedef uint16_t HFILE16; /* file handle; 0xFFFF = none */
typedef int16_t BOOL16;   /* 1 true, 0 false */
typedef uint32_t FARPTR;  /* far pointer: selector in the high word, offset in the low */

#if !defined(TOLVAN16_WINDOWS_HOST)
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef WORD HINSTANCE;   /* module instance handle */
typedef HWND16 HWND;      /* window handle */
typedef WORD HGLOBAL;     /* global memory handle, 0 = none */
typedef HFILE16 HFILE;    /* file handle; HFILE_ERROR = none */
typedef void (*FARPROC)(void);

#define HFILE_ERROR ((HFILE)0xFFFF)
#endif
#define MAKEFARPTR(sel, off) ((FARPTR)(((DWORD)(WORD)(sel) << 16) | (WORD)(off)))
#define FARSELECTOR(lp) ((WORD)((DWORD)(lp) >> 16))
#define FAROFFSET(lp) ((WORD)((DWORD)(lp)&0xFFFFu))

/* ---- Commands, capabilities and error numbers ------------------------- */

#define FP_ABOUT 1000
#define FP_QUERY 1001
#define FP_GETFILTER 1008
#define FP_WRITEBLOCK 1200
#define FP_BEGINWRITE 1201
#define FP_ENDWRITE 1202

#define ERR_NOMEMORY 20001     /* no global block can be allocated or locked */
#define ERR_SEEKREAD 20002     /* a seek failed, or a read failed or came short */
#define ERR_WRITE 20003        /* a write failed outright */
#define ERR_BADDESC 20004      /* the descriptor cannot describe a page */
#define ERR_DISKFULL 20005     /* a write stored fewer bytes than asked */
#define ERR_READ 20006         /* a read failed while copying between files */
#define ERR_NOTSUPPORTED 20007 /* the command is not supported */

/* ---- The image descriptor --------------------------------------------- */

/* The host's description of a page and of the band it hands over.  The
 * driver reads the named fields and writes only hWork; the reserved
 * stretches belong to the host.  Palette entries are stored blue, green, red.
 * lpBits is a far pointer: offset word at 856, selector word at 858. */
#pragma pack(push, 2)
typedef struct IMAGEDESC {
    int16_t xMin;            /*   0 left column of the window */
    int16_t yMin;            /*   2 top row */
    int16_t xMax;            /*   4 right column, inclusive */
    int16_t yMax;            /*   6 bottom row, inclusive */
    int16_t nPlanes;         /*   8 colour planes of the host's image */
    int16_t nBitsPixel;      /*  10 bits per pixel of the host's image */
    uint16_t wRowBytes;      /*  12 bytes (= pixels converted) per source row */
    int16_t nHRes;           /*  14 horizontal resolution */
    int16_t nVRes;           /*  16 vertical resolution */
    int16_t nHScreen;        /*  18 horizontal screen size */
    int16_t nVScreen;        /*  20 vertical screen size */
    BYTE reserved22[2];      /*  22 */
    int16_t nEnable;         /*  24 must be above 0 for any step to act */
    BYTE reserved26[2];      /*  26 */
    BYTE rgbPalette[16 * 3]; /*  28 entries 0..15, blue, green, red */
    BYTE reserved76[774];    /*  76 further palette entries, host data */
    int16_t nFirstRow;       /* 850 first row of the band */
    BYTE reserved852[2];     /* 852 */
    int16_t nLastRow;        /* 854 last row of the band, inclusive */
    FARPTR lpBits;           /* 856 first byte of row nFirstRow */
    uint16_t hWork;          /* 860 the open page's work block, 0 = none */
} IMAGEDESC;
#pragma pack(pop)

#define IMAGEDESC_SIZE 862

#if defined(__cplusplus)
#define TV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
TV_STATIC_ASSERT(sizeof(IMAGEDESC) == IMAGEDESC_SIZE, "IMAGEDESC must be 862 bytes");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, xMin) == 0, "xMin");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, yMin) == 2, "yMin");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, xMax) == 4, "xMax");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, yMax) == 6, "yMax");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nPlanes) == 8, "nPlanes");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nBitsPixel) == 10, "nBitsPixel");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, wRowBytes) == 12, "wRowBytes");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nHRes) == 14, "nHRes");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nVRes) == 16, "nVRes");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nHScreen) == 18, "nHScreen");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nVScreen) == 20, "nVScreen");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nEnable) == 24, "nEnable");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, rgbPalette) == 28, "rgbPalette");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, reserved76) == 76, "reserved76");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nFirstRow) == 850, "nFirstRow");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, nLastRow) == 854, "nLastRow");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, lpBits) == 856, "lpBits");
TV_STATIC_ASSERT(offsetof(IMAGEDESC, hWork) == 860, "hWork");

/* ---- The driver's entry points (libtolvan16.so) ----------------------- */

/* The largest page the driver writes: a plane line of at most 2,666 bytes
 * (so 21,328 pixels across; FP_BEGINWRITE refuses a wider window with
 * ERR_BADDESC), and at most 32,768 rows, the most that the window's signed
 * 16-bit row numbers can describe from row 0. */
#define TV_MAX_PAGE_WIDTH 21328
#define TV_MAX_PAGE_ROWS 32768

/* The command entry.  For the write commands wArg2 is the host's file
 * handle and lpData its IMAGEDESC; FP_GETFILTER copies "*.PCX" and its zero
 * to lpData (6 bytes).  Commands 1007 and 1300 return ERR_NOTSUPPORTED
 * (20007); any other command the driver does not know returns 0. */
TV_EXPORT int32_t FILEPROC(HWND16 hwndOwner, WORD wCommand, WORD wArg1, WORD wArg2, void *lpData);

/* Exit procedure, called when the module is unloaded; returns nonzero. */
TV_EXPORT int16_t WEP(int16_t nParameter);

typedef int32_t (*LPFNFILEPROC)(HWND16, WORD, WORD, WORD, void *);

/* A dialog procedure of the driver: (dialog, message, word parameter, long
 * parameter), answering 1 when it handled the message. */
typedef BOOL16 (*DLGPROC16)(HWND16 hDlg, WORD wMsg, WORD wParam, int32_t lParam);
#if !defined(TOLVAN16_WINDOWS_HOST)
typedef DLGPROC16 DLGPROC;
#endif

/* Messages, command IDs and memory flags, as the system numbers them. */
#ifndef WM_INITDIALOG
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define IDOK 1
#define IDCANCEL 2
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#endif

/* ---- Far pointers (the platform library, on every system) ------------- */

/* Far pointers for the host's own memory: cb is 1 to 65,536 bytes; the
 * pointer has offset 0 and reaches cb bytes.  0 when no selector is free. */
TV_PLATAPI FARPTR PlatMakeFarPointer(void *p, uint32_t cb);
TV_PLATAPI void PlatReleaseFarPointer(FARPTR lp);

/* The one checked conversion from a far pointer to native memory: the cb
 * bytes from lp, all inside lp's segment, or NULL when they are not (an
 * unknown selector, an unlocked block, or a range past the limit). */
TV_PLATAPI void *PlatResolveFar(FARPTR lp, uint32_t cb);

/* A 16-bit file handle for a file the host opened: on POSIX its descriptor,
 * on Windows the HFILE that _lcreat, _lopen or OpenFile gave.  0xFFFF when
 * it does not fit in 16 bits.  The host still closes the file. */
TV_PLATAPI HFILE16 PlatFileHandle(int fd);

#if defined(TOLVAN16_WINDOWS_HOST)
/* ---- A host on Windows ------------------------------------------------ *
 *
 * The host loads TOLVAN16.DLL with LoadLibrary and finds FILEPROC (ordinal
 * 2) with GetProcAddress.  File handles: an HFILE, through PlatFileHandle,
 * as wArg2 of the write commands; the driver works on it with _llseek,
 * _lread and _lwrite.  OpenFile gives one, but its path is limited to 128
 * characters (OFS_MAXPATHNAME); _lcreat (a new file) and _lopen (one that
 * exists) take any path the system does:
 *
 *   HFILE f = _lcreat(path, 0);          (HFILE_ERROR when it fails)
 *   fileproc(0, FP_BEGINWRITE, 0, PlatFileHandle(f), &desc); ...
 *   _lclose(f);
 *
 * Pixel memory: any memory of the host (GlobalAlloc and GlobalLock, or its
 * own), reached through a far pointer from PlatMakeFarPointer, as lpBits.
 * Window handles: the owner passed to FILEPROC is PlatWindowHandle(hwnd).
 * The page header runs as
 *
 *   PlatDialogBoxParam(hDriver, 2001, hwnd, HEADERDLG's address,
 *                      PlatMakeFarPointer(&desc, IMAGEDESC_SIZE));
 *
 * since a driver's dialog procedure takes the 16-bit platform's messages and
 * is no procedure the system's DialogBoxParam can call itself. */

/* The 16-bit handle of a window (its low word, which the system accepts for
 * the whole handle); the platform remembers the window, so that it widens
 * the handle again exactly. */
TV_PLATAPI HWND16 PlatWindowHandle(HWND hwnd);

/* Runs dialog wTemplateId of the driver module hModule modally with one of
 * the driver's dialog procedures (HEADERDLG, ABOUTDLG), and the init
 * parameter lInitParam; returns what the procedure passed to EndDialog, or
 * -1 when hModule is no started driver or the dialog cannot be made. */
TV_PLATAPI int16_t PlatDialogBoxParam(HMODULE hModule, WORD wTemplateId, HWND hwndOwner,
                                      DLGPROC16 lpDialogFunc, int32_t lInitParam);

#define HFILE16_ERROR ((HFILE16)0xFFFF)
#endif /* TOLVAN16_WINDOWS_HOST */

#if !defined(_WIN32)
/* ---- Host-facing platform services (libtolvan16plat.so) --------------- */

/* Global memory: movable, zero-filled blocks of 1 to 65,536 bytes behind
 * 16-bit handles.  GlobalLock gives a far pointer to the block (0 when it
 * fails) and counts locks; a block is reachable through its far pointer
 * only while it is locked.  GlobalUnlock returns nonzero while the block
 * is still locked (its lock count after this unlock is above 0), and 0 when
 * this was its last lock or the handle names no locked block.  GlobalFree
 * returns 0 on success.  Safe to call from several threads at once. */
TV_PLATAPI HGLOBAL GlobalAlloc(WORD wFlags, DWORD cbBytes);
TV_PLATAPI FARPTR GlobalLock(HGLOBAL hMem);
TV_PLATAPI BOOL16 GlobalUnlock(HGLOBAL hMem);
TV_PLATAPI HGLOBAL GlobalFree(HGLOBAL hMem);
TV_PLATAPI DWORD GlobalSize(HGLOBAL hMem); /* the block's size in bytes, 0 for no block */

/* Modules: LoadLibrary loads a driver and runs its start-up; it returns
 * the instance handle (32 or above), or a number below 32 when the module
 * cannot be loaded or its start-up fails.  FreeLibrary calls the module's
 * WEP and unloads it.  GetProcAddress finds an entry by name, or by ordinal
 * when the name pointer's high word is 0 (MAKEINTRESOURCE(2) for FILEPROC:
 * WEP 1, FILEPROC 2, ABOUTDLG 3, HEADERDLG 4); NULL when there is none. */
TV_PLATAPI HINSTANCE LoadLibrary(const char *lpszPath);
TV_PLATAPI void FreeLibrary(HINSTANCE hInst);
TV_PLATAPI FARPROC GetProcAddress(HINSTANCE hInst, const char *lpszName);
#ifndef MAKEINTRESOURCE
#define MAKEINTRESOURCE(i) ((const char *)(uintptr_t)(WORD)(i))
#endif

/* ---- Dialog boxes (libtolvan16plat.so) -------------------------------- */

/* The driver's dialogs come from its own resources and run through the
 * platform.  FP_ABOUT shows the About box (template 2000) from FILEPROC;
 * the page header (template 2001) is the host's to run, with the driver's
 * HEADERDLG and a far pointer to its IMAGEDESC as the init parameter:
 *
 *   DialogBoxParam(hDriver, 2001, hwnd, GetProcAddress(hDriver, "HEADERDLG"),
 *                  (LONG)PlatMakeFarPointer(&desc, IMAGEDESC_SIZE));
 *
 * A dialog procedure gets WM_INITDIALOG (wParam: the first control with a
 * tab stop, lParam: the init parameter) and then one WM_COMMAND per command
 * of the user (wParam: the control's ID; lParam: the control's window in
 * the low word, 0 in the high word) until it calls EndDialog.  It returns 1
 * when it handled the message, else 0; a nonzero answer to WM_INITDIALOG
 * gives the focus to the control in wParam. */

/* Builds the dialog from template wTemplateId of module hInst, runs it
 * through the chosen front end and returns what the procedure passed to
 * EndDialog: -1 when the template or the procedure is missing, or when the
 * front end cannot show the dialog or gives up on it.  lpDialogFunc is a
 * DLGPROC as GetProcAddress or MakeProcInstance give it.  DialogBox passes
 * 0 as the init parameter. */
TV_PLATAPI int16_t DialogBox(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc);
TV_PLATAPI int16_t DialogBoxParam(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc,
                                 LONG lInitParam);

/* A control's current text: at most cchMax - 1 characters and a zero;
 * returns the count, 0 (and an empty text) for no such control.  GetFocus:
 * the window with the focus in the calling thread's innermost running
 * dialog, 0 when it runs none. */
TV_PLATAPI int16_t GetDlgItemText(HWND hDlg, WORD wId, char *lpszText, int16_t cchMax);
TV_PLATAPI HWND GetFocus(void);

/* Front ends: how a running dialog meets its user.  The choice holds for
 * the whole process, for every dialog started after it; the options are
 * copied.
 *
 *   DLGFE_AUTO           the initial choice: DLGFE_TERMINAL when stdin and
 *                        stdout are both terminals and the process is in
 *                        the foreground, else DLGFE_DEFAULTBUTTON.
 *   DLGFE_DEFAULTBUTTON  ends the dialog at once as its default button
 *                        would: one WM_COMMAND with that button's ID (IDOK
 *                        when the dialog has none).
 *   DLGFE_TERMINAL       draws the dialog on stdout (4 dialog units across
 *                        and 8 down to a character cell, the default button
 *                        as "< OK >", the others as "[ OK ]") and reads keys
 *                        from stdin, in raw mode while the dialog runs.
 *                        Enter presses the focused button, or the default
 *                        one; Escape sends IDCANCEL; Ctrl-C raises SIGINT,
 *                        as at a terminal in its usual mode (the terminal
 *                        is put back first; a process that ignores or
 *                        handles the signal and goes on finds the dialog
 *                        ended as at the end of the input); Tab and the
 *                        arrow keys move the focus between the controls
 *                        with tab stops; Space presses the focused button,
 *                        and the letter after a '&' in a button's text
 *                        presses that button.  Other keys do nothing.  The
 *                        end of the input sends IDCANCEL.
 *   DLGFE_SCRIPT         delivers lpwCommands[0 .. cCommands-1] as
 *                        WM_COMMANDs, in order.  Before each, and once more
 *                        when the script runs out with the dialog open, it
 *                        calls lpfnObserve (when set) with the step (0 =
 *                        right after WM_INITDIALOG); the observer may read
 *                        the live dialog and send it messages.
 *   DLGFE_PICTURE        writes an SVG picture of the dialog as it stands
 *                        after WM_INITDIALOG to lpszPicture, then ends it as
 *                        its default button would.
 *
 * A dialog still open when its front end has nothing more to give (the
 * script has run out, the default button did not end it, the input ended
 * and IDCANCEL did not end it) is closed with -1, and so is one whose
 * picture cannot be written.  Returns 1, or 0 (and the choice unchanged)
 * for an unknown kind or a picture without a path. */
#define DLGFE_AUTO 0
#define DLGFE_DEFAULTBUTTON 1
#define DLGFE_TERMINAL 2
#define DLGFE_SCRIPT 3
#define DLGFE_PICTURE 4
typedef void (*DLGOBSERVEPROC)(HWND hDlg, WORD wStep, void *lpUser);
typedef struct DLGFRONTEND {
    const WORD *lpwCommands;    /* DLGFE_SCRIPT: the control IDs to deliver */
    WORD cCommands;             /* DLGFE_SCRIPT */
    DLGOBSERVEPROC lpfnObserve; /* DLGFE_SCRIPT: may be NULL */
    void *lpUser;               /* passed to lpfnObserve */
    const char *lpszPicture;    /* DLGFE_PICTURE: the SVG file to write */
} DLGFRONTEND;
TV_PLATAPI BOOL16 PlatSetDialogFrontEnd(WORD wKind, const DLGFRONTEND *lpOptions);
#endif /* !_WIN32 */

/* The driver's dialogs, for DialogBox and DialogBoxParam with the driver's
 * instance: the About box (2000, ABOUTDLG) and the page header (2001,
 * HEADERDLG), and the controls whose texts a host may read through the
 * platform's scripted front end.  The page header has a label and a value
 * for each field. */
#define IDD_ABOUT 2000
#define IDD_HEADER 2001
#define IDC_ABOUT_NAME 100
#define IDC_ABOUT_VERSION 101
#define IDC_ABOUT_NOTICE 102
#define IDC_LBL_VERSION 201
#define IDC_LBL_ENCODED 202
#define IDC_LBL_BITS 203
#define IDC_LBL_HRES 204
#define IDC_LBL_VRES 205
#define IDC_LBL_PLANES 206
#define IDC_LBL_COLORS 207
#define IDC_LBL_PALETTE 208
#define IDC_LBL_HSCREEN 209
#define IDC_LBL_VSCREEN 210
#define IDC_LBL_WIDTH 211
#define IDC_LBL_HEIGHT 212
#define IDC_VERSION 221
#define IDC_ENCODED 222
#define IDC_BITS 223
#define IDC_WIDTH 224
#define IDC_HEIGHT 225
#define IDC_HRES 226
#define IDC_VRES 227
#define IDC_PLANES 228
#define IDC_COLORS 229
#define IDC_PALETTE 230
#define IDC_HSCREEN 231
#define IDC_VSCREEN 232

/* The driver's dialog procedures (libtolvan16.so): ABOUTDLG for template
 * 2000, HEADERDLG for template 2001, whose WM_INITDIALOG takes a far pointer
 * to an IMAGEDESC and fills the fields from it (only the constant ones when
 * the pointer does not reach a whole record).  Every command ends the page
 * header with 1; the About box ends with 1 on IDOK and 0 on IDCANCEL. */
TV_EXPORT BOOL16 ABOUTDLG(HWND16 hDlg, WORD wMsg, WORD wParam, int32_t lParam);
TV_EXPORT BOOL16 HEADERDLG(HWND16 hDlg, WORD wMsg, WORD wParam, int32_t lParam);

#ifdef __cplusplus
}
#endif

#endif /* TOLVAN16_H */
