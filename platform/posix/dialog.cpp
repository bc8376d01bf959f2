// dialog.cpp - module resources, the dialog table, the USER calls on
// dialogs and strings, and the choice of front end.
//
// Every dialog and every control has a window handle of its own, taken
// from one 16-bit space.  One mutex guards the resources, the dialog table
// and the front-end choice; it is never held while a dialog procedure or a
// front end runs, so a procedure may call back into any of these (and start
// a dialog of its own).  Each thread keeps the stack of the dialogs it is
// running, for GetFocus.
#include "platform/posix/dialog.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gate.h"

namespace plat {
namespace {

using fault::Call;

// What one module registered, held as copies and looked up by ID. IDs are unique within each map,
// so when a module lists the same ID twice, the later entry replaces the earlier one.
struct Resources {
    std::map<WORD, DlgTemplate> dialogs;
    std::map<WORD, std::string> strings;
};

// A live dialog. Its view holds its own copy of the template, so text changes stay in this dialog,
// and it keeps working when its module's resources are dropped or replaced.
struct Dialog {
    DlgView view;
};

// The chosen front end with its options. commands, lpfnObserve and lpUser are filled in for a
// script only, picture for a picture only.
struct FrontEnd {
    WORD kind = DLGFE_AUTO;
    std::vector<WORD> commands;
    DLGOBSERVEPROC lpfnObserve = nullptr;
    void* lpUser = nullptr;
    std::string picture;
};

// The mutex is not recursive: a function that locks it must not call another one here that locks
// it too. ModuleTable::Forget comes in through ForgetModuleResources with the module table's mutex
// held, so the order is module table first, then this one; taking them the other way round could
// deadlock.
struct Table {
    std::mutex mutex;
    std::map<HINSTANCE, Resources> resources;
    std::map<HWND, std::shared_ptr<Dialog>> dialogs;
    std::map<HWND, HWND> controls;  // control -> its dialog
    HWND next = 0x0100;
    FrontEnd frontEnd;
};

Table& T() {
    static Table* t = new Table;  // never destroyed: modules may call in while the process exits
    return *t;
}

thread_local std::vector<HWND> tlsRunning;

// Caller holds the mutex.  0 when all 65,535 handles are taken.
HWND NewWindow(Table& t) {
    // 0x10000 tries visit every 16-bit value, so 0 is returned only when none is free. After
    // 0xFFFF the counter wraps to 0 and is moved on to 1, because 0 means no window. The handle is
    // not reserved until the caller enters it in dialogs or controls, under the same lock.
    for (unsigned tries = 0; tries < 0x10000; ++tries) {
        const HWND h = t.next++;
        if (t.next == 0) t.next = 1;
        if (h != 0 && !t.dialogs.count(h) && !t.controls.count(h)) return h;
    }
    return 0;
}

// Caller holds the mutex.
Dialog* FindDialog(Table& t, HWND hDlg) {
    // The pointer is good only while the mutex is held; afterwards the thread running the dialog
    // may destroy it.
    const auto it = t.dialogs.find(hDlg);
    return it == t.dialogs.end() ? nullptr : it->second.get();
}

// When several controls share an ID, the first in template order is found.
DlgItem* FindItem(Dialog& d, WORD wId) {
    for (DlgItem& item : d.view.tmpl.items)
        if (item.wId == wId) return &item;
    return nullptr;
}

// Caller holds the mutex.  The dialog a window belongs to (itself or one of
// its controls).
Dialog* OwnerOf(Table& t, HWND hwnd) {
    if (Dialog* d = FindDialog(t, hwnd)) return d;
    const auto it = t.controls.find(hwnd);
    return it == t.controls.end() ? nullptr : FindDialog(t, it->second);
}

// A null string becomes an empty one, since std::string must not be built from a null pointer.
std::string Copy(const char* lpsz) { return lpsz ? lpsz : ""; }

// cchMax counts the terminating zero, *pcch does not. "Cancel" with cchMax 4 gives n = min(6, 3) =
// 3: the buffer holds "Can" and *pcch is 3. With no buffer or no room at all nothing is written
// and the count is 0.
void CopyOut(const std::string& s, char* lpBuffer, int16_t cchMax, int16_t* pcch) {
    *pcch = 0;
    if (!lpBuffer || cchMax <= 0) return;
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(cchMax - 1));
    std::memcpy(lpBuffer, s.data(), n);
    lpBuffer[n] = '\0';
    *pcch = static_cast<int16_t>(n);
}

// Creates the dialog's window and its controls' from the template; 0 when
// the template is missing or no handles are left.
HWND Create(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FrontEnd* pFrontEnd) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    const auto res = t.resources.find(hInst);
    if (res == t.resources.end()) return 0;
    const auto tmpl = res->second.dialogs.find(wTemplateId);
    if (tmpl == res->second.dialogs.end()) return 0;
    auto d = std::make_shared<Dialog>();
    d->view.hwndOwner = hwndOwner;
    d->view.hInst = hInst;
    d->view.tmpl = tmpl->second;
    const HWND hDlg = NewWindow(t);
    if (!hDlg) return 0;
    d->view.hwnd = hDlg;
    // Entered before the controls get their handles, so that NewWindow sees this handle as taken.
    t.dialogs[hDlg] = d;
    for (DlgItem& item : d->view.tmpl.items) {
        item.hwnd = NewWindow(t);
        if (!item.hwnd) {
            // Undoes the half-built dialog: the controls that already have a window leave the map,
            // then the dialog goes, so no handle stays taken.
            for (const DlgItem& made : d->view.tmpl.items)
                if (made.hwnd) t.controls.erase(made.hwnd);
            t.dialogs.erase(hDlg);
            return 0;
        }
        t.controls[item.hwnd] = hDlg;
    }
    *pFrontEnd = t.frontEnd;
    return hDlg;
}

// The controls go first because the list of them lives in the dialog. A handle that names no
// dialog is ignored.
void Destroy(HWND hDlg) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    if (Dialog* d = FindDialog(t, hDlg))
        for (const DlgItem& item : d->view.tmpl.items) t.controls.erase(item.hwnd);
    t.dialogs.erase(hDlg);
}

// The first visible, enabled control with a tab stop; 0 when none.
HWND FirstTabStop(HWND hDlg) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    Dialog* d = FindDialog(t, hDlg);
    if (!d) return 0;
    // Masking all three bits and comparing with two of them demands tab stop and visible set and
    // disabled clear, in one test.
    for (const DlgItem& item : d->view.tmpl.items)
        if ((item.dwStyle & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) == (WS_TABSTOP | WS_VISIBLE))
            return item.hwnd;
    return 0;
}

// A terminal on stdin and stdout that this process may read: not one it
// shares as a background job, where reading it would stop the process.
bool OwnTerminal() { return ::isatty(0) && ::isatty(1) && ::tcgetpgrp(0) == ::getpgrp(); }

void RunFrontEnd(detail::DialogRun& run, const FrontEnd& fe) {
    WORD kind = fe.kind;
    if (kind == DLGFE_AUTO) kind = OwnTerminal() ? DLGFE_TERMINAL : DLGFE_DEFAULTBUTTON;
    switch (kind) {
        case DLGFE_TERMINAL:
            detail::RunTerminal(run);
            return;
        // The observer sees the dialog before each command and once more after the last. With two
        // commands that is index 0, command, index 1, command, index 2. The last call is left out
        // when the dialog has ended. The observer may end the dialog itself, hence the check
        // before each command.
        case DLGFE_SCRIPT: {
            const WORD n = static_cast<WORD>(fe.commands.size());
            for (WORD i = 0; i < n; ++i) {
                if (fe.lpfnObserve) fe.lpfnObserve(run.Window(), i, fe.lpUser);
                if (run.Ended() || run.Command(fe.commands[i])) return;
            }
            if (fe.lpfnObserve && !run.Ended()) fe.lpfnObserve(run.Window(), n, fe.lpUser);
            return;
        }
        case DLGFE_PICTURE:
            // The default button is pressed only when the picture was written; otherwise the
            // dialog stays unended and Run returns -1.
            if (detail::WritePicture(run.View(), fe.picture)) run.Command(run.DefaultButton());
            return;
        default:
            run.Command(run.DefaultButton());
            return;
    }
}

int16_t Run(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc, LONG lInitParam) {
    if (!lpDialogFunc) return -1;
    // A copy taken when the dialog is created: a procedure that changes the front end affects
    // later dialogs, not this one.
    FrontEnd fe;
    const HWND hDlg = Create(hInst, wTemplateId, hwndOwner, &fe);
    if (!hDlg) return -1;
    // Runs on every way out, an exception from the dialog procedure included. Dialogs nest on a
    // thread, so the one popped is the one pushed here.
    struct Cleanup {
        HWND hDlg;
        ~Cleanup() {
            tlsRunning.pop_back();
            Destroy(hDlg);
        }
    };
    tlsRunning.push_back(hDlg);
    const Cleanup cleanup{hDlg};

    const DLGPROC lpProc = reinterpret_cast<DLGPROC>(lpDialogFunc);
    detail::DialogRun run(hDlg, lpProc);
    const HWND hwndTab = FirstTabStop(hDlg);
    // A nonzero answer to WM_INITDIALOG lets the first tab stop take the focus; zero keeps
    // whatever focus the procedure set.
    if (lpProc(hDlg, WM_INITDIALOG, hwndTab, lInitParam) && hwndTab) SetFocus(hwndTab);
    // The procedure may have called EndDialog during WM_INITDIALOG; then no front end runs.
    if (!run.Ended()) RunFrontEnd(run, fe);

    Table& t = T();
    // Declared after cleanup, so it is released first, and Destroy can then lock the mutex again.
    // The result is read before the dialog is destroyed.
    std::lock_guard lock(t.mutex);
    const Dialog* d = FindDialog(t, hDlg);
    return d && d->view.ended ? d->view.nResult : static_cast<int16_t>(-1);
}

}  // namespace

// ---- Resources ----------------------------------------------------------

void SetModuleResources(HINSTANCE hInst, const MODULERESOURCES* lpRes) {
    // Everything is copied before the lock is taken, so the table is held only for the swap. A
    // second call replaces the module's whole set, and a null lpRes removes it.
    Resources r;
    if (lpRes) {
        for (WORD i = 0; i < lpRes->cDialogs; ++i) {
            const DLGRES& src = lpRes->lpDialogs[i];
            DlgTemplate tmpl;
            tmpl.wId = src.wId;
            tmpl.dwStyle = src.dwStyle;
            tmpl.x = src.x;
            tmpl.y = src.y;
            tmpl.cx = src.cx;
            tmpl.cy = src.cy;
            tmpl.caption = Copy(src.lpszCaption);
            tmpl.wPointSize = src.wPointSize;
            tmpl.face = Copy(src.lpszFace);
            for (WORD j = 0; j < src.cItems; ++j) {
                const DLGITEMRES& s = src.lpItems[j];
                DlgItem item;
                item.wId = s.wId;
                item.className = Copy(s.lpszClass);
                item.dwStyle = s.dwStyle;
                item.x = s.x;
                item.y = s.y;
                item.cx = s.cx;
                item.cy = s.cy;
                item.text = Copy(s.lpszText);
                tmpl.items.push_back(std::move(item));
            }
            r.dialogs[tmpl.wId] = std::move(tmpl);
        }
        for (WORD i = 0; i < lpRes->cStrings; ++i)
            r.strings[lpRes->lpStrings[i].wId] = Copy(lpRes->lpStrings[i].lpszText);
    }
    Table& t = T();
    std::lock_guard lock(t.mutex);
    if (lpRes)
        t.resources[hInst] = std::move(r);
    else
        t.resources.erase(hInst);
}

bool GetDialogTemplate(HINSTANCE hInst, WORD wId, DlgTemplate* pOut) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    const auto res = t.resources.find(hInst);
    if (res == t.resources.end()) return false;
    const auto it = res->second.dialogs.find(wId);
    if (it == res->second.dialogs.end()) return false;
    // pOut may be null when the caller only asks whether the template exists.
    if (pOut) *pOut = it->second;
    return true;
}

int16_t LoadString(HINSTANCE hInst, WORD wId, char* lpBuffer, int16_t cchMax) {
    int16_t cch = 0;
    if (detail::Gate(Call::LoadString)) {
        // A failure on demand still leaves an empty, terminated string in the buffer, just as a
        // missing string does.
        CopyOut("", lpBuffer, cchMax, &cch);
        return 0;
    }
    Table& t = T();
    std::lock_guard lock(t.mutex);
    const auto res = t.resources.find(hInst);
    const std::string* s = nullptr;
    if (res != t.resources.end()) {
        const auto it = res->second.strings.find(wId);
        if (it != res->second.strings.end()) s = &it->second;
    }
    CopyOut(s ? *s : std::string(), lpBuffer, cchMax, &cch);
    return cch;
}

// ---- Dialogs --------------------------------------------------------------

BOOL16 EndDialog(HWND hDlg, int16_t nResult) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    Dialog* d = FindDialog(t, hDlg);
    if (!d) return 0;
    // Only marks the dialog. Its windows stay until Run cleans up, so the procedure can still read
    // its controls after this call. A second call overwrites the result.
    d->view.ended = true;
    d->view.nResult = nResult;
    return 1;
}

HWND SetFocus(HWND hwnd) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    // hwnd may be the dialog or one of its controls; the focus is kept per dialog, and the
    // previous one is returned.
    Dialog* d = OwnerOf(t, hwnd);
    if (!d) return 0;
    const HWND was = d->view.hwndFocus;
    d->view.hwndFocus = hwnd;
    return was;
}

HWND GetDlgItem(HWND hDlg, WORD wId) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    Dialog* d = FindDialog(t, hDlg);
    const DlgItem* item = d ? FindItem(*d, wId) : nullptr;
    return item ? item->hwnd : 0;
}

void SetDlgItemText(HWND hDlg, WORD wId, const char* lpszText) {
    std::string text = Copy(lpszText);
    Table& t = T();
    std::lock_guard lock(t.mutex);
    Dialog* d = FindDialog(t, hDlg);
    if (DlgItem* item = d ? FindItem(*d, wId) : nullptr) item->text = std::move(text);
}

void SetDlgItemInt(HWND hDlg, WORD wId, WORD wValue, BOOL16 bSigned) {
    // The longest text is "-32768", 7 bytes with its zero. The value 0xFFFF gives "-1" when signed
    // and "65535" when not.
    char sz[8];
    if (bSigned)
        std::snprintf(sz, sizeof sz, "%d", static_cast<int>(static_cast<int16_t>(wValue)));
    else
        std::snprintf(sz, sizeof sz, "%u", static_cast<unsigned>(wValue));
    SetDlgItemText(hDlg, wId, sz);
}

bool GetDialogView(HWND hDlg, DlgView* pOut) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    const Dialog* d = FindDialog(t, hDlg);
    if (!d) return false;
    if (pOut) *pOut = d->view;
    return true;
}

namespace detail {

bool DialogRun::Ended() const {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    const Dialog* d = FindDialog(t, hDlg_);
    // A dialog that no longer exists counts as ended, so a front end stops there too.
    return !d || d->view.ended;
}

bool DialogRun::Command(WORD wId) {
    const HWND hwndCtl = GetDlgItem(hDlg_, wId);
    // Called without the lock, since the procedure will usually call back into functions that take
    // it.
    lpProc_(hDlg_, WM_COMMAND, wId, static_cast<LONG>(hwndCtl));
    return Ended();
}

DlgView DialogRun::View() const {
    // A snapshot: later changes to the dialog do not show in it.
    DlgView v;
    GetDialogView(hDlg_, &v);
    return v;
}

WORD DialogRun::DefaultButton() const {
    const DlgView v = View();
    for (const DlgItem& item : v.tmpl.items)
        if (IsDefaultButton(item)) return item.wId;
    return IDOK;
}

void ForgetModuleResources(HINSTANCE hInst) { SetModuleResources(hInst, nullptr); }

std::string ShownText(const DlgItem& item) {
    const bool statics = item.className == "STATIC";
    if (statics && (item.dwStyle & SS_NOPREFIX)) return item.text;
    std::string out;
    for (std::size_t i = 0; i < item.text.size(); ++i) {
        // "&Save" shows as "Save" and "A && B" as "A & B". A '&' at the very end has nothing to
        // mark and is shown as it is.
        if (item.text[i] == '&' && i + 1 < item.text.size()) ++i;
        out += item.text[i];
    }
    return out;
}

char Mnemonic(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        // Both characters of "&&" are skipped, so the second is not taken for a marker: "A && &B"
        // gives 'b'. Only A to Z are lowered.
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        const char c = text[i + 1];
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return 0;
}

bool IsPushButton(const DlgItem& item) {
    // The button type is a value within the masked bits, not a flag of its own, so it is compared
    // after masking off the other styles.
    const DWORD type = item.dwStyle & BS_TYPEMASK;
    return item.className == "BUTTON" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool IsDefaultButton(const DlgItem& item) {
    return item.className == "BUTTON" && (item.dwStyle & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

}  // namespace detail
}  // namespace plat

using namespace plat;

int16_t DialogBoxParam(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc,
                       LONG lInitParam) {
    // -1 too when memory runs out while the dialog is built.
    return detail::Boundary(int16_t{-1}, [&]() -> int16_t {
        // DialogBox comes through here as well, so each dialog call is counted once.
        if (detail::Gate(Call::DialogBox)) return -1;
        return Run(hInst, wTemplateId, hwndOwner, lpDialogFunc, lInitParam);
    });
}

int16_t DialogBox(HINSTANCE hInst, WORD wTemplateId, HWND hwndOwner, FARPROC lpDialogFunc) {
    return detail::Boundary(int16_t{-1},
                            [&] { return DialogBoxParam(hInst, wTemplateId, hwndOwner, lpDialogFunc, 0); });
}

int16_t GetDlgItemText(HWND hDlg, WORD wId, char* lpszText, int16_t cchMax) {
    return detail::Boundary(int16_t{0}, [&]() -> int16_t {
        Table& t = T();
        std::lock_guard lock(t.mutex);
        Dialog* d = FindDialog(t, hDlg);
        const DlgItem* item = d ? FindItem(*d, wId) : nullptr;
        int16_t cch = 0;
        // A missing dialog or control reads as empty text, with 0 returned.
        CopyOut(item ? item->text : std::string(), lpszText, cchMax, &cch);
        return cch;
    });
}

HWND GetFocus(void) {
    return detail::Boundary(HWND{0}, [&]() -> HWND {
        // The innermost dialog this thread is running answers; a thread that runs none gets 0.
        if (tlsRunning.empty()) return 0;
        Table& t = T();
        std::lock_guard lock(t.mutex);
        const Dialog* d = FindDialog(t, tlsRunning.back());
        return d ? d->view.hwndFocus : 0;
    });
}

BOOL16 PlatSetDialogFrontEnd(WORD wKind, const DLGFRONTEND* lpOptions) try {
    detail::EntryHook();
    // Built and checked apart from the table, so a refused call leaves the earlier choice in
    // force.
    FrontEnd fe;
    fe.kind = wKind;
    switch (wKind) {
        case DLGFE_AUTO:
        case DLGFE_DEFAULTBUTTON:
        case DLGFE_TERMINAL:
            break;
        case DLGFE_SCRIPT:
            // Without options the script is empty: no command is sent, and the dialog gives -1
            // unless its procedure ends it during WM_INITDIALOG.
            if (lpOptions) {
                if (lpOptions->cCommands && !lpOptions->lpwCommands) return 0;
                fe.commands.assign(lpOptions->lpwCommands, lpOptions->lpwCommands + lpOptions->cCommands);
                fe.lpfnObserve = lpOptions->lpfnObserve;
                // The commands are copied, but this pointer is kept as it is and handed to the
                // observer on each call, so what it points to must outlive the dialogs that use
                // it.
                fe.lpUser = lpOptions->lpUser;
            }
            break;
        case DLGFE_PICTURE:
            if (!lpOptions || !lpOptions->lpszPicture || !*lpOptions->lpszPicture) return 0;
            fe.picture = lpOptions->lpszPicture;
            break;
        default:
            return 0;
    }
    Table& t = T();
    std::lock_guard lock(t.mutex);
    t.frontEnd = std::move(fe);
    return 1;
} catch (...) {
    return 0;  // no memory for the options' copy, or any other failure inside
}
