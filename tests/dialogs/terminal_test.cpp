// The terminal front end, for real: the test host runs a dialog in a
// pseudo-terminal and the test reads the screen and types keys.  Places are
// worked out from the templates' dialog units (4 across and 8 down to a
// cell; the frame at the dialog's own position, the caption on the row
// below its top edge, client row r on frame row r + 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/dialogs/dialog_test_util.h"
#include "tests/dialogs/process_util.h"

namespace {

using dlgtest::PtyHost;
using dlgtest::VtScreen;

std::vector<std::string> Host(const char* what) { return {DIALOG_HOST_PATH, TOLVAN16_SO_PATH, what}; }

bool Shown(const VtScreen& s) { return s.Contains("< OK >"); }

std::string Label(const plat::DlgItem& item, const std::string& text) {
    if (item.className != "BUTTON") return text;
    std::string label = "< ";
    label.append(text).append(" >");
    return label;
}

// Every control's text at its place, and the frame and caption around them.
void ExpectDrawn(const VtScreen& screen, const plat::DlgTemplate& t,
                 const std::map<WORD, std::string>& texts) {
    const dlgtest::Place corner = dlgtest::FrameCorner(t);
    const int cols = (t.cx + 3) / 4, rows = (t.cy + 7) / 8;
    std::string edge(static_cast<std::size_t>(cols) + 2, '-');
    edge.front() = edge.back() = '+';
    EXPECT_EQ(screen.At(corner.row, corner.col, cols + 2), edge) << screen.Dump();
    EXPECT_EQ(screen.At(corner.row + rows + 2, corner.col, cols + 2), edge) << screen.Dump();
    EXPECT_EQ(screen.At(corner.row + 1, corner.col + 1 + (cols - static_cast<int>(t.caption.size())) / 2,
                        static_cast<int>(t.caption.size())),
              t.caption);
    EXPECT_TRUE(screen.Inverse(corner.row + 1, corner.col + 1)) << "the caption bar";
    // Where the cells round two controls together, the later text keeps one
    // blank cell after the earlier one (labels come before their values).
    std::map<int, int> rowEnd;  // the first free column of each screen row so far
    for (const plat::DlgItem& item : t.items) {
        const std::string text = Label(item, texts.at(item.wId));
        if (text.empty()) continue;
        dlgtest::Place p = dlgtest::TextPlace(t, item, static_cast<int>(text.size()));
        if (rowEnd.count(p.row)) p.col = std::max(p.col, rowEnd[p.row] + 1);
        rowEnd[p.row] = p.col + static_cast<int>(text.size());
        EXPECT_EQ(screen.At(p.row, p.col, static_cast<int>(text.size())), text)
            << "control " << item.wId << " at row " << p.row << ", column " << p.col << "\n"
            << screen.Dump();
    }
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
                                           Keys{"about", {"\x03"}, "0"}, Keys{"about", {"x", "\r"}, "1"},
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
    const plat::DlgTemplate t = dlgtest::Template(2000);
    const plat::DlgItem& ok = t.items.back();
    const dlgtest::Place p = dlgtest::TextPlace(t, ok, 6);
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
    EXPECT_EQ(host.screen.Row(1).find(t.caption), std::size_t{2 + (43 - t.caption.size()) / 2});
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
