// Written pages read back by image readers that know nothing of this code:
// netpbm's pcxtoppm and Pillow (through readers.py).  Each must see the
// page's pixels exactly, every pixel the colour its index has in the
// record's palette.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tests/pagewriter/fakehost.h"

extern char** environ;

namespace {

using namespace fakehost;

// ---- Running a reader --------------------------------------------------------

// A temporary file name, removed at the end.
struct TempPath {
    std::string path;
    TempPath() {
        char name[] = "/tmp/tolvan16-reader-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        path = name;
    }
    ~TempPath() { ::unlink(path.c_str()); }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
};

std::string Text(const std::vector<BYTE>& v) { return std::string(v.begin(), v.end()); }

// Runs argv[0] with stdout into outPath and stderr into errPath; the exit
// status, or -1 when it could not be started or did not exit.
int Run(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct Rgb {
    int width = 0, height = 0;
    std::string comment;      // the PPM's comment lines, joined
    std::vector<BYTE> bytes;  // width * height * 3
};

// A binary PPM of maxval 255; false, with the reason, for anything else.
bool ParsePpm(const std::vector<BYTE>& f, Rgb& img, std::string& why) {
    size_t i = 0;
    auto skipSpace = [&] {
        for (;;) {
            while (i < f.size() && std::isspace(f[i])) ++i;
            if (i < f.size() && f[i] == '#') {
                const size_t start = ++i;
                while (i < f.size() && f[i] != '\n') ++i;
                img.comment +=
                    std::string(f.begin() + static_cast<long>(start), f.begin() + static_cast<long>(i));
            } else {
                return;
            }
        }
    };
    auto number = [&](int& v) {
        skipSpace();
        if (i >= f.size() || !std::isdigit(f[i])) return false;
        v = 0;
        while (i < f.size() && std::isdigit(f[i]) && v < 100000) v = v * 10 + (f[i++] - '0');
        return true;
    };
    int maxval = 0;
    if (f.size() < 2 || f[0] != 'P' || f[1] != '6') {
        why = "not a binary PPM";
        return false;
    }
    i = 2;
    if (!number(img.width) || !number(img.height) || !number(maxval) || i >= f.size() ||
        !std::isspace(f[i])) {
        why = "bad PPM header";
        return false;
    }
    ++i;
    if (maxval != 255) {
        why = "maxval " + std::to_string(maxval);
        return false;
    }
    const size_t want = static_cast<size_t>(img.width) * img.height * 3;
    if (f.size() - i != want) {
        why = std::to_string(f.size() - i) + " pixel bytes for " + std::to_string(img.width) + " x " +
              std::to_string(img.height);
        return false;
    }
    img.bytes.assign(f.begin() + static_cast<long>(i), f.end());
    return true;
}

struct Reader {
    const char* name;
    const char* package;  // the Debian package that provides it
    bool pillow;          // through readers.py
};
void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

const Reader kPcxToPpm{"pcxtoppm", "netpbm", false};
const Reader kPillow{"Pillow", "python3-pil", true};

// Decodes the file with the reader; on failure a message saying why.
::testing::AssertionResult Decode(const Reader& r, const std::string& pcx, Rgb& img) {
    std::vector<std::string> argv;
    if (r.pillow) {
        argv = {TV_READER_PYTHON, TEST_SOURCE_DIR "/readers.py", pcx};
    } else {
        argv = {TV_PCXTOPPM, pcx};
    }
    if (::access(argv[0].c_str(), X_OK) != 0)
        return ::testing::AssertionFailure() << argv[0] << " is missing: install the Debian package "
                                             << r.package << (r.pillow ? " (and python3)" : "");
    TempPath out, err;
    if (r.pillow) argv.push_back(out.path);  // its stdout carries nothing
    const int status = Run(argv, r.pillow ? "/dev/null" : out.path, err.path);
    const std::string errText = Text(ReadAll(err.path));
    if (status == 3) return ::testing::AssertionFailure() << argv[0] << ": " << errText;  // Pillow missing
    if (status != 0)
        return ::testing::AssertionFailure() << r.name << " exited with " << status << ": " << errText;
    std::string why;
    if (!ParsePpm(ReadAll(out.path), img, why))
        return ::testing::AssertionFailure() << r.name << " gave no usable PPM (" << why << "): " << errText;
    return ::testing::AssertionSuccess();
}

// Every pixel the colour of its index through the page's palette.
::testing::AssertionResult SamePixels(const Page& page, const Rgb& img) {
    if (img.width != page.width || img.height != page.height)
        return ::testing::AssertionFailure() << "size " << img.width << " x " << img.height << ", page "
                                             << page.width << " x " << page.height;
    int bad = 0;
    std::string first;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const int k = page.pixels[static_cast<size_t>(y) * page.wRowBytes + x] & 15;
            BYTE want[3];
            page.Rgb(k, want);
            const BYTE* got = &img.bytes[(static_cast<size_t>(y) * img.width + x) * 3];
            if (std::equal(want, want + 3, got)) continue;
            if (bad++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") colour " + std::to_string(k) +
                        " wants " + std::to_string(want[0]) + "," + std::to_string(want[1]) + "," +
                        std::to_string(want[2]) + ", reads " + std::to_string(got[0]) + "," +
                        std::to_string(got[1]) + "," + std::to_string(got[2]);
        }
    }
    if (bad) return ::testing::AssertionFailure() << bad << " pixels differ, first " << first;
    return ::testing::AssertionSuccess();
}

// ---- Pages -------------------------------------------------------------------

class ReaderTest : public ::testing::TestWithParam<std::tuple<ReaderCase, Reader>> {};

TEST_P(ReaderTest, SeesThePagePixelForPixel) {
    const auto& [c, reader] = GetParam();
    Page page = MakePage(c.width, c.height, c.content);
    if (c.content == Content::Colours) {
        const std::set<BYTE> used(page.pixels.begin(), page.pixels.end());
        ASSERT_EQ(used.size(), 16u) << "the page should use every colour";
    }
    OutFile out;
    ASSERT_EQ(WritePage(out.h(), page, c.bandRows), 0);
    Rgb img;
    ASSERT_TRUE(Decode(reader, out.path, img));
    EXPECT_TRUE(SamePixels(page, img)) << reader.name << " " << img.comment;
}

INSTANTIATE_TEST_SUITE_P(Pages, ReaderTest,
                         ::testing::Combine(::testing::ValuesIn(ReaderCases()),
                                            ::testing::Values(kPcxToPpm, kPillow)),
                         [](const auto& p) {
                             return CaseName(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
                         });

// The comparison above can only catch a palette written in the wrong order
// if the readers take their colours from the header: with red and blue of
// every entry swapped in the file, no colour may read back right.
class PaletteTest : public ::testing::TestWithParam<Reader> {};

TEST_P(PaletteTest, ReadersTakeTheHeaderPalette) {
    const Reader& reader = GetParam();
    Page page = MakePage(16, 16, Content::Colours);
    OutFile out;
    ASSERT_EQ(WritePage(out.h(), page, 16), 0);
    std::vector<BYTE> file = out.Bytes();
    ASSERT_GE(file.size(), 128u);
    for (int k = 0; k < 16; ++k) std::swap(file[16 + 3 * k], file[18 + 3 * k]);
    TempPath swapped;
    {
        const int fd = ::open(swapped.path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
        ::close(fd);
    }
    Rgb img;
    ASSERT_TRUE(Decode(reader, swapped.path, img));
    ASSERT_EQ(img.width, 16);
    ASSERT_EQ(img.height, 16);
    for (int x = 0; x < 16; ++x) {  // row 0 holds every colour once
        const int k = page.at(x, 0);
        BYTE rgb[3];
        page.Rgb(k, rgb);
        const BYTE* got = &img.bytes[static_cast<size_t>(x) * 3];
        EXPECT_EQ(got[0], rgb[2]) << "colour " << k << ": red read from the blue slot";
        EXPECT_EQ(got[1], rgb[1]) << "colour " << k;
        EXPECT_EQ(got[2], rgb[0]) << "colour " << k << ": blue read from the red slot";
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, PaletteTest, ::testing::Values(kPcxToPpm, kPillow),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
