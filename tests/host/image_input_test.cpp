// The tool's Input: a file read in place or a stream read once into a copy
// that has no name; a stream's kind known before anything is copied, the
// copy capped, TMPDIR used, and no signal at the one instant a name exists
// (where the file system has no unnamed files) leaving the file behind.
//
// This program stands in for open() and mkstemp()/mkostemp() (the
// definitions below come before the C library's), so that a test can take
// unnamed files away and raise a signal just after a name is made.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/image/input.h"
#include "engine/image/pcx_file.h"

namespace {

// What the stand-ins do: refuse O_TMPFILE as a file system without it
// does, and raise a signal as soon as mkstemp has made its name.
std::atomic<bool> g_no_tmpfile{false};
std::atomic<int> g_raise_after_mkstemp{0};
std::atomic<int> g_mkstemp_calls{0};

bool WantsTmpfile(int flags) {
#ifdef O_TMPFILE
    return (flags & O_TMPFILE) == O_TMPFILE;
#else
    return false;
#endif
}

int AfterMkstemp(int fd) {
    ++g_mkstemp_calls;
    if (fd >= 0 && g_raise_after_mkstemp) ::raise(g_raise_after_mkstemp);
    return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || WantsTmpfile(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (g_no_tmpfile && WantsTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static auto real = reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

int mkstemp(char* name) {
    static auto real = reinterpret_cast<int (*)(char*)>(::dlsym(RTLD_NEXT, "mkstemp"));
    return AfterMkstemp(real(name));
}

int mkostemp(char* name, int flags) {
    static auto real = reinterpret_cast<int (*)(char*, int)>(::dlsym(RTLD_NEXT, "mkostemp"));
    return AfterMkstemp(real(name, flags));
}

}  // extern "C"

namespace {

// A folder of its own, set as TMPDIR for the test, removed afterwards.
class TempDirTest : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/tolvan16-input-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TMPDIR", dir_.c_str(), 1);
        g_no_tmpfile = false;
        g_raise_after_mkstemp = 0;
        g_mkstemp_calls = 0;
    }
    void TearDown() override {
        for (const std::string& f : Entries()) ::unlink((dir_ + "/" + f).c_str());
        ::rmdir(dir_.c_str());
        if (had_)
            ::setenv("TMPDIR", old_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    std::string dir_, old_;
    bool had_ = false;
};

// A pipe fed from a thread with `first`, then `filler` bytes of `fill`,
// until the reader closes its end; counts what the pipe took.
class Feeder {
  public:
    Feeder(std::string first, size_t filler, char fill = 0) {
        ::signal(SIGPIPE, SIG_IGN);  // the reader may close its end first
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        read_ = fds[0];
        thread_ = std::thread([this, w = fds[1], first = std::move(first), filler, fill] {
            std::string chunk(4096, fill);
            auto put = [&](const char* p, size_t n) {
                while (n > 0) {
                    const ssize_t k = ::write(w, p, n);
                    if (k <= 0) return false;
                    taken_ += static_cast<size_t>(k);
                    p += k;
                    n -= static_cast<size_t>(k);
                }
                return true;
            };
            bool open = put(first.data(), first.size());
            for (size_t left = filler; open && left > 0; left -= std::min(left, chunk.size()))
                open = put(chunk.data(), std::min(left, chunk.size()));
            ::close(w);
        });
    }
    ~Feeder() { taken(); }
    std::FILE* stream() {
        if (!f_) f_ = ::fdopen(read_, "rb");
        return f_;
    }
    void Close() {
        if (f_)
            std::fclose(f_);
        else if (read_ >= 0)
            ::close(read_);
        f_ = nullptr;
        read_ = -1;
    }
    // What the pipe took before its reader went (after Close()).
    size_t taken() {
        Close();
        if (thread_.joinable()) thread_.join();
        return taken_;
    }

  private:
    int read_ = -1;
    std::FILE* f_ = nullptr;
    std::atomic<size_t> taken_{0};
    std::thread thread_;
};

std::string Ppm(int w, int h) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h * 3; ++i) s += static_cast<char>(i * 7 + 3);
    return s;
}

std::string Failure(const std::function<void()>& f) {
    try {
        f();
        return "";
    } catch (const tv::Error& e) {
        return e.what();
    }
}

TEST_F(TempDirTest, AStreamIsCopiedOnceAndReadAsOftenAsAsked) {
    const std::string ppm = Ppm(5, 3);
    Feeder feed(ppm, 0);
    const tv::Input in(feed.stream(), "pipe", {}, tv::check_image_kind);
    feed.Close();
    EXPECT_TRUE(in.spooled());
    EXPECT_EQ(in.size(), ppm.size());
    EXPECT_EQ(in.kind(), tv::FileKind::pnm);
    for (int pass = 0; pass < 2; ++pass) {
        auto src = in.open();
        ASSERT_EQ(src->info().width, 5u);
        uint8_t row[20];
        for (int y = 0; y < 3; ++y) src->next_row(row);
        EXPECT_EQ(row[0], static_cast<uint8_t>((2 * 15) * 7 + 3)) << "pass " << pass;
    }
    EXPECT_TRUE(Entries().empty()) << "the copy has a name in TMPDIR";
}

TEST_F(TempDirTest, AStreamOfNoKnownKindIsRefusedBeforeItIsCopied) {
    // /dev/zero, a stream of text: refused from the first bytes, with the
    // stream read no further than the pipe's own buffer holds.
    for (char fill : {'\0', 'x'}) {
        Feeder feed("", size_t{64} << 20, fill);
        const std::string why =
            Failure([&] { tv::Input in(feed.stream(), "pipe", {}, tv::check_image_kind); });
        EXPECT_NE(why.find("not an image this tool reads"), std::string::npos) << why;
        EXPECT_LT(feed.taken(), size_t{1} << 20) << "the stream was read on after its first bytes";
    }
    const std::string why = Failure([] { tv::Input in("/dev/zero"); });
    EXPECT_NE(why.find("not an image this tool reads"), std::string::npos) << why;
}

TEST_F(TempDirTest, TheCopyStopsAtTheMemoryLimit) {
    tv::ReadOptions small;
    small.memory_limit = 1 << 20;
    Feeder feed("P5\n60000 60000\n255\n", size_t{64} << 20);
    const std::string why =
        Failure([&] { tv::Input in(feed.stream(), "pipe", small, tv::check_image_kind); });
    EXPECT_NE(why.find("goes on past 1 MiB"), std::string::npos) << why;
    EXPECT_LT(feed.taken(), size_t{3} << 20) << "the copy went on past the limit";

    Feeder fits(Ppm(300, 300), 0);  // 270,015 bytes
    const tv::Input in(fits.stream(), "pipe", small, tv::check_image_kind);
    EXPECT_EQ(in.size(), 270015u);
}

TEST_F(TempDirTest, TheCopyOfAPcxStreamIsMadeInTmpdir) {
    // decode and info read a PCX from standard input: its copy goes to
    // TMPDIR, not to a folder of the C library's choosing.
    std::string pcx(128, '\0');
    pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = 1, pcx[66] = 1;
    ::setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
    Feeder feed(pcx, 0);
    const std::string why = Failure([&] { tv::pcx::open_input(feed.stream()); });
    EXPECT_NE(why.find("cannot make a temporary file in " + dir_ + "/missing"),
              std::string::npos)
        << why;
}

TEST_F(TempDirTest, APcxStreamThatIsNoPcxIsRefusedBeforeItIsCopied) {
    Feeder feed("GIF89a", size_t{64} << 20, 'x');
    const std::string why = Failure([&] { tv::pcx::open_input(feed.stream()); });
    EXPECT_NE(why.find("not a PCX file (its first byte is 0x47"), std::string::npos) << why;
    EXPECT_LT(feed.taken(), size_t{1} << 20);
}

TEST_F(TempDirTest, ACopyWithoutUnnamedFilesIsNamedOnlyWhileNoSignalCanCome) {
    // Where the file system has no O_TMPFILE, the copy is a name made and
    // removed at once.  A signal raised in between (here: inside mkstemp,
    // just after the name exists) must not leave the name behind: it ends
    // the process only once the name is gone.
    // Forked where it stands (not run again from the start), so that the
    // child copies into this test's TMPDIR.
    testing::FLAGS_gtest_death_test_style = "fast";
    const std::string ppm = Ppm(4, 4);
    EXPECT_EXIT(
        {
            g_no_tmpfile = true;
            g_raise_after_mkstemp = SIGTERM;
            ::signal(SIGTERM, SIG_DFL);
            int fds[2];
            if (::pipe(fds) != 0 ||
                ::write(fds[1], ppm.data(), ppm.size()) != static_cast<ssize_t>(ppm.size()))
                std::_Exit(3);
            ::close(fds[1]);
            std::FILE* f = ::fdopen(fds[0], "rb");
            tv::Input in(f, "pipe", {}, tv::check_image_kind);
            std::_Exit(g_mkstemp_calls == 1 ? 4 : 5);  // the signal did not end it
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(Entries().empty()) << "a signal left " << Entries().front() << " in TMPDIR";

    // And without the signal, the copy works the same way.
    g_mkstemp_calls = 0;  // the death test's own capture of stderr made one
    g_no_tmpfile = true;
    Feeder feed(ppm, 0);
    const tv::Input in(feed.stream(), "pipe", {}, tv::check_image_kind);
    g_no_tmpfile = false;
    EXPECT_EQ(g_mkstemp_calls, 1);
    EXPECT_EQ(in.size(), ppm.size());
    EXPECT_TRUE(Entries().empty());
}

TEST_F(TempDirTest, AnUnnamedCopyMakesNoNameAtAll) {
#ifdef O_TMPFILE
    Feeder feed(Ppm(4, 4), 0);
    const tv::Input in(feed.stream(), "pipe", {}, tv::check_image_kind);
    EXPECT_EQ(g_mkstemp_calls, 0) << "TMPDIR takes O_TMPFILE, yet a name was made";
#else
    GTEST_SKIP() << "no O_TMPFILE here";
#endif
}

TEST_F(TempDirTest, ARegularFileIsReadInPlaceFromItsPosition) {
    const std::string path = dir_ + "/image.ppm";
    const std::string ppm = Ppm(2, 2);
    std::FILE* w = std::fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::fputs("junk", w);
    std::fwrite(ppm.data(), 1, ppm.size(), w);
    std::fclose(w);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(std::fseek(f, 4, SEEK_SET), 0);
    const tv::Input in(f, "file", {}, tv::check_image_kind);
    std::fclose(f);
    EXPECT_FALSE(in.spooled());
    EXPECT_EQ(in.size(), ppm.size());
    EXPECT_EQ(in.open()->info().width, 2u);
    EXPECT_EQ(Failure([] { tv::Input missing("/nonexistent/x.png"); }).rfind("cannot open: ", 0), 0u);
    EXPECT_EQ(Failure([&] { tv::Input folder(dir_); }), "is a directory");
    ::unlink(path.c_str());
}

}  // namespace

namespace {

TEST(Sizes, AreReadAsUsersWriteThemAndShownAsMessagesShowThem) {
    struct Case {
        const char* text;
        uint64_t bytes;  // 0: refused
    };
    const Case cases[] = {
        {"65536", 65536},
        {"1G", 1u << 30},
        {"1g", 1u << 30},
        {"1GiB", 1u << 30},
        {"1GB", 1u << 30},
        {"1.5G", 3u << 29},
        {"800M", 800u << 20},
        {"64k", 64u << 10},
        {"2T", uint64_t{2} << 40},
        {"512B", 512},
        {"", 0},
        {"G", 0},
        {"0", 0},
        {"-1G", 0},
        {"1.2.3M", 0},
        {"12X", 0},
        {"1 G", 0},
        {"1GiBs", 0},
        {"9999999999T", 0},
        {".", 0},
    };
    for (const Case& c : cases) {
        if (c.bytes) {
            EXPECT_EQ(tv::parse_size(c.text), c.bytes) << c.text;
        } else {
            EXPECT_THROW(tv::parse_size(c.text), tv::UsageError) << c.text;
        }
    }
    EXPECT_EQ(tv::size_text(1), "1 byte");
    EXPECT_EQ(tv::size_text(1023), "1023 bytes");
    EXPECT_EQ(tv::size_text(1u << 30), "1 GiB");
    EXPECT_EQ(tv::size_text(3u << 29), "1.5 GiB");
    EXPECT_EQ(tv::size_text(768u << 10), "768 KiB");
}

}  // namespace
