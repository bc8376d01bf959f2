// dialogterm.cpp - the terminal front end.
//
// The dialog is drawn on stdout with ANSI sequences, on the alternate
// screen, one character cell for 4 dialog units across and 8 down:
//
//   +--------------------+   the frame's top-left corner at cell
//   |   Caption          |   (x / 4, y / 8) of the dialog's own position,
//   |  client row 0      |   moved up and left as far as the screen needs;
//   |  ...               |   the caption (reverse video, centred as the
//   |                    |   texts are) on the next row;
//   +--------------------+   client row r on frame row r + 2, client column
//                            c on frame column c + 1.
//
// The client area is ceil(cx / 4) cells wide; its rows are worked out from
// the controls' lines, below.
//
// Columns: a static control's text starts at column floor(x / 4) when it
// is left-aligned, and when centred at the cell nearest to where its centre
// is that of the control, (2x + cx) / 8 less half its n characters (halves
// rounded up); a right-aligned one ends at floor((x + cx) / 4).  A push
// button shows as "< text >" when it is the default one and "[ text ]"
// otherwise, centred the same way; the focused one in reverse video.  Two
// controls that do not overlap in dialog units keep at least one blank cell
// between their texts: where the cells round them together (a label ending
// where its value starts), the later one moves right, and so does every
// left-aligned text whose control starts at the same x, so that a column of
// values stays one column.
//
// Rows: a line of text is 8 units high, one row.  The controls' text lines
// (a static's from its y, a button's centred on it) are taken top to
// bottom, and each one is as many rows below the one before as the units
// between them make, to the nearest row, a half row down (12 units, a line
// and a half, is the next row); lines less than half a row apart share a
// row.  So lines equally far apart in units are equally far apart on the
// screen.  The first line is placed so from the client area's top, and the
// client area ends so far below the last line as its bottom edge is.  When
// the frame is taller than the screen, client rows that hold no text are
// left out, from the bottom up, until it fits.  Whatever falls outside the
// client area or the screen is cut off; characters that are not printable
// ASCII show as '?'.
//
// Keys are read from stdin, in raw mode when stdin is a terminal (otherwise
// as they come, so a pipe works too).  The mode and the screen are put back
// on every way out: the dialog's end, the end of the input, a signal that
// ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT; the signal is then
// delivered as before), and exit() from within a dialog procedure.  Ctrl-C,
// which raw mode reads as a byte, does what it does at a terminal in its
// usual mode: SIGINT, which puts the terminal back and is then handled as
// the process had it before the dialog (by default the process ends, as a
// shell reports with status 130).  A process that ignores or handles it
// and goes on finds the dialog ended as at the end of the input.  One
// dialog uses the terminal at a time; a dialog started from within a
// running one draws over it, and the outer one is drawn again afterwards.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/dialog.h"

namespace plat::detail {
namespace {

constexpr int kIn = 0;
constexpr int kOut = 1;
constexpr int kEscapeWaitMs = 40;  // a lone Escape, not the start of a key's sequence
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The session's state that the signal handlers and the exit hook read.
volatile sig_atomic_t gActive = 0;     // raw mode and alternate screen are on
volatile sig_atomic_t gRaw = 0;        // gSaved holds the mode to put back
volatile sig_atomic_t gResized = 0;    // SIGWINCH since the last drawing
volatile sig_atomic_t gSignalled = 0;  // a signal restored the terminal under us
termios gSaved;
struct sigaction gOldActions[kSignalCount];
struct sigaction gOldWinch;

std::recursive_mutex gTerminal;  // one dialog on the terminal at a time
int gDepth = 0;                  // dialogs of the current session, nested

void WriteAll(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(kOut, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l";
constexpr char kLeave[] = "\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";

// Async-signal-safe: only tcsetattr and write.
void Restore() {
    if (!gActive) return;
    gActive = 0;
    if (gRaw) ::tcsetattr(kIn, TCSAFLUSH, &gSaved);
    gRaw = 0;
    WriteAll(kLeave, sizeof kLeave - 1);
}

void OnSignal(int sig) {
    const int saved = errno;
    Restore();
    gSignalled = 1;
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig) ::sigaction(sig, &gOldActions[i], nullptr);
    ::raise(sig);  // blocked until this handler returns, then handled as before
    errno = saved;
}

void OnWinch(int) { gResized = 1; }

void AtExit() { Restore(); }

void Begin() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(AtExit); });
    gSignalled = 0;
    gResized = 0;
    termios raw;
    if (::tcgetattr(kIn, &gSaved) == 0) {
        raw = gSaved;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
        raw.c_cflag |= CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        gRaw = ::tcsetattr(kIn, TCSAFLUSH, &raw) == 0;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &sa, &gOldActions[i]);
    struct sigaction winch {};
    winch.sa_handler = OnWinch;  // no SA_RESTART: the wait for a key wakes up to redraw
    sigemptyset(&winch.sa_mask);
    ::sigaction(SIGWINCH, &winch, &gOldWinch);
    gActive = 1;
    WriteAll(kEnter, sizeof kEnter - 1);
}

void End() {
    Restore();
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &gOldActions[i], nullptr);
    ::sigaction(SIGWINCH, &gOldWinch, nullptr);
}

// ---- Drawing ------------------------------------------------------------

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int CeilDiv(int a, int b) { return a <= 0 ? 0 : (a + b - 1) / b; }

struct Cell {
    char ch = ' ';
    bool inverse = false;
};

class Screen {
  public:
    Screen(int rows, int cols) : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}

    void Put(int row, int col, const std::string& s, bool inverse, int colMin, int colEnd) {
        if (row < 0 || row >= rows_) return;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const int c = col + static_cast<int>(i);
            if (c < colMin || c >= colEnd || c < 0 || c >= cols_) continue;
            const unsigned char u = static_cast<unsigned char>(s[i]);
            Cell& cell = cells_[static_cast<std::size_t>(row * cols_ + c)];
            cell.ch = u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
            cell.inverse = inverse;
        }
    }

    std::string Render() const {
        std::string out = "\x1b[0m\x1b[H\x1b[2J";
        for (int r = 0; r < rows_; ++r) {
            int end = cols_;
            while (end > 0 && At(r, end - 1).ch == ' ' && !At(r, end - 1).inverse) --end;
            if (end == 0) continue;
            out += "\x1b[" + std::to_string(r + 1) + ";1H";
            bool inverse = false;
            for (int c = 0; c < end; ++c) {
                const Cell& cell = At(r, c);
                if (cell.inverse != inverse) {
                    out += cell.inverse ? "\x1b[7m" : "\x1b[0m";
                    inverse = cell.inverse;
                }
                out += cell.ch;
            }
            if (inverse) out += "\x1b[0m";
        }
        return out;
    }

  private:
    const Cell& At(int r, int c) const { return cells_[static_cast<std::size_t>(r * cols_ + c)]; }
    int rows_, cols_;
    std::vector<Cell> cells_;
};

void ScreenSize(int* rows, int* cols) {
    winsize ws{};
    if (::ioctl(kOut, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = ws.ws_row;
        *cols = ws.ws_col;
        return;
    }
    *rows = 24;
    *cols = 80;
}

std::string Label(const DlgItem& item) {
    const std::string text = ShownText(item);
    if (!IsPushButton(item)) return text;
    std::string label = IsDefaultButton(item) ? "< " : "[ ";
    label.append(text);
    label.append(IsDefaultButton(item) ? " >" : " ]");
    return label;
}

// One control's text and the cell it starts at, in client rows and columns.
struct Placed {
    const DlgItem* item;
    std::string text;
    int row, col;
};

bool ApartInUnits(const DlgItem& a, const DlgItem& b) { return a.x + a.cx <= b.x || b.x + b.cx <= a.x; }

// Where a control's line of text starts, in half dialog units down.
int LineTop2(const DlgItem& item) { return IsPushButton(item) ? 2 * item.y + item.cy - 8 : 2 * item.y; }

// The column a text of n characters centred on [x, x + cx) starts at: the
// cell nearest to (2x + cx - 4n) / 8, a half rounded up.
int CentredColumn(int x, int cx, int n) { return FloorDiv(2 * (2 * x + cx - 4 * n) + 8, 16); }

// Rows from half units: d half units make the nearest number of rows, a
// half row (8 half units) down.
int RowsFor(int d2) { return FloorDiv(d2 + 7, 16); }

// Where every visible control's text goes, and how many client rows are
// drawn on a screen of scrRows rows.
std::vector<Placed> Layout(const DlgTemplate& t, int scrRows, int* pRows) {
    std::vector<Placed> placed;
    for (const DlgItem& item : t.items) {
        if (!(item.dwStyle & WS_VISIBLE)) continue;
        std::string text = Label(item);
        const int n = static_cast<int>(text.size());
        int col;
        if (IsPushButton(item)) {
            col = CentredColumn(item.x, item.cx, n);
        } else {
            switch (item.dwStyle & SS_TYPEMASK) {
                case SS_CENTER:
                    col = CentredColumn(item.x, item.cx, n);
                    break;
                case SS_RIGHT:
                    col = FloorDiv(item.x + item.cx, 4) - n;
                    break;
                default:
                    col = FloorDiv(item.x, 4);
                    break;
            }
        }
        placed.push_back({&item, std::move(text), 0, col});
    }

    // Rows: each line from the one before (the first from the top edge).
    std::vector<int> tops;
    for (const Placed& p : placed) tops.push_back(LineTop2(*p.item));
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    std::vector<int> rowOf(tops.size());
    int anchor = 0, row = 0;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        if (tops[i] < 0) {  // above the client area: cut off
            rowOf[i] = RowsFor(tops[i]);
            continue;
        }
        const int k = RowsFor(tops[i] - anchor);
        if (k > 0) {
            row += k;
            anchor = tops[i];
        }
        rowOf[i] = row;
    }
    for (Placed& p : placed) {
        const auto at = std::lower_bound(tops.begin(), tops.end(), LineTop2(*p.item)) - tops.begin();
        p.row = rowOf[static_cast<std::size_t>(at)];
    }
    int rows = std::max(row + 1, row + RowsFor(2 * t.cy - anchor));
    if (t.cy <= 0) rows = 0;

    // A blank cell between texts on one row whose controls lie apart; a
    // left-aligned text that moves takes the others of its x along.
    std::vector<Placed*> order;
    for (Placed& p : placed) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(), [](const Placed* a, const Placed* b) {
        return a->row != b->row ? a->row < b->row : a->col < b->col;
    });
    auto leftAligned = [](const Placed& p) {
        return !IsPushButton(*p.item) && (p.item->dwStyle & SS_TYPEMASK) != SS_CENTER &&
               (p.item->dwStyle & SS_TYPEMASK) != SS_RIGHT;
    };
    for (std::size_t pass = 0; pass <= placed.size(); ++pass) {
        bool moved = false;
        for (std::size_t i = 1; i < order.size(); ++i) {
            Placed& p = *order[i];
            for (std::size_t j = i; j-- > 0 && order[j]->row == p.row;) {
                const Placed& q = *order[j];
                if (q.text.empty() || p.text.empty() || !ApartInUnits(*q.item, *p.item)) continue;
                const int need = q.col + static_cast<int>(q.text.size()) + 1;
                if (p.col < need) {
                    p.col = need;
                    moved = true;
                }
            }
        }
        for (Placed& p : placed) {
            if (!leftAligned(p)) continue;
            for (const Placed& q : placed)
                if (leftAligned(q) && q.item->x == p.item->x && q.col > p.col) {
                    p.col = q.col;
                    moved = true;
                }
        }
        if (!moved) break;
    }

    // Rows without text go, from the bottom up, while the frame is too tall.
    std::vector<bool> used(static_cast<std::size_t>(std::max(rows, 0)), false);
    for (const Placed& p : placed)
        if (p.row >= 0 && p.row < rows && !p.text.empty()) used[static_cast<std::size_t>(p.row)] = true;
    std::vector<int> shift(used.size(), 0);
    for (int r = rows - 1; r >= 0 && rows + 3 > scrRows; --r) {
        if (used[static_cast<std::size_t>(r)]) continue;
        --rows;  // row r goes; the rows below it move up
        for (int below = r + 1; below < static_cast<int>(shift.size()); ++below)
            ++shift[static_cast<std::size_t>(below)];
    }
    for (Placed& p : placed)
        if (p.row >= 0 && p.row < static_cast<int>(shift.size())) p.row -= shift[static_cast<std::size_t>(p.row)];
    *pRows = rows;
    return placed;
}

void Draw(const DlgView& v) {
    int scrRows, scrCols;
    ScreenSize(&scrRows, &scrCols);
    const DlgTemplate& t = v.tmpl;
    int rows = 0;
    const std::vector<Placed> placed = Layout(t, scrRows, &rows);
    const int cols = CeilDiv(t.cx, 4);
    const int boxW = cols + 2;
    const int boxH = rows + 3;
    const int left = std::max(0, std::min(FloorDiv(t.x, 4), scrCols - boxW));
    const int top = std::max(0, std::min(FloorDiv(t.y, 8), scrRows - boxH));

    Screen s(scrRows, scrCols);
    const int all = scrCols;
    std::string edge(static_cast<std::size_t>(cols) + 2, '-');
    edge.front() = edge.back() = '+';
    s.Put(top, left, edge, false, 0, all);
    s.Put(top + boxH - 1, left, edge, false, 0, all);
    for (int r = top + 1; r < top + boxH - 1; ++r) {
        s.Put(r, left, "|", false, 0, all);
        s.Put(r, left + cols + 1, "|", false, 0, all);
    }
    const int clientLeft = left + 1;
    const int clientEnd = left + 1 + cols;
    const int clientTop = top + 2;
    s.Put(top + 1, clientLeft, std::string(static_cast<std::size_t>(cols), ' '), true, clientLeft, clientEnd);
    const int capLen = static_cast<int>(t.caption.size());
    // Centred as the texts are: a half cell rounded up.
    s.Put(top + 1, clientLeft + std::max(0, (cols - capLen + 1) / 2), t.caption, true, clientLeft, clientEnd);

    for (const Placed& p : placed) {
        if (p.row < 0 || p.row >= rows) continue;
        const bool focused = IsPushButton(*p.item) && p.item->hwnd == v.hwndFocus;
        s.Put(clientTop + p.row, clientLeft + p.col, p.text, focused, clientLeft, clientEnd);
    }
    const std::string out = s.Render();
    WriteAll(out.data(), out.size());
}

// ---- Keys ---------------------------------------------------------------

enum class Key { None, Enter, Cancel, Next, Prev, Space, Char, EndOfInput, Interrupted, Interrupt };

// 1 a byte, 0 none within timeoutMs, -1 the end of the input or an error,
// -2 a signal came.
int ReadByte(unsigned char* c, int timeoutMs) {
    pollfd p{kIn, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r == 0) return 0;
    if (r < 0) return errno == EINTR ? -2 : -1;
    const ssize_t n = ::read(kIn, c, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) return -2;
    return -1;
}

// What follows an Escape: nothing (a lone Escape), a CSI or SS3 sequence
// (arrow keys, Shift-Tab), or any other byte (Alt and a key: ignored).
Key AfterEscape() {
    unsigned char c;
    if (ReadByte(&c, kEscapeWaitMs) != 1) return Key::Cancel;
    if (c != '[' && c != 'O') return Key::None;
    for (;;) {
        if (ReadByte(&c, kEscapeWaitMs) != 1) return Key::None;
        if (c >= 0x40 && c <= 0x7E) break;
    }
    switch (c) {
        case 'A':
        case 'D':
        case 'Z':
            return Key::Prev;
        case 'B':
        case 'C':
            return Key::Next;
        default:
            return Key::None;
    }
}

Key ReadKey(char* pch) {
    unsigned char c;
    switch (ReadByte(&c, -1)) {
        case -1:
            return Key::EndOfInput;
        case -2:
            return Key::Interrupted;
        case 0:
            return Key::None;
        default:
            break;
    }
    switch (c) {
        case 0x1B:
            return AfterEscape();
        case '\r':
        case '\n':
            return Key::Enter;
        case 0x03:  // Ctrl-C, which raw mode delivers as a byte
            return Key::Interrupt;
        case '\t':
            return Key::Next;
        case ' ':
            return Key::Space;
        default:
            *pch = static_cast<char>(c);
            return Key::Char;
    }
}

bool Usable(const DlgItem& item) { return (item.dwStyle & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE; }
bool TabStop(const DlgItem& item) { return Usable(item) && (item.dwStyle & WS_TABSTOP); }

void MoveFocus(const DlgView& v, bool forward) {
    std::vector<const DlgItem*> stops;
    for (const DlgItem& item : v.tmpl.items)
        if (TabStop(item)) stops.push_back(&item);
    if (stops.empty()) return;
    const int n = static_cast<int>(stops.size());
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (stops[static_cast<std::size_t>(i)]->hwnd == v.hwndFocus) at = i;
    const int next = at < 0 ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
    SetFocus(stops[static_cast<std::size_t>(next)]->hwnd);
}

const DlgItem* FocusedButton(const DlgView& v) {
    for (const DlgItem& item : v.tmpl.items)
        if (item.hwnd == v.hwndFocus && IsPushButton(item)) return &item;
    return nullptr;
}

// Handles one key; false when the dialog has ended or input is over.
bool Handle(DialogRun& run, Key key, char ch) {
    const DlgView v = run.View();
    switch (key) {
        case Key::Enter: {
            const DlgItem* b = FocusedButton(v);
            return !run.Command(b ? b->wId : run.DefaultButton());
        }
        case Key::Cancel:
            return !run.Command(IDCANCEL);
        case Key::Next:
        case Key::Prev:
            MoveFocus(v, key == Key::Next);
            return true;
        case Key::Space: {
            const DlgItem* b = FocusedButton(v);
            return b ? !run.Command(b->wId) : true;
        }
        case Key::Char: {
            const char lower = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
            for (const DlgItem& item : v.tmpl.items)
                if (IsPushButton(item) && Usable(item) && Mnemonic(item.text) == lower && lower != 0)
                    return !run.Command(item.wId);
            return true;
        }
        case Key::EndOfInput:
            run.Command(IDCANCEL);
            return false;
        default:
            return true;
    }
}

}  // namespace

void RunTerminal(DialogRun& run) {
    std::lock_guard lock(gTerminal);
    if (gDepth++ == 0) Begin();
    struct Leave {
        ~Leave() {
            if (--gDepth == 0) End();
        }
    } leave;
    Draw(run.View());
    for (;;) {
        if (gSignalled) {
            // The terminal is back in its own mode: finish as at the end of input.
            if (!run.Ended()) run.Command(IDCANCEL);
            return;
        }
        char ch = 0;
        const Key key = ReadKey(&ch);
        if (key == Key::Interrupt) {
            // As the terminal would: the handler set in Begin puts it back,
            // then the process's own disposition takes the signal.
            ::raise(SIGINT);
            continue;
        }
        if (key == Key::Interrupted) {
            if (gResized && !gSignalled) {
                gResized = 0;
                Draw(run.View());
            }
            continue;
        }
        if (!Handle(run, key, ch) || run.Ended()) return;
        Draw(run.View());
    }
}

}  // namespace plat::detail
