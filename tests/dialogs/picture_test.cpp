// The picture front end: the SVG of a dialog, every text at its control's
// place.  1 dialog unit is 1.5 px across and 1.625 px down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/dialogs/dialog_test_util.h"

namespace {

using namespace plat;
using dlgtest::Proc;

constexpr double kUnitX = 1.5;
constexpr double kUnitY = 1.625;

struct Element {
    std::map<std::string, std::string> attr;
    std::string text;
    // A missing attribute reads as -1e9, far from any real coordinate, so the check that uses it
    // fails instead of the test crashing on a lookup.
    double Num(const char* name) const {
        const auto it = attr.find(name);
        return it == attr.end() ? -1e9 : std::atof(it->second.c_str());
    }
};

std::string Unescape(std::string s) {
    // The entry for &amp; has to stay last. The text "&lt;" is written as "&amp;lt;" and must come
    // back as "&lt;"; with &amp; undone first, the later passes would turn it into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (std::size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::strlen(from), to);
    return s;
}

// Collects the elements of one tag in document order by pattern, not by an XML parser: text
// elements must hold plain characters with no child elements, and other tags must be self-closing.
std::vector<Element> Elements(const std::string& svg, const std::string& tag) {
    std::vector<Element> out;
    const std::regex element(tag == "text" ? "<text([^>]*)>([^<]*)</text>" : "<" + tag + "([^>]*)/>");
    const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    for (std::sregex_iterator it(svg.begin(), svg.end(), element), end; it != end; ++it) {
        Element e;
        // The attribute iterator keeps references into the string it scans, so the match is first
        // copied to a local that lives as long as the loop.
        const std::string attrs = (*it)[1];
        for (std::sregex_iterator a(attrs.begin(), attrs.end(), attribute); a != end; ++a)
            e.attr[(*a)[1]] = (*a)[2];
        // A match has one entry for the whole and one per group: 3 for text elements, 2 for the
        // others, which have no content to read.
        if (it->size() > 2) e.text = Unescape((*it)[2]);
        out.push_back(e);
    }
    return out;
}

class Picture : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/tv-dialog-picture-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/dialog.svg";
    }
    void TearDown() override {
        // The front end is set apart from the dialog call and stays in force after it, so it is
        // put back here for the tests that follow.
        PlatSetDialogFrontEnd(DLGFE_DEFAULTBUTTON, nullptr);
        // rmdir removes only an empty directory, so the picture goes first. When no picture was
        // written, this call merely fails.
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    // Chooses the picture front end, then runs the dialog to its end and returns its result. The
    // path is a parameter so that a test can name a place that cannot be written; the caller's
    // string outlives the dialog call that uses it.
    int16_t Run(HINSTANCE h, WORD id, DLGPROC proc, LONG param, const std::string& path) {
        DLGFRONTEND fe{};
        fe.lpszPicture = path.c_str();
        EXPECT_EQ(PlatSetDialogFrontEnd(DLGFE_PICTURE, &fe), 1);
        return DialogBoxParam(h, id, 0, Proc(proc), param);
    }

    std::string Svg() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Checks that each control's text is shown once, as wanted, at its
    // place; and that the client area has the dialog's size.
    void ExpectLayout(const DlgTemplate& t, const std::map<WORD, std::string>& want) {
        const std::string svg = Svg();
        ASSERT_FALSE(svg.empty());
        const Element* client = nullptr;
        // Kept in a local because client, and later face, point into it.
        const auto rects = Elements(svg, "rect");
        for (const Element& r : rects)
            if (r.attr.count("class") && r.attr.at("class") == "client") client = &r;
        ASSERT_NE(client, nullptr) << svg;
        // Control positions are relative to the client area, so its corner is added to each
        // expected place.
        const double x0 = client->Num("x"), y0 = client->Num("y");
        EXPECT_NEAR(client->Num("width"), t.cx * kUnitX, 1e-3);
        EXPECT_NEAR(client->Num("height"), t.cy * kUnitY, 1e-3);
        EXPECT_GT(y0, 10) << "room above for the caption bar";

        const auto texts = Elements(svg, "text");
        bool caption = false;
        for (const Element& e : texts)
            caption =
                caption || (e.attr.count("class") && e.attr.at("class") == "caption" && e.text == t.caption);
        EXPECT_TRUE(caption) << "the caption bar shows " << t.caption;

        // An ASSERT that fails in this loop leaves the whole function, so the controls after it go
        // unchecked.
        for (const DlgItem& item : t.items) {
            SCOPED_TRACE("control " + std::to_string(item.wId));
            std::vector<const Element*> mine;
            for (const Element& e : texts)
                if (e.attr.count("data-id") && e.attr.at("data-id") == std::to_string(item.wId))
                    mine.push_back(&e);
            // None means the control was not drawn, two that it was drawn twice. Invisible
            // controls must therefore be taken out of t before the call.
            ASSERT_EQ(mine.size(), 1u);
            const Element& e = *mine[0];
            EXPECT_EQ(e.text, want.at(item.wId));
            const double left = x0 + item.x * kUnitX, top = y0 + item.y * kUnitY;
            const double width = item.cx * kUnitX, height = item.cy * kUnitY;
            // The low style bits mean alignment for a static but the kind for a button, and
            // BS_DEFPUSHBUTTON has the same value as SS_CENTER. Hence the class is looked at
            // before the alignment.
            const bool button = item.className == "BUTTON";
            const DWORD align = item.dwStyle & SS_TYPEMASK;
            const std::string anchor = button || align == SS_CENTER ? "middle"
                                       : align == SS_RIGHT          ? "end"
                                                                    : "start";
            EXPECT_EQ(e.attr.at("text-anchor"), anchor);
            // The anchor says which point of the text x names. Control 100 of the about box has x
            // 50 and cx 74 and is centred: 75 + 111 / 2 puts it 130.5 px right of the client edge.
            const double x = anchor == "start" ? left : anchor == "middle" ? left + width / 2 : left + width;
            EXPECT_NEAR(e.Num("x"), x, 1e-3);
            EXPECT_GT(e.Num("y"), top) << "the baseline is inside the control";
            EXPECT_LE(e.Num("y"), top + height);
            if (!button) continue;
            const Element* face = nullptr;
            for (const Element& r : rects)
                if (r.attr.count("data-id") && r.attr.at("data-id") == std::to_string(item.wId)) face = &r;
            ASSERT_NE(face, nullptr) << "a button is drawn as one";
            EXPECT_NEAR(face->Num("x"), left, 1e-3);
            EXPECT_NEAR(face->Num("y"), top, 1e-3);
            EXPECT_NEAR(face->Num("width"), width, 1e-3);
            EXPECT_NEAR(face->Num("height"), height, 1e-3);
            const bool isDefault = (item.dwStyle & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
            EXPECT_EQ(face->attr.at("stroke-width"), isDefault ? "2" : "1");
        }
    }

    std::string dir_, path_;
};

TEST_F(Picture, PageHeader) {
    IMAGEDESC d = dlgtest::SamplePage();
    dlgtest::HostFar far(&d, IMAGEDESC_SIZE);
    EXPECT_EQ(Run(hInst.load(), 2001, HEADERDLG, far.Param(), path_), 1) << "ended as its OK button would";
    const DlgTemplate t = dlgtest::Template(2001);
    // The value fields come from the sample page; the labels and the button, which the procedure
    // leaves alone, are filled in from the template below.
    std::map<WORD, std::string> want = dlgtest::SamplePageFields();
    for (const DlgItem& item : t.items)
        if (!want.count(item.wId)) want[item.wId] = item.text;
    ExpectLayout(t, want);
}

TEST_F(Picture, AboutBox) {
    EXPECT_EQ(Run(hInst.load(), 2000, ABOUTDLG, 0, path_), 1);
    const DlgTemplate t = dlgtest::Template(2000);
    std::map<WORD, std::string> want;
    for (const DlgItem& item : t.items) want[item.wId] = item.text;
    ExpectLayout(t, want);
}

// Markup in a text, a mnemonic, a right-aligned static, a plain button.
constexpr HINSTANCE kTestInst = 0x7F02;
// Control 10 is empty here and gets its text from MarkupProc. Control 8 lacks WS_VISIBLE and must
// stay last, as the test drops it with pop_back.
const DLGITEMRES kItems[] = {
    {10, "STATIC", WS_CHILD | WS_VISIBLE | SS_RIGHT, 4, 4, 60, 8, ""},
    {7, "BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 20, 40, 14, "&Go"},
    {8, "STATIC", WS_CHILD | SS_LEFT, 4, 40, 40, 8, "hidden"},
};
const DLGRES kDialogs[] = {{1, WS_POPUP | WS_CAPTION, 0, 0, 100, 60, "A & B", 8, "Helv", kItems, 3}};
const MODULERESOURCES kResources = {kDialogs, 1, nullptr, 0};
// A dialog procedure is a plain function and cannot capture, so it counts its commands in a
// global.
int gCommands = 0;

BOOL16 MarkupProc(HWND hDlg, WORD wMsg, WORD wParam, LONG) {
    // The doubled ampersand is shown as one, while the one in "&Go" only marks the mnemonic and
    // disappears.
    if (wMsg == WM_INITDIALOG) SetDlgItemText(hDlg, 10, "<b> && \"q\"");
    if (wMsg != WM_COMMAND) return 0;
    ++gCommands;
    // The command's id becomes the dialog's result, so the result tells which command was sent.
    EndDialog(hDlg, static_cast<int16_t>(wParam));
    return 1;
}

TEST_F(Picture, TextsAsShownAndNothingHidden) {
    SetModuleResources(kTestInst, &kResources);
    EXPECT_EQ(Run(kTestInst, 1, MarkupProc, 0, path_), IDOK) << "no default button: IDOK";
    DlgTemplate t;
    ASSERT_TRUE(GetDialogTemplate(kTestInst, 1, &t));
    t.items.pop_back();  // not visible: not drawn
    ExpectLayout(t, {{10, "<b> & \"q\""}, {7, "Go"}});
    // ExpectLayout looks only at controls it is given, so the raw file is searched for the text of
    // the dropped one.
    EXPECT_EQ(Svg().find("hidden"), std::string::npos);
    SetModuleResources(kTestInst, nullptr);
}

TEST_F(Picture, APictureThatCannotBeWrittenClosesTheDialog) {
    SetModuleResources(kTestInst, &kResources);
    // The counter keeps its value from an earlier test in the same process. MarkupProc would have
    // ended the dialog with the command's id, so -1 together with a count of 0 shows that no
    // command reached it.
    gCommands = 0;
    EXPECT_EQ(Run(kTestInst, 1, MarkupProc, 0, dir_ + "/no/such/dir.svg"), -1);
    EXPECT_EQ(gCommands, 0) << "nothing shown, nothing pressed";
    SetModuleResources(kTestInst, nullptr);
}

}  // namespace
