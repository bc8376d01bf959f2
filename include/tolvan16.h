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

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TV_EXPORT __declspec(dllexport)
#else
#define TV_EXPORT __attribute__((visibility("default")))
#endif

/* ---- Types of the 16-bit platform ------------------------------------- */

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int16_t BOOL16;   /* 1 true, 0 false */
typedef WORD HINSTANCE;   /* module instance handle */
typedef WORD HWND;        /* window handle */
typedef WORD HGLOBAL;     /* global memory handle, 0 = none */
typedef WORD HFILE;       /* file handle; HFILE_ERROR = none */
typedef DWORD FARPTR;     /* far pointer: selector in the high word, offset in the low */
typedef void (*FARPROC)(void);

#define HFILE_ERROR ((HFILE)0xFFFF)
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

/* The command entry.  For the write commands wArg2 is the host's file
 * handle and lpData its IMAGEDESC; FP_GETFILTER copies "*.PCX" and its zero
 * to lpData (6 bytes).  Unknown commands return 0. */
TV_EXPORT LONG FILEPROC(HWND hwndOwner, WORD wCommand, WORD wArg1, WORD wArg2, void *lpData);

/* Exit procedure, called when the module is unloaded; returns nonzero. */
TV_EXPORT int16_t WEP(int16_t nParameter);

typedef LONG (*LPFNFILEPROC)(HWND, WORD, WORD, WORD, void *);

/* ---- Host-facing platform services (libtolvan16plat.so) --------------- */

/* Global memory: movable, zero-filled blocks of 1 to 65,536 bytes behind
 * 16-bit handles.  GlobalLock gives a far pointer to the block (0 when it
 * fails) and counts locks; a block is reachable through its far pointer
 * only while it is locked.  GlobalUnlock returns nonzero while the block
 * is still locked (its lock count after this unlock is above 0), and 0 when
 * this was its last lock or the handle names no locked block.  GlobalFree
 * returns 0 on success.  Safe to call from several threads at once. */
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
TV_EXPORT HGLOBAL GlobalAlloc(WORD wFlags, DWORD cbBytes);
TV_EXPORT FARPTR GlobalLock(HGLOBAL hMem);
TV_EXPORT BOOL16 GlobalUnlock(HGLOBAL hMem);
TV_EXPORT HGLOBAL GlobalFree(HGLOBAL hMem);
TV_EXPORT DWORD GlobalSize(HGLOBAL hMem); /* the block's size in bytes, 0 for no block */

/* Far pointers for the host's own memory: cb is 1 to 65,536 bytes; the
 * pointer has offset 0 and reaches cb bytes.  0 when no selector is free. */
TV_EXPORT FARPTR PlatMakeFarPointer(void *p, DWORD cb);
TV_EXPORT void PlatReleaseFarPointer(FARPTR lp);

/* The one checked conversion from a far pointer to native memory: the cb
 * bytes from lp, all inside lp's segment, or NULL when they are not (an
 * unknown selector, an unlocked block, or a range past the limit). */
TV_EXPORT void *PlatResolveFar(FARPTR lp, DWORD cb);

/* A file handle for a POSIX descriptor the host opened (HFILE_ERROR when the
 * descriptor does not fit in a handle).  The host still closes it. */
TV_EXPORT HFILE PlatFileHandle(int fd);

/* Modules: LoadLibrary loads a driver and runs its start-up; it returns
 * the instance handle (32 or above), or a number below 32 when the module
 * cannot be loaded or its start-up fails.  FreeLibrary calls the module's
 * WEP and unloads it.  GetProcAddress finds an entry by name, or by ordinal
 * when the name pointer's high word is 0 (MAKEINTRESOURCE(2) for FILEPROC:
 * WEP 1, FILEPROC 2, ABOUTDLG 3, HEADERDLG 4); NULL when there is none. */
TV_EXPORT HINSTANCE LoadLibrary(const char *lpszPath);
TV_EXPORT void FreeLibrary(HINSTANCE hInst);
TV_EXPORT FARPROC GetProcAddress(HINSTANCE hInst, const char *lpszName);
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
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define IDOK 1
#define IDCANCEL 2
typedef BOOL16 (*DLGPROC)(HWND hDlg, WORD wMsg, WORD wParam, LONG lParam);

/* Builds the dialog from template wTemplateId of module hInst, runs it
 * through the chosen front end and returns what the procedure passed to
 * EndDialog: -1 when the template or the procedure is missing, or when the
 * front end cannot show the dialog or gives up on it.  lpDialogFunc is a
 * DLGPROC as GetProcAddress or MakeProcInstance give it.  DialogBox passes
 * 0 as the init parameter. */
TV_EXPORT int16_t DialogBox(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc);
TV_EXPORT int16_t DialogBoxParam(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc,
                                 LONG lInitParam);

/* A control's current text: at most cchMax - 1 characters and a zero;
 * returns the count, 0 (and an empty text) for no such control.  GetFocus:
 * the window with the focus in the calling thread's innermost running
 * dialog, 0 when it runs none. */
TV_EXPORT int16_t GetDlgItemText(HWND hDlg, WORD wId, char *lpszText, int16_t cchMax);
TV_EXPORT HWND GetFocus(void);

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
 *                        one; Escape and Ctrl-C send IDCANCEL; Tab and the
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
TV_EXPORT BOOL16 PlatSetDialogFrontEnd(WORD wKind, const DLGFRONTEND *lpOptions);

/* The driver's dialog procedures (libtolvan16.so): ABOUTDLG for template
 * 2000, HEADERDLG for template 2001, whose WM_INITDIALOG takes a far pointer
 * to an IMAGEDESC and fills the fields from it (only the constant ones when
 * the pointer does not reach a whole record).  Every command ends the page
 * header with 1; the About box ends with 1 on IDOK and 0 on IDCANCEL. */
TV_EXPORT BOOL16 ABOUTDLG(HWND hDlg, WORD wMsg, WORD wParam, LONG lParam);
TV_EXPORT BOOL16 HEADERDLG(HWND hDlg, WORD wMsg, WORD wParam, LONG lParam);

#ifdef __cplusplus
}
#endif

#endif /* TOLVAN16_H */
