// The resource script's dialogs and strings as the platform serves them,
// and the reader of resource scripts.
#include <gtest/gtest.h>

#include <cctype>

#include "dialogs/rcscript.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"
#include "tests/dialogs/dialog_test_util.h"

namespace {

using namespace plat;

// Checks the module's dialogs and strings as the platform returns them, then the reader that turns
// resource script text into the same kind of templates. For the templates, rows of wanted controls
// are compared one by one, in order, with what the platform serves for an instance handle. A
// second module is loaded and freed to show that resources belong to their handle. The reader's
// tests pass small scripts to rc::ParseText and check either the parsed dialogs and strings or the
// error message with its line.
struct Want {
    WORD id;
    const char* cls;
    DWORD type;   // SS_ alignment or BS_ kind
    DWORD flags;  // WS_GROUP, WS_TABSTOP wanted; no other flags besides WS_CHILD | WS_VISIBLE
    int16_t x, y, cx, cy;
    const char* text;
};

void ExpectItems(const DlgTemplate& t, const std::vector<Want>& want) {
    // The sizes must agree before the loop, which indexes both lists with the same i. A fatal
    // failure here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(t.items.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const DlgItem& have = t.items[i];
        const Want& w = want[i];
        SCOPED_TRACE("control " + std::to_string(w.id));
        EXPECT_EQ(have.wId, w.id);
        EXPECT_EQ(have.className, w.cls);
        // The style is compared whole and not masked, so a flag too many fails just as a missing
        // one does.
        EXPECT_EQ(have.dwStyle, WS_CHILD | WS_VISIBLE | w.flags | w.type);
        EXPECT_EQ(have.x, w.x);
        EXPECT_EQ(have.y, w.y);
        EXPECT_EQ(have.cx, w.cx);
        EXPECT_EQ(have.cy, w.cy);
        EXPECT_EQ(have.text, w.text);
    }
}

TEST(Resources, AboutBoxTemplate) {
    const DlgTemplate t = dlgtest::Template(2000);
    EXPECT_EQ(t.caption, "TOLVAN I/O DLL");
    EXPECT_EQ(t.wPointSize, 8);
    EXPECT_EQ(t.face, "Helv");
    EXPECT_EQ(t.dwStyle, WS_POPUP | WS_CAPTION | DS_SETFONT) << "a pop-up with a caption, hidden until shown";
    EXPECT_EQ(t.x, 6);
    EXPECT_EQ(t.y, 37);
    EXPECT_EQ(t.cx, 172);
    EXPECT_EQ(t.cy, 78);
    ExpectItems(t, {
                       {100, "STATIC", SS_CENTER, WS_GROUP, 50, 10, 74, 8, "TOLVAN I/O DLL"},
                       {101, "STATIC", SS_CENTER, WS_GROUP, 71, 24, 26, 8, "Ver 1.0"},
                       {102, "STATIC", SS_CENTER, WS_GROUP, 37, 38, 115, 8, "16-colour PCX file driver"},
                       {1, "BUTTON", BS_DEFPUSHBUTTON, WS_TABSTOP, 73, 54, 34, 15, "OK"},
                   });
}

TEST(Resources, PageHeaderTemplate) {
    const DlgTemplate t = dlgtest::Template(2001);
    EXPECT_EQ(t.caption, "PCX Page Header");
    EXPECT_EQ(t.wPointSize, 8);
    EXPECT_EQ(t.face, "Helv");
    EXPECT_EQ(t.dwStyle, WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT);
    EXPECT_EQ(t.x, 6);
    EXPECT_EQ(t.y, 18);
    EXPECT_EQ(t.cx, 180);
    EXPECT_EQ(t.cy, 171);
    struct Row {
        WORD label;
        const char* text;
        int16_t y, cx;
        WORD value;
    };
    // Each row stands for a label and the value field beside it. The widest label, 88 units from x
    // = 6, ends at 94, exactly where the values begin.
    const Row rows[] = {
        {201, "Version", 6, 66, 221},
        {202, "Encoded", 18, 66, 222},
        {203, "Bits per pixel", 30, 80, 223},
        {211, "Width", 42, 80, 224},
        {212, "Height", 54, 80, 225},
        {204, "Horizontal Resolution", 66, 80, 226},
        {205, "Vertical Resolution", 78, 80, 227},
        {206, "Number of Planes", 90, 80, 228},
        {207, "Nuber of Colors", 102, 80, 229},
        {208, "Palette", 114, 80, 230},
        {209, "Horizontal Screen Size", 126, 88, 231},
        {210, "Vertical Screen Size", 138, 80, 232},
    };
    std::vector<Want> want;
    // The order matters to ExpectItems: a label comes directly before its value, and the button
    // comes last, which makes 25 controls. The value texts are empty in the template because
    // HEADERDLG fills them when the dialog starts.
    for (const Row& r : rows) {
        want.push_back({r.label, "STATIC", SS_LEFT, WS_GROUP, 6, r.y, r.cx, 12, r.text});
        want.push_back({r.value, "STATIC", SS_LEFT, WS_GROUP, 94, r.y, 126, 8, ""});
    }
    want.push_back({1, "BUTTON", BS_DEFPUSHBUTTON, WS_GROUP | WS_TABSTOP, 70, 151, 40, 14, "OK"});
    ExpectItems(t, want);
}

TEST(Resources, StringTable) {
    const std::pair<WORD, const char*> strings[] = {
        {999, "Yes"},
        {1000, "Run-Length Encoding"},
        {1001, "Black and White"},
        {1002, "16 Colors"},
        {1003, "256 Colors"},
        {1004, "32,767 Colors"},
        {1005, "16.7 Million Colors"},
    };
    for (const auto& [id, text] : strings) {
        char sz[256];
        // LoadString returns the number of characters copied without the terminating zero, hence
        // the comparison with strlen.
        EXPECT_EQ(LoadString(hInst.load(), id, sz, 255), static_cast<int16_t>(std::strlen(text))) << id;
        EXPECT_STREQ(sz, text);
    }
    // 998 and 1006 are the ids just outside the table, and 2000 is in use, but as a dialog, so it
    // must not be found as a string.
    for (WORD missing : {0, 998, 1006, 2000, 0xFFFF}) {
        // The buffer starts with a text, so the empty string below proves that a failed load
        // writes the terminator and does not leave the old contents.
        char sz[8] = "junk";
        EXPECT_EQ(LoadString(hInst.load(), missing, sz, sizeof sz), 0) << missing;
        EXPECT_STREQ(sz, "") << missing;
    }
    EXPECT_FALSE(GetDialogTemplate(hInst.load(), 2002, nullptr));
}

// The shared object registers the same resources under its own instance,
// and they go with it.
TEST(Resources, EachModuleServesItsOwnUntilUnloaded) {
    const HINSTANCE h = LoadLibrary(TOLVAN16_SO_PATH);
    // In 16-bit Windows a LoadLibrary result below 32 is an error code and not a module handle.
    ASSERT_GE(h, 32);
    ASSERT_NE(h, hInst.load());
    for (WORD id : {2000, 2001}) {
        DlgTemplate mine = dlgtest::Template(id), its;
        ASSERT_TRUE(GetDialogTemplate(h, id, &its)) << id;
        EXPECT_EQ(its.caption, mine.caption);
        EXPECT_EQ(its.items.size(), mine.items.size());
    }
    char sz[32];
    // 9 is the length of "16 Colors".
    EXPECT_EQ(LoadString(h, 1002, sz, sizeof sz), 9);
    FreeLibrary(h);
    // After the library is freed, h serves only as a number to look up. The null third argument
    // asks whether the template exists without fetching it.
    EXPECT_FALSE(GetDialogTemplate(h, 2000, nullptr));
    EXPECT_EQ(LoadString(h, 1002, sz, sizeof sz), 0);
    EXPECT_TRUE(GetDialogTemplate(hInst.load(), 2000, nullptr)) << "the other module keeps its own";
}

// ---- The script reader ----------------------------------------------------

rc::Script Parse(const std::string& text) {
    rc::Script s;
    std::string error;
    // The ASSERT macros return without a value and so cannot stand in a function that returns a
    // Script. A script that fails to parse is reported here and the callers' size checks then stop
    // the test.
    EXPECT_TRUE(rc::ParseText(text, TEST_SOURCE_DIR "/test.rc", {TEST_SOURCE_DIR "/fixtures"}, &s, &error))
        << error;
    return s;
}

TEST(ResourceScript, AppliesTheCompilersDefaults) {
    const rc::Script s = Parse(R"(
        #include "ids.h"
        7 DIALOG DISCARDABLE 1, 2, 0x10, 10+2
        {
            PUSHBUTTON "Go", IDC_GO, 0, 0, 10, 10
            LTEXT "plain", 11, 0, 0, 10, 10, NOT WS_GROUP
            RTEXT "", -1, -4, 0, 10, 10, WS_TABSTOP | NOT WS_VISIBLE
        }
        IDD_FIXTURE DIALOG 0, 0, 1, 1
        CAPTION "say ""hi""\tthere"
        BEGIN
        END
    )");
    ASSERT_EQ(s.dialogs.size(), 2u);
    const DlgTemplate& d = s.dialogs[0];
    EXPECT_EQ(d.wId, 7);
    EXPECT_EQ(d.dwStyle, WS_POPUP | WS_BORDER | WS_SYSMENU) << "no STYLE, CAPTION or FONT";
    EXPECT_EQ(d.x, 1);
    EXPECT_EQ(d.y, 2);
    // The header's numbers may be hexadecimal or sums: 0x10 gives the width 16 and 10+2 the height
    // 12.
    EXPECT_EQ(d.cx, 16);
    EXPECT_EQ(d.cy, 12);
    ASSERT_EQ(d.items.size(), 3u);
    EXPECT_EQ(d.items[0].wId, 42) << "IDC_GO from the fixture header";
    // A push button gets WS_TABSTOP without asking for it, and a static text gets WS_GROUP. The
    // NOT in a style removes such a default: item 1 loses WS_GROUP, while item 2 keeps it, gains
    // WS_TABSTOP and loses WS_VISIBLE.
    EXPECT_EQ(d.items[0].dwStyle, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
    EXPECT_EQ(d.items[1].dwStyle, WS_CHILD | WS_VISIBLE | SS_LEFT);
    // The id is an unsigned 16-bit number, so -1 becomes 0xFFFF, while the signed x keeps its -4.
    EXPECT_EQ(d.items[2].wId, 0xFFFF);
    EXPECT_EQ(d.items[2].x, -4);
    EXPECT_EQ(d.items[2].dwStyle, WS_CHILD | WS_GROUP | WS_TABSTOP | SS_RIGHT);
    const DlgTemplate& e = s.dialogs[1];
    EXPECT_EQ(e.wId, 77) << "the fixture header's #ifdef branch";
    // The raw literal hands the reader the doubled quotes and the backslash as typed; it is the
    // reader that makes one quote of two and a tab of \t.
    EXPECT_EQ(e.caption, "say \"hi\"\tthere");
    EXPECT_EQ(e.dwStyle, WS_POPUP | WS_BORDER | WS_SYSMENU | WS_CAPTION);
    EXPECT_TRUE(e.items.empty());
}

TEST(ResourceScript, StringTablesInOrder) {
    // The comma after the id is optional, braces may replace BEGIN and END, and comment marks
    // inside quotes are plain text. Entries keep the order of the script across both tables, so 5
    // stays before 3.
    const rc::Script s = Parse(R"(
        STRINGTABLE PRELOAD
        BEGIN
            5 "five, with a comma" // a comment
            3, "three /* not a comment */"
        END
        STRINGTABLE { 0x10, "sixteen\\" }
    )");
    ASSERT_EQ(s.strings.size(), 3u);
    EXPECT_EQ(s.strings[0], std::make_pair(WORD{5}, std::string("five, with a comma")));
    EXPECT_EQ(s.strings[1], std::make_pair(WORD{3}, std::string("three /* not a comment */")));
    EXPECT_EQ(s.strings[2], std::make_pair(WORD{16}, std::string("sixteen\\")));
}

struct Bad {
    const char* text;
    const char* error;  // expected in the message, with the line
};

// Names the case after its message with other characters than letters and digits replaced:
// "bad.rc:3: unknown name NOPE" becomes bad_rc_3__unknown_name_NOPE. The cast is needed because
// isalnum is undefined for negative char values.
void PrintTo(const Bad& b, std::ostream* os) {
    for (const char* p = b.error; *p; ++p) *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

class ResourceScriptErrors : public ::testing::TestWithParam<Bad> {};

TEST_P(ResourceScriptErrors, AreReportedWithTheirLine) {
    rc::Script s;
    std::string error;
    // The list of include directories is empty here, which lets the table's #include of nowhere.h
    // fail to be found.
    EXPECT_FALSE(rc::ParseText(GetParam().text, "bad.rc", {}, &s, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << "message: " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResourceScriptErrors,
    ::testing::Values(
        Bad{"1 DIALOG 0,0,1,1\nBEGIN\n LTEXT \"a\", NOPE, 0,0,1,1\nEND", "bad.rc:3: unknown name NOPE"},
        Bad{"ABOUT DIALOG 0,0,1,1\nBEGIN\nEND", "bad.rc:1: named resources"},
        Bad{"1 DIALOGEX 0,0,1,1\nBEGIN\nEND", "bad.rc:1: resources of type DIALOGEX"},
        Bad{"1 DIALOG 0,0,1,1\nBEGIN\n LTEXT \"a\", 1, 0,0,1,1\n", "the dialog has no END"},
        Bad{"1 DIALOG 0,0,1,1\nBEGIN\nEND\n1 DIALOG 0,0,1,1\nBEGIN\nEND",
            "bad.rc:4: dialog 1 is defined twice"},
        Bad{"1 DIALOG 0,0,1,1\nBEGIN\n EDITTEXT 5, 0,0,1,1\nEND", "bad.rc:3: controls of kind EDITTEXT"},
        Bad{"STRINGTABLE\nBEGIN\n 1 \"a\\q\"\nEND", "bad.rc:3: unknown escape"},
        Bad{"STRINGTABLE\nBEGIN\n 1 \"open\nEND", "bad.rc:3: a string does not end"},
        Bad{"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND", "bad.rc:4: string 1 is defined twice"},
        Bad{"#if 1\n#endif", "bad.rc:1: #if is not supported"},
        Bad{"#include \"nowhere.h\"", "bad.rc:1: cannot find nowhere.h"},
        Bad{"#define A B\n#define B A\n1 DIALOG A,0,1,1\nBEGIN\nEND", "defined in terms of itself"},
        Bad{"1 DIALOG 0,0,40000,1\nBEGIN\nEND", "bad.rc:1: a position or size must fit"},
        Bad{"1 DIALOG 0,0,1,1\nMENU 5\nBEGIN\nEND", "bad.rc:2: the dialog statement MENU"}));

}  // namespace
