// The platform's dialog manager: building dialogs, the USER calls on them,
// strings, the script and default-button front ends, and two threads.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "platform/fault.h"
#include "tests/dialogs/dialog_test_util.h"

namespace {

using dlgtest::Proc;
using dlgtest::RunScripted;
using namespace plat;
using fault::Call;

// A module of the test's own, registered under a made-up instance handle:
// a dialog with a label and a push button that is not a default one.
constexpr HINSTANCE kTestInst = 0x7F01;
constexpr WORD kTestDlg = 50;
// The button is the only item with WS_TABSTOP, so it is the first tab stop although the label
// comes before it. No item has the ID IDOK; a script that sends IDOK still ends the dialog,
// because EchoProc ends it with any ID but kIgnored.
const DLGITEMRES kTestItems[] = {
    {10, "STATIC", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 40, 8, "label"},
    {7, "BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 10, 40, 14, "&Go"},
};
// The trailing 2 is the number of entries in kTestItems and must change with that table.
const DLGRES kTestDialogs[] = {
    {kTestDlg, WS_POPUP | WS_CAPTION, 0, 0, 100, 40, "Test", 8, "Helv", kTestItems, 2}};
// One dialog and no string table, which is why LoadString on kTestInst finds nothing.
const MODULERESOURCES kTestResources = {kTestDialogs, 1, nullptr, 0};

// The procedure the manager tests run: it notes what it gets, answers
// WM_INITDIALOG with gInitAnswer and ends the dialog with the command's ID
// (except kIgnored).
constexpr WORD kIgnored = 0x7777;
struct ProcLog {
    int inits = 0;
    WORD initW = 0;
    LONG initL = 0;
    std::vector<WORD> commands;
    std::vector<LONG> commandL;
};
// The log and the two switches below are globals because a dialog procedure has no argument for
// test data. They have no lock, so EchoProc belongs in tests that run dialogs on one thread.
ProcLog gLog;
BOOL16 gInitAnswer = 0;
bool gEndInInit = false;

BOOL16 EchoProc(HWND hDlg, WORD wMsg, WORD wParam, LONG lParam) {
    switch (wMsg) {
        case WM_INITDIALOG:
            ++gLog.inits;
            gLog.initW = wParam;
            gLog.initL = lParam;
            // The procedure still returns gInitAnswer after this, so a dialog can be ended and
            // answered in the same message.
            if (gEndInInit) EndDialog(hDlg, 42);
            return gInitAnswer;
        case WM_COMMAND:
            gLog.commands.push_back(wParam);
            gLog.commandL.push_back(lParam);
            if (wParam == kIgnored) return 0;
            // The ID is reinterpreted as signed: 0xFFFE ends the dialog with -2.
            EndDialog(hDlg, static_cast<int16_t>(wParam));
            return 1;
        default:
            return 0;
    }
}

// Handles no message and so never ends its dialog, which makes the front end deal with a box that
// stays open.
BOOL16 DeafProc(HWND, WORD, WORD, LONG) { return 0; }

// Registers the test module before each test and withdraws it afterwards by setting its resources
// to null. The log and EchoProc's switches go back to their defaults too, so a test sets only what
// it changes.
class DialogManager : public ::testing::Test {
  protected:
    void SetUp() override {
        fault::Reset();
        SetModuleResources(kTestInst, &kTestResources);
        gLog = ProcLog{};
        gInitAnswer = 0;
        gEndInInit = false;
    }
    void TearDown() override {
        SetModuleResources(kTestInst, nullptr);
        PlatSetDialogFrontEnd(DLGFE_DEFAULTBUTTON, nullptr);
        fault::Reset();
    }
};

TEST_F(DialogManager, NoDialogWithoutATemplateOrAProcedure) {
    struct Case {
        HINSTANCE h;
        WORD id;
        FARPROC proc;
    };
    const Case cases[] = {
        {0x7F55, kTestDlg, Proc(EchoProc)},  // no such module
        {kTestInst, 2000, Proc(EchoProc)},   // no such template
        {hInst.load(), 2002, Proc(EchoProc)},
        {kTestInst, kTestDlg, nullptr},
    };
    // Each case goes through the script and then through a plain DialogBox. Should a dialog open
    // by mistake, the observer reports it and IDOK is there to end it.
    for (const Case& c : cases) {
        EXPECT_EQ(
            RunScripted(c.h, c.id, c.proc, 0, {IDOK}, [](HWND, WORD) { ADD_FAILURE() << "nothing to show"; }),
            -1)
            << c.h << "/" << c.id;
        EXPECT_EQ(DialogBox(c.h, c.id, 0, c.proc), -1);
    }
    EXPECT_EQ(gLog.inits, 0);
}

TEST_F(DialogManager, AFailingDialogBoxShowsNothing) {
    fault::FailNth(Call::DialogBox, 1);
    EXPECT_EQ(RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {IDOK}), -1);
    EXPECT_EQ(gLog.inits, 0);
    EXPECT_EQ(RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {IDOK}), 1) << "only that one";
    // The call that was made to fail is counted as well.
    EXPECT_EQ(fault::Calls(Call::DialogBox), 2u);
}

TEST_F(DialogManager, ReturnsWhatTheProcedureEndedWith) {
    struct Case {
        std::vector<WORD> script;
        int16_t result;
        std::vector<WORD> delivered;
    };
    // In the fourth case 3 ends the dialog, so 4 is never delivered. In the last one nothing ends
    // it and the result is -1.
    const Case cases[] = {
        {{0}, 0, {0}},
        {{7}, 7, {7}},
        {{0xFFFE}, -2, {0xFFFE}},
        {{kIgnored, 3, 4}, 3, {kIgnored, 3}},
        {{kIgnored, kIgnored}, -1, {kIgnored, kIgnored}},  // still open when the script ran out
    };
    for (const Case& c : cases) {
        // EchoProc only appends, so without this the commands of earlier cases would still be in
        // the log.
        gLog = ProcLog{};
        EXPECT_EQ(RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, c.script), c.result);
        EXPECT_EQ(gLog.commands, c.delivered);
    }
}

TEST_F(DialogManager, CommandsCarryTheControlsWindow) {
    HWND hGo = 0;
    // The handle has to be fetched while the dialog is open; afterwards it is only compared as a
    // number.
    RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {kIgnored, 7},
                [&](HWND hDlg, WORD) { hGo = GetDlgItem(hDlg, 7); });
    ASSERT_EQ(gLog.commandL.size(), 2u);
    EXPECT_EQ(gLog.commandL[0], 0) << "no control has that ID";
    EXPECT_NE(hGo, 0);
    EXPECT_EQ(gLog.commandL[1], static_cast<LONG>(hGo)) << "window in the low word, 0 in the high";
}

TEST_F(DialogManager, InitDialogGetsTheParameterAndTheFirstTabStop) {
    // 0x12345678 would show a lost high word, and -1 has every bit set.
    for (const LONG param : {LONG{0}, LONG{0x12345678}, LONG{-1}}) {
        for (const BOOL16 answer : {0, 1}) {
            gLog = ProcLog{};
            gInitAnswer = answer;
            // focus starts at 1, which is neither expected value when the answer is 0, so a check
            // against 0 also proves that the observer ran.
            HWND focus = 1, hGo = 0;
            RunScripted(kTestInst, kTestDlg, Proc(EchoProc), param, {IDOK}, [&](HWND hDlg, WORD) {
                focus = GetFocus();
                hGo = GetDlgItem(hDlg, 7);
            });
            EXPECT_EQ(gLog.inits, 1);
            EXPECT_EQ(gLog.initL, param);
            // wParam names the button whichever answer the procedure gives; only the focus depends
            // on the answer.
            EXPECT_EQ(gLog.initW, hGo);
            EXPECT_EQ(focus, answer ? hGo : 0) << "a nonzero answer gives the focus to that control";
        }
    }
}

TEST_F(DialogManager, ADialogEndedInInitDialogGetsNoCommands) {
    gEndInInit = true;
    EXPECT_EQ(RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {IDOK},
                          [](HWND, WORD) { ADD_FAILURE() << "the script must not run"; }),
              42);
    EXPECT_TRUE(gLog.commands.empty());
}

TEST_F(DialogManager, TheDefaultButtonFrontEndNeverWaits) {
    ASSERT_EQ(PlatSetDialogFrontEnd(DLGFE_DEFAULTBUTTON, nullptr), 1);
    EXPECT_EQ(DialogBox(kTestInst, kTestDlg, 0, Proc(EchoProc)), IDOK) << "no default button: IDOK";
    EXPECT_EQ(gLog.commands, std::vector<WORD>{IDOK});
    EXPECT_EQ(DialogBox(hInst.load(), 2000, 0, Proc(ABOUTDLG)), 1);
    // The front end sends its command once and then gives up with -1 instead of waiting for the
    // procedure.
    EXPECT_EQ(DialogBox(hInst.load(), 2000, 0, Proc(DeafProc)), -1) << "a procedure that never ends it";
}

TEST_F(DialogManager, WindowsLiveAsLongAsTheDialog) {
    HWND hDlg = 0;
    std::set<HWND> handles;
    RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {IDOK}, [&](HWND h, WORD) {
        hDlg = h;
        DlgView v;
        ASSERT_TRUE(GetDialogView(h, &v));
        EXPECT_EQ(v.hInst, kTestInst);
        EXPECT_EQ(v.tmpl.caption, "Test");
        handles.insert(h);
        for (const DlgItem& item : v.tmpl.items) {
            EXPECT_EQ(GetDlgItem(h, item.wId), item.hwnd);
            handles.insert(item.hwnd);
        }
        // First an unknown ID in a live dialog, then a known ID under a handle that is no dialog.
        EXPECT_EQ(GetDlgItem(h, 11), 0);
        EXPECT_EQ(GetDlgItem(0x7EEE, 7), 0);
    });
    // The dialog and its two controls; the set would be smaller if any two shared a handle.
    EXPECT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles.count(0), 0u);
    // From here on hDlg is stale, because RunScripted has returned. Calls given it must fail
    // quietly.
    EXPECT_FALSE(GetDialogView(hDlg, nullptr));
    EXPECT_EQ(EndDialog(hDlg, 1), 0);
    EXPECT_EQ(SetFocus(hDlg), 0);
    EXPECT_EQ(GetFocus(), 0) << "no dialog runs on this thread";
    // Filled beforehand, so the empty string expected below can only come from the failing call.
    char sz[8] = "junk";
    EXPECT_EQ(GetDlgItemText(hDlg, 10, sz, sizeof sz), 0);
    EXPECT_STREQ(sz, "");
}

TEST_F(DialogManager, TextsAndNumbers) {
    RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {IDOK}, [](HWND hDlg, WORD) {
        struct Num {
            WORD value;
            BOOL16 isSigned;
            const char* text;
        };
        // The same bits read both ways: 0x8000 is 32768 unsigned and 32768 - 65536 = -32768
        // signed. The last entry passes 2 to show that any nonzero flag means signed.
        const Num nums[] = {{0, 1, "0"},           {5, 1, "5"},       {0x7FFF, 1, "32767"},
                            {0x8000, 1, "-32768"}, {0xFFFF, 1, "-1"}, {0xFFFF, 0, "65535"},
                            {0x8000, 0, "32768"},  {0xFFFF, 2, "-1"}};
        for (const Num& n : nums) {
            SetDlgItemInt(hDlg, 10, n.value, n.isSigned);
            EXPECT_EQ(dlgtest::ItemText(hDlg, 10), n.text) << n.value << " signed " << n.isSigned;
        }
        SetDlgItemText(hDlg, 10, "abcdef");
        char sz[8];
        // The size 4 includes the terminating zero, while the result 3 does not.
        EXPECT_EQ(GetDlgItemText(hDlg, 10, sz, 4), 3);
        EXPECT_STREQ(sz, "abc");
        EXPECT_EQ(GetDlgItemText(hDlg, 10, sz, 1), 0);
        EXPECT_STREQ(sz, "");
        SetDlgItemText(hDlg, 11, "nowhere");  // no such control
        SetDlgItemInt(hDlg, 11, 3, 1);
        // Comparing all the texts shows that the two calls for ID 11 changed no other control.
        EXPECT_EQ(dlgtest::Texts(hDlg), (std::map<WORD, std::string>{{10, "abcdef"}, {7, "&Go"}}));
        SetDlgItemText(hDlg, 10, nullptr);
        EXPECT_EQ(dlgtest::ItemText(hDlg, 10), "");
    });
}

TEST_F(DialogManager, FocusMovesWithinItsDialog) {
    RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {IDOK}, [](HWND hDlg, WORD) {
        const HWND hGo = GetDlgItem(hDlg, 7);
        // SetFocus returns the window that had the focus before. EchoProc answered 0 to
        // WM_INITDIALOG, so that is 0 here, and hDlg on the next call. The order of these calls
        // matters.
        EXPECT_EQ(SetFocus(hDlg), 0);
        EXPECT_EQ(SetFocus(hGo), hDlg);
        EXPECT_EQ(GetFocus(), hGo);
        EXPECT_EQ(SetFocus(0x7EEE), 0) << "no such window";
        EXPECT_EQ(GetFocus(), hGo);
    });
}

TEST_F(DialogManager, LoadStringCopiesAtMostCchMaxLessOne) {
    struct Case {
        int16_t cchMax;
        int16_t count;
        const char* text;
    };
    // The text has 19 characters, so 20 is the smallest size that holds it with its zero; 19
    // already drops the last letter.
    const Case cases[] = {{255, 19, "Run-Length Encoding"},
                          {20, 19, "Run-Length Encoding"},
                          {19, 18, "Run-Length Encodin"},
                          {2, 1, "R"},
                          {1, 0, ""}};
    for (const Case& c : cases) {
        char sz[300];
        std::memset(sz, 'x', sizeof sz);
        EXPECT_EQ(LoadString(hInst.load(), 1000, sz, c.cchMax), c.count) << c.cchMax;
        EXPECT_STREQ(sz, c.text);
        // The zero is at sz[count], so this is the first byte after it and must still hold the
        // fill.
        EXPECT_EQ(sz[c.count + 1], 'x') << "nothing written past the zero";
    }
    char sz[4] = "abc";
    EXPECT_EQ(LoadString(hInst.load(), 1000, sz, 0), 0);
    EXPECT_STREQ(sz, "abc") << "no room, nothing written";
    EXPECT_EQ(LoadString(kTestInst, 1000, sz, 4), 0) << "another module's strings";
    EXPECT_EQ(LoadString(hInst.load(), 1000, nullptr, 4), 0);
    fault::FailNth(Call::LoadString, 1);
    EXPECT_EQ(LoadString(hInst.load(), 1000, sz, 4), 0);
    // A failed load with room in the buffer leaves an empty string, unlike a size of 0, which
    // leaves the buffer alone.
    EXPECT_STREQ(sz, "");
}

TEST_F(DialogManager, TheScriptsObserverSeesEveryStep) {
    std::vector<WORD> steps;
    EXPECT_EQ(RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {kIgnored, kIgnored},
                          [&](HWND, WORD step) { steps.push_back(step); }),
              -1);
    EXPECT_EQ(steps, (std::vector<WORD>{0, 1, 2})) << "one more once the script has run out";
    steps.clear();
    EXPECT_EQ(RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {kIgnored, 5, 6},
                          [&](HWND, WORD step) { steps.push_back(step); }),
              5);
    // 5 ends the dialog at step 1, so there is no step for 6.
    EXPECT_EQ(steps, (std::vector<WORD>{0, 1}));
    // An observer may end the dialog itself.
    EXPECT_EQ(RunScripted(kTestInst, kTestDlg, Proc(EchoProc), 0, {5},
                          [&](HWND hDlg, WORD) { EndDialog(hDlg, 9); }),
              9);
    // The log runs on over all three dialogs: two commands from the first, kIgnored and 5 from the
    // second, and none from the third.
    EXPECT_EQ(gLog.commands, (std::vector<WORD>{kIgnored, kIgnored, kIgnored, 5}))
        << "no command after the end";
}

// Every refused choice must return 0 and leave the selected front end working. The final DialogBox
// proves it: the script ends the dialog with 7, where the default-button front end would have
// given IDOK.
TEST_F(DialogManager, AChoiceItCannotUseLeavesTheOldOne) {
    const WORD script[] = {7};
    DLGFRONTEND fe{};
    fe.lpwCommands = script;
    fe.cCommands = 1;
    ASSERT_EQ(PlatSetDialogFrontEnd(DLGFE_SCRIPT, &fe), 1);
    DLGFRONTEND bad{};
    bad.cCommands = 3;  // and no commands
    EXPECT_EQ(PlatSetDialogFrontEnd(DLGFE_SCRIPT, &bad), 0);
    EXPECT_EQ(PlatSetDialogFrontEnd(DLGFE_PICTURE, nullptr), 0);
    DLGFRONTEND empty{};
    empty.lpszPicture = "";
    EXPECT_EQ(PlatSetDialogFrontEnd(DLGFE_PICTURE, &empty), 0);
    // fe is valid for a script, so it is the unknown mode that is refused here.
    EXPECT_EQ(PlatSetDialogFrontEnd(5, &fe), 0);
    EXPECT_EQ(PlatSetDialogFrontEnd(0xFFFF, nullptr), 0);
    EXPECT_EQ(DialogBox(kTestInst, kTestDlg, 0, Proc(EchoProc)), 7) << "still the script, copied when chosen";
}

// Two hosts' threads show page headers at the same time, each its own page.
thread_local std::string tlsWidth;  // the width this thread's page shows

TEST_F(DialogManager, TwoThreadsRunDialogsAtOnce) {
    // Both threads report into this one object. gtest checks are left until after the joins; the
    // observer only counts mismatches under the mutex.
    struct Seen {
        std::mutex mutex;
        std::set<HWND> windows;
        int wrong = 0;
    } seen;
    dlgtest::Observer observe = [&](HWND hDlg, WORD) {
        // tlsWidth is read on the thread that runs the dialog, so each dialog is compared with its
        // own host's width. HEADERDLG shows that width in control 224.
        const bool right = dlgtest::ItemText(hDlg, 224) == tlsWidth && GetFocus() == hDlg;
        std::lock_guard lock(seen.mutex);
        seen.windows.insert(hDlg);
        if (!right) ++seen.wrong;
    };
    const WORD script[] = {IDOK};
    DLGFRONTEND fe{};
    fe.lpwCommands = script;
    fe.cCommands = 1;
    fe.lpfnObserve = dlgtest::CallObserver;
    fe.lpUser = &observe;
    // The front end is shared by the whole process, so it is chosen once, before the threads
    // start. The observer it points to outlives them because both are joined in this function.
    ASSERT_EQ(PlatSetDialogFrontEnd(DLGFE_SCRIPT, &fe), 1);
    constexpr int kRounds = 300;
    auto host = [&](int16_t width, int* ok) {
        tlsWidth = std::to_string(width);
        // Each thread has its own descriptor and far pointer. xMax is the last column, so a width
        // of 640 is stored as 639 and shown as 640 again.
        IMAGEDESC d = dlgtest::SamplePage();
        d.xMax = static_cast<int16_t>(width - 1);
        dlgtest::HostFar far(&d, IMAGEDESC_SIZE);
        for (int i = 0; i < kRounds; ++i)
            if (DialogBoxParam(hInst.load(), 2001, 0, Proc(HEADERDLG), far.Param()) == 1) ++*ok;
    };
    // Each thread counts in its own variable, which is read only after join, so no lock is needed.
    int okA = 0, okB = 0;
    std::thread a(host, int16_t{640}, &okA), b(host, int16_t{17}, &okB);
    a.join();
    b.join();
    EXPECT_EQ(okA, kRounds);
    EXPECT_EQ(okB, kRounds);
    EXPECT_EQ(seen.wrong, 0) << "a dialog showed the other thread's page or focus";
    EXPECT_GE(seen.windows.size(), 2u);
}

}  // namespace
