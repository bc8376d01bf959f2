// The terminal front end, for real: the test host runs a dialog in a
// pseudo-terminal and the test reads the screen and types keys.  Places are
// worked out from the templates' dialog units by the rules dialogterm.cpp
// states (4 across and 8 down to a cell; the frame at the dialog's own
// position, the caption on the row below its top edge, client row r on
// frame row r + 2; text lines as many rows apart as their units make, to
// the nearest row; centred texts at the nearest cell), and the two real
// dialogs are also checked against what a reader sees: blank rows as even
// as the template's spacing, values in one column, centred texts on their
// controls' centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/dialogs/dialog_test_util.h"
#include "tests/dialogs/process_util.h"

namespace {

using dlgtest::PtyHost;
using dlgtest::VtScreen;

std::vector<std::string> Host(const char* what) { return {DIALOG_HOST_PATH, TOLVAN16_SO_PATH, what}; }

bool Shown(const VtScreen& s) { return s.Contains("< OK >"); }

bool IsButton(const plat::DlgItem& item) { return item.className == "BUTTON"; }

std::string Label(const plat::DlgItem& item, const std::string& text) {
    if (!IsButton(item)) return text;
    std::string label = "< ";
    label.append(text).append(" >");
    return label;
}

// Every text's place in the client area (row, column) and the client
// area's rows, on a screen that holds the whole frame.
struct Drawn {
    std::map<WORD, dlgtest::Place> at;
    int rows = 0;
};

Drawn Expected(const plat::DlgTemplate& t, const std::map<WORD, std::string>& texts) {
    // A line's top in units: a static's y; a button's text centred on it.
    auto lineTop = [](const plat::DlgItem& item) {
        return IsButton(item) ? item.y + item.cy / 2.0 - 4 : static_cast<double>(item.y);
    };
    auto nearestHalfDown = [](double v) { return static_cast<int>(std::ceil(v - 0.5)); };
    std::vector<double> tops;
    for (const plat::DlgItem& item : t.items) tops.push_back(lineTop(item));
    std::sort(tops.begin(), tops.end());
    std::map<double, int> rowOf;
    double anchor = 0;
    int row = 0;
    for (const double top : tops) {
        const int k = nearestHalfDown((top - anchor) / 8);
        if (k > 0) {
            row += k;
            anchor = top;
        }
        rowOf[top] = row;
    }
    Drawn d;
    d.rows = std::max(row + 1, row + nearestHalfDown((t.cy - anchor) / 8));

    struct Text {
        const plat::DlgItem* item;
        int n, row, col;
        bool left;
    };
    std::vector<Text> placed;
    for (const plat::DlgItem& item : t.items) {
        const int n = static_cast<int>(Label(item, texts.at(item.wId)).size());
        const DWORD align = item.dwStyle & plat::SS_TYPEMASK;
        const bool centred = IsButton(item) || align == plat::SS_CENTER;
        int col = static_cast<int>(std::floor(item.x / 4.0));
        if (centred) col = static_cast<int>(std::floor((item.x + item.cx / 2.0) / 4 - n / 2.0 + 0.5));
        if (!IsButton(item) && align == plat::SS_RIGHT) col = static_cast<int>(std::floor((item.x + item.cx) / 4.0)) - n;
        placed.push_back({&item, n, rowOf[lineTop(item)], col, !centred && align != plat::SS_RIGHT});
    }
    // A blank cell after an earlier text on the row whose control lies apart
    // (labels come before their values); texts of one x stay one column.
    std::vector<Text*> order;
    for (Text& p : placed) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(),
                     [](const Text* a, const Text* b) { return a->row != b->row ? a->row < b->row : a->col < b->col; });
    for (bool moved = true; moved;) {
        moved = false;
        for (std::size_t i = 0; i < order.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) {
                Text& p = *order[i];
                const Text& q = *order[j];
                const bool apart = q.item->x + q.item->cx <= p.item->x || p.item->x + p.item->cx <= q.item->x;
                if (q.row != p.row || q.n == 0 || p.n == 0 || !apart || p.col > q.col + q.n) continue;
                p.col = q.col + q.n + 1;
                moved = true;
            }
        for (Text& p : placed)
            for (const Text& q : placed)
                if (p.left && q.left && p.item->x == q.item->x && q.col > p.col) {
                    p.col = q.col;
                    moved = true;
                }
    }
    for (const Text& p : placed) d.at[p.item->wId] = {p.row, p.col};
    return d;
}

// Every control's text at its place, and the frame and caption around them.
void ExpectDrawn(const VtScreen& screen, const plat::DlgTemplate& t,
                 const std::map<WORD, std::string>& texts) {
    const dlgtest::Place corner = dlgtest::FrameCorner(t);
    const Drawn d = Expected(t, texts);
    const int cols = (t.cx + 3) / 4;
    std::string edge(static_cast<std::size_t>(cols) + 2, '-');
    edge.front() = edge.back() = '+';
    EXPECT_EQ(screen.At(corner.row, corner.col, cols + 2), edge) << screen.Dump();
    EXPECT_EQ(screen.At(corner.row + d.rows + 2, corner.col, cols + 2), edge) << screen.Dump();
    EXPECT_EQ(screen.At(corner.row + 1, corner.col + 1 + (cols - static_cast<int>(t.caption.size()) + 1) / 2,
                        static_cast<int>(t.caption.size())),
              t.caption);
    EXPECT_TRUE(screen.Inverse(corner.row + 1, corner.col + 1)) << "the caption bar";
    for (const plat::DlgItem& item : t.items) {
        const std::string text = Label(item, texts.at(item.wId));
        if (text.empty()) continue;
        const dlgtest::Place p = d.at.at(item.wId);
        EXPECT_EQ(screen.At(corner.row + 2 + p.row, corner.col + 1 + p.col, static_cast<int>(text.size())), text)
            << "control " << item.wId << " at client row " << p.row << ", column " << p.col << "\n"
            << screen.Dump();
    }
}

// The screen row and column where text starts, searched from row `from`.
dlgtest::Place Find(const VtScreen& screen, const std::string& text, int from = 0) {
    for (int r = from; r < 100; ++r) {
        const std::size_t c = screen.Row(r).find(text);
        if (c != std::string::npos) return {r, static_cast<int>(c)};
    }
    return {-1, -1};
}

std::map<WORD, std::string> TemplateTexts(const plat::DlgTemplate& t) {
    std::map<WORD, std::string> texts;
    for (const plat::DlgItem& item : t.items) texts[item.wId] = item.text;
    return texts;
}

TEST(TerminalFrontEnd, DrawsTheAboutBoxAtItsPlaces) {
    PtyHost host(Host("about"));
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    const plat::DlgTemplate t = dlgtest::Template(2000);
    ExpectDrawn(host.screen, t, TemplateTexts(t));
    EXPECT_FALSE(host.Cooked()) << "raw mode while the dialog runs";
    host.Send("\r");
    host.Finish();
}

TEST(TerminalFrontEnd, DrawsThePageHeader) {
    PtyHost host(Host("header"));
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    const plat::DlgTemplate t = dlgtest::Template(2001);
    std::map<WORD, std::string> texts = TemplateTexts(t);
    const std::map<WORD, std::string> values = dlgtest::SamplePageFields();
    for (const auto& [id, text] : values) texts[id] = text;
    ExpectDrawn(host.screen, t, texts);
    host.Send("\r");
    const int status = host.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << host.output;
    EXPECT_NE(host.output.find("result=1"), std::string::npos) << host.output;
}

// Keys typed one after the other; every key but the last must leave the
// dialog open (it is drawn again after each key, which the test waits for).
struct Keys {
    const char* what;
    std::vector<std::string> keys;
    const char* result;
};

void PrintTo(const Keys& c, std::ostream* os) {
    const std::map<std::string, std::string> names = {
        {"\r", "Enter"}, {"\x1b", "Escape"}, {"\x03", "CtrlC"},  {"\t", "Tab"},
        {" ", "Space"},  {"\x1b[A", "Up"},   {"\x1b[15~", "F5"}, {"\x7f", "Backspace"}};
    *os << c.what;
    for (const std::string& k : c.keys) *os << "_" << (names.count(k) ? names.at(k) : k);
}

class TerminalKeys : public ::testing::TestWithParam<Keys> {};

TEST_P(TerminalKeys, EndTheDialogAsTheyShould) {
    const Keys& c = GetParam();
    PtyHost host(Host(c.what));
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    for (std::size_t i = 0; i + 1 < c.keys.size(); ++i) {
        const int clears = host.screen.Clears();
        host.Send(c.keys[i]);
        ASSERT_TRUE(host.WaitFor([&](const VtScreen& s) { return s.Clears() > clears && Shown(s); }))
            << "key " << i << " closed the dialog:\n"
            << host.output;
    }
    host.Send(c.keys.back());
    const int status = host.Finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << host.output;
    EXPECT_NE(host.output.find(std::string("result=") + c.result + "\r\n"), std::string::npos) << host.output;
    EXPECT_NE(host.output.find("mode=cooked"), std::string::npos) << "the terminal's mode is back";
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalKeys,
                         ::testing::Values(Keys{"about", {"\r"}, "1"}, Keys{"about", {"\x1b"}, "0"},
                                           Keys{"about", {"x", "\r"}, "1"},
                                           Keys{"about", {"x", "Q", "\x1b"}, "0"},
                                           Keys{"about",
                                                {" ", "\x1b[A", "\r"},
                                                "1"},  // Space on no button; an arrow moves the focus
                                           Keys{"about", {"\x1b[15~", "\x7f", "\r"}, "1"},  // F5, Backspace
                                           Keys{"about", {"\t", " "}, "1"},     // Tab to OK, Space presses it
                                           Keys{"header", {"x", "\x1b"}, "1"},  // any command ends it with 1
                                           Keys{"fpabout", {"x", "\r"}, "0"}));  // FILEPROC returns wErrNum

TEST(TerminalFrontEnd, TabMovesTheFocusToTheButton) {
    PtyHost host(Host("about"));
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    const dlgtest::Place p = Find(host.screen, "< OK >");
    ASSERT_GE(p.row, 0) << host.screen.Dump();
    EXPECT_FALSE(host.screen.Inverse(p.row, p.col)) << "the focus is on the dialog itself";
    const int clears = host.screen.Clears();
    host.Send("\t");
    ASSERT_TRUE(host.WaitFor([&](const VtScreen& s) { return s.Clears() > clears && Shown(s); }));
    EXPECT_TRUE(host.screen.Inverse(p.row, p.col)) << host.screen.Dump();
    host.Send("\x1b");
    host.Finish();
    EXPECT_NE(host.output.find("result=0"), std::string::npos);
}

TEST(TerminalFrontEnd, ASignalPutsTheTerminalBack) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer defers a signal to the next call it intercepts; one
    // that comes while the host waits in poll() for a key can stay pending
    // for as long as the wait lasts.
    GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
    PtyHost host(Host("about"));
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    ASSERT_FALSE(host.Cooked());
    ::kill(host.Pid(), SIGTERM);
    const int status = host.Finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "delivered as before: " << status;
    EXPECT_TRUE(host.Cooked());
    EXPECT_NE(host.output.rfind("\x1b[?1049l"), std::string::npos) << "the ordinary screen is back";
}

// Ctrl-C is the terminal's interrupt, as outside the dialog: the process
// gets SIGINT (and by default ends by it, which a shell reports as 130),
// with the terminal's mode and screen put back first.
TEST(TerminalFrontEnd, CtrlCInterruptsAsAtTheTerminal) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
    PtyHost host(Host("header"));
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    ASSERT_FALSE(host.Cooked());
    host.Send("\x03");
    const int status = host.Finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status << "\n" << host.output;
    EXPECT_EQ(host.output.find("result="), std::string::npos) << "not ended as OK: " << host.output;
    EXPECT_TRUE(host.Cooked());
    EXPECT_NE(host.output.rfind("\x1b[?1049l"), std::string::npos) << "the ordinary screen is back";
}

// A process that ignores SIGINT goes on: its dialog ends as at the end of
// the input (IDCANCEL, so the About box's result is 0).
TEST(TerminalFrontEnd, CtrlCWithTheInterruptIgnoredCancels) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old);
    PtyHost host(Host("about"));  // the child keeps SIGINT ignored through exec
    ::sigaction(SIGINT, &old, nullptr);
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    host.Send("\x03");
    const int status = host.Finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << host.output;
    EXPECT_NE(host.output.find("result=0\r\n"), std::string::npos) << host.output;
    EXPECT_NE(host.output.find("mode=cooked"), std::string::npos) << "the terminal's mode is back";
}

// The page header's rows: the template puts its twelve lines 12 units
// apart, a row and a half, so they take one row each, with no blank rows
// between them that come and go; the button, 16 units below the last line,
// two rows below it.  Its values, all at x = 94, stand in one column, one
// blank cell after its longest label ("Horizontal Screen Size", 22 cells
// from column 1 of the client area, ending where the values' x falls).
TEST(TerminalFrontEnd, ThePageHeaderHasEvenRowsAndOneColumnOfValues) {
    PtyHost host(Host("header"));
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    const VtScreen& screen = host.screen;
    const plat::DlgTemplate t = dlgtest::Template(2001);
    const std::map<WORD, std::string> values = dlgtest::SamplePageFields();
    const dlgtest::Place corner = dlgtest::FrameCorner(t);
    std::vector<int> rows;
    for (const plat::DlgItem& label : t.items) {
        if (IsButton(label) || label.text.empty()) continue;
        const dlgtest::Place at = Find(screen, "| " + label.text);
        ASSERT_GE(at.row, 0) << label.text << "\n" << screen.Dump();
        rows.push_back(at.row);
        // Its value: the control of the same y with a text.
        for (const plat::DlgItem& value : t.items)
            if (value.y == label.y && values.count(value.wId)) {
                const std::size_t c = screen.Row(at.row).find(values.at(value.wId), at.col + 2 + label.text.size());
                EXPECT_EQ(c, std::size_t(corner.col + 1 + 24))
                    << label.text << ": its value " << values.at(value.wId) << "\n" << screen.Dump();
            }
    }
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i] - rows[i - 1], 1) << "between " << i << " and " << i + 1 << "\n" << screen.Dump();
    EXPECT_EQ(rows.front(), corner.row + 2 + 1) << "6 units below the top: the nearest row is the second";
    EXPECT_EQ(Find(screen, "< OK >").row - rows.back(), 2) << screen.Dump();
    host.Send("\r");
    host.Finish();
}

// The About box: its lines 14 units apart (a row and three quarters) are
// two rows apart each, and so is the button's (19.5 units below); each
// centred text sits on its control's centre to the nearest cell, and the
// caption on the box's.
TEST(TerminalFrontEnd, TheAboutBoxsTextsAreCentredAlikeAndEvenlySpaced) {
    PtyHost host(Host("about"));
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    const VtScreen& screen = host.screen;
    const plat::DlgTemplate t = dlgtest::Template(2000);
    const dlgtest::Place corner = dlgtest::FrameCorner(t);
    const int clientCol = corner.col + 1;
    const dlgtest::Place caption = Find(screen, t.caption);
    ASSERT_EQ(caption.row, corner.row + 1) << screen.Dump();
    EXPECT_LE(std::abs(caption.col - clientCol + t.caption.size() / 2.0 - (t.cx + 3) / 4 / 2.0), 0.5)
        << screen.Dump();
    std::vector<int> rows;
    for (const plat::DlgItem& item : t.items) {
        const std::string text = Label(item, item.text);
        const dlgtest::Place at = Find(screen, text, corner.row + 2);
        ASSERT_GE(at.row, 0) << text << "\n" << screen.Dump();
        rows.push_back(at.row);
        const double centre = at.col - clientCol + text.size() / 2.0;
        EXPECT_LE(std::abs(centre - (item.x + item.cx / 2.0) / 4), 0.5)
            << text << " starts at client column " << at.col - clientCol << "\n" << screen.Dump();
    }
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i] - rows[i - 1], 2) << screen.Dump();
    host.Send("\r");
    host.Finish();
}

// Both dialogs fit an 80 x 24 terminal whole, frame included, and every
// label keeps a blank cell before its value.
TEST(TerminalFrontEnd, BothDialogsFitAnOrdinaryTerminal) {
    struct Case {
        const char* what;
        WORD wTemplate;
    };
    for (const Case c : {Case{"about", 2000}, Case{"header", 2001}}) {
        SCOPED_TRACE(c.what);
        PtyHost host(Host(c.what), 24, 80);
        ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
        const VtScreen& screen = host.screen;
        int top = -1, bottom = -1;
        for (int r = 0; r < 24; ++r)
            if (screen.Row(r).find("+----") != std::string::npos) (top < 0 ? top : bottom) = r;
        EXPECT_GE(top, 0) << screen.Dump();
        EXPECT_GT(bottom, top) << "the bottom edge is on the screen\n" << screen.Dump();
        const plat::DlgTemplate t = dlgtest::Template(c.wTemplate);
        std::map<WORD, std::string> texts = TemplateTexts(t);
        if (c.wTemplate == 2001)
            for (const auto& [id, text] : dlgtest::SamplePageFields()) texts[id] = text;
        std::string all;
        for (int r = top; r <= bottom; ++r) all += screen.Row(r) + "\n";
        for (const plat::DlgItem& item : t.items) {
            const std::string& text = texts.at(item.wId);
            if (!text.empty()) {
                EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << screen.Dump();
            }
        }
        if (c.wTemplate == 2001) {
            for (const auto& [label, value] : {std::pair{"Horizontal Screen Size", "640"},
                                               std::pair{"Vertical Screen Size", "480"},
                                               std::pair{"Encoded", "Run-Length Encoding"}}) {
                const std::size_t at = all.find(label);
                ASSERT_NE(at, std::string::npos) << label;
                const std::size_t v = all.find(value, at);
                ASSERT_NE(v, std::string::npos) << value;
                EXPECT_GT(v, at + std::strlen(label)) << label << " and " << value << " merge\n" << screen.Dump();
                EXPECT_EQ(all.find('\n', at), all.find('\n', v)) << "on one row";
            }
        }
        host.Send("\r");
        host.Finish();
    }
}

TEST(TerminalFrontEnd, OnASmallScreenTheDialogMovesUpAndLeft) {
    PtyHost host(Host("about"), 12, 50);
    ASSERT_TRUE(host.WaitFor(Shown)) << host.output;
    // 45 cells wide, 13 rows high: the frame starts at row 0, column 1.
    const plat::DlgTemplate t = dlgtest::Template(2000);
    EXPECT_EQ(host.screen.At(0, 1, 3), "+--") << host.screen.Dump();
    EXPECT_EQ(host.screen.Row(1).find(t.caption), std::size_t{2 + (43 - t.caption.size() + 1) / 2});
    host.Send("\r");
    host.Finish();
    EXPECT_NE(host.output.find("result=1"), std::string::npos);
}

TEST(TerminalFrontEnd, OverAPipeTheEndOfInputCancels) {
    const dlgtest::Piped r =
        dlgtest::RunPiped({DIALOG_HOST_PATH, TOLVAN16_SO_PATH, "--front", "terminal", "about"});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.output;
    EXPECT_NE(r.output.find("TOLVAN I/O DLL"), std::string::npos) << "drawn all the same";
    EXPECT_NE(r.output.find("result=0\n"), std::string::npos) << r.output;
}

TEST(TerminalFrontEnd, OverAPipeKeysStillWork) {
    char path[] = "/tmp/tv-dialog-keys-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x\n", 2), 2);
    ::close(fd);
    const dlgtest::Piped r =
        dlgtest::RunPiped({DIALOG_HOST_PATH, TOLVAN16_SO_PATH, "--front", "terminal", "about"}, path);
    ::unlink(path);
    EXPECT_NE(r.output.find("result=1\n"), std::string::npos) << r.output;
}

}  // namespace
