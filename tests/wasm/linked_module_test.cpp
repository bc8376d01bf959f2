// The WebAssembly backend's modules: the driver is linked into the program
// and started before main; LoadLibrary finds it by name, GetProcAddress
// answers from its entries, its last FreeLibrary runs its exit code and
// the next LoadLibrary starts it afresh.
#include <gtest/gtest.h>

#include "driver/filedll.h"
#include "platform/fault.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"

namespace {

using plat::fault::Call;

class LinkedModuleTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::fault::Reset(); }
    void TearDown() override { plat::fault::Reset(); }
};

TEST_F(LinkedModuleTest, TheDriverIsStartedBeforeMainAndFoundByItsName) {
    const HINSTANCE started = hInst.load();
    ASSERT_GE(started, 32) << "the load hook started the module";
    // The names a host's code gives: the module's own, a DLL's, a shared object's.
    for (const char* path : {"TOLVAN16", "tolvan16.dll", "TOLVAN16.DLL", "bin/libtolvan16.so", "/opt/x/libtolvan16.so.1"}) {
        const HINSTANCE h = LoadLibrary(path);
        EXPECT_EQ(h, started) << path;
        FreeLibrary(h);
    }
    EXPECT_EQ(plat::fault::Calls(Call::LocalInit), 0u) << "a load of a started module does not start it again";
    for (const char* path : {"TOLVAN", "libtolvan16x.so", "", "lib"}) EXPECT_LT(LoadLibrary(path), 32) << path;
    EXPECT_LT(LoadLibrary(nullptr), 32);
}

TEST_F(LinkedModuleTest, EntriesByOrdinalAndByName) {
    const HINSTANCE h = LoadLibrary("TOLVAN16.DLL");
    ASSERT_GE(h, 32);
    struct Row {
        WORD wOrdinal;
        const char* name;
        FARPROC entry;  // nullptr: no entry has this ordinal
    };
    const Row kRows[] = {{1, "WEP", reinterpret_cast<FARPROC>(&WEP)},
                         {2, "FILEPROC", reinterpret_cast<FARPROC>(&FILEPROC)},
                         {3, "ABOUTDLG", reinterpret_cast<FARPROC>(&ABOUTDLG)},
                         {4, "HEADERDLG", reinterpret_cast<FARPROC>(&HEADERDLG)},
                         {0, nullptr, nullptr},
                         {5, nullptr, nullptr}};
    for (const Row& r : kRows) {
        EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(r.wOrdinal)), r.entry) << "ordinal " << r.wOrdinal;
        if (r.name) EXPECT_EQ(GetProcAddress(h, r.name), r.entry) << r.name;
    }
    EXPECT_EQ(GetProcAddress(h, "LIBMAIN"), nullptr) << "only the entry points";
    auto fileproc = reinterpret_cast<LPFNFILEPROC>(GetProcAddress(h, "FILEPROC"));
    ASSERT_NE(fileproc, nullptr);
    EXPECT_EQ(fileproc(0, FP_QUERY, FP_GETFILTER, 0, nullptr), 1);
    FreeLibrary(h);
}

TEST_F(LinkedModuleTest, TheLastFreeRunsTheExitCodeAndTheNextLoadStartsItAfresh) {
    const unsigned live = plat::fault::LiveModules();
    const HINSTANCE h = LoadLibrary("TOLVAN16");
    ASSERT_GE(h, 32);
    FreeLibrary(h);
    EXPECT_EQ(plat::fault::LiveModules(), live) << "the start-up's own load keeps it";
    FreeLibrary(h);  // that one
    EXPECT_EQ(plat::fault::LiveModules(), live - 1);
    EXPECT_EQ(GetProcAddress(h, "FILEPROC"), nullptr) << "an unloaded module has no entries";

    // A start-up that fails fails the load and leaves nothing; the next one starts it.
    plat::fault::FailNth(Call::LocalInit, 1);
    EXPECT_LT(LoadLibrary("TOLVAN16"), 32);
    EXPECT_EQ(plat::fault::LiveModules(), live - 1);
    const HINSTANCE again = LoadLibrary("TOLVAN16");
    ASSERT_GE(again, 32);
    EXPECT_NE(again, h);
    EXPECT_EQ(plat::fault::Calls(Call::LocalInit), 2u);
    EXPECT_EQ(plat::fault::LiveModules(), live);
    EXPECT_EQ(hInst.load(), again);
    auto fileproc = reinterpret_cast<LPFNFILEPROC>(GetProcAddress(again, MAKEINTRESOURCE(2)));
    ASSERT_NE(fileproc, nullptr);
    EXPECT_EQ(fileproc(0, FP_QUERY, FP_GETFILTER, 0, nullptr), 1);
    // Held by this load alone now: the next test finds it as it was.
}

}  // namespace
