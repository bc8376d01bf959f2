// The dialog procedures ABOUTDLG and HEADERDLG, run in real dialogs under a
// script.
#include <gtest/gtest.h>

#include "dialogs/headdlg.h"
#include "dialogs/rctables.h"
#include "platform/fault.h"
#include "tests/dialogs/dialog_test_util.h"

namespace {

using dlgtest::Proc;
using dlgtest::RunScripted;
using plat::fault::Call;

// Runs both dialog procedures inside dialogs built from templates 2000 and 2001, feeding them
// scripted commands and checking how the dialog ends and what its controls show. RunScripted hands
// each test an observer that sees the open dialog before a command is delivered, so texts, focus
// and state are read there, while the return value is the dialog's result. The page tests go
// mostly through HeaderFields, which passes an image record as a far pointer in lParam and
// collects the texts. The fault counters are global to the process, so the fixture clears them on
// both sides of a test.
class DialogProcs : public ::testing::Test {
  protected:
    void SetUp() override { plat::fault::Reset(); }
    void TearDown() override { plat::fault::Reset(); }
};

// ---- ABOUTDLG -----------------------------------------------------------

struct AboutCase {
    std::vector<WORD> commands;
    int16_t result;  // -1: still open when the script ran out
    WORD observed;   // observer calls
};

// Googletest finds this by argument-dependent lookup and uses it to print the parameter, so {100,
// 7} reads commands_100_7 and not a dump of bytes.
void PrintTo(const AboutCase& c, std::ostream* os) {
    *os << "commands";
    for (WORD w : c.commands) *os << "_" << w;
}

class AboutCommands : public DialogProcs, public ::testing::WithParamInterface<AboutCase> {};

TEST_P(AboutCommands, EndOnlyOnOkOrCancel) {
    const AboutCase& c = GetParam();
    WORD calls = 0;
    bool openAtLast = false;
    // The observer runs before each command and once more when the script has run out; only on
    // that last call does step equal the number of commands, so openAtLast stays false if a
    // command ended the dialog earlier.
    const int16_t result =
        RunScripted(hInst.load(), 2000, Proc(ABOUTDLG), 0, c.commands, [&](HWND hDlg, WORD step) {
            ++calls;
            plat::DlgView v;
            ASSERT_TRUE(plat::GetDialogView(hDlg, &v));
            if (step == c.commands.size()) openAtLast = !v.ended;
        });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(calls, c.observed);
    if (c.result == -1) {
        EXPECT_TRUE(openAtLast);
    }
}

// In {100, 7, IDOK, IDCANCEL} the observer sees the dialog before 100, 7 and IDOK, which makes 3
// calls; IDOK ends it with 1 and IDCANCEL is never delivered. The four commands of {0, 3, 102,
// 0xFFFF} leave it open, so the call after the last one makes 5.
INSTANTIATE_TEST_SUITE_P(Table, AboutCommands,
                         ::testing::Values(AboutCase{{IDOK}, 1, 1}, AboutCase{{IDCANCEL}, 0, 1},
                                           AboutCase{{100}, -1, 2}, AboutCase{{0, 3, 102, 0xFFFF}, -1, 5},
                                           AboutCase{{100, 7, IDOK, IDCANCEL}, 1, 3},
                                           AboutCase{{101, IDCANCEL, IDOK}, 0, 2}));

TEST_F(DialogProcs, AboutAnswersAndFocus) {
    RunScripted(hInst.load(), 2000, Proc(ABOUTDLG), 0, {IDOK}, [](HWND hDlg, WORD) {
        EXPECT_EQ(GetFocus(), hDlg) << "WM_INITDIALOG gave the focus to the dialog itself";
        const HWND hOk = plat::GetDlgItem(hDlg, IDOK);
        ASSERT_NE(hOk, 0);
        // The answer 0 to WM_INITDIALOG tells the dialog manager to leave the focus where the
        // procedure put it, although wParam offers the OK button.
        EXPECT_EQ(ABOUTDLG(hDlg, WM_INITDIALOG, hOk, 0), 0);
        EXPECT_EQ(ABOUTDLG(hDlg, WM_COMMAND, 100, 0), 0);
        EXPECT_EQ(ABOUTDLG(hDlg, 0x000F /* WM_PAINT */, IDOK, 0), 0);
        // IDOK in wParam with a neighbouring message number shows that the procedure looks at the
        // message before it looks at the command.
        EXPECT_EQ(ABOUTDLG(hDlg, WM_COMMAND + 1, IDOK, 0), 0);
        plat::DlgView v;
        ASSERT_TRUE(plat::GetDialogView(hDlg, &v));
        EXPECT_FALSE(v.ended) << "none of those may end it";
    });
}

// ---- HEADERDLG ----------------------------------------------------------

std::map<WORD, std::string> HeaderFields(const IMAGEDESC& page,
                                         std::map<WORD, std::string>* labels = nullptr) {
    // The copy and its far mapping are locals of this function and so outlive the whole run, which
    // keeps the pointer in lParam good while the dialog is open.
    IMAGEDESC copy = page;
    dlgtest::HostFar far(&copy, IMAGEDESC_SIZE);
    std::map<WORD, std::string> fields, others;
    const int16_t result =
        RunScripted(hInst.load(), 2001, Proc(HEADERDLG), far.Param(), {IDOK}, [&](HWND hDlg, WORD) {
            EXPECT_EQ(GetFocus(), hDlg);
            // Ids 221 to 232 are the value fields; the rest, the OK button with id 1 included, go
            // to the other map, which the caller gets only if it passed labels.
            for (const auto& [id, text] : dlgtest::Texts(hDlg))
                (id >= 221 && id <= 232 ? fields : others)[id] = text;
        });
    if (labels) *labels = others;
    EXPECT_EQ(result, 1);
    return fields;
}

TEST_F(DialogProcs, HeaderShowsThePage) {
    std::map<WORD, std::string> labels;
    const std::map<WORD, std::string> want = dlgtest::SamplePageFields();
    EXPECT_EQ(HeaderFields(dlgtest::SamplePage(), &labels), want);
    const plat::DlgTemplate t = dlgtest::Template(2001);
    for (const plat::DlgItem& item : t.items)
        if (item.wId < 221) {
            EXPECT_EQ(labels[item.wId], item.text) << "labels stay as the template has them";
        }
}

// A string of the module shows in full up to 255 characters, and is cut
// there when longer.
TEST_F(DialogProcs, ItemTextsHoldUpTo255Characters) {
    const HINSTANCE h = hInst.load();
    // The lengths lie on both sides of the limit: 254 and 255 must come through whole, 256 and 400
    // must lose everything after character 255. The running alphabet makes a shifted text differ
    // from the wanted one as well.
    for (size_t len : {254u, 255u, 256u, 400u}) {
        SCOPED_TRACE(len);
        std::string text;
        for (size_t i = 0; i < len; ++i) text += static_cast<char>('A' + i % 26);
        const plat::STRINGRES strings[] = {{1000, text.c_str()}};  // the encoding's text
        const plat::MODULERESOURCES res{kTolvan16Resources.lpDialogs, kTolvan16Resources.cDialogs, strings, 1};
        plat::SetModuleResources(h, &res);
        const auto fields = HeaderFields(dlgtest::SamplePage());
        // The module's table is shared with the tests that follow, so it goes back before
        // fields.at, which would throw if the field were absent.
        plat::SetModuleResources(h, &kTolvan16Resources);
        EXPECT_EQ(fields.at(222), text.substr(0, 255));
    }
}

TEST_F(DialogProcs, HeaderNumbersAreSigned16Bit) {
    struct Case {
        int16_t lo, hi;
        const char* extent;
        int16_t other;
        const char* shown;
    };
    // The extent is max - min + 1 kept in 16 bits: 0..32767 gives 32768, which wraps to -32768,
    // and -32768..32767 gives 65536, which wraps to 0. Reversed bounds are not refused: 100..0
    // shows -99.
    const Case cases[] = {
        {0, 99, "100", 300, "300"},
        {10, 10, "1", 0, "0"},
        {5, 4, "0", -1, "-1"},
        {0, 32767, "-32768", 32767, "32767"},
        {-32768, 32767, "0", -32768, "-32768"},
        {100, 0, "-99", 1, "1"},
    };
    for (const Case& c : cases) {
        IMAGEDESC d = dlgtest::SamplePage();
        d.xMin = d.yMin = c.lo;
        d.xMax = d.yMax = c.hi;
        d.nBitsPixel = d.nPlanes = c.other;
        d.nHRes = d.nVRes = d.nHScreen = d.nVScreen = c.other;
        const auto f = HeaderFields(d);
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi) + ", " + std::to_string(c.other));
        EXPECT_EQ(f.at(224), c.extent);
        EXPECT_EQ(f.at(225), c.extent);
        for (WORD id : {223, 226, 227, 228, 231, 232}) EXPECT_EQ(f.at(id), c.shown) << id;
    }
}

struct Colours {
    int16_t bits, planes;
    const char* text;
};

void PrintTo(const Colours& c, std::ostream* os) { *os << "bits" << c.bits << "_planes" << c.planes; }

class HeaderColours : public DialogProcs, public ::testing::WithParamInterface<Colours> {};

TEST_P(HeaderColours, NameThePage) {
    IMAGEDESC d = dlgtest::SamplePage();
    d.nBitsPixel = GetParam().bits;
    d.nPlanes = GetParam().planes;
    EXPECT_EQ(HeaderFields(d).at(229), GetParam().text);
}

// With 1 or 4 bits the name is the same for the differing plane counts here, while with 8 bits the
// planes choose it, and only 1, 2 and 3 have one. The row with 264 bits, which is 256 + 8, shows
// that the whole 16-bit value is compared and not just its low byte.
INSTANTIATE_TEST_SUITE_P(Table, HeaderColours,
                         ::testing::Values(Colours{1, 1, "Black and White"}, Colours{1, 4, "Black and White"},
                                           Colours{4, 1, "16 Colors"}, Colours{4, 3, "16 Colors"},
                                           Colours{8, 1, "256 Colors"}, Colours{8, 2, "32,767 Colors"},
                                           Colours{8, 3, "16.7 Million Colors"}, Colours{8, 0, ""},
                                           Colours{8, 4, ""}, Colours{8, -1, ""}, Colours{0, 1, ""},
                                           Colours{2, 1, ""}, Colours{16, 1, ""}, Colours{24, 1, ""},
                                           Colours{24, 3, ""}, Colours{-4, 1, ""}, Colours{264, 1, ""}));

TEST_F(DialogProcs, HeaderEndsOnAnyCommand) {
    for (WORD cmd : {IDOK, IDCANCEL, 0, 221, 0x8000, 0xFFFF}) {
        IMAGEDESC d = dlgtest::SamplePage();
        dlgtest::HostFar far(&d, IMAGEDESC_SIZE);
        WORD calls = 0;
        // IDOK stands second in the script as a stop, and it would give the result 1 too. Only the
        // count of observer calls proves that cmd itself ended the dialog.
        EXPECT_EQ(RunScripted(hInst.load(), 2001, Proc(HEADERDLG), far.Param(), {cmd, IDOK},
                              [&](HWND, WORD) { ++calls; }),
                  1)
            << cmd;
        EXPECT_EQ(calls, 1) << "the first command ends it: " << cmd;
    }
    // These calls go straight to the procedure with no dialog behind them: it answers 0 to a
    // message it does not handle and 1 to WM_COMMAND, even with a null window.
    EXPECT_EQ(HEADERDLG(0, 0x000F, 0, 0), 0);
    EXPECT_EQ(HEADERDLG(0, WM_COMMAND, IDOK, 0), 1);
}

TEST_F(DialogProcs, HeaderReadsThePageOnlyWhenItStarts) {
    IMAGEDESC d = dlgtest::SamplePage();
    dlgtest::HostFar far(&d, IMAGEDESC_SIZE);
    RunScripted(hInst.load(), 2001, Proc(HEADERDLG), far.Param(), {IDOK}, [&](HWND hDlg, WORD) {
        const auto before = dlgtest::Texts(hDlg);
        // The record behind the far pointer changes while the dialog is open, and each message
        // below carries that pointer again. A procedure that read the page on any of them would
        // change the texts, and the width would no longer be 100.
        d.xMax = 639;
        d.yMax = 479;
        d.nBitsPixel = 8;
        d.nPlanes = 3;
        d.nHRes = d.nVRes = d.nHScreen = d.nVScreen = 1;
        for (WORD msg : {0x000F /* WM_PAINT */, 0x0007 /* WM_SETFOCUS */, 0x0113 /* WM_TIMER */})
            EXPECT_EQ(HEADERDLG(hDlg, msg, 0, far.Param()), 0);
        EXPECT_EQ(dlgtest::Texts(hDlg), before);
        EXPECT_EQ(dlgtest::ItemText(hDlg, 224), "100");
    });
}

TEST_F(DialogProcs, HeaderWithoutAWholeRecordFillsTheConstantFields) {
    BYTE shortRecord[IMAGEDESC_SIZE - 1] = {};
    BYTE whole[IMAGEDESC_SIZE] = {};
    dlgtest::HostFar tooShort(shortRecord, sizeof shortRecord);
    dlgtest::HostFar host(whole, sizeof whole);
    // Four ways to have no whole record: a null pointer, a far pointer made from 0xFFF0 and 0, a
    // block one byte short, and a full block entered one byte in, which leaves IMAGEDESC_SIZE - 1
    // bytes. The dialog must still open, take the focus and end with 1.
    const LONG params[] = {0, static_cast<LONG>(MAKEFARPTR(0xFFF0, 0)), tooShort.Param(),
                           static_cast<LONG>(plat::FarAdd(host.Far(), 1))};
    for (const LONG lp : params) {
        std::map<WORD, std::string> fields;
        EXPECT_EQ(RunScripted(hInst.load(), 2001, Proc(HEADERDLG), lp, {IDOK},
                              [&](HWND hDlg, WORD) {
                                  EXPECT_EQ(GetFocus(), hDlg);
                                  fields = dlgtest::Texts(hDlg);
                              }),
                  1);
        SCOPED_TRACE(lp);
        for (WORD id = 221; id <= 232; ++id) {
            // Fields 221, 222 and 230 do not depend on the record, so they are filled in all four
            // cases; the others must stay empty.
            const char* want = id == 221 ? "5" : id == 222 ? "Run-Length Encoding" : id == 230 ? "Yes" : "";
            EXPECT_EQ(fields[id], want) << id;
        }
    }
}

TEST_F(DialogProcs, HeaderFieldIsEmptyWhenItsStringFailsToLoad) {
    // The strings load in the order 222, 229, 230.
    const WORD fieldOf[] = {222, 229, 230};
    for (unsigned nth = 1; nth <= 3; ++nth) {
        // The reset starts the call count again, so nth picks one of this round's three loads. The
        // count must still reach 3, because a failed load may not keep the later ones from being
        // tried.
        plat::fault::Reset();
        plat::fault::FailNth(Call::LoadString, nth);
        const auto f = HeaderFields(dlgtest::SamplePage());
        EXPECT_EQ(plat::fault::Calls(Call::LoadString), 3u);
        const WORD failed = fieldOf[nth - 1];
        EXPECT_EQ(f.at(failed), "") << "string " << nth;
        for (WORD other : fieldOf)
            if (other != failed) {
                EXPECT_NE(f.at(other), "") << "string " << nth << ", field " << other;
            }
        EXPECT_EQ(f.at(224), "100");
    }
}

TEST_F(DialogProcs, LoadItemTextReplacesTheText) {
    RunScripted(hInst.load(), 2001, Proc(HEADERDLG), 0, {IDOK}, [](HWND hDlg, WORD) {
        LoadItemText(hDlg, 223, 1004);
        EXPECT_EQ(dlgtest::ItemText(hDlg, 223), "32,767 Colors");
        LoadItemText(hDlg, 223, 4242);  // no such string
        EXPECT_EQ(dlgtest::ItemText(hDlg, 223), "");
        // The earlier step left the field empty, so a known text goes in first; otherwise an empty
        // field could not show that a failed load clears it.
        plat::SetDlgItemText(hDlg, 223, "stale");
        plat::fault::FailNth(Call::LoadString, 1);
        LoadItemText(hDlg, 223, 1004);
        EXPECT_EQ(dlgtest::ItemText(hDlg, 223), "");
    });
}

}  // namespace
