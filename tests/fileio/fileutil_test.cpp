// Tests for the file helpers.
//
// Every handle is a real descriptor: temporary files made with mkstemp (and
// unlinked at the end of the test), /dev/full for a full medium, a read-only
// descriptor or one already closed for a refused call.  The fault interface
// stands in only where no real fault exists (a refused allocation or lock, a
// read failing partway through a copy, a short write to an ordinary file);
// its log shows the sizes of the reads, writes and allocations a call made.
// File contents follow a pattern (byte i = i * 7 + 3 + seed, mod 251) so a
// byte copied to the wrong place shows.

#include "fileio/fileutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"

namespace {

using plat::fault::Call;
using Bytes = std::vector<BYTE>;
using Sizes = std::vector<DWORD>;

// Stored in wErrNum before a call, to see whether the call writes it.
constexpr WORD kSentinel = 0x5A5A;

Bytes Pattern(size_t n, unsigned seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>((i * 7 + 3 + seed) % 251);
    return b;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Sizes Repeat(DWORD size, size_t times, Sizes tail = {}) {
    Sizes s(times, size);
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
}

// The size arguments of the logged calls of one kind, in order.
Sizes Logged(Call c) {
    Sizes out;
    for (const auto& e : plat::fault::Logged())
        if (e.call == c) out.push_back(e.size);
    return out;
}

WORD Err() { return wErrNum.load(); }
void SetErr(WORD w) { wErrNum.store(w); }

off_t Pos(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Names a parameterised case after its row, in test names and in failures.
struct {
    template <typename Info>
    std::string operator()(const Info& row) const {
        return row.param.name;
    }
} CaseName;

template <typename Row>
requires requires(const Row& r) { r.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FileUtilTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::fault::Reset();
        liveBlocks_ = plat::fault::LiveBlocks();
    }

    void TearDown() override {
        plat::fault::Reset();
        for (int fd : fds_) ::close(fd);
        for (const auto& [fd, path] : paths_) ::unlink(path.c_str());
    }

    // A new temporary file holding these bytes, open for reading and writing
    // at position 0.
    int MakeFile(const Bytes& content = {}) {
        std::string path = ::testing::TempDir() + "tv_fileutil_XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0) {
            ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
            return -1;
        }
        fds_.push_back(fd);
        paths_[fd] = path;
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t r = ::write(fd, content.data() + done, content.size() - done);
            if (r <= 0) {
                ADD_FAILURE() << "write: " << std::strerror(errno);
                return fd;
            }
            done += static_cast<size_t>(r);
        }
        ::lseek(fd, 0, SEEK_SET);
        return fd;
    }

    // A second descriptor on fd's file, open for reading only.
    int ReadOnly(int fd) { return Track(::open(paths_.at(fd).c_str(), O_RDONLY)); }

    int DevFull() { return Track(::open("/dev/full", O_WRONLY)); }

    // A descriptor number that is not open.
    int ClosedFd() {
        const int fd = ::open("/dev/null", O_RDONLY);
        EXPECT_GE(fd, 0);
        ::close(fd);
        return fd;
    }

    // The code under test closed fd: TearDown must not close the number again.
    void Forget(int fd) { std::erase(fds_, fd); }

    static Bytes Contents(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ADD_FAILURE() << "fstat: " << std::strerror(errno);
            return {};
        }
        Bytes b(static_cast<size_t>(st.st_size));
        if (!b.empty() && ::pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size()))
            ADD_FAILURE() << "pread: " << std::strerror(errno);
        return b;
    }

    static HFILE H(int fd) {
        const HFILE h = PlatFileHandle(fd);
        EXPECT_NE(h, HFILE_ERROR) << "fd " << fd;
        return h;
    }

    unsigned liveBlocks_ = 0;

  private:
    int Track(int fd) {
        if (fd < 0)
            ADD_FAILURE() << "open: " << std::strerror(errno);
        else
            fds_.push_back(fd);
        return fd;
    }

    std::vector<int> fds_;
    std::map<int, std::string> paths_;
};

// ---- SEEKFILE ----------------------------------------------------------

struct SeekCase {
    const char* name;
    off_t start;  // position before the call
    LONG offset;
    WORD origin;
    LONG want;  // the result, and where the file then stands unless -1
};

class SeekFile : public FileUtilTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekFile, ReturnsThePlatformResultAndFlagsOnlyMinusOne) {
    const SeekCase& c = GetParam();
    const int fd = MakeFile(Pattern(1000));
    ASSERT_EQ(::lseek(fd, c.start, SEEK_SET), c.start);
    SetErr(kSentinel);

    EXPECT_EQ(SEEKFILE(H(fd), c.offset, c.origin), c.want);
    EXPECT_EQ(Err(), c.want == -1 ? ERR_SEEKREAD : 0);
    EXPECT_EQ(Pos(fd), c.want == -1 ? c.start : c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeekFile,
                         ::testing::Values(
                             // Past the end is a legal position; results whose low word is 0xFFFF are not -1.
                             SeekCase{"PastEndTo65535", 0, 65535, 0, 65535},
                             SeekCase{"PastEndTo131071", 0, 0x1FFFF, 0, 0x1FFFF},
                             SeekCase{"StartOfFile", 300, 0, 0, 0}, SeekCase{"EndOfFile", 0, 0, 2, 1000},
                             SeekCase{"BackFromEnd", 0, -10, 2, 990}, SeekCase{"FromCurrent", 100, 5, 1, 105},
                             SeekCase{"BackFromCurrent", 100, -100, 1, 0},
                             // Refused by the system: before the start of the file, an unknown origin.
                             SeekCase{"BeforeStart", 100, -1, 0, -1},
                             SeekCase{"BeforeStartFromEnd", 100, -1001, 2, -1},
                             SeekCase{"UnknownOrigin", 100, 0, 3, -1}),
                         CaseName);

TEST_F(SeekFile, FailsOnAClosedDescriptor) {
    SetErr(0);
    EXPECT_EQ(SEEKFILE(H(ClosedFd()), 0, 0), -1);
    EXPECT_EQ(Err(), ERR_SEEKREAD);
}

TEST_F(SeekFile, FailsWhenThePlatformSeekFails) {
    const int fd = MakeFile(Pattern(1000));
    ::lseek(fd, 40, SEEK_SET);
    SetErr(0);
    plat::fault::FailNth(Call::LlSeek, 1);
    EXPECT_EQ(SEEKFILE(H(fd), 500, 0), -1);
    EXPECT_EQ(Err(), ERR_SEEKREAD);
    EXPECT_EQ(Pos(fd), 40);

    // The next seek is fine again, and clears the error.
    EXPECT_EQ(SEEKFILE(H(fd), 500, 0), 500);
    EXPECT_EQ(Err(), 0);
}

// ---- READFILE ----------------------------------------------------------

struct ReadCase {
    const char* name;
    size_t fileLen;
    off_t start;
    WORD cb;
    WORD want;       // result and wErrNum
    size_t arrives;  // bytes that land in the buffer
};

class ReadFile : public FileUtilTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFile, FlagsAnyReadThatComesBackShort) {
    const ReadCase& c = GetParam();
    const Bytes content = Pattern(c.fileLen);
    const int fd = MakeFile(content);
    ASSERT_EQ(::lseek(fd, c.start, SEEK_SET), c.start);
    Bytes buf(static_cast<size_t>(c.cb) + 16, 0xEE);
    SetErr(kSentinel);

    EXPECT_EQ(READFILE(H(fd), buf.data(), c.cb), c.want);
    EXPECT_EQ(Err(), c.want);

    // The bytes that came are in the buffer; nothing past them is touched.
    const Bytes got = Slice(buf, 0, c.arrives);
    EXPECT_TRUE(got == Slice(content, static_cast<size_t>(c.start), c.arrives));
    for (size_t i = c.arrives; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "byte " << i;
    EXPECT_EQ(Pos(fd), c.start + static_cast<off_t>(c.arrives));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFile,
                         ::testing::Values(ReadCase{"Nothing", 1000, 10, 0, 0, 0},
                                           ReadCase{"Whole", 1000, 0, 100, 0, 100},
                                           ReadCase{"UpToTheEnd", 1000, 900, 100, 0, 100},
                                           ReadCase{"FiftyBeforeTheEnd", 1000, 950, 100, ERR_SEEKREAD, 50},
                                           ReadCase{"AtTheEnd", 1000, 1000, 100, ERR_SEEKREAD, 0},
                                           ReadCase{"Large", 40000, 1, 39999, 0, 39999},
                                           // 65,535 bytes read is indistinguishable from the platform's -1.
                                           ReadCase{"Full65535", 70000, 0, 0xFFFF, ERR_SEEKREAD, 0xFFFF}),
                         CaseName);

TEST_F(ReadFile, FailsOnAClosedDescriptor) {
    Bytes buf(100, 0xEE);
    SetErr(0);
    EXPECT_EQ(READFILE(H(ClosedFd()), buf.data(), 100), ERR_SEEKREAD);
    EXPECT_EQ(Err(), ERR_SEEKREAD);
}

TEST_F(ReadFile, FailsWhenThePlatformReadFails) {
    const int fd = MakeFile(Pattern(1000));
    Bytes buf(100, 0xEE);
    SetErr(0);
    plat::fault::FailNth(Call::LRead, 1);
    EXPECT_EQ(READFILE(H(fd), buf.data(), 100), ERR_SEEKREAD);
    EXPECT_EQ(Err(), ERR_SEEKREAD);
    EXPECT_EQ(Pos(fd), 0);

    // A good read afterwards clears it.
    EXPECT_EQ(READFILE(H(fd), buf.data(), 100), 0);
    EXPECT_EQ(Err(), 0);
    EXPECT_TRUE(buf == Pattern(100));
}

// ---- WRITEFILE ---------------------------------------------------------

struct WriteCase {
    const char* name;
    int16_t cb;
    int shortStored;  // the medium takes only this many (-1: all)
    WORD want;
};

class WriteFile : public FileUtilTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteFile, FlagsAWriteThatStoresLess) {
    const WriteCase& c = GetParam();
    const int fd = MakeFile();
    const Bytes data = Pattern(static_cast<size_t>(c.cb), 5);
    if (c.shortStored >= 0) plat::fault::ShortWrite(1, static_cast<WORD>(c.shortStored));
    SetErr(kSentinel);

    EXPECT_EQ(WRITEFILE(H(fd), data.data(), c.cb), c.want);
    EXPECT_EQ(Err(), c.want);
    const size_t stored = c.shortStored >= 0 ? static_cast<size_t>(c.shortStored) : data.size();
    EXPECT_TRUE(Contents(fd) == Slice(data, 0, stored)) << Contents(fd).size() << " bytes in the file";
    EXPECT_EQ(Pos(fd), static_cast<off_t>(stored));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFile,
                         ::testing::Values(WriteCase{"Nothing", 0, -1, 0}, WriteCase{"Hundred", 100, -1, 0},
                                           WriteCase{"Largest", 32767, -1, 0},
                                           WriteCase{"SixtyOfHundred", 100, 60, ERR_DISKFULL},
                                           WriteCase{"NoneOfHundred", 100, 0, ERR_DISKFULL},
                                           WriteCase{"OneShortOfLargest", 32767, 32766, ERR_DISKFULL}),
                         CaseName);

TEST_F(WriteFile, FullMediumIsShortNotFailed) {
    const Bytes data = Pattern(100);
    SetErr(0);
    EXPECT_EQ(WRITEFILE(H(DevFull()), data.data(), 100), ERR_DISKFULL);
    EXPECT_EQ(Err(), ERR_DISKFULL);
}

TEST_F(WriteFile, RefusedDescriptorsFail) {
    const int fd = MakeFile(Pattern(50));
    const Bytes data = Pattern(100, 9);
    const std::pair<const char*, int> cases[] = {{"read-only", ReadOnly(fd)}, {"closed", ClosedFd()}};
    for (const auto& [what, target] : cases) {
        SetErr(0);
        EXPECT_EQ(WRITEFILE(H(target), data.data(), 100), ERR_WRITE) << what;
        EXPECT_EQ(Err(), ERR_WRITE) << what;
    }
    EXPECT_TRUE(Contents(fd) == Pattern(50));
}

TEST_F(WriteFile, FailsWhenThePlatformWriteFails) {
    const int fd = MakeFile();
    const Bytes data = Pattern(100);
    SetErr(0);
    plat::fault::FailNth(Call::LWrite, 1);
    EXPECT_EQ(WRITEFILE(H(fd), data.data(), 100), ERR_WRITE);
    EXPECT_EQ(Err(), ERR_WRITE);
    EXPECT_TRUE(Contents(fd).empty());
}

TEST_F(WriteFile, GoodWriteClearsAnEarlierError) {
    const int fd = MakeFile();
    const Bytes data = Pattern(100);
    ASSERT_EQ(WRITEFILE(H(DevFull()), data.data(), 100), ERR_DISKFULL);
    ASSERT_EQ(WRITEFILE(H(ReadOnly(fd)), data.data(), 100), ERR_WRITE);
    EXPECT_EQ(WRITEFILE(H(fd), data.data(), 100), 0);
    EXPECT_EQ(Err(), 0);
    EXPECT_TRUE(Contents(fd) == data);
}

// ---- CLOSEFILE ---------------------------------------------------------

using CloseFile = FileUtilTest;

TEST_F(CloseFile, ReturnsThePlatformResult) {
    const int fd = MakeFile(Pattern(10));
    const int faulted = MakeFile(Pattern(10));

    EXPECT_EQ(CLOSEFILE(H(fd)), 0);
    Forget(fd);
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(CLOSEFILE(H(fd)), 0xFFFF) << "closing it a second time";

    plat::fault::FailNth(Call::LClose, 1);
    EXPECT_EQ(CLOSEFILE(H(faulted)), 0xFFFF);
    Forget(faulted);
    EXPECT_FALSE(IsOpen(faulted)) << "a failed close still releases the descriptor";
}

TEST_F(CloseFile, LeavesTheErrorNumberAlone) {
    const Bytes data = Pattern(100);
    for (const bool closeFails : {false, true}) {
        SCOPED_TRACE(closeFails ? "close fails" : "close succeeds");
        const int fd = MakeFile();
        const int ro = ReadOnly(fd);
        ASSERT_EQ(WRITEFILE(H(ro), data.data(), 100), ERR_WRITE);
        if (closeFails) plat::fault::FailNth(Call::LClose, 1);
        EXPECT_EQ(CLOSEFILE(H(ro)), closeFails ? 0xFFFF : 0);
        Forget(ro);
        EXPECT_EQ(Err(), ERR_WRITE);

        SetErr(kSentinel);
        EXPECT_EQ(CLOSEFILE(H(fd)), 0);
        Forget(fd);
        EXPECT_EQ(CLOSEFILE(H(fd)), 0xFFFF);
        EXPECT_EQ(Err(), kSentinel);
    }
}

// ---- COPYFILE ----------------------------------------------------------

class CopyFileTest : public FileUtilTest {
  protected:
    void SetUp() override {
        FileUtilTest::SetUp();
        plat::fault::Log(true);
        // No copy here needs anywhere near this many platform calls; one that
        // never stops then fails its calls from here on instead of running on.
        plat::fault::FailNth(Call::Any, kRunaway, true);
    }

    static constexpr unsigned kRunaway = 1000;

    // The buffer was unlocked as often as it was locked, and freed.
    void ExpectBufferReleased() {
        EXPECT_EQ(plat::fault::LiveBlocks(), liveBlocks_);
        EXPECT_EQ(plat::fault::Calls(Call::GlobalUnlock), plat::fault::Calls(Call::GlobalLock));
        EXPECT_EQ(plat::fault::Calls(Call::GlobalFree), plat::fault::Allocations());
    }
};

// Passes through the default 4,096-byte buffer: each read asks for the
// buffer, or what is left of the count when that is less.
struct PassCase {
    const char* name;
    DWORD count;
    size_t srcLen;
    Sizes reads;   // bytes asked of each _lread
    Sizes writes;  // bytes handed to each _lwrite: what each read delivered
};

class CopyPasses : public CopyFileTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(CopyPasses, CopiesUpToTheCountOrTheEnd) {
    const PassCase& c = GetParam();
    const Bytes src = Pattern(c.srcLen);
    const int s = MakeFile(src), d = MakeFile();
    size_t copied = 0;
    for (DWORD w : c.writes) copied += w;
    SetErr(kSentinel);

    EXPECT_EQ(COPYFILE(H(s), H(d), c.count), 1);
    EXPECT_EQ(Err(), 0);
    EXPECT_EQ(Logged(Call::GlobalAlloc), Sizes{4096});
    EXPECT_EQ(Logged(Call::LRead), c.reads);
    EXPECT_EQ(Logged(Call::LWrite), c.writes);
    EXPECT_TRUE(Contents(d) == Slice(src, 0, copied)) << Contents(d).size() << " bytes in the destination";
    EXPECT_EQ(Pos(s), static_cast<off_t>(copied));
    EXPECT_EQ(Pos(d), static_cast<off_t>(copied));
    EXPECT_TRUE(Contents(s) == src);
    ExpectBufferReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyPasses,
    ::testing::Values(PassCase{"CountLessThanSource", 10000, 12000, {4096, 4096, 1808}, {4096, 4096, 1808}},
                      // The count runs out exactly at a pass: one more read, of nothing.
                      PassCase{"TwoWholeBuffers", 8192, 10000, {4096, 4096, 0}, {4096, 4096, 0}},
                      PassCase{"CountZero", 0, 1000, {0}, {0}}, PassCase{"OneByte", 1, 1000, {1}, {1}},
                      PassCase{"JustUnderABuffer", 4095, 5000, {4095}, {4095}},
                      PassCase{"JustOverABuffer", 4097, 5000, {4096, 1}, {4096, 1}},
                      // The source ends first: a read that delivers less stops the copy.
                      PassCase{"SourceShorterThanCount", 10000, 5000, {4096, 4096}, {4096, 904}},
                      PassCase{"SourceEndsAtABuffer", 10000, 4096, {4096, 4096}, {4096, 0}},
                      PassCase{"EmptySource", 10000, 0, {4096}, {0}},
                      PassCase{"PastSixtyFourK", 65552, 70000, Repeat(4096, 16, {16}),
                               Repeat(4096, 16, {16})},
                      // A count above 2^31 still counts as large (unsigned).
                      PassCase{"AllOfIt", 0xFFFFFFFF, 9000, {4096, 4096, 4096}, {4096, 4096, 808}},
                      PassCase{"HighBitCount", 0x80000000, 5000, {4096, 4096}, {4096, 904}}),
    CaseName);

// A smaller buffer when 4,096 bytes cannot be had: halved until one can.
struct BufferCase {
    const char* name;
    DWORD cbMax;  // the largest block GlobalAlloc gives
    DWORD count;
    size_t srcLen;
    Sizes asks;  // sizes asked of GlobalAlloc
    Sizes reads;
    size_t copied;
};

class CopyBuffer : public CopyFileTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(CopyBuffer, HalvesTheBufferUntilOneCanBeHad) {
    const BufferCase& c = GetParam();
    const Bytes src = Pattern(c.srcLen, 1);
    const int s = MakeFile(src), d = MakeFile();
    plat::fault::FailAbove(Call::GlobalAlloc, c.cbMax);
    SetErr(kSentinel);

    EXPECT_EQ(COPYFILE(H(s), H(d), c.count), 1);
    EXPECT_EQ(Err(), 0);
    EXPECT_EQ(Logged(Call::GlobalAlloc), c.asks);
    EXPECT_EQ(Logged(Call::LRead), c.reads);
    EXPECT_TRUE(Contents(d) == Slice(src, 0, c.copied));
    EXPECT_EQ(Pos(s), static_cast<off_t>(c.copied));
    EXPECT_EQ(Pos(d), static_cast<off_t>(c.copied));
    ExpectBufferReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyBuffer,
    ::testing::Values(
        BufferCase{"Max4095", 4095, 5000, 5000, {4096, 2048}, {2048, 2048, 904}, 5000},
        BufferCase{"Max512", 512, 1300, 2000, {4096, 2048, 1024, 512}, {512, 512, 276}, 1300},
        BufferCase{"Max700", 700, 1024, 2000, {4096, 2048, 1024, 512}, {512, 512, 0}, 1024},
        BufferCase{
            "Max1", 1, 3, 10, {4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1}, {1, 1, 1, 0}, 3}),
    CaseName);

TEST_F(CopyFileTest, NoBufferAtAllTouchesNeitherFile) {
    const Bytes src = Pattern(5000), dst = Pattern(300, 2);
    const int s = MakeFile(src), d = MakeFile(dst);
    ::lseek(s, 10, SEEK_SET);
    ::lseek(d, 20, SEEK_SET);
    plat::fault::FailAbove(Call::GlobalAlloc, 0);
    SetErr(0);

    EXPECT_EQ(COPYFILE(H(s), H(d), 1000), 0);
    EXPECT_EQ(Err(), ERR_NOMEMORY);
    EXPECT_EQ(Logged(Call::GlobalAlloc), (Sizes{4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1}));
    EXPECT_EQ(plat::fault::Calls(Call::LRead), 0u);
    EXPECT_EQ(plat::fault::Calls(Call::LWrite), 0u);
    EXPECT_EQ(plat::fault::Calls(Call::GlobalLock), 0u);
    EXPECT_TRUE(Contents(d) == dst);
    EXPECT_EQ(Pos(s), 10);
    EXPECT_EQ(Pos(d), 20);
    EXPECT_EQ(plat::fault::LiveBlocks(), liveBlocks_);
}

TEST_F(CopyFileTest, LockFailureFreesTheBlockAndTouchesNeitherFile) {
    const Bytes src = Pattern(5000), dst = Pattern(300, 2);
    const int s = MakeFile(src), d = MakeFile(dst);
    plat::fault::FailNth(Call::GlobalLock, 1);
    SetErr(0);

    EXPECT_EQ(COPYFILE(H(s), H(d), 1000), 0);
    EXPECT_EQ(Err(), ERR_NOMEMORY);
    EXPECT_EQ(plat::fault::Allocations(), 1u);
    EXPECT_EQ(plat::fault::Calls(Call::GlobalFree), 1u);
    EXPECT_EQ(plat::fault::LiveBlocks(), liveBlocks_);
    EXPECT_EQ(plat::fault::Calls(Call::LRead), 0u);
    EXPECT_EQ(plat::fault::Calls(Call::LWrite), 0u);
    EXPECT_TRUE(Contents(d) == dst);
    EXPECT_EQ(Pos(s), 0);
    EXPECT_EQ(Pos(d), 0);
}

// A read or write failing partway: the copy stops there, what earlier passes
// (and a short write) stored stays.  10,000 bytes of a 12,000-byte source.
struct FaultCase {
    const char* name;
    std::function<void()> arm;
    WORD err;
    size_t stored;  // bytes in the destination afterwards
    Sizes reads;
    Sizes writes;
};

class CopyFaults : public CopyFileTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CopyFaults, StopsAtTheFailingPass) {
    const FaultCase& c = GetParam();
    const Bytes src = Pattern(12000, 3);
    const int s = MakeFile(src), d = MakeFile();
    c.arm();
    SetErr(0);

    EXPECT_EQ(COPYFILE(H(s), H(d), 10000), 0);
    EXPECT_EQ(Err(), c.err);
    EXPECT_EQ(Logged(Call::LRead), c.reads);
    EXPECT_EQ(Logged(Call::LWrite), c.writes);
    EXPECT_TRUE(Contents(d) == Slice(src, 0, c.stored)) << Contents(d).size() << " bytes in the destination";
    ExpectBufferReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFaults,
    ::testing::Values(
        FaultCase{"FirstReadFails", [] { plat::fault::FailNth(Call::LRead, 1); }, ERR_READ, 0, {4096}, {}},
        FaultCase{"SecondReadFails",
                  [] { plat::fault::FailNth(Call::LRead, 2); },
                  ERR_READ,
                  4096,
                  {4096, 4096},
                  {4096}},
        FaultCase{
            "FirstWriteFails", [] { plat::fault::FailNth(Call::LWrite, 1); }, ERR_WRITE, 0, {4096}, {4096}},
        FaultCase{"SecondWriteFails",
                  [] { plat::fault::FailNth(Call::LWrite, 2); },
                  ERR_WRITE,
                  4096,
                  {4096, 4096},
                  {4096, 4096}},
        FaultCase{"FirstWriteStoresNothing",
                  [] { plat::fault::ShortWrite(1, 0); },
                  ERR_DISKFULL,
                  0,
                  {4096},
                  {4096}},
        FaultCase{"SecondWriteShort",
                  [] { plat::fault::ShortWrite(2, 100); },
                  ERR_DISKFULL,
                  4196,
                  {4096, 4096},
                  {4096, 4096}},
        FaultCase{"LastWriteShort",
                  [] { plat::fault::ShortWrite(3, 1000); },
                  ERR_DISKFULL,
                  9192,
                  {4096, 4096, 1808},
                  {4096, 4096, 1808}}),
    CaseName);

TEST_F(CopyFileTest, ReadOnlyDestinationFails) {
    const Bytes src = Pattern(5000), dst = Pattern(300, 2);
    const int s = MakeFile(src), d = MakeFile(dst);
    SetErr(0);

    EXPECT_EQ(COPYFILE(H(s), H(ReadOnly(d)), 1000), 0);
    EXPECT_EQ(Err(), ERR_WRITE);
    EXPECT_TRUE(Contents(d) == dst);
    ExpectBufferReleased();
}

TEST_F(CopyFileTest, FullDestinationIsShort) {
    const int s = MakeFile(Pattern(10000));
    SetErr(0);

    EXPECT_EQ(COPYFILE(H(s), H(DevFull()), 10000), 0);
    EXPECT_EQ(Err(), ERR_DISKFULL);
    EXPECT_EQ(Logged(Call::LRead), Sizes{4096}) << "no pass after the short write";
    ExpectBufferReleased();
}

TEST_F(CopyFileTest, ClosedDescriptors) {
    const Bytes dst = Pattern(300, 2);
    const int s = MakeFile(Pattern(5000)), d = MakeFile(dst);

    SetErr(0);
    EXPECT_EQ(COPYFILE(H(ClosedFd()), H(d), 1000), 0);
    EXPECT_EQ(Err(), ERR_READ);
    EXPECT_TRUE(Contents(d) == dst);

    SetErr(0);
    EXPECT_EQ(COPYFILE(H(s), H(ClosedFd()), 1000), 0);
    EXPECT_EQ(Err(), ERR_WRITE);
    ExpectBufferReleased();
}

// wErrNum is shared by every caller: a copy that succeeds says so even
// while another thread's writes keep failing.
TEST_F(FileUtilTest, ACopyDecidesFromItsOwnErrorWhileOthersFail) {
    const Bytes src = Pattern(100);
    const int s = MakeFile(src), d = MakeFile();
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    constexpr int kCopies = 20000;
    std::atomic<bool> copying{true};
    std::thread other([&] {
        const BYTE b[16] = {};
        while (copying.load()) WRITEFILE(H(full), b, sizeof b);  // 20005 each time
    });
    int failed = 0;
    for (int i = 0; i < kCopies; ++i) {
        ::lseek(s, 0, SEEK_SET);
        ::lseek(d, 0, SEEK_SET);
        if (COPYFILE(H(s), H(d), 100) != 1) ++failed;
    }
    copying.store(false);
    other.join();
    ::close(full);
    EXPECT_EQ(failed, 0) << "of " << kCopies << " copies that all succeeded";
    EXPECT_TRUE(Contents(d) == src);
}

TEST_F(CopyFileTest, StartsAtEachHandlesPositionAndAdvancesBoth) {
    const Bytes src = Pattern(1000), dst(1000, 0xEE);
    const int s = MakeFile(src), d = MakeFile(dst);
    ::lseek(s, 100, SEEK_SET);
    ::lseek(d, 20, SEEK_SET);

    ASSERT_EQ(COPYFILE(H(s), H(d), 300), 1);
    EXPECT_EQ(Pos(s), 400);
    EXPECT_EQ(Pos(d), 320);
    Bytes want = dst;
    std::copy(src.begin() + 100, src.begin() + 400, want.begin() + 20);
    EXPECT_TRUE(Contents(d) == want);

    // A copy that runs off the end of the source stops there; the next one
    // continues from where this one left the destination.
    ASSERT_EQ(COPYFILE(H(s), H(d), 5000), 1);
    EXPECT_EQ(Pos(s), 1000);
    EXPECT_EQ(Pos(d), 920);
    std::copy(src.begin() + 400, src.end(), want.begin() + 320);
    EXPECT_TRUE(Contents(d) == want);
}

}  // namespace
