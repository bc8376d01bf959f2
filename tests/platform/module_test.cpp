// Module start and loading, procedure instances, the local heap, lstrcpy.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "driver/filedll.h"
#include "platform/fault.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"

namespace {

using plat::fault::Call;

// Loads the driver's shared object through LoadLibrary and plain dlopen, and compares what the
// system's loader reports with the platform's own counts of start-ups and live modules. Later
// tests call the start-up code, LIBMAIN, LocalInit, procedure instances and lstrcpy directly. The
// fixture resets the fault state on both sides of each test, so call counts start afresh and an
// injected failure does not reach the next test. Tests that load the object also have to close
// every load, because others begin by asserting that it is absent.
class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::fault::Reset(); }
    void TearDown() override { plat::fault::Reset(); }
};

// RTLD_NOLOAD returns a handle only if the object is already in the process, but that handle is
// counted like any other open. Without the dlclose the probe itself would keep the driver loaded
// and spoil the unload checks.
bool IsLoaded(const char* path) {
    void* dl = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (dl) ::dlclose(dl);
    return dl != nullptr;
}

TEST_F(ModuleTest, LoadLibraryStartsTheDriverAndFreeLibraryUnloadsIt) {
    ASSERT_FALSE(IsLoaded(TOLVAN16_SO_PATH));
    const HINSTANCE h = LoadLibrary(TOLVAN16_SO_PATH);
    // Values below 32 are error codes, not instances, hence the comparison with 32 and not with 0.
    ASSERT_GE(h, 32) << "load error " << h;
    EXPECT_EQ(plat::fault::Calls(Call::LocalInit), 1u);
    EXPECT_EQ(plat::fault::Calls(Call::UnlockSegment), 1u) << "LIBMAIN unlocks the data segment";
    auto fileproc = reinterpret_cast<LPFNFILEPROC>(GetProcAddress(h, "FILEPROC"));
    ASSERT_NE(fileproc, nullptr);
    EXPECT_EQ(fileproc(0, FP_QUERY, FP_GETFILTER, 0, nullptr), 1);
    EXPECT_EQ(GetProcAddress(h, "LIBMAIN"), nullptr) << "only the entry points are exported";
    // Two loads are now outstanding, so the first FreeLibrary below must leave the object in place
    // and the second must remove it.
    EXPECT_EQ(LoadLibrary(TOLVAN16_SO_PATH), h) << "a second load shares the module";
    FreeLibrary(h);
    EXPECT_TRUE(IsLoaded(TOLVAN16_SO_PATH));
    FreeLibrary(h);
    EXPECT_FALSE(IsLoaded(TOLVAN16_SO_PATH));
    EXPECT_EQ(GetProcAddress(h, "FILEPROC"), nullptr);
}

// A driver the system's loader holds for someone else (a plain dlopen, as
// ctypes.CDLL does) is found and counted by LoadLibrary, whether the
// dlopen came first or after a LoadLibrary; it stays loaded, and its one
// start-up registered, until the last of all its opens is closed.
TEST_F(ModuleTest, LoadLibraryFindsADriverLoadedByPlainDlopenEitherWay) {
    // Each pass has to end with the object fully unloaded, or the assertion at the top of the next
    // one fails.
    for (const bool dlopenFirst : {true, false}) {
        SCOPED_TRACE(dlopenFirst ? "dlopen, then LoadLibrary" : "LoadLibrary, then dlopen");
        ASSERT_FALSE(IsLoaded(TOLVAN16_SO_PATH));
        // Module counts are compared with this starting value, since other modules may be
        // registered already.
        const unsigned before = plat::fault::LiveModules();
        void* dl = nullptr;
        HINSTANCE first = 0;
        if (dlopenFirst) {
            dl = ::dlopen(TOLVAN16_SO_PATH, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(dl, nullptr) << ::dlerror();
            EXPECT_EQ(plat::fault::LiveModules(), before + 1) << "its start-up registered it";
        } else {
            first = LoadLibrary(TOLVAN16_SO_PATH);
            ASSERT_GE(first, 32) << "load error " << first;
            dl = ::dlopen(TOLVAN16_SO_PATH, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(dl, nullptr) << ::dlerror();
            FreeLibrary(first);  // the last LoadLibrary's: the dlopen keeps it loaded
            ASSERT_TRUE(IsLoaded(TOLVAN16_SO_PATH));
        }
        // In the second pass the LoadLibrary count has already dropped to zero, yet the same
        // handle must come back because the dlopen kept the module started.
        const HINSTANCE h = LoadLibrary(TOLVAN16_SO_PATH);
        ASSERT_GE(h, 32) << "load error " << h;
        if (first) {
            EXPECT_EQ(h, first) << "the same module, not started again";
        }
        EXPECT_EQ(plat::fault::LiveModules(), before + 1);
        auto fileproc = reinterpret_cast<LPFNFILEPROC>(GetProcAddress(h, "FILEPROC"));
        ASSERT_NE(fileproc, nullptr);
        EXPECT_EQ(fileproc(0, FP_QUERY, FP_GETFILTER, 0, nullptr), 1);
        EXPECT_EQ(LoadLibrary(TOLVAN16_SO_PATH), h) << "a second load is counted";
        FreeLibrary(h);
        EXPECT_NE(GetProcAddress(h, "FILEPROC"), nullptr) << "one load left";
        FreeLibrary(h);
        EXPECT_EQ(GetProcAddress(h, "FILEPROC"), nullptr) << "no load through LoadLibrary left";
        EXPECT_TRUE(IsLoaded(TOLVAN16_SO_PATH)) << "the dlopen still holds it";
        // The handle stopped answering GetProcAddress when its count reached zero, but the module
        // is still registered, so a new load revives the same value.
        EXPECT_EQ(LoadLibrary(TOLVAN16_SO_PATH), h) << "found again after its last FreeLibrary";
        FreeLibrary(h);
        ::dlclose(dl);
        EXPECT_FALSE(IsLoaded(TOLVAN16_SO_PATH));
        EXPECT_EQ(plat::fault::LiveModules(), before) << "its exit code ran once, at the last close";
    }
}

TEST_F(ModuleTest, GetProcAddressFindsEveryEntryByOrdinalAsByName) {
    const HINSTANCE h = LoadLibrary(TOLVAN16_SO_PATH);
    ASSERT_GE(h, 32) << "load error " << h;
    struct Row {
        WORD wOrdinal;
        const char* name;  // nullptr: no entry has this ordinal
    };
    // The ordinals without an entry cover zero, the one just past the last entry, and the largest
    // WORD.
    static constexpr Row kRows[] = {{1, "WEP"},     {2, "FILEPROC"}, {3, "ABOUTDLG"}, {4, "HEADERDLG"},
                                    {0, nullptr},   {5, nullptr},    {0xFFFF, nullptr}};
    for (const Row& r : kRows) {
        // The ordinal travels in the name parameter as a small integer cast to a pointer, so
        // GetProcAddress must recognise it before treating the argument as a string.
        const FARPROC byOrdinal = GetProcAddress(h, MAKEINTRESOURCE(r.wOrdinal));
        if (r.name) {
            EXPECT_NE(byOrdinal, nullptr) << "ordinal " << r.wOrdinal;
            EXPECT_EQ(byOrdinal, GetProcAddress(h, r.name)) << "ordinal " << r.wOrdinal << " is " << r.name;
        } else {
            EXPECT_EQ(byOrdinal, nullptr) << "ordinal " << r.wOrdinal << " names no entry";
        }
    }
    auto fileproc = reinterpret_cast<LPFNFILEPROC>(GetProcAddress(h, MAKEINTRESOURCE(2)));
    ASSERT_NE(fileproc, nullptr);
    EXPECT_EQ(fileproc(0, FP_QUERY, FP_GETFILTER, 0, nullptr), 1);
    FreeLibrary(h);
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(2)), nullptr) << "an unloaded module has no entries";
}

TEST_F(ModuleTest, AFailingLocalHeapFailsTheLoad) {
    const unsigned live = plat::fault::LiveModules();
    // Only the first LocalInit after the reset fails; the second load below therefore succeeds
    // without another reset.
    plat::fault::FailNth(Call::LocalInit, 1);
    const HINSTANCE h = LoadLibrary(TOLVAN16_SO_PATH);
    EXPECT_LT(h, 32);
    EXPECT_EQ(plat::fault::Calls(Call::UnlockSegment), 0u) << "LIBMAIN must not run";
    EXPECT_FALSE(IsLoaded(TOLVAN16_SO_PATH));
    EXPECT_EQ(plat::fault::LiveModules(), live) << "the failed start-up left no module";
    // With the fault gone the same module loads.
    const HINSTANCE again = LoadLibrary(TOLVAN16_SO_PATH);
    EXPECT_GE(again, 32);
    EXPECT_EQ(plat::fault::LiveModules(), live + 1);
    FreeLibrary(again);
    EXPECT_EQ(plat::fault::LiveModules(), live);
}

TEST_F(ModuleTest, AModuleWhoseStartFailedUnderDlopenIsForgottenAndNotHandedOut) {
    const unsigned live = plat::fault::LiveModules();
    plat::fault::FailNth(Call::LocalInit, 1);
    void* dl = ::dlopen(TOLVAN16_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    // dlopen returns a handle whatever the start-up code made of itself, so the failure is visible
    // only through the counters and LoadLibrary.
    ASSERT_NE(dl, nullptr) << "plain dlopen cannot refuse";
    EXPECT_EQ(plat::fault::Calls(Call::UnlockSegment), 0u) << "LIBMAIN must not run";
    EXPECT_EQ(plat::fault::LiveModules(), live) << "the failed start-up left no module";
    // The object stays in the process unstarted; its start-up does not run
    // again, so LoadLibrary refuses it while it is there.
    EXPECT_LT(LoadLibrary(TOLVAN16_SO_PATH), 32);
    EXPECT_EQ(plat::fault::Calls(Call::LocalInit), 1u);
    EXPECT_EQ(plat::fault::LiveModules(), live);
    ::dlclose(dl);
    // This also shows that the refused LoadLibrary kept no open of its own, which would have held
    // the object past the dlclose.
    ASSERT_FALSE(IsLoaded(TOLVAN16_SO_PATH));
    const HINSTANCE h = LoadLibrary(TOLVAN16_SO_PATH);
    EXPECT_GE(h, 32) << "a new load starts it afresh";
    FreeLibrary(h);
    EXPECT_EQ(plat::fault::LiveModules(), live);
}

TEST_F(ModuleTest, LoadingSomethingElseFails) { EXPECT_LT(LoadLibrary("/nonexistent/libnothing.so"), 32); }

TEST_F(ModuleTest, StartupRecordsTheInstanceOnlyWhenTheHeapIsSetUp) {
    // This hInst belongs to the driver code linked into the test program, not to the shared object
    // that other tests load by path.
    const HINSTANCE before = hInst.load();
    EXPECT_GE(before, 32) << "the load-time initialiser has run";
    const unsigned live = plat::fault::LiveModules();
    plat::fault::FailNth(Call::LocalInit, 1);
    EXPECT_FALSE(ModuleStartup());
    EXPECT_EQ(hInst.load(), before);
    EXPECT_EQ(plat::fault::LiveModules(), live) << "a failed start-up is forgotten at once";
    EXPECT_TRUE(ModuleStartup());
    EXPECT_EQ(plat::fault::LiveModules(), live + 1);
    // The successful start registers a second instance and hInst keeps its handle after this test,
    // so later tests must read hInst and not assume a value.
    EXPECT_NE(hInst.load(), before);
    EXPECT_GE(hInst.load(), 32);
}

TEST_F(ModuleTest, LibMainUnlocksTheDataSegmentOnlyWithAHeap) {
    const HINSTANCE was = hInst.load();
    // The third argument is the heap size: 0 still succeeds and records the instance but skips
    // UnlockSegment, while 5000 calls it once.
    EXPECT_EQ(LIBMAIN(0x77, 0, 0, ""), 1);
    EXPECT_EQ(hInst.load(), 0x77);
    EXPECT_EQ(plat::fault::Calls(Call::UnlockSegment), 0u);
    EXPECT_EQ(LIBMAIN(0x78, 0, 5000, ""), 1);
    EXPECT_EQ(plat::fault::Calls(Call::UnlockSegment), 1u);
    // The invented instance 0x78 must not remain, as the procedure instance test passes hInst on.
    hInst.store(was);
    EXPECT_NE(WEP(0), 0);
}

TEST_F(ModuleTest, LocalInitWantsTheHeapInsideItsSegment) {
    BYTE seg[5000];
    const FARPTR lp = PlatMakeFarPointer(seg, sizeof seg);
    EXPECT_EQ(plat::LocalInit(FARSELECTOR(lp), 0, 5000), 1);
    // The end may equal the segment's size, 5000, but not exceed it, and a heap from 10 to 10 is
    // refused as empty.
    EXPECT_EQ(plat::LocalInit(FARSELECTOR(lp), 0, 5001), 0);
    EXPECT_EQ(plat::LocalInit(FARSELECTOR(lp), 10, 10), 0);
    PlatReleaseFarPointer(lp);
    // The same arguments succeeded above; they fail now because the released selector no longer
    // names a segment.
    EXPECT_EQ(plat::LocalInit(FARSELECTOR(lp), 0, 5000), 0);
}

void SomeProc() {}

TEST_F(ModuleTest, ProcInstancesAreCountedAndCanBeUnavailable) {
    const auto proc = reinterpret_cast<FARPROC>(&SomeProc);
    FARPROC inst = plat::MakeProcInstance(proc, hInst.load());
    ASSERT_NE(inst, nullptr);
    inst();  // callable
    EXPECT_EQ(plat::fault::LiveProcInstances(), 1u);
    plat::FreeProcInstance(inst);
    EXPECT_EQ(plat::fault::LiveProcInstances(), 0u);
    plat::fault::FailNth(Call::MakeProcInstance, 1, true);
    // A refused instance must not be counted, or the live total would stay at 1 with nothing to
    // free.
    EXPECT_EQ(plat::MakeProcInstance(proc, hInst.load()), nullptr);
    EXPECT_EQ(plat::fault::LiveProcInstances(), 0u);
}

TEST_F(ModuleTest, LstrcpyCopiesTheTerminatingZero) {
    char dst[8];
    // The filler shows where copying stops: five characters and the zero take 6 bytes, so the last
    // two must still be x. memcmp looks past the zero, where a string comparison would end.
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(plat::lstrcpy(dst, "*.PCX"), dst);
    EXPECT_EQ(std::memcmp(dst, "*.PCX\0xx", 8), 0);
}

}  // namespace
