// FP_ABOUT: FILEPROC shows the About box and returns the last error number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fault.h"
#include "fileio/fileutil.h"
#include "tests/dialogs/dialog_test_util.h"
#include "tests/dialogs/process_util.h"

namespace {

using plat::fault::Call;

// Fault counters and wErrNum are process-wide, so they are reset on both sides of each test. The
// script front end also stays selected after About returns, with lpUser pointing at a local of
// that call; TearDown therefore selects the default-button one again before another test can open
// a dialog.
class FpAbout : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::fault::Reset();
        wErrNum.store(0);
    }
    void TearDown() override {
        PlatSetDialogFrontEnd(DLGFE_DEFAULTBUTTON, nullptr);
        plat::fault::Reset();
        wErrNum.store(0);
    }

    // Runs FP_ABOUT through fileproc with the script, noting what was shown.
    LONG About(LPFNFILEPROC fileproc, const std::vector<WORD>& script, HWND hwndOwner = 0) {
        // Cleared on every call, so a box that never opens leaves shown empty and owner 0, even
        // after an earlier call that did show one.
        shown.clear();
        owner = 0;
        const WORD* data = script.data();
        dlgtest::Observer observe = [&](HWND hDlg, WORD step) {
            plat::DlgView v;
            ASSERT_TRUE(plat::GetDialogView(hDlg, &v));
            // The observer runs before each command and once more if the script runs out, so only
            // step 0 adds a caption. The script {100} gives steps 0 and 1 but one entry in shown.
            if (step == 0) shown.push_back(v.tmpl.caption);
            owner = v.hwndOwner;
        };
        DLGFRONTEND fe{};
        fe.lpwCommands = data;
        fe.cCommands = static_cast<WORD>(script.size());
        fe.lpfnObserve = dlgtest::CallObserver;
        fe.lpUser = &observe;
        // A non-fatal check, because gtest's ASSERT macros need a function returning void and this
        // one returns LONG.
        EXPECT_EQ(PlatSetDialogFrontEnd(DLGFE_SCRIPT, &fe), 1);
        return fileproc(hwndOwner, FP_ABOUT, 0, 0, nullptr);
    }

    std::vector<std::string> shown;
    HWND owner = 0;
};

TEST_F(FpAbout, RightAfterLoadingReturnsZero) {
    const HINSTANCE h = LoadLibrary(TOLVAN16_SO_PATH);
    // In the Win16 convention, LoadLibrary results below 32 are error codes, not handles.
    ASSERT_GE(h, 32);
    auto fileproc = reinterpret_cast<LPFNFILEPROC>(GetProcAddress(h, "FILEPROC"));
    ASSERT_NE(fileproc, nullptr);
    // Whatever the box ends with, and also when it is left open.
    for (const std::vector<WORD>& script : {std::vector<WORD>{IDOK}, {IDCANCEL}, {100}}) {
        EXPECT_EQ(About(fileproc, script, 0x0BEE), 0);
        EXPECT_EQ(shown, std::vector<std::string>{"TOLVAN I/O DLL"});
        EXPECT_EQ(owner, 0x0BEE) << "owned by the host's window";
    }
    EXPECT_EQ(plat::fault::LiveProcInstances(), 0u) << "each procedure instance freed";
    // One per pass of the loop, including the pass that leaves the box open.
    EXPECT_EQ(plat::fault::Calls(Call::FreeProcInstance), 3u);
    FreeLibrary(h);
}

TEST_F(FpAbout, AfterAFailedWriteReturnsItsError) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0) << "needs /dev/full";
    const HFILE hFile = PlatFileHandle(fd);
    const char bytes[16] = {};
    // On Linux every write to /dev/full fails with ENOSPC. The error reported here is the one
    // About has to give back below.
    EXPECT_EQ(WRITEFILE(hFile, bytes, sizeof bytes), ERR_DISKFULL);
    ::close(fd);
    EXPECT_EQ(About(FILEPROC, {IDOK}), ERR_DISKFULL);
    EXPECT_EQ(shown.size(), 1u) << "the box is shown all the same";
    EXPECT_EQ(About(FILEPROC, {IDCANCEL}), ERR_DISKFULL) << "and the error stays";
    wErrNum.store(0xFFFF);
    // LONG is wider than the stored WORD: sign extension would give -1 here instead of 65535.
    EXPECT_EQ(About(FILEPROC, {IDOK}), 0xFFFF) << "zero-extended";
}

TEST_F(FpAbout, AfterAFailedBandReturnsItsError) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0) << "needs /dev/full";
    const HFILE hFile = PlatFileHandle(fd);
    // 8 bytes a row times 4 rows; xMax 7 and yMax 3 below are the last column and row, not counts.
    std::vector<BYTE> pixels(8 * 4, 7);
    const FARPTR lpBits = PlatMakeFarPointer(pixels.data(), static_cast<DWORD>(pixels.size()));
    IMAGEDESC d{};
    d.xMax = 7;
    d.yMax = 3;
    d.wRowBytes = 8;
    d.nEnable = 1;
    d.nLastRow = 3;
    d.lpBits = lpBits;
    // The header of a full device is written short: open the page on a
    // file that takes it, then move the page to the full device.
    char name[] = "/tmp/tolvan16-about-XXXXXX";
    // The name is removed at once, but the open descriptor keeps the file usable until it is
    // closed.
    const int ok = ::mkstemp(name);
    ::unlink(name);
    ASSERT_EQ(FILEPROC(0, FP_BEGINWRITE, 0, PlatFileHandle(ok), &d), 0);
    EXPECT_EQ(FILEPROC(0, FP_WRITEBLOCK, 0, hFile, &d), ERR_DISKFULL);
    // The failed band leaves no work handle in the descriptor, and the test sends no further
    // FILEPROC call for this page.
    EXPECT_EQ(d.hWork, 0);
    PlatReleaseFarPointer(lpBits);
    ::close(ok);
    ::close(fd);
    EXPECT_EQ(About(FILEPROC, {IDOK}), ERR_DISKFULL);
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(FpAbout, WithoutAProcedureInstanceShowsNothing) {
    wErrNum.store(ERR_WRITE);
    // Only the first MakeProcInstance fails. FILEPROC then skips both DialogBox and
    // FreeProcInstance but still returns the stored error.
    plat::fault::FailNth(Call::MakeProcInstance, 1);
    EXPECT_EQ(About(FILEPROC, {IDOK}), ERR_WRITE);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(plat::fault::Calls(Call::DialogBox), 0u);
    EXPECT_EQ(plat::fault::Calls(Call::FreeProcInstance), 0u) << "nothing to free";
    EXPECT_EQ(About(FILEPROC, {IDOK}), ERR_WRITE);
    EXPECT_EQ(plat::fault::Calls(Call::DialogBox), 1u) << "the next one shows it";
}

TEST_F(FpAbout, ABoxThatCannotBeShownChangesNothing) {
    wErrNum.store(ERR_SEEKREAD);
    plat::fault::FailNth(Call::DialogBox, 1);
    EXPECT_EQ(About(FILEPROC, {IDOK}), ERR_SEEKREAD);
    EXPECT_TRUE(shown.empty());
    // The procedure instance already existed when DialogBox failed, so it has to be freed on this
    // path too.
    EXPECT_EQ(plat::fault::LiveProcInstances(), 0u);
}

// A host without a terminal gets the box ended at once, as its OK would.
TEST(FpAboutHost, WithoutATerminalReturnsAtOnce) {
    for (const char* what : {"fpabout", "about", "header"}) {
        const dlgtest::Piped r = dlgtest::RunPiped({DIALOG_HOST_PATH, TOLVAN16_SO_PATH, what});
        // WIFEXITED rules out death by a signal, which includes the SIGKILL that RunPiped sends
        // when its hang guard fires.
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << what << ": " << r.output;
        // fpabout prints the last error, 0 in a fresh process; the other two print the dialog's
        // result, 1.
        EXPECT_EQ(r.output, std::string(what) == "fpabout" ? "result=0\n" : "result=1\n") << what;
    }
}

}  // namespace
