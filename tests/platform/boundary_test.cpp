// The C entries' boundaries: a C++ exception of any kind thrown inside an
// entry of tolvan16.h (through the seam's hook, where the entry's own work
// begins) comes back as the entry's documented failure value, and the
// entry works again once the hook is off.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/tolvan16dat.h"
#include "platform/fault.h"
#include "platform/win16.h"

namespace {

using plat::fault::Thrown;
constexpr WORD kFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

constexpr Thrown kKinds[] = {Thrown::BadAlloc, Thrown::LengthError, Thrown::RuntimeError, Thrown::Int};

const char* KindName(Thrown k) {
    switch (k) {
        case Thrown::BadAlloc:
            return "std::bad_alloc";
        case Thrown::LengthError:
            return "std::length_error";
        case Thrown::RuntimeError:
            return "std::runtime_error";
        case Thrown::Int:
            return "an int";
        case Thrown::Nothing:
            break;
    }
    return "nothing";
}

class BoundaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::fault::Reset();
        hInst_ = LoadLibrary(TOLVAN16_SO_PATH);
        ASSERT_GE(hInst_, 32) << "load error " << hInst_;
    }
    void TearDown() override {
        plat::fault::Reset();
        PlatSetDialogFrontEnd(DLGFE_DEFAULTBUTTON, nullptr);
        if (hInst_ >= 32) FreeLibrary(hInst_);
    }
    HINSTANCE hInst_ = 0;
};

// Runs one call with the hook set to `kind`, and takes it off again.
template <typename F>
auto Armed(Thrown kind, F&& call) {
    plat::fault::ThrowInEntries(kind);
    auto result = call();
    plat::fault::ThrowInEntries(Thrown::Nothing);
    return result;
}

// One entry: `fails(kind)` prepares its arguments, calls it with the hook
// set to kind (Nothing: no hook), cleans up and says whether the answer
// was the failure value.  Each runs first without the hook, where it must
// succeed, so that a failure under the hook is the boundary's and not the
// arguments'.
struct Entry {
    std::string name;
    std::function<bool(Thrown)> fails;
};

TEST_F(BoundaryTest, EveryKindOfExceptionComesBackAsTheEntrysFailureValue) {
    BYTE host[64] = {};
    const FARPTR lpHost = PlatMakeFarPointer(host, sizeof host);
    ASSERT_NE(lpHost, 0u);
    const FARPROC about = GetProcAddress(hInst_, "ABOUTDLG");
    ASSERT_NE(about, nullptr);

    const std::vector<Entry> entries = {
        {"PlatMakeFarPointer",
         [&](Thrown k) {
             const FARPTR lp = Armed(k, [&] { return PlatMakeFarPointer(host, 16); });
             PlatReleaseFarPointer(lp);
             return lp == 0;
         }},
        {"PlatResolveFar", [&](Thrown k) { return Armed(k, [&] { return PlatResolveFar(lpHost, 16); }) == nullptr; }},
        {"PlatFileHandle", [&](Thrown k) { return Armed(k, [] { return PlatFileHandle(2); }) == HFILE_ERROR; }},
        {"GlobalAlloc",
         [&](Thrown k) {
             const HGLOBAL h = Armed(k, [] { return GlobalAlloc(kFlags, 16); });
             GlobalFree(h);
             return h == 0;
         }},
        {"GlobalLock",
         [&](Thrown k) {
             const HGLOBAL h = GlobalAlloc(kFlags, 16);
             const FARPTR lp = Armed(k, [&] { return GlobalLock(h); });
             GlobalFree(h);
             return lp == 0;
         }},
        {"GlobalUnlock",
         [&](Thrown k) {
             const HGLOBAL h = GlobalAlloc(kFlags, 16);
             GlobalLock(h);
             GlobalLock(h);
             const BOOL16 still = Armed(k, [&] { return GlobalUnlock(h); });  // 1: a lock is left
             GlobalFree(h);
             return still == 0;
         }},
        {"GlobalSize",
         [&](Thrown k) {
             const HGLOBAL h = GlobalAlloc(kFlags, 16);
             const DWORD cb = Armed(k, [&] { return GlobalSize(h); });
             GlobalFree(h);
             return cb == 0;
         }},
        {"GlobalFree",
         [&](Thrown k) {
             const HGLOBAL h = GlobalAlloc(kFlags, 16);
             const HGLOBAL left = Armed(k, [&] { return GlobalFree(h); });  // 0: freed
             if (left) GlobalFree(h);
             return left == h;
         }},
        {"LoadLibrary",
         [&](Thrown k) {
             const HINSTANCE h = Armed(k, [] { return LoadLibrary(TOLVAN16_SO_PATH); });
             if (h >= 32) FreeLibrary(h);
             return h < 32;
         }},
        {"GetProcAddress",
         [&](Thrown k) { return Armed(k, [&] { return GetProcAddress(hInst_, "FILEPROC"); }) == nullptr; }},
        {"PlatSetDialogFrontEnd",
         [&](Thrown k) { return Armed(k, [] { return PlatSetDialogFrontEnd(DLGFE_DEFAULTBUTTON, nullptr); }) == 0; }},
        {"DialogBox",
         [&](Thrown k) { return Armed(k, [&] { return DialogBox(hInst_, IDD_ABOUT, 0, about); }) == -1; }},
        {"DialogBoxParam",
         [&](Thrown k) { return Armed(k, [&] { return DialogBoxParam(hInst_, IDD_ABOUT, 0, about, 0); }) == -1; }},
    };

    for (const Entry& e : entries) {
        ASSERT_FALSE(e.fails(Thrown::Nothing)) << e.name << " fails without the hook";
        for (const Thrown kind : kKinds) {
            EXPECT_TRUE(e.fails(kind)) << e.name << " with " << KindName(kind);
            EXPECT_FALSE(e.fails(Thrown::Nothing)) << e.name << " works again after " << KindName(kind);
        }
    }
    EXPECT_EQ(plat::fault::LiveBlocks(), 0u);
    PlatReleaseFarPointer(lpHost);
}

// The entries without a result do nothing when they fail: the pointer, the
// module stay as they were.
TEST_F(BoundaryTest, EntriesWithoutAResultDoNothingWhenTheyThrow) {
    BYTE host[16] = {};
    const FARPTR lp = PlatMakeFarPointer(host, sizeof host);
    ASSERT_NE(lp, 0u);
    const HINSTANCE again = LoadLibrary(TOLVAN16_SO_PATH);
    ASSERT_EQ(again, hInst_);
    for (const Thrown kind : kKinds) {
        plat::fault::ThrowInEntries(kind);
        PlatReleaseFarPointer(lp);
        FreeLibrary(hInst_);
        plat::fault::ThrowInEntries(Thrown::Nothing);
        EXPECT_EQ(PlatResolveFar(lp, sizeof host), host) << "released with " << KindName(kind);
        EXPECT_NE(GetProcAddress(hInst_, "FILEPROC"), nullptr) << "freed with " << KindName(kind);
    }
    FreeLibrary(again);  // one load counted over the first, and the first's in TearDown
    EXPECT_NE(GetProcAddress(hInst_, "FILEPROC"), nullptr) << "the first load still holds the module";
    PlatReleaseFarPointer(lp);
    EXPECT_EQ(PlatResolveFar(lp, sizeof host), nullptr);
}

// GetDlgItemText and GetFocus answer about a running dialog: the observer
// of a scripted one asks them with and without the hook.
TEST_F(BoundaryTest, DialogQueriesInsideARunningDialog) {
    struct Seen {
        std::vector<std::string> failed;
        bool normal = false;
    } seen;
    const auto observe = [](HWND hDlg, WORD wStep, void* lpUser) {
        auto& s = *static_cast<Seen*>(lpUser);
        if (wStep != 0) return;
        char text[64];
        plat::fault::ThrowInEntries(Thrown::Nothing);
        s.normal = GetDlgItemText(hDlg, IDC_ABOUT_NAME, text, sizeof text) > 0 && GetFocus() != 0;
        for (const Thrown kind : kKinds) {
            plat::fault::ThrowInEntries(kind);
            if (GetDlgItemText(hDlg, IDC_ABOUT_NAME, text, sizeof text) != 0)
                s.failed.push_back(std::string("GetDlgItemText with ") + KindName(kind));
            if (GetFocus() != 0) s.failed.push_back(std::string("GetFocus with ") + KindName(kind));
        }
        plat::fault::ThrowInEntries(Thrown::Nothing);
    };
    const WORD script[] = {IDOK};
    DLGFRONTEND fe{};
    fe.lpwCommands = script;
    fe.cCommands = 1;
    fe.lpfnObserve = observe;
    fe.lpUser = &seen;
    ASSERT_EQ(PlatSetDialogFrontEnd(DLGFE_SCRIPT, &fe), 1);
    EXPECT_NE(DialogBox(hInst_, IDD_ABOUT, 0, GetProcAddress(hInst_, "ABOUTDLG")), -1);
    EXPECT_TRUE(seen.normal) << "the About box's name and focus, without the hook";
    EXPECT_EQ(seen.failed, std::vector<std::string>{});
}

}  // namespace
