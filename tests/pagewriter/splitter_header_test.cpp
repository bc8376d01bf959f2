// Tests for the plane splitter and the PCX header.
//
// Byte strings are hex text: "55 40 EE", with "00*54" for 54 bytes of 00
// and "|" free to separate planes.  Sources live in heap blocks of exactly
// their size and destinations in blocks of exactly the size the caller
// gives, so the sanitizer build reports any access past them; the plain
// build adds guard bytes after each block that must come back untouched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/tolvan16dat.h"
#include "pagewriter/azoom.h"
#include "pagewriter/pagewriter.h"

#include "tests/bytes.h"

namespace {

using testbytes::Block;
using testbytes::Bytes;
using testbytes::Hex;

// ---- The splitter -----------------------------------------------------

constexpr BYTE kFill = 0xEE;

// The four plane lines after splitting px into a destination of 4 * cbPlane
// bytes that held kFill.
Bytes Split(const Bytes& px, WORD cbPlane, bool* clean) {
    Block src(px);
    Block dst(4u * cbPlane, kFill);
    // The pixel count goes in as a WORD, separately from cbPlane, so px must stay under 65536
    // bytes. The count may exceed 8 * cbPlane, and the dropped-pixel cases rely on that.
    SPLITTO1BY4(dst.data(), src.data(), static_cast<WORD>(px.size()), cbPlane);
    *clean = dst.GuardIntact() && src.GuardIntact() && src.All() == px;
    return dst.All();
}

// Bit by bit: pixel j's bit k goes to bit 7 - j % 8 of byte j / 8 of line k,
// for the pixels that fit the lines; bytes past the last one touched keep
// the fill.
Bytes SplitModel(const Bytes& px, size_t cbPlane) {
    // Starting from the fill rather than zero lets the model also predict which bytes the splitter
    // must leave alone.
    Bytes d(4 * cbPlane, kFill);
    const size_t n = std::min(px.size(), 8 * cbPlane);
    // Each line byte that receives at least one pixel is cleared first, since the OR below could
    // not remove the fill's set bits. With 11 pixels and cbPlane 3, bytes 0 and 1 of each line are
    // cleared and byte 2 stays EE.
    for (size_t g = 0; g < (n + 7) / 8; ++g)
        for (size_t k = 0; k < 4; ++k) d[k * cbPlane + g] = 0;
    for (size_t j = 0; j < n; ++j)
        for (size_t k = 0; k < 4; ++k)
            if (px[j] >> k & 1) d[k * cbPlane + j / 8] |= static_cast<BYTE>(0x80 >> (j % 8));
    return d;
}

TEST(SplitTo1By4, SplitsTable) {
    Bytes ramp(20);
    for (size_t x = 0; x < ramp.size(); ++x) ramp[x] = static_cast<BYTE>(x % 16);
    const struct {
        Bytes px;
        WORD cbPlane;
        const char* want;
    } cases[] = {
        {Hex("00 01 02 03 04 05 06 07 F8 19 0A"), 3, "55 40 EE | 33 20 EE | 0F 00 EE | 00 E0 EE"},
        {Hex("0F"), 1, "80 | 80 | 80 | 80"},
        {Hex("0F"), 2, "80 EE | 80 EE | 80 EE | 80 EE"},
        {Hex("80 81 82 83 84 85 86 87"), 1, "55 | 33 | 0F | 00"},
        {Hex("0F*9"), 2, "FF 80 | FF 80 | FF 80 | FF 80"},
        {ramp, 3, "55 55 50 | 33 33 30 | 0F 0F 00 | 00 FF 00"},
        // Pixels past what the lines hold are dropped.
        {Hex("00 01 02 03 04 05 06 07 0F 0F 0F"), 1, "55 | 33 | 0F | 00"},
        {Hex(""), 2, "EE EE | EE EE | EE EE | EE EE"},
    };
    for (const auto& c : cases) {
        bool clean = false;
        const Bytes got = Split(c.px, c.cbPlane, &clean);
        // The expected text is parsed and formatted again, which drops its separators and expands
        // its repeats, so both sides are compared in one notation.
        EXPECT_EQ(Hex(got), Hex(Hex(c.want))) << "pixels " << Hex(c.px) << " cbPlane " << c.cbPlane;
        EXPECT_TRUE(clean) << "pixels " << Hex(c.px) << ": wrote past 4 * cbPlane or into the source";
    }
}

TEST(SplitTo1By4, MatchesBitModelForEveryWidth) {
    // The fixed seed gives the same pixels on every run, so a failing width can be reproduced.
    std::mt19937 gen(5);
    for (WORD n = 1; n <= 70; ++n) {
        Bytes px(n);
        for (auto& b : px) b = static_cast<BYTE>(gen());
        // Lines of exact length, two bytes longer and one byte shorter. For n = 9 these are 2, 4
        // and 1, the last dropping the ninth pixel. Up to 8 pixels the shorter length is held at
        // 1, which equals the exact one.
        const WORD fit = static_cast<WORD>((n + 7) / 8);
        for (const WORD cbPlane :
             {fit, static_cast<WORD>(fit + 2), static_cast<WORD>(std::max(1, fit - 1))}) {
            bool clean = false;
            const Bytes got = Split(px, cbPlane, &clean);
            ASSERT_EQ(Hex(got), Hex(SplitModel(px, cbPlane)))
                << "pixels " << Hex(px) << " cbPlane " << cbPlane;
            ASSERT_TRUE(clean) << n << " pixels, cbPlane " << cbPlane;
        }
    }
}

// ---- The header -------------------------------------------------------

// A record whose every byte holds 5C, then the fields the header shows.
IMAGEDESC BaseDesc() {
    IMAGEDESC d;
    // A header byte taken from a field not set below shows up as 5C instead of passing as zero.
    std::memset(&d, 0x5C, sizeof d);
    d.xMin = 0;
    d.yMin = 0;
    d.xMax = 639;
    d.yMax = 479;
    d.nPlanes = 4;
    d.nBitsPixel = 1;
    d.nHRes = 75;
    d.nVRes = 75;
    d.nHScreen = 640;
    d.nVScreen = 480;
    std::memset(d.rgbPalette, 0, sizeof d.rgbPalette);
    d.rgbPalette[0] = 0x10;  // blue
    d.rgbPalette[1] = 0x20;  // green
    d.rgbPalette[2] = 0x30;  // red
    return d;
}

Bytes Header(const IMAGEDESC& d) {
    // The C7 fill exposes any header byte that BuildPcxHeader leaves unwritten, including those
    // that should be zero.
    Block hdr(128, 0xC7);
    BuildPcxHeader(hdr.data(), d);
    EXPECT_TRUE(hdr.GuardIntact()) << "wrote past 128 bytes";
    return hdr.All();
}

// The range is half open, from up to but not including to, and to must not exceed b.size().
Bytes Range(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(PcxHeader, Builds640By480) {
    // Words are low byte first: xMax 639 is 027F, written 7F 02. The palette starts at byte 16 and
    // turns the record's 10 20 30 into 30 20 10. Bytes per line at 66 are 640 / 8 = 80, or 50 hex.
    const Bytes want =
        Hex("0A 05 01 01 | 00 00 00 00 7F 02 DF 01 | 4B 00 4B 00 | 30 20 10 00*45 | 00 04 | 50 00 | 01 00 |"
            " 80 02 E0 01 | 00*54");
    // Catches a miscount in the expected text itself before it is blamed on the header.
    ASSERT_EQ(want.size(), 128u);
    EXPECT_EQ(Hex(Header(BaseDesc())), Hex(want));
}

TEST(PcxHeader, PaletteIsRedGreenBlueOfTheFirstSixteen) {
    IMAGEDESC d = BaseDesc();
    // Consecutive values make every position recognisable: entry 0 is stored as 10 11 12 and must
    // come out as 12 11 10, entry 15 as 3D 3E 3F and come out as 3F 3E 3D.
    for (size_t i = 0; i < sizeof d.rgbPalette; ++i) d.rgbPalette[i] = static_cast<BYTE>(0x10 + i);
    std::memset(d.reserved76, 0x77, sizeof d.reserved76);  // entries 16 on
    const Bytes got = Header(d);
    EXPECT_EQ(Hex(Range(got, 16, 64)),
              "12 11 10 15 14 13 18 17 16 1B 1A 19 1E 1D 1C 21 20 1F 24 23 22 27 26 25 "
              "2A 29 28 2D 2C 2B 30 2F 2E 33 32 31 36 35 34 39 38 37 3C 3B 3A 3F 3E 3D");
    // Neither the changed palette nor the 77 bytes may alter anything after the sixteenth entry.
    EXPECT_EQ(Hex(Range(got, 64, 128)), Hex(Range(Header(BaseDesc()), 64, 128)));
}

// Bytes per line are the inclusive width, xMax - xMin + 1, divided by 8 and rounded up: 0 to 7
// gives 1, 0 to 8 gives 2. They are not padded to an even count. Negative corners appear in two's
// complement, -5 as FB FF, and -5 to 10 still counts as 16 pixels.
TEST(PcxHeader, WindowAndBytesPerLine) {
    const struct {
        int16_t xMin, yMin, xMax, yMax;
        const char* window;  // bytes 4..11
        const char* bpl;     // bytes 66..67
    } cases[] = {
        {0, 0, 0, 0, "00 00 00 00 00 00 00 00", "01 00"},
        {0, 0, 7, 0, "00 00 00 00 07 00 00 00", "01 00"},
        {0, 0, 8, 0, "00 00 00 00 08 00 00 00", "02 00"},
        {100, 0, 115, 9, "64 00 00 00 73 00 09 00", "02 00"},
        {-5, -1, 10, 300, "FB FF FF FF 0A 00 2C 01", "02 00"},
        {0, 0, 2047, 1, "00 00 00 00 FF 07 01 00", "00 01"},
    };
    for (const auto& c : cases) {
        IMAGEDESC d = BaseDesc();
        d.xMin = c.xMin;
        d.yMin = c.yMin;
        d.xMax = c.xMax;
        d.yMax = c.yMax;
        const Bytes got = Header(d);
        EXPECT_EQ(Hex(Range(got, 4, 12)), Hex(Hex(c.window))) << "window " << c.xMin << "," << c.yMin << " " << c.xMax;
        EXPECT_EQ(Hex(Range(got, 66, 68)), Hex(Hex(c.bpl))) << "window " << c.xMin << " to " << c.xMax;
    }
}

// The header describes four planes of one bit whatever the record says about planes and depth.
TEST(PcxHeader, HostFieldsOutsideTheHeaderDoNotShow) {
    const Bytes base = Header(BaseDesc());
    const struct {
        const char* what;
        void (*set)(IMAGEDESC&);
    } cases[] = {
        {"nPlanes 1, nBitsPixel 1",
         [](IMAGEDESC& d) {
             d.nPlanes = 1;
             d.nBitsPixel = 1;
         }},
        {"nPlanes 1, nBitsPixel 8",
         [](IMAGEDESC& d) {
             d.nPlanes = 1;
             d.nBitsPixel = 8;
         }},
        {"nPlanes 8, nBitsPixel 8",
         [](IMAGEDESC& d) {
             d.nPlanes = 8;
             d.nBitsPixel = 8;
         }},
        {"band and work fields",
         [](IMAGEDESC& d) {
             d.wRowBytes = 3;
             d.nEnable = 0;
             d.nFirstRow = 7;
             d.nLastRow = 9;
             d.lpBits = 0x12345678;
             d.hWork = 4;
         }},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps one case's changes out of the next.
        IMAGEDESC d = BaseDesc();
        c.set(d);
        EXPECT_EQ(Hex(Header(d)), Hex(base)) << c.what;
    }
}

// ---- Writing the header -----------------------------------------------

class WriteHeader : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl =
            (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/tvhdrXXXXXX");
        // mkstemp writes the chosen name into the buffer, so path_ is copied only afterwards. If
        // it fails, path_ stays empty and TearDown has nothing to unlink.
        fd_ = ::mkstemp(tmpl.data());
        ASSERT_GE(fd_, 0) << "mkstemp: " << std::strerror(errno);
        path_ = tmpl;
        // A value that is neither success nor an expected error, so a later match shows that the
        // call stored its result.
        wErrNum.store(0x5A5A);
    }
    void TearDown() override {
        for (int fd : {fd_, other_})
            if (fd >= 0) ::close(fd);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Bytes FileBytes() const {
        Bytes b;
        // A separate descriptor reads from the start of the file and leaves the position of fd_
        // alone.
        const int fd = ::open(path_.c_str(), O_RDONLY);
        BYTE buf[512];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) b.insert(b.end(), buf, buf + n);
        if (fd >= 0) ::close(fd);
        return b;
    }

    int fd_ = -1, other_ = -1;
    std::string path_;
};

TEST_F(WriteHeader, Writes128BytesAtTheCurrentPosition) {
    ASSERT_EQ(::write(fd_, "0123456789", 10), 10);
    // Starting at 3 keeps "012" and overwrites the rest, so the position ends at 3 + 128 = 131. A
    // writer that sought to the start or appended would fail here.
    ASSERT_EQ(::lseek(fd_, 3, SEEK_SET), 3);
    IMAGEDESC d = BaseDesc();
    d.xMax = 100;
    EXPECT_EQ(WRITEPCXHEADER(PlatFileHandle(fd_), &d), 0);
    EXPECT_EQ(wErrNum.load(), 0);
    EXPECT_EQ(::lseek(fd_, 0, SEEK_CUR), 131);
    Bytes want = Hex("30 31 32");
    const Bytes hdr = Header(d);
    want.insert(want.end(), hdr.begin(), hdr.end());
    EXPECT_EQ(Hex(FileBytes()), Hex(want));
}

TEST_F(WriteHeader, FullMediumAndRefusedWrite) {
    const IMAGEDESC d = BaseDesc();
    // /dev/full opens normally but fails every write with ENOSPC, giving a full disk without
    // filling one.
    other_ = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(other_, 0) << "/dev/full: " << std::strerror(errno);
    EXPECT_EQ(WRITEPCXHEADER(PlatFileHandle(other_), &d), ERR_DISKFULL);
    EXPECT_EQ(wErrNum.load(), ERR_DISKFULL);
    ::close(other_);

    wErrNum.store(0x5A5A);
    // Writing through a read-only descriptor fails whatever the user's rights, even for root, and
    // the reason is not lack of space, so the general write error is expected.
    other_ = ::open(path_.c_str(), O_RDONLY);
    ASSERT_GE(other_, 0);
    EXPECT_EQ(WRITEPCXHEADER(PlatFileHandle(other_), &d), ERR_WRITE);
    EXPECT_EQ(wErrNum.load(), ERR_WRITE);
    EXPECT_EQ(Hex(FileBytes()), Hex(Bytes{}));
}

}  // namespace
