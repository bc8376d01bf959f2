// The page writer under failing platform calls, and pages written from
// several threads at once.
//
// The sweep writes one page over and over with the Nth failable platform
// call failing (that call alone, or every call from it on), for N = 1, 2, ...
// until the page no longer reaches call N.  Every run must end cleanly: the
// step that met the failure reports it by the error rules, the steps after
// it do nothing, no block outlives the page, and the file holds a prefix of
// the page's bytes (all of them when the page succeeds).
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "driver/tolvan16dat.h"
#include "pagewriter/pagewriter.h"
#include "tests/pagewriter/fakehost.h"

namespace {

using namespace fakehost;
namespace fault = plat::fault;
using fault::Call;

// ---- Page content ------------------------------------------------------------

// A row that codes as badly as a row can: in every plane each byte is 0xC0
// or above and unlike its neighbours.  Pixels 0 and 1 of every group of
// eight are colour 15; the other six are `colour` in even groups and its
// complement in odd ones.
void WorstRow(Page& p, int y, int colour) {
    for (int x = 0; x < p.width; ++x) {
        const int g = x / 8, j = x % 8;
        p.at(x, y) = static_cast<BYTE>(j < 2 ? 15 : (g % 2 ? 15 - colour : colour));
    }
}

// Mostly worst-case rows, every fourth row runs of all colours.
Page SweepPage(int width, int height) {
    Page p(width, height);
    for (int y = 0; y < height; ++y) {
        if (y % 4 == 3) {
            for (int x = 0; x < width; ++x) p.at(x, y) = static_cast<BYTE>((x / 11 + y) % 16);
        } else {
            WorstRow(p, y, y % 16);
        }
    }
    return p;
}

bool IsPrefix(const std::vector<BYTE>& part, const std::vector<BYTE>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The calls that the fault gate can fail, and that Call::Any counts: all but
// the ones it only counts (fault.h).  A miscount shows as a call n that did
// not fail.
bool Failable(Call c) {
    return c != Call::GlobalUnlock && c != Call::GlobalFree && c != Call::FreeProcInstance &&
           c != Call::UnlockSegment;
}

// The nth failable call in the log, or nullptr when fewer were made.
const fault::Entry* NthFailable(const std::vector<fault::Entry>& log, unsigned nth) {
    unsigned n = 0;
    for (const fault::Entry& e : log)
        if (Failable(e.call) && ++n == nth) return &e;
    return nullptr;
}

std::vector<DWORD> AllocSizes(const std::vector<fault::Entry>& log) {
    std::vector<DWORD> v;
    for (const fault::Entry& e : log)
        if (e.call == Call::GlobalAlloc) v.push_back(e.size);
    return v;
}

// ---- One page, step by step ------------------------------------------------

// What a host saw: each step's result and the count of failable calls after
// it.  Step 0 opens the page, steps 1..bands write the bands, the last one
// closes.  The host goes on issuing every step after a failure.
struct Steps {
    std::vector<LONG> results;
    std::vector<unsigned> callsAfter;
    int failed = -1;  // the first step with a nonzero result
    WORD errNum = 0;  // wErrNum right after that step
    std::vector<BYTE> file;
    HGLOBAL hWorkAfter = 0;

    LONG result() const { return failed < 0 ? 0 : results[static_cast<size_t>(failed)]; }
    // The step during which the nth failable call was made, or -1.
    int StepOf(unsigned nth) const {
        for (size_t s = 0; s < callsAfter.size(); ++s)
            if (nth <= callsAfter[s]) return static_cast<int>(s);
        return -1;
    }
};

int BandCount(const Page& page, int bandRows) { return (page.height + bandRows - 1) / bandRows; }

Steps WriteSteps(Page& page, int bandRows) {
    OutFile out;
    Steps s;
    const int bands = BandCount(page, bandRows);
    for (int i = 0; i <= bands + 1; ++i) {
        LONG r;
        if (i == 0) {
            r = Begin(out.h(), page.desc);
        } else if (i <= bands) {
            const int first = (i - 1) * bandRows;
            r = Band(out.h(), page, first, std::min(page.height, first + bandRows) - 1);
        } else {
            r = End(out.h(), page.desc);
        }
        s.results.push_back(r);
        s.callsAfter.push_back(fault::Calls(Call::Any));
        if (r != 0 && s.failed < 0) {
            s.failed = i;
            s.errNum = wErrNum.load();
        }
    }
    s.hWorkAfter = page.desc.hWork;
    s.file = out.Bytes();
    return s;
}

// What the failure of one call must give.
struct Want {
    LONG result;      // first nonzero result, 0 when the page carries on
    int errNum = -1;  // wErrNum after the failed step; -1 when result is 0
};

// The error rules, from the step that made the failing call and its kind.
// Allocation failures in the open step only end the page when no size could
// be had, which the log tells.
Want Expected(int step, int bands, const fault::Entry& hit, const std::vector<fault::Entry>& log) {
    if (step == 0) {
        switch (hit.call) {
            case Call::LlSeek:
                return {ERR_WRITE, ERR_SEEKREAD};
            case Call::LWrite:
                return {ERR_WRITE, ERR_WRITE};
            case Call::GlobalAlloc: {
                bool granted = false;
                for (const fault::Entry& e : log) granted |= e.call == Call::GlobalAlloc && !e.failed;
                // No block: wErrNum keeps what the header write left.
                return granted ? Want{0} : Want{ERR_NOMEMORY, 0};
            }
            case Call::GlobalLock:
                return {ERR_NOMEMORY, 0};
            default:
                break;
        }
    } else if (step <= bands) {
        switch (hit.call) {
            case Call::GlobalLock:
                return {ERR_NOMEMORY, ERR_NOMEMORY};
            case Call::LlSeek:
            case Call::LWrite:
                return {ERR_DISKFULL, ERR_DISKFULL};
            default:
                break;
        }
    }
    ADD_FAILURE() << "step " << step << " made an unexpected failable call " << fault::CallName(hit.call);
    return {-1};
}

// ---- The sweep ---------------------------------------------------------------

struct SweepCase {
    const char* name;
    int width, height, bandRows;
    DWORD maxAlloc;     // GlobalAlloc asking more than this fails; 0: no limit
    bool midBandFlush;  // the fault-free page writes its output area out within a band
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// Width 2,001: plane lines of 251 bytes, worst-case rows of about 2,000
// bytes.  An 8,000-byte block fills after three of them, a 32,000-byte one
// after 15.
const SweepCase kSweepCases[] = {
    {"Narrow", 37, 23, 5, 0, false},
    {"WideIn8000", 2001, 23, 5, 8000 + sizeof(WORKBLOCK), true},
    {"WideOneBand", 2001, 23, 23, 0, true},
};

class SweepTest : public ::testing::TestWithParam<std::tuple<SweepCase, bool, bool>> {
  protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }

    // Arms the run's rules; the counters start from zero.
    void Arm(const SweepCase& c, bool moving) {
        fault::Reset();
        fault::Log(true);
        fault::MoveOnUnlock(moving);
        if (c.maxAlloc) fault::FailAbove(Call::GlobalAlloc, c.maxAlloc);
        wErrNum.store(4242);  // whatever a previous page left
    }
};

TEST_P(SweepTest, EveryFailingCallEndsThePageCleanly) {
    const auto& [c, fromThenOn, moving] = GetParam();
    const Page model = SweepPage(c.width, c.height);
    const std::vector<BYTE> expected = ExpectedFile(model);
    const int bands = BandCount(model, c.bandRows);
    const unsigned live = fault::LiveBlocks();

    bool completed = false;
    for (unsigned n = 1; n <= 500; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + (fromThenOn ? " and every later one" : " alone"));
        Page page = model;
        Arm(c, moving);
        fault::FailNth(Call::Any, n, fromThenOn);
        const Steps s = WriteSteps(page, c.bandRows);
        const auto log = fault::Logged();

        EXPECT_EQ(fault::LiveBlocks(), live) << "a block outlived the page";
        EXPECT_EQ(s.hWorkAfter, 0);
        EXPECT_TRUE(IsPrefix(s.file, expected)) << s.file.size() << " bytes written";

        const fault::Entry* hit = NthFailable(log, n);
        if (!hit) {
            // The page never reached call n: it is the fault-free page.
            completed = true;
            RecordProperty("failable_calls", static_cast<int>(n - 1));
            EXPECT_EQ(s.result(), 0);
            EXPECT_EQ(s.file, expected);
            const unsigned writes = fault::Calls(Call::LWrite);
            if (c.midBandFlush) {
                EXPECT_GT(writes, 1u + bands) << "the output area never filled within a band";
            }
            EXPECT_GT(n, 4u + 3u * bands) << "a page makes at least this many failable calls";
            break;
        }
        ASSERT_TRUE(hit->failed) << "call " << n << " (" << fault::CallName(hit->call) << ") did not fail";

        const int step = s.StepOf(n);
        ASSERT_GE(step, 0);
        SCOPED_TRACE(std::string("a failing ") + fault::CallName(hit->call) + " in step " +
                     std::to_string(step));
        const Want want = Expected(step, bands, *hit, log);
        if (want.result == 0) {
            EXPECT_EQ(s.result(), 0);
            EXPECT_EQ(s.file, expected) << "the page carried on and must be whole";
            continue;
        }
        EXPECT_EQ(s.failed, step);
        EXPECT_EQ(s.result(), want.result);
        EXPECT_EQ(s.errNum, want.errNum);
        if (s.failed < 0) continue;
        // The page is over: the later bands and the close step return 0 and
        // make no failable call.
        for (size_t i = static_cast<size_t>(s.failed) + 1; i < s.results.size(); ++i) {
            EXPECT_EQ(s.results[i], 0) << "step " << i;
            EXPECT_EQ(s.callsAfter[i], s.callsAfter[static_cast<size_t>(s.failed)]) << "step " << i;
        }
        // An open step that runs out of blocks has asked each size once.
        if (hit->call == Call::GlobalAlloc) {
            EXPECT_EQ(AllocSizes(log), (std::vector<DWORD>{32012, 16012, 8012}));
        }
    }
    EXPECT_TRUE(completed) << "the page never ran to the end";
}

INSTANTIATE_TEST_SUITE_P(Pages, SweepTest,
                         ::testing::Combine(::testing::ValuesIn(kSweepCases), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_FromThenOn" : "_Once") +
                                    (std::get<2>(p.param) ? "_Moving" : "");
                         });

// ---- The block size granted ------------------------------------------------

// Rows whose coded length ramps from a few bytes to the worst case: the
// first part of each row is worst-case, the rest one colour.  The bytes
// waiting in the area then take many values when a long row comes, among
// them those just short of the flush mark.
Page RampPage(int width, int height) {
    Page p = SweepPage(width, height);
    for (int y = 0; y < height; ++y) {
        const int worst = (y * 97) % (width + 1);
        for (int x = worst; x < width; ++x) p.at(x, y) = static_cast<BYTE>(y % 16);
    }
    return p;
}

struct BlockCase {
    const char* name;
    int width, height, bandRows;
    Page (*make)(int width, int height);
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockSizeTest : public ::testing::TestWithParam<std::tuple<BlockCase, bool>> {
  protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }
};

// The bytes of a page do not depend on the size of the block it got, though
// where the area is written out does.
TEST_P(BlockSizeTest, FileBytesDoNotDependOnTheBlock) {
    const auto& [c, moving] = GetParam();
    const Page model = c.make(c.width, c.height);
    std::vector<BYTE> normal;
    std::vector<unsigned> writes;
    for (unsigned refused = 0; refused <= 2; ++refused) {
        SCOPED_TRACE(std::to_string(refused) + " allocations refused");
        fault::Reset();
        fault::Log(true);
        fault::MoveOnUnlock(moving);
        for (unsigned i = 1; i <= refused; ++i) fault::FailNth(Call::GlobalAlloc, i);
        Page page = model;
        OutFile out;
        ASSERT_EQ(WritePage(out.h(), page, c.bandRows), 0);
        const auto sizes = AllocSizes(fault::Logged());
        ASSERT_EQ(sizes.size(), refused + 1);
        EXPECT_EQ(sizes.back(), (32000u >> refused) + sizeof(WORKBLOCK))
            << "the block this run was meant to get";
        writes.push_back(fault::Calls(Call::LWrite));
        if (refused == 0) {
            normal = out.Bytes();
            EXPECT_EQ(normal, ExpectedFile(model));
        } else {
            EXPECT_EQ(out.Bytes(), normal);
        }
    }
    EXPECT_LT(writes.front(), writes.back()) << "the smaller block should have been written out more often";
}

const BlockCase kBlockCases[] = {
    {"WideBandsOf5", 2001, 23, 5, SweepPage},
    {"WideOneBand", 2001, 23, 23, SweepPage},
    {"Rows640BandsOf20", 640, 60, 20, SweepPage},
    {"RampRows640", 640, 300, 100, RampPage},
};

INSTANTIATE_TEST_SUITE_P(Pages, BlockSizeTest,
                         ::testing::Combine(::testing::ValuesIn(kBlockCases), ::testing::Bool()),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_Moving" : "");
                         });

// ---- Allocation ------------------------------------------------------------

TEST(AllocationTest, OneBlockPerPageNoneForBandsOrRows) {
    fault::Reset();
    const unsigned live = fault::LiveBlocks();
    Page page = SweepPage(37, 300);
    OutFile out;
    ASSERT_EQ(Begin(out.h(), page.desc), 0);
    EXPECT_EQ(fault::Allocations(), 1u);
    for (int y = 0; y < page.height; y += 3)
        ASSERT_EQ(Band(out.h(), page, y, std::min(page.height, y + 3) - 1), 0);
    EXPECT_EQ(fault::Allocations(), 1u) << "after 100 bands";
    EXPECT_EQ(fault::LiveBlocks(), live + 1);
    ASSERT_EQ(End(out.h(), page.desc), 0);
    EXPECT_EQ(fault::LiveBlocks(), live);
    EXPECT_EQ(out.Bytes(), ExpectedFile(page));
    fault::Reset();
}

// ---- Threads -----------------------------------------------------------------

struct ThreadPage {
    int width, height, bandRows;
};

// Different sizes, plane-line lengths, band heights and content per thread.
Page ThreadContent(const ThreadPage& t, int seed) {
    Page p(t.width, t.height);
    for (int y = 0; y < t.height; ++y) {
        if ((y + seed) % 3 == 0) {
            WorstRow(p, y, (y + seed) % 16);
        } else {
            for (int x = 0; x < t.width; ++x)
                p.at(x, y) = static_cast<BYTE>((x / (seed + 1) + y * seed) % 16);
        }
    }
    for (int k = 0; k < 48; ++k) p.desc.rgbPalette[k] = static_cast<BYTE>(p.desc.rgbPalette[k] ^ seed);
    return p;
}

TEST(ThreadTest, PagesWrittenTogetherEqualPagesWrittenAlone) {
    fault::Reset();
    const ThreadPage kPages[] = {
        {1, 40, 1},    {17, 33, 4},   {37, 23, 5},    {640, 48, 7},
        {801, 30, 30}, {2001, 23, 5}, {100, 200, 13}, {9, 64, 64},
    };
    constexpr int kThreads = static_cast<int>(std::size(kPages));
    constexpr int kRounds = 4;
    const unsigned live = fault::LiveBlocks();

    std::vector<Page> pages;
    std::vector<std::vector<BYTE>> alone;
    for (int t = 0; t < kThreads; ++t) {
        pages.push_back(ThreadContent(kPages[t], t + 1));
        Page page = pages.back();
        OutFile out;
        ASSERT_EQ(WritePage(out.h(), page, kPages[t].bandRows), 0);
        alone.push_back(out.Bytes());
        ASSERT_EQ(alone.back(), ExpectedFile(pages.back())) << "thread page " << t;
    }

    for (int round = 0; round < kRounds; ++round) {
        std::vector<LONG> results(kThreads, -1);
        std::vector<std::vector<BYTE>> files(kThreads);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                Page page = pages[static_cast<size_t>(t)];  // its own record and pixels
                OutFile out;
                start.arrive_and_wait();
                results[static_cast<size_t>(t)] = WritePage(out.h(), page, kPages[t].bandRows);
                files[static_cast<size_t>(t)] = out.Bytes();
            });
        }
        for (auto& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t) {
            SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(t));
            EXPECT_EQ(results[static_cast<size_t>(t)], 0);
            EXPECT_TRUE(files[static_cast<size_t>(t)] == alone[static_cast<size_t>(t)])
                << files[static_cast<size_t>(t)].size() << " bytes, alone "
                << alone[static_cast<size_t>(t)].size();
        }
    }
    EXPECT_EQ(fault::LiveBlocks(), live);
    EXPECT_EQ(fault::Allocations(), static_cast<unsigned>(kThreads * (kRounds + 1))) << "one block per page";
}

}  // namespace
