// Global memory, selectors and the checked far-pointer conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/win16.h"

namespace {

// Drives global blocks through their whole life: GlobalAlloc yields a handle, GlobalLock turns it
// into a far pointer, and PlatResolveFar turns that pointer and a byte count into a native
// pointer, or null when the range does not fit. Host memory enters the same conversion through
// PlatMakeFarPointer. The fixture resets the fault counters around each test and compares live
// blocks before and after, so a test has to free what it allocates.
constexpr WORD kFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

class MemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::fault::Reset();
        // Kept as a baseline, so that TearDown checks the difference and does not demand zero.
        live_ = plat::fault::LiveBlocks();
    }
    void TearDown() override {
        // A failed ASSERT returns from the test body before its GlobalFree calls, so this message
        // can be the mere consequence of an earlier failure.
        EXPECT_EQ(plat::fault::LiveBlocks(), live_) << "a test left a block allocated";
        plat::fault::Reset();
    }
    unsigned live_ = 0;
};

TEST_F(MemoryTest, BlocksAreZeroFilledAndReachableOnlyWhileLocked) {
    // Dirty memory first, so that zero filling is not an accident of the heap.
    HGLOBAL h0 = GlobalAlloc(kFlags, 32012);
    auto* p0 = static_cast<BYTE*>(PlatResolveFar(GlobalLock(h0), 32012));
    ASSERT_NE(p0, nullptr);
    std::memset(p0, 0xAB, 32012);
    GlobalUnlock(h0);
    ASSERT_EQ(GlobalFree(h0), 0);

    HGLOBAL h = GlobalAlloc(kFlags, 32012);
    ASSERT_NE(h, 0);
    EXPECT_EQ(GlobalSize(h), 32012u);
    const FARPTR lp = GlobalLock(h);
    ASSERT_NE(lp, 0u);
    EXPECT_EQ(FAROFFSET(lp), 0);
    auto* p = static_cast<BYTE*>(PlatResolveFar(lp, 32012));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::all_of(p, p + 32012, [](BYTE b) { return b == 0; }));

    EXPECT_EQ(PlatResolveFar(lp, 32013), nullptr) << "past the block's end";
    // The end is exclusive: 32000 + 12 = 32012 just fits the block, while 13 bytes from the same
    // offset pass it by one.
    EXPECT_EQ(PlatResolveFar(plat::FarAdd(lp, 32000), 12), p + 32000);
    EXPECT_EQ(PlatResolveFar(plat::FarAdd(lp, 32000), 13), nullptr);

    // Lock counts: reachable until the last unlock.
    EXPECT_EQ(GlobalLock(h), lp) << "a block keeps its selector";
    EXPECT_EQ(GlobalUnlock(h), 1) << "still locked once";
    EXPECT_NE(PlatResolveFar(lp, 1), nullptr);
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(PlatResolveFar(lp, 1), nullptr) << "an unlocked block is not reachable";
    EXPECT_EQ(GlobalUnlock(h), 0) << "unlocking an unlocked block is harmless";

    EXPECT_EQ(GlobalFree(h), 0);
    // GlobalFree answers 0 for success and hands the handle back for failure.
    EXPECT_EQ(GlobalFree(h), h) << "a freed handle is no handle";
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalLock(h), 0u);
}

TEST_F(MemoryTest, SizesAreOneToSixtyFourKilobytes) {
    EXPECT_EQ(GlobalAlloc(kFlags, 0), 0);
    // A 16-bit offset reaches 0 to 0xFFFF, so 65536 bytes is the most that one selector can cover.
    EXPECT_EQ(GlobalAlloc(kFlags, 65537), 0);
    HGLOBAL h = GlobalAlloc(kFlags, 65536);
    ASSERT_NE(h, 0);
    const FARPTR lp = GlobalLock(h);
    EXPECT_NE(PlatResolveFar(lp, 65536), nullptr);
    // The last byte is reachable, as 0xFFFF + 1 = 65536; asking for 2 bytes there must fail and
    // not wrap to the start.
    EXPECT_NE(PlatResolveFar(plat::FarAdd(lp, 0xFFFF), 1), nullptr);
    EXPECT_EQ(PlatResolveFar(plat::FarAdd(lp, 0xFFFF), 2), nullptr);
    GlobalUnlock(h);
    GlobalFree(h);
    // Three allocations were asked for, but the two refused ones do not count.
    EXPECT_EQ(plat::fault::Allocations(), 1u);
}

TEST_F(MemoryTest, HostFarPointers) {
    std::vector<BYTE> mine(300);
    const FARPTR lp = PlatMakeFarPointer(mine.data(), 300);
    ASSERT_NE(lp, 0u);
    EXPECT_EQ(FAROFFSET(lp), 0);
    EXPECT_EQ(PlatResolveFar(lp, 300), mine.data());
    EXPECT_EQ(PlatResolveFar(lp, 0), mine.data());
    EXPECT_EQ(PlatResolveFar(plat::FarAdd(lp, 299), 1), mine.data() + 299);
    // An empty range may sit exactly at the end, 300 + 0 = 300, but one byte more is refused.
    EXPECT_EQ(PlatResolveFar(plat::FarAdd(lp, 300), 0), mine.data() + 300);
    EXPECT_EQ(PlatResolveFar(plat::FarAdd(lp, 300), 1), nullptr);
    EXPECT_EQ(PlatResolveFar(lp, 301), nullptr);
    // Offsets wrap in 16 bits: 0xFFFF + 2 is offset 1 of the same segment.
    EXPECT_EQ(plat::FarAdd(plat::FarAdd(lp, 0xFFFF), 2), plat::FarAdd(lp, 1));
    // FarAdd itself checks no bounds: the intermediate offset 0xFFFF lies far outside the 300
    // bytes, yet the wrapped result resolves normally.
    EXPECT_EQ(PlatResolveFar(plat::FarAdd(plat::FarAdd(lp, 0xFFFF), 2), 10), mine.data() + 1);

    EXPECT_EQ(PlatMakeFarPointer(mine.data(), 0), 0u);
    EXPECT_EQ(PlatMakeFarPointer(mine.data(), 65537), 0u);
    EXPECT_EQ(PlatMakeFarPointer(nullptr, 10), 0u);

    PlatReleaseFarPointer(lp);
    EXPECT_EQ(PlatResolveFar(lp, 1), nullptr);
    // Zero bytes do not excuse a null far pointer, unlike the empty ranges accepted above.
    EXPECT_EQ(PlatResolveFar(0, 0), nullptr) << "the null selector";
}

TEST_F(MemoryTest, ReleasingAHostPointerLeavesBlocksAlone) {
    HGLOBAL h = GlobalAlloc(kFlags, 16);
    const FARPTR lp = GlobalLock(h);
    // This far pointer came from GlobalLock and not from PlatMakeFarPointer, so the release must
    // leave its selector working.
    PlatReleaseFarPointer(lp);
    EXPECT_NE(PlatResolveFar(lp, 16), nullptr);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST_F(MemoryTest, MovableBlocksMoveAtTheLastUnlockAndKeepTheirBytes) {
    plat::fault::MoveOnUnlock(true);
    HGLOBAL h = GlobalAlloc(kFlags, 100);
    const FARPTR lp = GlobalLock(h);
    auto* before = static_cast<BYTE*>(PlatResolveFar(lp, 100));
    for (int i = 0; i < 100; ++i) before[i] = static_cast<BYTE>(i);
    GlobalUnlock(h);
    // The far pointer survives the move but the native address does not, so code has to resolve
    // again after each lock. The old address is only compared below, never read through.
    ASSERT_EQ(GlobalLock(h), lp);
    auto* after = static_cast<BYTE*>(PlatResolveFar(lp, 100));
    EXPECT_NE(after, before);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(after[i], i);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST_F(MemoryTest, ManyThreadsAllocateAtOnce) {
    constexpr int kThreads = 8, kRounds = 400, kHeld = 6;
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized, so no lock is needed;
    // the totals are read after the joins.
    std::vector<int> errors(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &errors] {
            for (int round = 0; round < kRounds; ++round) {
                HGLOBAL held[kHeld];
                for (int k = 0; k < kHeld; ++k) {
                    // Sizes run from 64 to 4063; thread 1, round 2, block 3 gives 64 + 168 = 232.
                    // The minimum of 64 keeps the later 64-byte resolve inside every block.
                    const DWORD size = 64 + static_cast<DWORD>((t * 131 + round * 17 + k) % 4000);
                    held[k] = GlobalAlloc(kFlags, size);
                    auto* p = static_cast<BYTE*>(PlatResolveFar(GlobalLock(held[k]), size));
                    if (!p || p[0] != 0 || p[size - 1] != 0) ++errors[t];
                    // The fill value differs for each thread and block, as k stays below 16, and
                    // its maximum 7 * 16 + 5 = 117 fits a byte.
                    if (p) std::memset(p, t * 16 + k, size);
                    GlobalUnlock(held[k]);
                }
                // Checked only after all six blocks are filled, so a block overlapping another
                // one's first bytes shows up as a foreign value.
                for (int k = 0; k < kHeld; ++k) {
                    auto* p = static_cast<BYTE*>(PlatResolveFar(GlobalLock(held[k]), 64));
                    if (!p || p[0] != t * 16 + k || p[63] != t * 16 + k) ++errors[t];
                    GlobalUnlock(held[k]);
                    if (GlobalFree(held[k]) != 0) ++errors[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
    EXPECT_EQ(plat::fault::Allocations(), unsigned{kThreads * kRounds * kHeld});
}

TEST_F(MemoryTest, HandlesInUseAreDistinct) {
    std::vector<HGLOBAL> hs;
    std::set<HGLOBAL> seen;
    std::set<WORD> selectors;
    // All 500 blocks stay allocated until the end, so a repeated handle or selector would mean two
    // live blocks sharing it.
    for (int i = 0; i < 500; ++i) {
        hs.push_back(GlobalAlloc(kFlags, 8));
        ASSERT_NE(hs.back(), 0);
        seen.insert(hs.back());
        selectors.insert(FARSELECTOR(GlobalLock(hs.back())));
        GlobalUnlock(hs.back());
    }
    EXPECT_EQ(seen.size(), 500u);
    EXPECT_EQ(selectors.size(), 500u);
    for (HGLOBAL h : hs) GlobalFree(h);
}

}  // namespace
