// The file calls against real descriptors and real faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/win16.h"

namespace {

// The 16-bit form of -1, which _lread, _lwrite and _lclose return on failure. _llseek returns a
// plain -1 instead.
constexpr WORD kFailed = 0xFFFF;

// Since 7 is odd, the values repeat only after 256 bytes (3, 10, 17 and so on), so a piece that is
// lost, doubled or shifted by less than that shows up in a comparison.
std::vector<BYTE> Pattern(std::size_t n) {
    std::vector<BYTE> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + 3);
    return v;
}

// Owns both the descriptor and the name, and the file keeps its name until the destructor so that
// tests can open it again. A test that closes fd itself must set it to -1.
struct TempFile {
    std::string path;
    int fd = -1;
    TempFile() {
        char name[] = "/tmp/tolvan16-files-XXXXXX";
        fd = ::mkstemp(name);
        path = name;
    }
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    HFILE h() const { return PlatFileHandle(fd); }
    // Reads through a descriptor of its own, so the file position of fd stays where the test left
    // it.
    std::vector<BYTE> Contents() const {
        std::vector<BYTE> v;
        int rd = ::open(path.c_str(), O_RDONLY);
        BYTE buf[4096];
        ssize_t n;
        while ((n = ::read(rd, buf, sizeof buf)) > 0) v.insert(v.end(), buf, buf + n);
        ::close(rd);
        return v;
    }
};

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::fault::Reset(); }
    void TearDown() override { plat::fault::Reset(); }
};

TEST_F(FilesTest, HandleCarriesTheDescriptor) {
    EXPECT_EQ(PlatFileHandle(0), 0);
    EXPECT_EQ(PlatFileHandle(1234), 1234);
    EXPECT_EQ(PlatFileHandle(-1), HFILE_ERROR);
    EXPECT_EQ(PlatFileHandle(0xFFFF), HFILE_ERROR);
}

TEST_F(FilesTest, WriteSeekReadRoundTrip) {
    TempFile f;
    const auto data = Pattern(1000);
    EXPECT_EQ(plat::_lwrite(f.h(), data.data(), 1000), 1000);
    // The result is the new position from the start of the file: the end is 1000, then 10, then 10
    // + 5 = 15. The read below therefore finds 1000 - 15 = 985 bytes.
    EXPECT_EQ(plat::_llseek(f.h(), 0, 2), 1000);
    EXPECT_EQ(plat::_llseek(f.h(), 10, 0), 10);
    EXPECT_EQ(plat::_llseek(f.h(), 5, 1), 15);
    std::vector<BYTE> back(2000, 0xEE);
    // Fewer bytes only at the end of the file.
    EXPECT_EQ(plat::_lread(f.h(), back.data(), 2000), 985);
    EXPECT_TRUE(std::equal(data.begin() + 15, data.end(), back.begin()));
    // The filler byte just after the data must survive: a short read leaves the rest of the buffer
    // alone.
    EXPECT_EQ(back[985], 0xEE);
    EXPECT_EQ(plat::_lread(f.h(), back.data(), 10), 0);
    EXPECT_EQ(plat::_lread(f.h(), back.data(), 0), 0);
}

TEST_F(FilesTest, SeekFailures) {
    TempFile f;
    EXPECT_EQ(plat::_llseek(f.h(), -1, 0), -1);  // before the start
    EXPECT_EQ(plat::_llseek(f.h(), 0, 3), -1);   // no such origin
    // Seeking past the end of an empty file is allowed and stores nothing. This is the highest
    // position a signed 32-bit result can hold, so one step further has to fail.
    EXPECT_EQ(plat::_llseek(f.h(), 0x7FFFFFFF, 0), 0x7FFFFFFF);
    EXPECT_EQ(plat::_llseek(f.h(), 1, 1), -1);  // past what 32 bits can tell
    EXPECT_EQ(plat::_llseek(HFILE_ERROR, 0, 0), -1);
}

TEST_F(FilesTest, FullMediumReportsTheStoredCountNotFailure) {
    // Writes to this device fail with ENOSPC. The caller is to see that as a count of 0, short of
    // the 100 asked for, and not as kFailed.
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto data = Pattern(100);
    EXPECT_EQ(plat::_lwrite(PlatFileHandle(fd), data.data(), 100), 0);
    ::close(fd);
}

TEST_F(FilesTest, FileSizeLimitStopsAWritePartway) {
    // EFBIG after part of the write: the stored part is reported.
    TempFile f;
    struct sigaction ign {
    }, old{};
    // By default SIGXFSZ ends the process. Once it is ignored, a write at the limit fails with
    // EFBIG instead.
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &old);
    rlimit was{};
    ::getrlimit(RLIMIT_FSIZE, &was);
    rlimit small = was;
    // Only the soft limit is lowered, because a process without privileges could not raise the
    // hard one again.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto data = Pattern(150);
    // The limit leaves room for 100 of the 150 bytes, and the next write starts at the limit and
    // stores 0. Both results are kept until the limit is lifted, so that output from a failed
    // check cannot run into it.
    const WORD n = plat::_lwrite(f.h(), data.data(), 150);
    const WORD again = plat::_lwrite(f.h(), data.data(), 10);
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(f.Contents(), std::vector<BYTE>(data.begin(), data.begin() + 100));
}

TEST_F(FilesTest, OtherFailuresAreMinusOne) {
    TempFile f;
    const auto data = Pattern(16);
    BYTE buf[16];
    // A read-only descriptor cannot be written.
    int ro = ::open(f.path.c_str(), O_RDONLY);
    EXPECT_EQ(plat::_lwrite(PlatFileHandle(ro), data.data(), 16), kFailed);
    // Even a write of no bytes must report that the descriptor cannot be written.
    EXPECT_EQ(plat::_lwrite(PlatFileHandle(ro), data.data(), 0), kFailed);
    ::close(ro);
    // A write-only descriptor cannot be read.
    int wo = ::open(f.path.c_str(), O_WRONLY);
    EXPECT_EQ(plat::_lread(PlatFileHandle(wo), buf, 16), kFailed);
    ::close(wo);
    // A closed descriptor can do nothing.
    const HFILE closed = PlatFileHandle(wo);
    // Nothing has been opened since the close, so the number cannot have been given to another
    // file yet.
    EXPECT_EQ(plat::_lwrite(closed, data.data(), 16), kFailed);
    EXPECT_EQ(plat::_lread(closed, buf, 16), kFailed);
    EXPECT_EQ(plat::_llseek(closed, 0, 0), -1);
    EXPECT_EQ(plat::_lclose(closed), kFailed);
}

TEST_F(FilesTest, CloseReleasesTheDescriptor) {
    TempFile f;
    const HFILE h = f.h();
    EXPECT_EQ(plat::_lclose(h), 0);
    // Keeps the destructor from closing a number that is no longer this file's.
    f.fd = -1;
    EXPECT_EQ(::fcntl(h, F_GETFD), -1);
}

TEST_F(FilesTest, ZeroByteWriteChangesNothing) {
    TempFile f;
    const auto data = Pattern(10);
    ASSERT_EQ(plat::_lwrite(f.h(), data.data(), 10), 10);
    // The position is put inside the data: a write that cut the file off there would leave 4 of
    // the 10 bytes.
    ASSERT_EQ(plat::_llseek(f.h(), 4, 0), 4);
    EXPECT_EQ(plat::_lwrite(f.h(), data.data(), 0), 0);
    EXPECT_EQ(f.Contents(), data);
}

// A pipe with a small buffer and a reader that drains it slowly makes the
// kernel take each large write in pieces.
struct SlowPipe {
    int fds[2];
    // Filled by the reader thread alone, and read only after Finish has joined it.
    std::vector<BYTE> got;
    std::thread reader;
    explicit SlowPipe(bool nonBlockingWriter) {
        EXPECT_EQ(::pipe(fds), 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        // A non-blocking writer gets EAGAIN while the pipe is full, where a blocking one would
        // wait.
        if (nonBlockingWriter) ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        // Started last, when both ends of the pipe are set up. The thread holds a pointer to this
        // object, which therefore must stay in place until Finish.
        reader = std::thread([this] {
            BYTE buf[700];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
                got.insert(got.end(), buf, buf + n);
                ::usleep(50);
            }
        });
    }
    // The write end has to be closed first: the reader stops only at the end of the data, and the
    // join would otherwise wait forever. Each test must call this, since destroying a thread that
    // was not joined ends the program.
    std::vector<BYTE> Finish() {
        ::close(fds[1]);
        reader.join();
        ::close(fds[0]);
        return got;
    }
};

TEST_F(FilesTest, PartialWritesAreRetriedUntilAllIsStored) {
    SlowPipe p(/*nonBlockingWriter=*/true);
    const auto data = Pattern(60000);
    EXPECT_EQ(plat::_lwrite(PlatFileHandle(p.fds[1]), data.data(), 60000), 60000);
    EXPECT_EQ(p.Finish(), data);
}

// A handler that does nothing is still needed: the default action of SIGUSR1 ends the process, and
// an ignored signal would not interrupt a write.
void Nothing(int) {}

TEST_F(FilesTest, InterruptedWritesAreRetried) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = Nothing;  // no SA_RESTART: blocked writes return EINTR or a part
    ::sigaction(SIGUSR1, &sa, &old);
    SlowPipe p(/*nonBlockingWriter=*/false);
    const auto data = Pattern(60000);
    std::atomic<bool> done{false};
    // The signals are aimed at this thread, the one inside _lwrite. Sent to the process as a
    // whole, they could land on the reader.
    const pthread_t writer = ::pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(writer, SIGUSR1);
            ::usleep(200);
        }
    });
    const WORD n = plat::_lwrite(PlatFileHandle(p.fds[1]), data.data(), 60000);
    // The interrupter is stopped and joined before the old handler comes back, as a late signal
    // could then end the process.
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(n, 60000);
    EXPECT_EQ(p.Finish(), data);
}

TEST_F(FilesTest, ReadsGatherPiecesUntilTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto data = Pattern(5000);
    std::thread writer([&] {
        // Sixteen pieces, fifteen of 333 bytes and a last one of 5. One read of the pipe may
        // return a single piece, so _lread has to go on until the writer closes its end, and then
        // reports 5000 of the 6000 asked for.
        for (std::size_t i = 0; i < data.size(); i += 333) {
            ::write(fds[1], data.data() + i, std::min<std::size_t>(333, data.size() - i));
            ::usleep(100);
        }
        ::close(fds[1]);
    });
    std::vector<BYTE> back(6000);
    EXPECT_EQ(plat::_lread(PlatFileHandle(fds[0]), back.data(), 6000), 5000);
    writer.join();
    ::close(fds[0]);
    back.resize(5000);
    EXPECT_EQ(back, data);
}

}  // namespace
