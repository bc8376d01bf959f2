// The banded page writer: exact bytes, flushes, the block fallback, every
// failure and refusal, through FILEPROC as a host drives it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sstream>

#include "platform/fault.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"
#include "pagewriter/pagewriter.h"
#include "tests/pagewriter/fakehost.h"

namespace {

using namespace fakehost;
using plat::fault::Call;

// Reading stops at the first token that is not hex, so a typing slip in an expected string shows
// up as a shorter vector, not as an error. Each token becomes one byte, cut to its low eight bits:
// "C2 55 50" gives three bytes.
std::vector<BYTE> Hex(const std::string& s) {
    std::istringstream in(s);
    std::vector<BYTE> v;
    unsigned b;
    while (in >> std::hex >> b) v.push_back(static_cast<BYTE>(b));
    return v;
}

std::vector<BYTE> Repeat(const std::vector<BYTE>& v, int n) {
    std::vector<BYTE> r;
    for (int i = 0; i < n; ++i) r.insert(r.end(), v.begin(), v.end());
    return r;
}

// Returns the logged sizes of one kind of call, oldest first. It relies on the log that SetUp
// switches on, and calls made to fail are listed too: FallbackTest expects a refused 32012 ahead
// of the 16012 that follows it.
std::vector<DWORD> Sizes(Call c) {
    std::vector<DWORD> v;
    for (const auto& e : plat::fault::Logged())
        if (e.call == c) v.push_back(e.size);
    return v;
}

// Returns a copy of the control header at the start of the block. The copy is made before the
// unlock because the block may move afterwards (see MoveOnUnlock). If the locked pointer does not
// resolve, the result is all zeros. The lock and unlock here are platform calls of their own, so
// keep this helper out of any stretch whose GlobalLock or GlobalUnlock calls are counted or made
// to fail.
WORKBLOCK Header(HGLOBAL h) {
    WORKBLOCK w{};
    const FARPTR lp = GlobalLock(h);
    if (const void* p = PlatResolveFar(lp, sizeof w)) std::memcpy(&w, p, sizeof w);
    GlobalUnlock(h);
    return w;
}

// Gives each test a clean fault injector with logging on and wErrNum at 0, and checks at the end
// that the number of live blocks is back where it started. A test that leaves a page open
// therefore fails in TearDown, even when its own checks pass.
class PageWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::fault::Reset();
        plat::fault::Log(true);
        // The count is compared with this starting value and not with 0, so blocks that were
        // already live do not matter. It must be taken before the test opens a page.
        live_ = plat::fault::LiveBlocks();
        wErrNum.store(0);
    }
    void TearDown() override {
        EXPECT_EQ(plat::fault::LiveBlocks(), live_) << "a block outlived its page";
        plat::fault::Reset();
    }
    unsigned live_ = 0;
};

TEST_F(PageWriterTest, WorkedPageIsByteExact) {
    plat::fault::MoveOnUnlock(true);  // nothing may keep a native pointer across calls
    OutFile f;
    Page p = WorkedPage();
    ASSERT_EQ(Begin(f.h(), p.desc), 0);
    ASSERT_NE(p.desc.hWork, 0);
    // 32,012 is the 12-byte control header plus 32,000 bytes of work area. With bpl 3 the four
    // plane lines take 12 bytes, so the output area starts at offset 12 + 12 = 24, and wCapacity
    // is 32000 - 12 - 12 = 31976, the last 12 being held back.
    EXPECT_EQ(GlobalSize(p.desc.hWork), 32012u);
    const WORKBLOCK w = Header(p.desc.hWork);
    EXPECT_EQ(w.wCapacity, 31976);
    EXPECT_EQ(w.wUsed, 0);
    EXPECT_EQ(w.lPageStart, 0);
    EXPECT_EQ(w.lpOut, plat::FarAdd(GlobalLock(p.desc.hWork), 24));
    GlobalUnlock(p.desc.hWork);

    EXPECT_EQ(Band(f.h(), p, 0, 1), 0);
    EXPECT_EQ(Band(f.h(), p, 2, 2), 0);
    // A band writes out all it has coded before it returns, so nothing is pending between bands
    // and the close step adds no bytes to the file.
    EXPECT_EQ(Header(p.desc.hWork).wUsed, 0);
    EXPECT_EQ(End(f.h(), p.desc), 0);
    EXPECT_EQ(p.desc.hWork, 0);

    const std::vector<BYTE> file = f.Bytes();
    ASSERT_EQ(file.size(), 171u);
    std::vector<BYTE> header(128);
    BuildPcxHeader(header.data(), p.desc);
    EXPECT_EQ(std::vector<BYTE>(file.begin(), file.begin() + 128), header);
    // Each line of codes is one row, plane 0 first. In row 0 the pixels count 0 to 15 and then 0
    // to 3, so plane 0 is 55 55 50, coded C2 55 50. Plane 3 is 00 FF 00, where FF needs the prefix
    // C1 because a byte of C0 or above would read as a run count. The rows code to 13, 16 and 14
    // bytes.
    EXPECT_EQ(std::vector<BYTE>(file.begin() + 128, file.end()),
              Hex("C2 55 50 C2 33 30 C2 0F 00 00 C1 FF 00"
                  " C2 FF C1 F0 C2 FF C1 F0 C2 FF C1 F0 C2 FF C1 F0"
                  " C3 00 C3 00 00 C1 FF C1 F0 00 C1 FF C1 F0"));
    // One write for the header and one for each band: 13 + 16 = 29 bytes for rows 0 and 1, then 14
    // for row 2, which makes the 171 bytes of the file.
    EXPECT_EQ(Sizes(Call::LWrite), (std::vector<DWORD>{128, 29, 14}));
    EXPECT_EQ(file, ExpectedFile(p)) << "the test model agrees";
}

TEST_F(PageWriterTest, FlushesWhenLessThanOneWorstRowIsLeft) {
    OutFile f;
    Page p(8, 8000);  // every row codes to four bytes 00
    EXPECT_EQ(WritePage(f.h(), p, 8000), 0);
    // With bpl 1, wCapacity is 32000 - 4 - 12 = 31984 and a worst-case row is 8 bytes. After 7,994
    // rows 31,976 bytes are used and 8 are left, so one more row is coded; at 31,980 only 4 are
    // left and the area is written out. The last 5 rows make the final 20 bytes.
    EXPECT_EQ(Sizes(Call::LWrite), (std::vector<DWORD>{128, 31980, 20}));
    const auto file = f.Bytes();
    ASSERT_EQ(file.size(), 128u + 32000u);
    EXPECT_TRUE(std::all_of(file.begin() + 128, file.end(), [](BYTE b) { return b == 0; }));
}

TEST_F(PageWriterTest, WorstCaseRowsFillTheAreaExactly) {
    OutFile f;
    Page p(800, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 800; ++x) p.at(x, y) = (x % 16 == 15) ? 0 : 15;  // plane lines FF FE FF FE ...
    EXPECT_EQ(WritePage(f.h(), p, 40), 0);
    // With bpl 100 each plane byte is C0 or above and differs from its neighbour, so it takes two
    // bytes and a row takes 4 * 100 * 2 = 800. wCapacity is 32000 - 400 - 12 = 31588: after 39
    // rows, 31,200 bytes, only 388 are left, so the 40th row goes out in a second write.
    EXPECT_EQ(Sizes(Call::LWrite), (std::vector<DWORD>{128, 31200, 800}));
    EXPECT_EQ(f.Bytes(), ExpectedFile(p));
}

struct Fallback {
    int width;           // bpl = (width + 7) / 8
    unsigned failFirst;  // allocations refused from the start
    // The sizes include the 12-byte control header, and refused requests are listed along with the
    // granted one.
    std::vector<DWORD> asked;
    LONG result;
    WORD capacity;  // when the page opens
};

void PrintTo(const Fallback& c, std::ostream* os) { *os << "width" << c.width << "_refused" << c.failFirst; }

class FallbackTest : public PageWriterTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(FallbackTest, AsksTheTabledSizes) {
    const Fallback c = GetParam();
    OutFile f;
    Page p(c.width, 1);
    // Arms a failure for each of the first failFirst requests, so the page writer has to step down
    // to the next smaller block each time. This must come before Begin, which makes the requests.
    for (unsigned i = 1; i <= c.failFirst; ++i) plat::fault::FailNth(Call::GlobalAlloc, i);
    EXPECT_EQ(Begin(f.h(), p.desc), c.result);
    EXPECT_EQ(Sizes(Call::GlobalAlloc), c.asked);
    if (c.result == 0) {
        EXPECT_EQ(Header(p.desc.hWork).wCapacity, c.capacity);
        EXPECT_EQ(End(f.h(), p.desc), 0);
    } else {
        // The header is written before the memory is asked for, so running out of memory leaves
        // 128 bytes in the file and no open page in the record.
        EXPECT_EQ(p.desc.hWork, 0);
        EXPECT_EQ(wErrNum.load(), 0) << "left by the header write";
        EXPECT_EQ(f.Bytes().size(), 128u) << "the header stays";
    }
}

// A block will do when the four plane lines and one worst-case row, 4 * bpl + 8 * bpl, fit its
// size without the control header. For bpl 666 that is 7,992 of 8,000; for bpl 1,334 it is 16,008,
// too much for 16,000. The 12 bytes held back from wCapacity do count as room here. A granted
// block that proves too small must be freed again, or the live count in TearDown fails.
INSTANTIATE_TEST_SUITE_P(
    Table, FallbackTest,
    ::testing::Values(Fallback{20, 0, {32012}, 0, 31976}, Fallback{20, 1, {32012, 16012}, 0, 15976},
                      Fallback{20, 2, {32012, 16012, 8012}, 0, 7976},
                      Fallback{20, 3, {32012, 16012, 8012}, ERR_NOMEMORY, 0},
                      Fallback{5328, 2, {32012, 16012, 8012}, 0, 8000 - 4 * 666 - 12},  // bpl 666 fits 8,000
                      // bpl 999 still asks for 8,000, but one worst-case row does not fit it
                      Fallback{7992, 2, {32012, 16012, 8012}, ERR_NOMEMORY, 0},
                      Fallback{7992, 1, {32012, 16012}, 0, 16000 - 4 * 999 - 12},
                      Fallback{8000, 1, {32012, 16012}, 0, 16000 - 4000 - 12},  // bpl 1,000
                      Fallback{8000, 2, {32012, 16012}, ERR_NOMEMORY, 0},
                      Fallback{10672, 1, {32012, 16012}, ERR_NOMEMORY, 0},    // bpl 1,334: 16,000 too small
                      Fallback{21328, 0, {32012}, 0, 32000 - 4 * 2666 - 12},  // bpl 2,666
                      Fallback{21328, 1, {32012, 16012}, ERR_NOMEMORY, 0}));

TEST_F(PageWriterTest, WindowsThatCannotBeWrittenAreRefusedBeforeTheSeek) {
    // The bounds are kept as int so that the message shows them as written; they are narrowed to
    // 16 bits when stored in the record. For -32768..32760 the width is 65,529, and adding 7 to
    // round up gives 65,536, which is 0 in 16 bits.
    struct Window {
        int xMin, xMax;
    };
    // bpl 2,667 and above; narrower than one pixel; 65,529 pixels and wider,
    // whose 16-bit bpl wraps to 0.
    for (const Window w : {Window{0, 21329 - 1 + 8}, Window{0, 30000}, Window{0, -1}, Window{0, -9},
                           Window{-32768, 32760}, Window{-32768, 32767}, Window{-32000, 32767}}) {
        SCOPED_TRACE(testing::Message() << w.xMin << ".." << w.xMax);
        OutFile f;
        Page p(1, 1);
        p.desc.xMin = static_cast<int16_t>(w.xMin);
        p.desc.xMax = static_cast<int16_t>(w.xMax);
        // 4242 is a marker value: finding it unchanged shows that this refusal is reported by the
        // return value alone and leaves wErrNum as it was.
        wErrNum.store(4242);
        const unsigned seeks = plat::fault::Calls(Call::LlSeek);
        EXPECT_EQ(Begin(f.h(), p.desc), ERR_BADDESC);
        EXPECT_EQ(plat::fault::Calls(Call::LlSeek), seeks);
        EXPECT_EQ(wErrNum.load(), 4242);
        EXPECT_EQ(p.desc.hWork, 0);
        EXPECT_TRUE(f.Bytes().empty());
    }
}

TEST_F(PageWriterTest, EmptyBandsWriteNothingAndKeepThePageOpen) {
    OutFile f;
    Page p = WorkedPage();
    ASSERT_EQ(Begin(f.h(), p.desc), 0);
    const HGLOBAL h = p.desc.hWork;
    // With nFirstRow at 10 these give 0, -4 and -30009 rows, so a count of zero and counts far
    // below it must all be taken as an empty band.
    for (int last : {9, 5, -30000}) {
        const unsigned seeks = plat::fault::Calls(Call::LlSeek), writes = plat::fault::Calls(Call::LWrite);
        p.desc.nFirstRow = 10;
        p.desc.nLastRow = static_cast<int16_t>(last);
        EXPECT_EQ(FILEPROC(0, FP_WRITEBLOCK, 0, f.h(), &p.desc), 0);
        EXPECT_EQ(plat::fault::Calls(Call::LlSeek), seeks + 1) << "the seek to the end still happens";
        EXPECT_EQ(plat::fault::Calls(Call::LWrite), writes);
        EXPECT_EQ(p.desc.hWork, h);
    }
    EXPECT_EQ(End(f.h(), p.desc), 0);
    EXPECT_EQ(f.Bytes().size(), 128u);
}

TEST_F(PageWriterTest, OnlyTheDifferenceOfTheRowNumbersCounts) {
    OutFile f;
    Page p = WorkedPage();
    ASSERT_EQ(Begin(f.h(), p.desc), 0);
    // Rows -5 to -3 are three rows, as many as the page has. lpBits points at the first row of the
    // band, so the row numbers must not be used as an offset into the pixels; the file matching
    // the model shows that they are not.
    FarBuffer bits(p.pixels.data(), static_cast<DWORD>(p.pixels.size()));
    p.desc.lpBits = bits.lp;
    p.desc.nFirstRow = -5;
    p.desc.nLastRow = -3;
    EXPECT_EQ(FILEPROC(0, FP_WRITEBLOCK, 0, f.h(), &p.desc), 0);
    EXPECT_EQ(End(f.h(), p.desc), 0);
    EXPECT_EQ(f.Bytes(), ExpectedFile(p));
}

struct RowCase {
    std::string name;
    WORD wRowBytes;
    std::vector<std::vector<BYTE>> rows;  // pixels of each row, wRowBytes each
    std::string planeCodes;               // what each row codes to, per plane (the same for all four)
};

class RowLengthTest : public PageWriterTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowLengthTest, CodesWhatThePlaneLinesHold) {
    const RowCase& c = GetParam();
    OutFile f;
    Page p(20, static_cast<int>(c.rows.size()), c.wRowBytes);  // bpl 3
    for (size_t y = 0; y < c.rows.size(); ++y)
        std::copy(c.rows[y].begin(), c.rows[y].end(), p.pixels.begin() + static_cast<long>(y * c.wRowBytes));
    EXPECT_EQ(WritePage(f.h(), p, 1), 0);
    const auto file = f.Bytes();
    const auto want = Hex(c.planeCodes);
    // Guards the iterator arithmetic below, which would step back before the start of a file that
    // is too short.
    ASSERT_GE(file.size(), 128u + 4 * want.size());
    EXPECT_EQ(std::vector<BYTE>(file.end() - 4 * static_cast<long>(want.size()), file.end()),
              Repeat(want, 4));
    EXPECT_EQ(file, ExpectedFile(p));
}

// The 20-pixel window has plane lines of 3 bytes. Eight pixels fill only the first byte and the
// other two keep the zeros of a new block: FF 00 00, coded C1 FF C2 00. A row of 24 pixels, the
// longest that 8 * bpl allows, also fills the four bits past the window's edge, so the last byte
// is FF and not F0.
INSTANTIATE_TEST_SUITE_P(
    Table, RowLengthTest,
    ::testing::Values(RowCase{"ShortFirstRow", 8, {std::vector<BYTE>(8, 15)}, "C1 FF C2 00"},
                      RowCase{"LongRowFillsTheLastByte", 24, {std::vector<BYTE>(24, 15)}, "C3 FF"}),
    [](const auto& row) { return row.param.name; });

// The plane lines live in the work block and are not cleared between rows or bands. Row 0 leaves
// FF FF F0 in each; eight pixels of 0 replace only the first byte, so row 1 codes 00 FF F0 as 00
// C1 FF C1 F0. Only desc.wRowBytes changes: Band still places the row by the page's own 20 bytes.
TEST_F(PageWriterTest, AShortRowCarriesThePreviousRowsBytes) {
    OutFile f;
    Page p(20, 2);  // bpl 3
    std::fill(p.pixels.begin(), p.pixels.begin() + 20, 15);
    ASSERT_EQ(Begin(f.h(), p.desc), 0);
    ASSERT_EQ(Band(f.h(), p, 0, 0), 0);
    p.desc.wRowBytes = 8;  // the next row hands over only eight pixels, all 0
    ASSERT_EQ(Band(f.h(), p, 1, 1), 0);
    ASSERT_EQ(End(f.h(), p.desc), 0);
    const auto file = f.Bytes();
    const auto want = Repeat(Hex("00 C1 FF C1 F0"), 4);
    ASSERT_EQ(file.size(), 128u + 16u + want.size());
    EXPECT_EQ(std::vector<BYTE>(file.end() - static_cast<long>(want.size()), file.end()), want);
}

// ---- Failures, one row of the table each ----------------------------------

TEST_F(PageWriterTest, OpenFailures) {
    struct Row {
        const char* what;
        Call call;
        unsigned nth;
        LONG result;
        WORD errAfter;
        size_t fileBytes;
    };
    // The rows follow the order of the open step: seek, header write, then the work block. A
    // failed seek returns ERR_WRITE while wErrNum holds ERR_SEEKREAD, so the two must be checked
    // apart. By the time the lock fails the header is already in the file and wErrNum is 0.
    const Row rows[] = {
        {"seek to the start", Call::LlSeek, 1, ERR_WRITE, ERR_SEEKREAD, 0},
        {"header write", Call::LWrite, 1, ERR_WRITE, ERR_WRITE, 0},
        {"lock of the new block", Call::GlobalLock, 1, ERR_NOMEMORY, 0, 128},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutFile f;
        Page p = WorkedPage();
        p.desc.hWork = 0x1234;  // the open step does not read it; on failure it stays
        plat::fault::FailNth(r.call, r.nth);
        wErrNum.store(4242);
        EXPECT_EQ(Begin(f.h(), p.desc), r.result);
        EXPECT_EQ(wErrNum.load(), r.errAfter);
        EXPECT_EQ(p.desc.hWork, 0x1234);
        EXPECT_EQ(f.Bytes().size(), r.fileBytes);
        plat::fault::Reset();
    }
}

TEST_F(PageWriterTest, OpenWithAShortHeaderWrite) {
    OutFile f;
    Page p = WorkedPage();
    // The platform stores 100 of the 128 header bytes. A short count is reported as ERR_DISKFULL,
    // unlike the outright failure in OpenFailures, which gives ERR_WRITE, and the bytes already
    // stored stay in the file.
    plat::fault::ShortWrite(1, 100);
    EXPECT_EQ(Begin(f.h(), p.desc), ERR_DISKFULL);
    EXPECT_EQ(wErrNum.load(), ERR_DISKFULL);
    EXPECT_EQ(p.desc.hWork, 0);
    const auto want = ExpectedFile(p);
    EXPECT_EQ(f.Bytes(), std::vector<BYTE>(want.begin(), want.begin() + 100));
}

TEST_F(PageWriterTest, OpenNeedsAnEnabledRecord) {
    // The open step needs nEnable above 0; a test for nonzero would let the negative values
    // through.
    for (int16_t enable : {0, -1, -32768}) {
        OutFile f;
        Page p = WorkedPage();
        p.desc.nEnable = enable;
        wErrNum.store(4242);
        EXPECT_EQ(Begin(f.h(), p.desc), ERR_BADDESC);
        EXPECT_EQ(wErrNum.load(), 4242);
        EXPECT_EQ(p.desc.hWork, 0);
        EXPECT_TRUE(f.Bytes().empty());
        EXPECT_EQ(plat::fault::Calls(Call::LlSeek), 0u);
    }
}

TEST_F(PageWriterTest, OpenOnANonEmptyFilePlacesTheHeaderAtZero) {
    OutFile f;
    // This leaves the file position at 8, so a header written without the seek to the start would
    // end at 136 bytes instead of 128.
    ASSERT_EQ(::write(f.fd, "previous", 8), 8);
    Page p = WorkedPage();
    ASSERT_EQ(Begin(f.h(), p.desc), 0);
    EXPECT_EQ(f.Bytes().size(), 128u);
    End(f.h(), p.desc);
}

// Opens the worked page and writes its first band; the band step under test
// is the second one.
struct OpenPage {
    OutFile f;
    Page p = WorkedPage();
    std::vector<BYTE> before;
    // Tests arm their faults after this has run, so the open step and the first band are not hit.
    // It leaves 128 + 29 = 157 bytes in the file, kept in `before` for comparison.
    OpenPage() {
        EXPECT_EQ(Begin(f.h(), p.desc), 0);
        EXPECT_EQ(Band(f.h(), p, 0, 1), 0);
        before = f.Bytes();
    }
};

TEST_F(PageWriterTest, BandFailures) {
    struct Row {
        const char* what;
        Call call;
        LONG result;
        size_t fileBytes;  // after the failed band
    };
    // In the band step a failed seek and a failed write both come out as ERR_DISKFULL, where the
    // open step reports ERR_WRITE for both.
    const Row rows[] = {
        {"lock", Call::GlobalLock, ERR_NOMEMORY, 157},
        {"seek to the end", Call::LlSeek, ERR_DISKFULL, 157},
        {"flush write", Call::LWrite, ERR_DISKFULL, 157},  // -1 from the platform is reported as a full disk
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OpenPage o;
        const unsigned unlocks = plat::fault::Calls(Call::GlobalUnlock);
        // The count starts when the failure is armed: the open step and first band have already
        // made such calls, yet it is the next one that fails.
        plat::fault::FailNth(r.call, 1);
        EXPECT_EQ(Band(o.f.h(), o.p, 2, 2), r.result);
        EXPECT_EQ(wErrNum.load(), r.result);
        // A failed band ends the page by itself: it frees the block and clears hWork. The host has
        // nothing left to release, and the steps that follow see a record without a page.
        EXPECT_EQ(o.p.desc.hWork, 0);
        EXPECT_EQ(plat::fault::LiveBlocks(), live_) << "freed";
        // A failed lock leaves nothing to unlock; the others unlock before freeing.
        EXPECT_EQ(plat::fault::Calls(Call::GlobalUnlock), unlocks + (r.call == Call::GlobalLock ? 0 : 1));
        EXPECT_EQ(o.f.Bytes(), o.before);
        EXPECT_EQ(o.f.Bytes().size(), r.fileBytes);
        // The page is over: later bands and the close step do nothing.
        EXPECT_EQ(Band(o.f.h(), o.p, 2, 2), 0);
        EXPECT_EQ(End(o.f.h(), o.p.desc), 0);
        EXPECT_EQ(o.f.Bytes(), o.before);
        EXPECT_EQ(wErrNum.load(), r.result) << "untouched by the steps that do nothing";
        plat::fault::Reset();
    }
}

TEST_F(PageWriterTest, AShortFlushKeepsWhatThePlatformStored) {
    OpenPage o;
    plat::fault::ShortWrite(1, 5);
    EXPECT_EQ(Band(o.f.h(), o.p, 2, 2), ERR_DISKFULL);
    EXPECT_EQ(o.p.desc.hWork, 0);
    const auto want = ExpectedFile(o.p);
    // The second band codes to 14 bytes, of which 5 are stored. They stay behind the 157 bytes
    // already there; the file is not cut back to the last whole band.
    EXPECT_EQ(o.f.Bytes(), std::vector<BYTE>(want.begin(), want.begin() + 157 + 5));
}

TEST_F(PageWriterTest, AFullDeviceIsAFullDisk) {
    // Linux fails every write to this device for want of space. The header write is the first to
    // meet it, and the result is that of a short write, ERR_DISKFULL, not the ERR_WRITE of an
    // injected failure.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    Page p = WorkedPage();
    EXPECT_EQ(Begin(PlatFileHandle(fd), p.desc), ERR_DISKFULL);
    ::close(fd);
}

TEST_F(PageWriterTest, StepsOnANonPageDoNothing) {
    OutFile f;
    Page p = WorkedPage();
    wErrNum.store(4242);
    // WorkedPage leaves hWork at 0, which marks a record with no page open. Both steps return 0 on
    // it before making a single platform call.
    EXPECT_EQ(Band(f.h(), p, 0, 2), 0);
    EXPECT_EQ(End(f.h(), p.desc), 0);
    EXPECT_EQ(wErrNum.load(), 4242);
    EXPECT_TRUE(f.Bytes().empty());
    EXPECT_EQ(plat::fault::Calls(Call::Any), 0u);
}

TEST_F(PageWriterTest, ADisabledRecordHoldsThePage) {
    OutFile f;
    Page p = WorkedPage();
    ASSERT_EQ(Begin(f.h(), p.desc), 0);
    const HGLOBAL h = p.desc.hWork;
    // While nEnable is 0 the band and close steps return 0 without doing anything, so success here
    // does not mean that rows were written or the block freed. The host has to enable the record
    // again and close it, or the block stays allocated.
    p.desc.nEnable = 0;
    EXPECT_EQ(Band(f.h(), p, 0, 2), 0);
    EXPECT_EQ(End(f.h(), p.desc), 0);
    EXPECT_EQ(p.desc.hWork, h) << "the close step leaves the block while nEnable is 0";
    EXPECT_EQ(GlobalSize(h), 32012u);
    EXPECT_EQ(f.Bytes().size(), 128u);
    p.desc.nEnable = 1;
    EXPECT_EQ(End(f.h(), p.desc), 0);
    EXPECT_EQ(p.desc.hWork, 0);
    EXPECT_EQ(End(f.h(), p.desc), 0) << "a second close does nothing";
}

TEST_F(PageWriterTest, OneAllocationPerPage) {
    OutFile f;
    Page p(37, 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 37; ++x) p.at(x, y) = static_cast<BYTE>((x * y + x) % 16);
    EXPECT_EQ(WritePage(f.h(), p, 3), 0);
    // Bands of 3 rows make 17 band steps for 50 rows, and all of them work in the block from the
    // open step.
    EXPECT_EQ(plat::fault::Allocations(), 1u);
    EXPECT_EQ(f.Bytes(), ExpectedFile(p));
}

// ---- Records the page cannot take ------------------------------------------

TEST_F(PageWriterTest, BandsThatBreakTheLimitsAreRefusedBeforeAnyByte) {
    struct Row {
        const char* what;
        // The pointer and the vector belong to the caller, so that pixel memory set up by a row of
        // the table is still there when the band step reads lpBits.
        void (*spoil)(Page&, FarBuffer*&, std::vector<BYTE>&);
    };
    // The last two rows change the window after the block was laid out for bpl 3. An xMax of
    // 21,600 gives bpl 2,701, whose plane lines and worst-case row need 32,412 bytes, more than
    // the block has. An xMax of 39 gives bpl 5: the plane lines would end at 12 + 20 = 32, past
    // the output area's start at 24.
    const Row rows[] = {
        {"rows of no bytes", [](Page& p, FarBuffer*&, std::vector<BYTE>&) { p.desc.wRowBytes = 0; }},
        {"rows longer than 8 * bpl",
         [](Page& p, FarBuffer*& fb, std::vector<BYTE>& mem) {
             // Pixel memory for three such rows, so that only the row length is wrong.
             p.desc.wRowBytes = 25;
             mem.assign(3 * 25, 15);
             fb = new FarBuffer(mem.data(), 3 * 25);
             p.desc.lpBits = fb->lp;
         }},
        {"a band past its segment",
         [](Page& p, FarBuffer*& fb, std::vector<BYTE>& mem) {
             mem.assign(59, 0);  // three rows of 20 need 60 bytes
             fb = new FarBuffer(mem.data(), 59);
             p.desc.lpBits = fb->lp;
         }},
        {"a band whose offsets would wrap",
         [](Page& p, FarBuffer*& fb, std::vector<BYTE>& mem) {
             mem.assign(65536, 0);
             fb = new FarBuffer(mem.data(), 65536);
             // Three rows of 20 bytes from offset 65,500 would end at 65,560, past the 65,536
             // bytes of the segment.
             p.desc.lpBits = plat::FarAdd(fb->lp, 65500);
         }},
        {"no pixel memory at all",
         [](Page& p, FarBuffer*&, std::vector<BYTE>&) { p.desc.lpBits = 0xFFF00000; }},
        {"a window grown past the block",
         [](Page& p, FarBuffer*&, std::vector<BYTE>&) { p.desc.xMax = 2700 * 8; }},
        {"a window whose plane lines reach the output area",
         [](Page& p, FarBuffer*&, std::vector<BYTE>&) { p.desc.xMax = 39; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutFile f;
        Page p = WorkedPage();
        ASSERT_EQ(Begin(f.h(), p.desc), 0);
        std::vector<BYTE> mem;
        FarBuffer* fb = nullptr;
        FarBuffer whole(p.pixels.data(), static_cast<DWORD>(p.pixels.size()));
        p.desc.lpBits = whole.lp;
        p.desc.nFirstRow = 0;
        p.desc.nLastRow = 2;
        // The record describes a valid band up to this point, so each row of the table breaks one
        // thing only. The step below is issued through FILEPROC directly because Band would set
        // the row numbers and lpBits again.
        r.spoil(p, fb, mem);
        const unsigned seeks = plat::fault::Calls(Call::LlSeek);
        EXPECT_EQ(FILEPROC(0, FP_WRITEBLOCK, 0, f.h(), &p.desc), ERR_BADDESC);
        EXPECT_EQ(wErrNum.load(), ERR_BADDESC);
        EXPECT_EQ(plat::fault::Calls(Call::LlSeek), seeks) << "nothing done to the file";
        EXPECT_EQ(p.desc.hWork, 0) << "the page is over";
        EXPECT_EQ(f.Bytes().size(), 128u);
        // Only now may the far pointer go, since the step above may still have used it. For rows
        // that made none, fb is null and the delete does nothing.
        delete fb;
        plat::fault::Reset();
        plat::fault::Log(true);
    }
}

// The control header lives in host-writable memory: whatever the host
// writes there, a band never writes outside the block.  Header fields that
// cannot describe the block are refused before the band writes anything;
// ones that describe a smaller area are used as they stand.
TEST_F(PageWriterTest, AChangedControlHeaderNeverWritesOutsideTheBlock) {
    struct Row {
        const char* what;
        void (*change)(WORKBLOCK&);
        LONG result;
    };
    // With bpl 100 the output area starts at 12 + 400 = 412 and wCapacity is 31588. 412 + 31588 +
    // 12 = 32012 is exactly the end of the block, so 12 more bytes are accepted and 13 are not.
    // Adding 0xFFFF to the 16-bit offset moves the area back by one byte, onto the last plane
    // line.
    const Row rows[] = {
        // wCapacity 0x8000 and a little above pass a signed room test while
        // the coded rows run past the block.
        {"wCapacity 0x8000", [](WORKBLOCK& w) { w.wCapacity = 0x8000; }, ERR_BADDESC},
        {"wCapacity 0x8000 + 8 * bpl", [](WORKBLOCK& w) { w.wCapacity = 0x8000 + 800; }, ERR_BADDESC},
        {"wCapacity 0xFFFF", [](WORKBLOCK& w) { w.wCapacity = 0xFFFF; }, ERR_BADDESC},
        // wCapacity keeps 12 bytes of the area in hand; 13 more reach past the block.
        {"room past the block's end", [](WORKBLOCK& w) { w.wCapacity = 31588 + 13; }, ERR_BADDESC},
        {"output area moved up", [](WORKBLOCK& w) { w.lpOut = plat::FarAdd(w.lpOut, 13); }, ERR_BADDESC},
        {"room up to the block's end", [](WORKBLOCK& w) { w.wCapacity = 31588 + 12; }, 0},
        {"output area over the plane lines", [](WORKBLOCK& w) { w.lpOut = plat::FarAdd(w.lpOut, 0xFFFF); },
         ERR_BADDESC},
        {"output area in another segment", [](WORKBLOCK& w) { w.lpOut += 0x10000; }, ERR_BADDESC},
        // Less room than granted only makes the band write more often.
        {"wCapacity 0", [](WORKBLOCK& w) { w.wCapacity = 0; }, 0},
        {"wCapacity 1,000", [](WORKBLOCK& w) { w.wCapacity = 1000; }, 0},
        {"output area moved up, room less by as much",
         [](WORKBLOCK& w) {
             w.lpOut = plat::FarAdd(w.lpOut, 100);
             w.wCapacity = static_cast<WORD>(w.wCapacity - 100);
         },
         0},
        {"wUsed left over", [](WORKBLOCK& w) { w.wUsed = 0x7FFF; }, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutFile f;
        // The 48 rows code to 38,400 bytes, more than the whole block, so a band that trusted too
        // large a wCapacity would run past its end before writing anything out.
        Page p(800, 48);  // bpl 100: every row codes to 800 bytes
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.at(x, y) = (x % 16 == 15) ? 0 : 15;
        ASSERT_EQ(Begin(f.h(), p.desc), 0);
        const FARPTR lp = GlobalLock(p.desc.hWork);
        auto* block = static_cast<BYTE*>(PlatResolveFar(lp, 12));
        ASSERT_NE(block, nullptr);
        WORKBLOCK w;
        // The header is changed in a copy and stored back while the block is locked, since `block`
        // is good only until the unlock.
        std::memcpy(&w, block, sizeof w);
        r.change(w);
        std::memcpy(block, &w, sizeof w);
        GlobalUnlock(p.desc.hWork);

        const unsigned seeks = plat::fault::Calls(Call::LlSeek);
        EXPECT_EQ(Band(f.h(), p, 0, p.height - 1), r.result);
        if (r.result != 0) {
            EXPECT_EQ(plat::fault::Calls(Call::LlSeek), seeks) << "refused before the file is touched";
            EXPECT_EQ(p.desc.hWork, 0) << "the page is over";
            EXPECT_EQ(f.Bytes().size(), 128u);
        } else {
            EXPECT_EQ(End(f.h(), p.desc), 0);
            EXPECT_EQ(f.Bytes(), ExpectedFile(p)) << "the same page, in more pieces";
        }
        plat::fault::Reset();
        plat::fault::Log(true);
    }
}

// A row that could code to more than the room left is written out first,
// even where that means a write after every row: bpl 666, 1,333 and 2,666
// leave less than one worst-case row of room in the 8,000-, 16,000- and
// 32,000-byte blocks.
TEST_F(PageWriterTest, EveryRowIsWrittenWhenOneRowFillsTheRoom) {
    struct Row {
        WORD bpl;
        unsigned refused;  // allocations refused first: 32,000, then 16,000
    };
    // The room is 5,324, 10,656 and 21,324 bytes against worst-case rows of 5,328, 10,664 and
    // 21,328, four or eight short. Such a row still fits the block because of the 12 bytes held
    // back from wCapacity.
    for (const Row r : {Row{666, 2}, Row{1333, 1}, Row{2666, 0}}) {
        SCOPED_TRACE(r.bpl);
        OutFile f;
        Page p(8 * r.bpl, 3);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.at(x, y) = (x % 16 == 15) ? 0 : 15;
        for (unsigned i = 1; i <= r.refused; ++i) plat::fault::FailNth(Call::GlobalAlloc, i);
        EXPECT_EQ(WritePage(f.h(), p, 3), 0);
        const DWORD row = 8u * r.bpl;
        // The room is too small even before the first row, but there is no write of 0 bytes: an
        // empty area is not written out.
        EXPECT_EQ(Sizes(Call::LWrite), (std::vector<DWORD>{128, row, row, row}));
        EXPECT_EQ(f.Bytes(), ExpectedFile(p));
        plat::fault::Reset();
        plat::fault::Log(true);
    }
}

// Every band goes to the end of the file, wherever the host left the
// file's position.
TEST_F(PageWriterTest, BandsAppendWhereverTheFilePositionIs) {
    OutFile f;
    Page p = WorkedPage();
    ASSERT_EQ(Begin(f.h(), p.desc), 0);
    // f.fd and f.h() share one file position, so this moves the place where the next band would
    // land if it did not seek to the end first.
    ASSERT_EQ(::lseek(f.fd, 3, SEEK_SET), 3);
    ASSERT_EQ(Band(f.h(), p, 0, 1), 0);
    ASSERT_EQ(::lseek(f.fd, 0, SEEK_SET), 0);
    ASSERT_EQ(Band(f.h(), p, 2, 2), 0);
    EXPECT_EQ(End(f.h(), p.desc), 0);
    EXPECT_EQ(f.Bytes(), ExpectedFile(p));
}

// A band may end exactly at the end of its 64 KB segment; one byte more
// is refused.
TEST_F(PageWriterTest, ABandMayEndAtTheEndOfItsSegment) {
    std::vector<BYTE> mem(65536, 0);
    FarBuffer seg(mem.data(), 65536);
    for (WORD extra : {0, 1}) {
        SCOPED_TRACE(extra);
        OutFile f;
        Page p = WorkedPage();
        const DWORD cbBand = 3u * p.wRowBytes;
        // The band is 60 bytes, so it starts at 65,476 and ends exactly at 65,536, or starts at
        // 65,477 and ends one byte past. In the second case only 59 bytes are copied, to stay
        // inside mem.
        const WORD at = static_cast<WORD>(65536 - cbBand + extra);
        std::memcpy(&mem[at], p.pixels.data(), cbBand - extra);
        ASSERT_EQ(Begin(f.h(), p.desc), 0);
        p.desc.nFirstRow = 0;
        p.desc.nLastRow = 2;
        p.desc.lpBits = plat::FarAdd(seg.lp, at);
        if (extra == 0) {
            EXPECT_EQ(FILEPROC(0, FP_WRITEBLOCK, 0, f.h(), &p.desc), 0);
            EXPECT_EQ(End(f.h(), p.desc), 0);
            EXPECT_EQ(f.Bytes(), ExpectedFile(p));
        } else {
            EXPECT_EQ(FILEPROC(0, FP_WRITEBLOCK, 0, f.h(), &p.desc), ERR_BADDESC);
            EXPECT_EQ(p.desc.hWork, 0);
            EXPECT_EQ(f.Bytes().size(), 128u);
        }
    }
}

// A band of no rows reads no pixels: its row length is not looked at.
TEST_F(PageWriterTest, AnEmptyBandIgnoresTheRowLength) {
    OutFile f;
    Page p = WorkedPage();
    ASSERT_EQ(Begin(f.h(), p.desc), 0);
    const HGLOBAL h = p.desc.hWork;
    p.desc.wRowBytes = 0;
    EXPECT_EQ(Band(f.h(), p, 5, 4), 0);
    EXPECT_EQ(p.desc.hWork, h) << "the page stays open";
    // The row length has to be valid again before a band that has rows; with 0 it would be refused
    // and the page ended.
    p.desc.wRowBytes = 20;
    EXPECT_EQ(Band(f.h(), p, 0, 2), 0);
    EXPECT_EQ(End(f.h(), p.desc), 0);
    EXPECT_EQ(f.Bytes(), ExpectedFile(p));
}

TEST_F(PageWriterTest, AForeignHandleIsNeverWrittenThrough) {
    // A record naming a block the page writer did not set up: its header
    // points the output area at the host's own memory.
    std::vector<BYTE> victim(4096, 0xAB);
    FarBuffer lpVictim(victim.data(), 4096);
    const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 32012);
    // Block size and wCapacity are those of a real 20-pixel page, so the only thing wrong is
    // lpOut, which lies outside the block.
    WORKBLOCK w{31976, 0, 0, lpVictim.lp};
    std::memcpy(PlatResolveFar(GlobalLock(h), 12), &w, sizeof w);
    GlobalUnlock(h);
    OutFile f;
    Page p = WorkedPage();
    p.desc.hWork = h;
    EXPECT_EQ(Band(f.h(), p, 0, 2), ERR_BADDESC);
    EXPECT_TRUE(std::all_of(victim.begin(), victim.end(), [](BYTE b) { return b == 0xAB; }));
    // The refusal ends this page like any other and frees the block, although the test allocated
    // it: TearDown's live count holds without a GlobalFree here, and adding one would free it
    // twice.
    EXPECT_EQ(p.desc.hWork, 0);
}

TEST_F(PageWriterTest, ANullRecordIsRefused) {
    // No step may read the record before checking the pointer, and that includes the close step,
    // which otherwise returns 0 when there is no page.
    for (WORD cmd : {FP_BEGINWRITE, FP_WRITEBLOCK, FP_ENDWRITE})
        EXPECT_EQ(FILEPROC(0, cmd, 0, 0, nullptr), ERR_BADDESC) << cmd;
}

}  // namespace
