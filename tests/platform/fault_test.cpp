// The fault seam itself: rules fire exactly where they say.
#include "platform/fault.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/win16.h"

namespace {

using plat::fault::Call;
constexpr WORD kFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

// The calls take no object that holds the rules, so one test's rules would reach the next. They
// are cleared before and after each test.
class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::fault::Reset();
        char name[] = "/tmp/tolvan16-fault-XXXXXX";
        // mkstemp writes the real name into the array, so the array must be writable. The name is
        // removed at once, and the file then lives only as long as fd_ is open.
        fd_ = ::mkstemp(name);
        ::unlink(name);
    }
    void TearDown() override {
        ::close(fd_);
        plat::fault::Reset();
    }
    HFILE h() const { return PlatFileHandle(fd_); }
    int fd_ = -1;
};

// Returns which of n allocations failed, freeing the rest.
std::vector<bool> AllocPattern(int n) {
    // Every block that was granted is freed again before the next call, so a failure comes from
    // the rule and not from blocks piling up. Entry i of the result belongs to call i + 1.
    std::vector<bool> failed;
    for (int i = 0; i < n; ++i) {
        HGLOBAL hMem = GlobalAlloc(kFlags, 16);
        failed.push_back(hMem == 0);
        if (hMem) GlobalFree(hMem);
    }
    return failed;
}

TEST_F(FaultTest, NthCallFailsOnceOrFromThenOn) {
    GlobalFree(GlobalAlloc(kFlags, 16));  // counted before the rule: not part of "from now on"
    // Counting starts when the rule is set: the allocation above would otherwise make the second
    // of these five fail instead of the third.
    plat::fault::FailNth(Call::GlobalAlloc, 3);
    EXPECT_EQ(AllocPattern(5), (std::vector<bool>{false, false, true, false, false}));
    plat::fault::Reset();
    plat::fault::FailNth(Call::GlobalAlloc, 2, /*fromThenOn=*/true);
    EXPECT_EQ(AllocPattern(4), (std::vector<bool>{false, true, true, true}));
}

TEST_F(FaultTest, AnyCountsEveryCallThatCanFail) {
    // The seek, the allocation and the two locks make 4, and the lock that fails is counted like
    // the others. Unlocks stay out of that total but still have a count of their own, 2 at the
    // end.
    plat::fault::FailNth(Call::Any, 3);
    EXPECT_EQ(plat::_llseek(h(), 0, 0), 0);  // 1
    HGLOBAL hMem = GlobalAlloc(kFlags, 16);  // 2
    EXPECT_EQ(GlobalLock(hMem), 0u);         // 3 fails
    GlobalUnlock(hMem);                      // cannot fail: not counted under Any
    EXPECT_NE(GlobalLock(hMem), 0u);         // 4
    GlobalUnlock(hMem);
    GlobalFree(hMem);
    EXPECT_EQ(plat::fault::Calls(Call::Any), 4u);
    EXPECT_EQ(plat::fault::Calls(Call::GlobalLock), 2u);
    EXPECT_EQ(plat::fault::Calls(Call::GlobalUnlock), 2u);
}

TEST_F(FaultTest, EachCallFailsTheWayTheRealOneDoes) {
    BYTE buf[4] = {1, 2, 3, 4};
    // One rule for each call, each with a count of its own: the first use of every call below
    // fails, whatever was called before it.
    for (Call c : {Call::LlSeek, Call::LRead, Call::LWrite, Call::LClose, Call::GlobalAlloc, Call::GlobalLock,
                   Call::MakeProcInstance, Call::LocalInit})
        plat::fault::FailNth(c, 1);
    EXPECT_EQ(plat::_llseek(h(), 0, 0), -1);
    EXPECT_EQ(plat::_lread(h(), buf, 4), 0xFFFF);
    EXPECT_EQ(plat::_lwrite(h(), buf, 4), 0xFFFF);
    EXPECT_EQ(::lseek(fd_, 0, SEEK_END), 0) << "a failed write stores nothing";
    EXPECT_EQ(GlobalAlloc(kFlags, 16), 0);
    // The rule was used up by the line above, so this allocation succeeds and gives GlobalLock a
    // real block to fail on.
    HGLOBAL hMem = GlobalAlloc(kFlags, 16);
    EXPECT_EQ(GlobalLock(hMem), 0u);
    GlobalFree(hMem);
    EXPECT_EQ(plat::MakeProcInstance(reinterpret_cast<FARPROC>(&AllocPattern), 0x20), nullptr);
    std::vector<BYTE> seg(100);
    // LocalInit wants a selector, and a far pointer made over the vector supplies one. The same
    // arguments fail first and succeed second, which shows that the rule caused the failure.
    const FARPTR lp = PlatMakeFarPointer(seg.data(), 100);
    EXPECT_EQ(plat::LocalInit(FARSELECTOR(lp), 0, 100), 0);
    EXPECT_EQ(plat::LocalInit(FARSELECTOR(lp), 0, 100), 1);
    PlatReleaseFarPointer(lp);
    // A duplicate is closed here because the failing close really releases its descriptor, and
    // TearDown still has to close fd_ itself.
    const int dup = ::dup(fd_);
    EXPECT_EQ(plat::_lclose(PlatFileHandle(dup)), 0xFFFF);
    EXPECT_EQ(::fcntl(dup, F_GETFD), -1) << "a failing close still releases the descriptor";
}

TEST_F(FaultTest, SizeBoundsAndShortWrites) {
    // The bound itself is still allowed: 1000 bytes pass, 1001 fail.
    plat::fault::FailAbove(Call::GlobalAlloc, 1000);
    HGLOBAL small = GlobalAlloc(kFlags, 1000);
    EXPECT_NE(small, 0);
    EXPECT_EQ(GlobalAlloc(kFlags, 1001), 0);
    GlobalFree(small);

    BYTE buf[100] = {};
    // The second write from here on stores 60 bytes at most, and the writes around it are
    // untouched: 100 + 60 + 100 = 260 bytes in the file.
    plat::fault::ShortWrite(2, 60);
    EXPECT_EQ(plat::_lwrite(h(), buf, 100), 100);
    EXPECT_EQ(plat::_lwrite(h(), buf, 100), 60);
    EXPECT_EQ(plat::_lwrite(h(), buf, 100), 100);
    EXPECT_EQ(::lseek(fd_, 0, SEEK_END), 260) << "the short write really stored 60 bytes";
    EXPECT_EQ(plat::_lwrite(h(), buf, 30), 30);
}

TEST_F(FaultTest, LogRecordsCallsAndSizes) {
    plat::fault::Log(true);
    plat::fault::FailNth(Call::GlobalAlloc, 1);
    // The result can be dropped because the rule makes this call fail, so there is no block to
    // free. The log still has to hold it, with the size asked for.
    GlobalAlloc(kFlags, 4096);
    BYTE buf[8] = {};
    plat::_lwrite(h(), buf, 8);
    const auto log = plat::fault::Logged();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].call, Call::GlobalAlloc);
    EXPECT_EQ(log[0].size, 4096u);
    EXPECT_TRUE(log[0].failed);
    EXPECT_EQ(log[1].call, Call::LWrite);
    EXPECT_EQ(log[1].size, 8u);
    EXPECT_FALSE(log[1].failed);
    EXPECT_STREQ(plat::fault::CallName(Call::LWrite), "_lwrite");
}

TEST_F(FaultTest, ProcessorFlags) {
    EXPECT_EQ(plat::GetWinFlags(), plat::fault::DefaultWinFlags());
    EXPECT_TRUE(plat::GetWinFlags() & plat::WF_PMODE);
    // The flags set here replace the whole word and are not added to the defaults, hence the exact
    // comparison below.
    plat::fault::SetWinFlags(plat::WF_CPU286);
    EXPECT_EQ(plat::GetWinFlags(), plat::WF_CPU286);
    plat::fault::Reset();
    EXPECT_EQ(plat::GetWinFlags(), plat::fault::DefaultWinFlags());
}

}  // namespace
