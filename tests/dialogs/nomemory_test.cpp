// The page-header dialog when the platform's text calls run out of memory:
// no C++ exception may leave HEADERDLG, which hosts call from C.
// This program replaces the global operator new so that a test can make
// every allocation fail for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "dialogs/resource.h"
#include "tests/dialogs/dialog_test_util.h"

namespace {
std::atomic<bool> gFailing{false};
std::atomic<unsigned> gRefused{0};
}  // namespace

void* operator new(std::size_t cb) {
    if (gFailing.load()) {
        ++gRefused;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(cb ? cb : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using dlgtest::Proc;
using dlgtest::RunScripted;

// Runs fn with every allocation refused; true when it threw.
template <class Fn>
bool ThrowsWithoutMemory(Fn fn) {
    gRefused = 0;
    gFailing = true;
    bool threw = false;
    try {
        fn();
    } catch (...) {
        threw = true;
    }
    gFailing = false;
    return threw;
}

TEST(DialogsWithoutMemory, NoExceptionLeavesTheProcedures) {
    // The driver's module is started (and linked in) like any host's.
    ASSERT_EQ(FILEPROC(0, FP_QUERY, FP_GETFILTER, 0, nullptr), 1);
    ASSERT_NE(hInst.load(), 0);
    unsigned observed = 0;
    IMAGEDESC page = dlgtest::SamplePage();
    dlgtest::HostFar far(&page, IMAGEDESC_SIZE);
    // The dialogs run with memory; the messages are sent again from inside
    // with none, so that the texts they set cannot be stored.
    const int16_t rHeader =
        RunScripted(hInst.load(), 2001, Proc(HEADERDLG), far.Param(), {IDOK}, [&](HWND hDlg, WORD step) {
            if (step != 0) return;
            ++observed;
            BOOL16 r = 1;
            EXPECT_FALSE(ThrowsWithoutMemory([&] { r = HEADERDLG(hDlg, WM_INITDIALOG, 0, far.Param()); }));
            EXPECT_GT(gRefused.load(), 0u) << "the test did refuse an allocation";
            EXPECT_EQ(r, 0);
        });
    EXPECT_EQ(observed, 1u) << "the dialog ran";
    EXPECT_EQ(rHeader, 1);
}

}  // namespace
