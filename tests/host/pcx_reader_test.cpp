// The PCX reader of the tool: header checks, rows decoded in pieces of the
// file, pipes, and pages written by the driver read back pixel for pixel
// (and compared with netpbm's pcxtoppm).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/image/pcx_file.h"
#include "engine/image/pcx_info.h"
#include "tests/pagewriter/fakehost.h"

namespace {

using tv::Rgb;
using Bytes = std::vector<uint8_t>;

// ---- Making PCX files ------------------------------------------------------

struct Spec {
    // The tests fill this in by position, as in {8, 1, 4, 2} for 8 bits, 1 plane, 4 x 2 pixels, so
    // the order of the fields is part of how every case reads.
    int bits = 1, planes = 4, width = 8, height = 1, bpl = 0;  // bpl 0: the least that fits
    int encoding = 1, version = 5;
    Bytes palette;  // header palette bytes, up to 48
};

// Builds the 128 header bytes, leaving at zero what it does not set. The least plane line is
// rounded up to whole bytes but not to an even count: 10 pixels of 1 bit give (10 + 7) / 8 = 2
// bytes, 3 pixels give 1. An empty palette leaves 48 zero bytes, which is a palette of one colour,
// black.
Bytes Header(const Spec& s) {
    Bytes h(128, 0);
    const int bpl = s.bpl ? s.bpl : (s.width * s.bits + 7) / 8;
    // Low byte first. Values are cut to 16 bits, so a field holds at most 65535.
    auto w16 = [&](int at, int v) {
        h[at] = static_cast<uint8_t>(v);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    h[0] = 10;
    h[1] = static_cast<uint8_t>(s.version);
    h[2] = static_cast<uint8_t>(s.encoding);
    h[3] = static_cast<uint8_t>(s.bits);
    // The window starts at 0, 0 and its maximum is inclusive, so a width of 65536 is stored as
    // 65535 and still fits the field.
    w16(8, s.width - 1);
    w16(10, s.height - 1);
    w16(12, 75);
    w16(14, 72);
    std::copy(s.palette.begin(), s.palette.end(), h.begin() + 16);
    h[65] = static_cast<uint8_t>(s.planes);
    w16(66, bpl);
    w16(68, 1);
    w16(70, 640);
    w16(72, 480);
    return h;
}

// The model's coder, over the whole stream: runs cross rows and planes (as
// some writers let them).
Bytes Rle(const Bytes& raw) {
    Bytes out;
    fakehost::CodeLine(out, raw);
    return out;
}

// Takes its first argument by value, so a header or a row block handed in stays as it was and can
// serve several cases.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The mark byte 12 and 256 entries of three bytes, 769 bytes in all. Entry k is (k, 255 - k, k * 7
// cut to a byte), so 200 gives (200, 55, 120); red equals the index, which lets a test read an
// index back from a pixel.
Bytes EndPalette() {
    Bytes p{12};
    for (int k = 0; k < 256; ++k) p.insert(p.end(), {uint8_t(k), uint8_t(255 - k), uint8_t(k * 7)});
    return p;
}

// A temporary file with the given bytes, removed at the end.
struct File {
    std::string path;
    // The descriptor is closed at once and the tests open the file again by its path. The write is
    // checked with EXPECT because the ASSERT macros return from the function, which a constructor
    // does not allow.
    explicit File(const Bytes& b) {
        char name[] = "/tmp/tolvan16-pcx-XXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        if (fd >= 0) {
            if (!b.empty()) {
                EXPECT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
            }
            ::close(fd);
        }
    }
    ~File() { ::unlink(path.c_str()); }
};

struct Image {
    uint32_t width = 0, height = 0;
    Bytes rgba;
};

// Every row through the reader; throws what the reader throws.
Image ReadAll(std::FILE* f) {
    // The image is sized from what the reader reports, after open_input() has had its chance to
    // throw on the header. The stream stays open for the caller to close, whether this returns or
    // throws.
    tv::pcx::Reader r(tv::pcx::open_input(f));
    Image img{r.info().width, r.info().height, {}};
    // The multiplication starts in size_t, so it is not done in 32 bits.
    img.rgba.resize(size_t{img.width} * img.height * 4);
    for (uint32_t y = 0; y < img.height; ++y) r.next_row(&img.rgba[size_t{y} * img.width * 4]);
    return img;
}

// Closes the stream on both ways out and passes the reader's exception on unchanged; the temporary
// file goes when the function is left.
Image ReadFile(const Bytes& b) {
    File file(b);
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open the fixture");
    try {
        Image img = ReadAll(f);
        std::fclose(f);
        return img;
    } catch (...) {
        std::fclose(f);
        throw;
    }
}

// The reason the reader gives for the file, or "" when it reads whole.
std::string Failure(const Bytes& b) {
    // Only tv::Error counts as a refusal. The runtime_error of a fixture that cannot be opened
    // goes past this handler and fails the test, rather than passing for a reason of the reader.
    try {
        ReadFile(b);
        return "";
    } catch (const tv::Error& e) {
        return e.what();
    }
}

// Drops the alpha byte and checks no bounds: x and y must lie within the image.
Rgb pixel_at(const Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.rgba[(size_t{y} * img.width + x) * 4];
    return {p[0], p[1], p[2]};
}

// ---- Malformed files: each refused with its reason -------------------------

struct BadCase {
    const char* name;
    Bytes file;
    const char* reason;  // a part of the message
};

std::vector<BadCase> BadCases() {
    // 16 pixels of 1 bit make plane lines of 2 bytes, so the 4 rows decode from 8 bytes. Most
    // cases below start from this good header and spoil one thing. The run C5 55 in the first case
    // gives 5 of those 8 bytes: two whole rows and half of the third, hence "row 3 of 4".
    const Spec mono{1, 1, 16, 4};
    const Bytes rows = Rle(Bytes(8, 0x55));  // 4 rows of 2 bytes
    const Bytes header = Header(mono);
    Spec big = mono;
    big.width = 65535;
    big.height = 65535;
    Bytes claims = Header(big);
    // 72 bytes follow the header. A run spends 2 bytes on at most 63, so they could give no more
    // than 36 * 63 = 2268 bytes, against 65535 rows of 8192.
    claims.resize(200, 0);
    Spec thin = mono;
    // One byte holds 8 of the 16 pixels.
    thin.bpl = 1;
    Bytes zeroBpl = Header(mono);
    // Patched in the finished header, because a bpl of 0 in the Spec asks for the least that fits.
    // The high byte is already 0, as the length was 2.
    zeroBpl[66] = 0;
    Spec twoPlanes8{8, 2, 4, 1};
    Spec fourPlanes4{4, 4, 4, 1};
    Spec noPlanes{1, 0, 16, 4};
    Spec stored = mono;
    // Stored rows need exactly their 8 bytes; the case gives 7.
    stored.encoding = 0;
    Bytes reversed = Header(mono);
    reversed[6] = 9;  // y min 9 below y max 3
    Bytes badEncoding = Header(mono);
    badEncoding[2] = 2;
    Bytes badVersion = Header(mono);
    badVersion[1] = 1;
    Bytes notPcx = Header(mono);
    notPcx[0] = 'P';
    Spec eight{8, 1, 4, 2};
    Bytes noMark = Cat(Cat(Header(eight), Rle(Bytes(8, 3))), EndPalette());
    // The end palette is 769 bytes long, so this is its mark byte; the 768 colour bytes stay in
    // place.
    noMark[noMark.size() - 769] = 0;
    return {
        {"truncated in a run", Cat(Header(mono), {0xC5, 0x55}), "row 3 of 4: the file is cut short"},
        {"count byte at the end", Cat(Header(mono), {0x55, 0x55, 0x55, 0x55, 0x55, 0xC3}),
         "last byte is a run's count byte"},
        {"plane line shorter than the width", Cat(Header(thin), rows), "too short for 16 pixels"},
        {"plane line of zero bytes", Cat(zeroBpl, rows), "plane-line length is 0"},
        {"65535 x 65535 in 200 bytes", claims, "claims 65535 x 65535 pixels"},
        {"stored rows cut short", Cat(Header(stored), Bytes(7, 0x55)), "claims 16 x 4 pixels"},
        {"reversed window", Cat(reversed, rows), "window is reversed"},
        {"8 bits x 2 planes", Cat(Header(twoPlanes8), Rle(Bytes(8, 1))), "8 bits x 2 planes is not a kind"},
        {"4 bits x 4 planes", Cat(Header(fourPlanes4), Rle(Bytes(8, 1))), "4 bits x 4 planes is not a kind"},
        {"no planes", Cat(Header(noPlanes), rows), "1 bit x 0 planes is not a kind"},
        {"unknown encoding", Cat(badEncoding, rows), "unknown PCX encoding 2"},
        {"unknown version", Cat(badVersion, rows), "version byte is 1"},
        {"not a PCX file", Cat(notPcx, rows), "not a PCX file (its first byte is 0x50"},
        {"too short for a header", Bytes(header.begin(), header.begin() + 100),
         "too short for a PCX file: 100 bytes"},
        {"empty", {}, "is empty"},
        {"8-bit file without its palette", Cat(Header(eight), Rle(Bytes(8, 3))), "palette at its end"},
        {"8-bit file with a wrong palette mark", noMark, "palette at the end of the file is missing"},
    };
}

// A file that is read whole gives "", in which no reason is found, so accepting a bad file fails
// here too.
TEST(PcxMalformed, EachIsRefusedWithItsReason) {
    for (const BadCase& c : BadCases()) {
        const std::string why = Failure(c.file);
        EXPECT_NE(why.find(c.reason), std::string::npos)
            << c.name << ": have \"" << why << "\", want a message with \"" << c.reason << "\"";
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.name << ": more than one line";
    }
}

// Unlike the reader, inspect() returns the problem as text beside whatever header it could parse.
// The text must contain the same reason as the reader's message.
TEST(PcxMalformed, InspectionKeepsTheHeaderAndTellsTheProblem) {
    for (const BadCase& c : BadCases()) {
        File file(c.file);
        std::FILE* f = std::fopen(file.path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        const tv::pcx::Inspection in = tv::pcx::inspect(f);
        std::fclose(f);
        EXPECT_NE(in.problem.find(c.reason), std::string::npos) << c.name << ": " << in.problem;
        // No header is expected from fewer than 128 bytes, a wrong first byte or version 1. The
        // size is tested first, so the empty file is not indexed. Other faults, such as encoding 2
        // or a reversed window, still leave a header to show.
        const bool headerless = c.file.size() < 128 || c.file[0] != 10 || c.file[1] == 1;
        EXPECT_EQ(in.header.has_value(), !headerless) << c.name;
    }
}

TEST(PcxMalformed, APixelBoundIsCheckedByDivisionBeforeAnythingIsSized) {
    // Windows about the bound of 2^29 pixels, against a file large enough
    // for their rows, so that only the bound can refuse them; products of
    // the 16-bit fields that would wrap a 32-bit size are refused too.
    struct Case {
        int width, height;
        bool refused;
    };
    // The bound is inclusive: 65536 x 8192 is exactly 2^29 and passes, while 65535 x 8193 =
    // 536,928,255 is just over. 65536 x 65536 is 2^32, which would be 0 in 32 bits and look small.
    for (const Case& c : {Case{65536, 8192, false}, Case{65535, 8193, true}, Case{65536, 16384, true},
                          Case{65536, 65536, true}, Case{8192, 65536, false}, Case{8193, 65536, true},
                          Case{1, 65536, false}}) {
        const Spec spec{1, 1, c.width, c.height};
        const tv::pcx::Header h = tv::pcx::parse_header(Header(spec).data());
        std::string why;
        try {
            // The second argument is the file size, here 2^40 bytes, far more than any of these
            // windows needs.
            const tv::pcx::Layout l = tv::pcx::check_header(h, uint64_t{1} << 40);
            // Both products are taken in 64 bits; in int, the larger windows would overflow.
            EXPECT_EQ(uint64_t{l.width} * l.height, uint64_t(c.width) * uint64_t(c.height));
        } catch (const tv::Error& e) {
            why = e.what();
        }
        EXPECT_EQ(!why.empty(), c.refused) << c.width << " x " << c.height << ": " << why;
        if (c.refused) {
            EXPECT_NE(why.find("more than the 536870912 pixels"), std::string::npos) << why;
        }
    }
}

TEST(PcxMalformed, TheBoundHoldsAtEveryEntryThatReadsAHeader) {
    // A file of 65,536 x 16,384 with room for every row (holes of zero
    // bytes, each a literal), through the reader and the inspection.
    const Spec spec{1, 1, 65536, 16384};
    File file(Header(spec));
    // Grows the file without writing its bytes. Rows of 8192 bytes times 16384 are 134,217,728
    // bytes, and at 2 bytes for each 63, rounded up, that is 4,260,881 bytes after the header: the
    // least that runs could take.
    ASSERT_EQ(::truncate(file.path.c_str(), 128 + (off_t{8192} * 16384 * 2 + 62) / 63), 0);
    // The bare header, with nothing after it, is refused with the claimed size in the message.
    EXPECT_NE(Failure(Header(spec)).find("claims 65536 x 16384"), std::string::npos);
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string why;
    try {
        tv::pcx::Reader r(tv::pcx::open_input(f));
    } catch (const tv::Error& e) {
        why = e.what();
    }
    // The reader has already taken bytes from this stream, and the inspection has to start at the
    // first byte of the header.
    std::rewind(f);
    const tv::pcx::Inspection in = tv::pcx::inspect(f);
    std::fclose(f);
    EXPECT_NE(why.find("more than the 536870912 pixels"), std::string::npos) << why;
    EXPECT_NE(in.problem.find("more than the 536870912 pixels"), std::string::npos) << in.problem;
    EXPECT_TRUE(in.header.has_value());
}

// ---- Kinds, palettes, odd layouts ------------------------------------------

TEST(PcxKinds, EveryKindGivesItsColours) {
    // Six entries, all different; Header() leaves the other ten black. The cases use indices 0 to
    // 5 only.
    const Bytes pal = {10, 20, 30, 200, 100, 50, 1, 2, 3, 4, 5, 6, 7, 8, 9, 90, 80, 70};
    auto entry = [&](int k) { return Rgb{pal[3 * k], pal[3 * k + 1], pal[3 * k + 2]}; };
    struct Case {
        Spec spec;
        Bytes raw;              // one decoded row
        std::vector<Rgb> want;  // its pixels
    };
    // Within a byte the leftmost pixel is in the highest bits: 0x1B is 00 01 10 11, pixels 0, 1,
    // 2, 3. With planes, the bytes of a row come plane by plane, so A0 40 20 gives pixel 2 its
    // bits from planes 0 and 2, which is 1 + 4 = 5. In the 8-bit case the three planes are red,
    // green and blue: 1 2, 3 4, 5 6 become (1, 3, 5) and (2, 4, 6).
    const std::vector<Case> cases = {
        {{1, 1, 10, 1, 0, 1, 5, pal},
         {0xA5, 0x80},
         {entry(1), entry(0), entry(1), entry(0), entry(0), entry(1), entry(0), entry(1), entry(1),
          entry(0)}},
        {{2, 1, 5, 1, 0, 1, 5, pal}, {0x1B, 0x80}, {entry(0), entry(1), entry(2), entry(3), entry(2)}},
        {{4, 1, 3, 1, 0, 1, 5, pal}, {0x15, 0x20}, {entry(1), entry(5), entry(2)}},
        // Planes: pixel x has bit k in plane k.  Pixels 0..2 = 1, 2, 5.
        {{1, 3, 3, 1, 0, 1, 5, pal}, {0xA0, 0x40, 0x20}, {entry(1), entry(2), entry(5)}},
        {{1, 2, 2, 1, 3, 1, 5, pal}, {0xC0, 0, 0, 0x40, 0, 0}, {entry(1), entry(3)}},  // odd plane line of 3
        {{8, 3, 2, 1, 0, 1, 5, {}}, {1, 2, 3, 4, 5, 6}, {{1, 3, 5}, {2, 4, 6}}},
    };
    for (const Case& c : cases) {
        // The same row is read once run-length coded and once stored as it is, and must give the
        // same pixels.
        for (int encoding : {1, 0}) {
            Spec s = c.spec;
            s.encoding = encoding;
            const Image img = ReadFile(Cat(Header(s), encoding ? Rle(c.raw) : c.raw));
            // Stops the test on a wrong width, before the loop could index past the expected
            // pixels.
            ASSERT_EQ(img.width, c.want.size());
            for (uint32_t x = 0; x < img.width; ++x)
                EXPECT_EQ(pixel_at(img, x, 0), c.want[x])
                    << s.bits << " x " << s.planes << ", encoding " << encoding << ", pixel " << x;
        }
    }
}

TEST(PcxKinds, EightBitsTakeThePaletteAtTheEndAndFourPlanesCarryAlpha) {
    // The three indices are the whole row: 0, 200 and 255 pick entries whose parts differ, so a
    // shifted table or swapped channels would show.
    const Image indexed = ReadFile(Cat(Cat(Header({8, 1, 3, 1}), Rle({0, 200, 255})), EndPalette()));
    EXPECT_EQ(pixel_at(indexed, 0, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel_at(indexed, 1, 0), (Rgb{200, 55, uint8_t(200 * 7)}));
    EXPECT_EQ(pixel_at(indexed, 2, 0), (Rgb{255, 0, uint8_t(255 * 7)}));

    // Four planes of 2 bytes: red 1 2, green 3 4, blue 5 6, alpha 0 128. The row comes out
    // interleaved, and the alpha values are passed through as stored, with 0 not turned into
    // opaque.
    File rgba(Cat(Header({8, 4, 2, 1}), Rle({1, 2, 3, 4, 5, 6, 0, 128})));
    std::FILE* f = std::fopen(rgba.path.c_str(), "rb");
    tv::pcx::Reader r(tv::pcx::open_input(f));
    EXPECT_TRUE(r.info().has_alpha);
    uint8_t row[8];
    r.next_row(row);
    EXPECT_EQ(Bytes(row, row + 8), (Bytes{1, 3, 5, 0, 2, 4, 6, 128}));
    std::fclose(f);
}

TEST(PcxKinds, AHeaderPaletteOfOneColourMeansTheStandardOne) {
    // The empty palette makes entries 0 and 1 both black, which would hide the picture. The byte
    // 0x40 is the bits 0 and 1, so the pixels must be black and then white.
    const Image mono = ReadFile(Cat(Header({1, 1, 2, 1}), Rle({0x40})));
    EXPECT_EQ(pixel_at(mono, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_at(mono, 1, 0), (Rgb{255, 255, 255}));
    // Entries 0 and 1 black, the rest white, as some writers leave them.
    Bytes halves(48, 0);
    // Byte 24 starts entry 8. A 1-bit picture uses entries 0 and 1, which are equal here, so the
    // white further on must not make the table count as the file's own.
    std::fill(halves.begin() + 24, halves.end(), 0xFF);
    const Image pillow = ReadFile(Cat(Header({1, 1, 2, 1, 0, 1, 2, halves}), Rle({0x40})));
    EXPECT_EQ(pixel_at(pillow, 1, 0), (Rgb{255, 255, 255}));
    // 4 colours of which the last is another: the header's own.
    Bytes lastWhite(48, 0xFF);
    // Nine zero bytes are entries 0 to 2; entry 3 is white. Plane bytes 0x40 and 0xC0 give pixel 0
    // the index 2 and pixel 1 the index 3, so both ends of the distinction are read.
    std::fill(lastWhite.begin(), lastWhite.begin() + 9, 0);
    const Image kept = ReadFile(Cat(Header({1, 2, 2, 1, 0, 1, 5, lastWhite}), Rle({0x40, 0xC0})));
    EXPECT_EQ(pixel_at(kept, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_at(kept, 1, 0), (Rgb{255, 255, 255}));
    // 0x1E holds the indices 1 and 14, to be looked up in the standard table because the header's
    // is all black.
    const Image sixteen = ReadFile(Cat(Header({4, 1, 2, 1}), Rle({0x1E})));
    EXPECT_EQ(pixel_at(sixteen, 0, 0), tv::pcx::default_palette()[1]);
    EXPECT_EQ(pixel_at(sixteen, 1, 0), tv::pcx::default_palette()[14]);
}

// ---- Pieces of the file ----------------------------------------------------

// Rows of 8-bit pixels whose runs cross rows and the reader's 64 KB pieces
// at every kind of place: inside a run, on a count byte, between codes.
TEST(PcxPieces, RunsAcrossRowsAndPiecesDecodeExactly) {
    const int width = 1001, height = 400;
    Bytes raw;
    uint32_t seed = 7;
    while (raw.size() < size_t{width} * height) {
        seed = seed * 1103515245u + 12345u;
        // Mostly runs of 1 to 3 bytes, and about one time in 64 a run of up to 130, longer than
        // the 63 one code can hold. The fixed seed makes the same bytes each time.
        const size_t run = (seed >> 13) % 64 ? 1 + (seed >> 16) % 3 : 1 + (seed >> 16) % 130;
        const uint8_t v = static_cast<uint8_t>(seed >> 8);
        // The last run is clipped so that the data ends exactly with the last row.
        raw.insert(raw.end(), std::min(run, size_t{width} * height - raw.size()), v);
    }
    const Bytes coded = Rle(raw);
    // Makes sure the coded rows span more than three pieces, or the test would not cross enough
    // boundaries.
    ASSERT_GT(coded.size(), 3u * 65536);
    Spec s{8, 1, width, height};
    // Literal padding before the coded rows would move them; instead vary
    // where the pieces fall by prefixing runs of 0 length (C0 xx), which
    // decode to nothing.
    for (size_t pad : {0, 1, 2, 3, 101}) {
        // Each empty run is 2 bytes, so the coded rows move by 0, 2, 4, 6 and 202 bytes against
        // the piece boundaries while the pixels stay the same.
        Bytes file = Header(s);
        for (size_t i = 0; i < pad; ++i) file.insert(file.end(), {0xC0, 0x77});
        file = Cat(Cat(file, coded), EndPalette());
        const Image img = ReadFile(file);
        // Ends the loop at the first wrong pixel, as one slip shifts everything after it and would
        // report up to 400,400 failures.
        bool same = true;
        for (size_t i = 0; i < raw.size() && same; ++i) {
            const Rgb want{uint8_t(raw[i]), uint8_t(255 - raw[i]), uint8_t(raw[i] * 7)};
            same = pixel_at(img, static_cast<uint32_t>(i % width), static_cast<uint32_t>(i / width)) == want;
            EXPECT_TRUE(same) << "pad " << pad << ": pixel " << i % width << ", " << i / width;
        }
    }
}

TEST(PcxPieces, ACountByteAtTheEndOfAPieceWaitsForItsValue) {
    // 65,535 literals fill the reader's first 64 KB piece but its last byte,
    // which is the count byte of a run whose value comes with the next one.
    const int width = 40000, height = 2;
    Bytes raw(65535, 0x11);
    // The values 0x22 and 0x11 alternate. Both are below 0xC0, so each byte codes itself.
    for (size_t i = 0; i < raw.size(); i += 2) raw[i] = 0x22;
    Bytes coded = raw;  // no two neighbours equal: all literals
    // 80000 - 65535 = 14465 bytes remain, all 0xEE and so coded as runs.
    const size_t rest = size_t{width} * height - raw.size();
    coded = Cat(coded, Rle(Bytes(rest, 0xEE)));
    // 0xFF is the count byte of a full run, 0xC0 plus 63. It must sit at index 65535, the last
    // byte of the first piece, for the test to mean anything.
    ASSERT_EQ(coded[65535], 0xFF);
    raw.insert(raw.end(), rest, 0xEE);
    const Image img = ReadFile(Cat(Cat(Header({8, 1, width, height}), coded), EndPalette()));
    // Looks on both sides of the boundary and at the two ends. Red is enough, since in
    // EndPalette() it equals the index.
    for (size_t i : {size_t{0}, size_t{1}, size_t{65534}, size_t{65535}, raw.size() - 1})
        EXPECT_EQ(pixel_at(img, uint32_t(i % width), uint32_t(i / width)).r, raw[i]) << "byte " << i;
}

// A pipe cannot be rewound or asked for its length, yet the palette of an 8-bit picture comes
// after the rows. The pixels must equal those read from a regular file.
TEST(PcxPieces, APipeReadsAsTheFileDoes) {
    const Bytes file = Cat(Cat(Header({8, 1, 300, 300}), Rle(Bytes(90000, 9))), EndPalette());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writes from a second thread, so that a full pipe cannot block the thread that has to read
    // it. Closing the write end afterwards is what gives the reader its end of file.
    std::thread writer([&] {
        size_t done = 0;
        while (done < file.size()) {
            const ssize_t n = ::write(fds[1], file.data() + done, std::min<size_t>(4096, file.size() - done));
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fds[1]);
    });
    std::FILE* f = ::fdopen(fds[0], "rb");
    const Image piped = ReadAll(f);
    writer.join();
    std::fclose(f);
    const Image direct = ReadFile(file);
    EXPECT_EQ(piped.width, 300u);
    EXPECT_EQ(piped.rgba, direct.rgba);
    EXPECT_EQ(pixel_at(piped, 299, 299), (Rgb{9, 246, 63}));
}

TEST(PcxPieces, RowsPastTheLastAreRefused) {
    File file(Cat(Header({1, 1, 8, 1}), Rle({0xFF})));
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    tv::pcx::Reader r(tv::pcx::open_input(f));
    // One row of 8 pixels at 4 bytes each.
    uint8_t row[32];
    r.next_row(row);
    EXPECT_THROW(r.next_row(row), tv::Error);
    std::fclose(f);
}

// ---- Pages the driver writes -----------------------------------------------

// netpbm's view of a file: its RGB bytes, or nothing when it fails.
Bytes PcxToPpm(const std::string& path, uint32_t& w, uint32_t& h) {
    // Returns empty bytes when the program cannot be started, exits with a failure, or prints a
    // header other than P6 with a maximum of 255; the caller tells this by the size.
    std::FILE* p = ::popen(("pcxtoppm '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return {};
    Bytes out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    if (::pclose(p) != 0) return {};
    unsigned maxval = 0;
    int used = 0;
    // %n does not count among the conversions, so a full match returns 3. It stores the offset
    // just past the maximum value, and one more byte, the single whitespace, is skipped to reach
    // the pixels.
    if (std::sscanf(reinterpret_cast<const char*>(out.data()), "P6 %u %u %u%n", &w, &h, &maxval, &used) !=
            3 ||
        maxval != 255)
        return {};
    return Bytes(out.begin() + used + 1, out.end());
}

TEST(PcxDriverPages, DecodeToTheirPixelsAsPcxtoppmDoes) {
    // A missing pcxtoppm fails the test rather than skipping the comparison.
    ASSERT_EQ(::access("/usr/bin/pcxtoppm", X_OK), 0) << "install the Debian package netpbm";
    // Widths below, at and above a multiple of 8, so that the last byte of a plane line is full in
    // some pages and partly used in others.
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {8, 2}, {9, 5}, {49, 33}, {640, 11}, {1001, 70}}) {
        fakehost::Page page(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) page.at(x, y) = static_cast<BYTE>((x * 7 + y * 3 + x * y / 5) % 16);
        fakehost::OutFile out;
        ASSERT_EQ(fakehost::WritePage(out.h(), page, 8), 0);
        std::FILE* f = std::fopen(out.path.c_str(), "rb");
        const Image img = ReadAll(f);
        std::fclose(f);
        ASSERT_EQ(img.width, uint32_t(w));
        ASSERT_EQ(img.height, uint32_t(h));
        uint32_t pw = 0, ph = 0;
        const Bytes ppm = PcxToPpm(out.path, pw, ph);
        // Also guards the indexing below, which takes three bytes for each pixel of the page.
        ASSERT_EQ(ppm.size(), size_t(w) * h * 3) << w << " x " << h << ": pcxtoppm failed";
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                BYTE rgb[3];
                page.Rgb(page.at(x, y), rgb);
                const Rgb want{rgb[0], rgb[1], rgb[2]};
                const size_t i = (size_t(y) * w + x) * 3;
                const Rgb theirs{ppm[i], ppm[i + 1], ppm[i + 2]};
                // A pixel is wrong if either decoder differs from the page itself, so the two
                // agreeing on a false colour does not pass. Counting gives one failure per page
                // instead of one per pixel.
                if (pixel_at(img, uint32_t(x), uint32_t(y)) != want || theirs != want) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << w << " x " << h;
    }
}

TEST(PcxDriverPages, HeaderRecordIsWhatTheDialogShows) {
    fakehost::Page page(49, 33);
    fakehost::OutFile out;
    ASSERT_EQ(fakehost::WritePage(out.h(), page, 8), 0);
    const Bytes bytes = out.Bytes();
    const tv::pcx::Header h = tv::pcx::parse_header(bytes.data());
    const IMAGEDESC d = tv::pcx::header_record(h);
    // The window's maxima are inclusive, hence the + 1.
    EXPECT_EQ(d.xMax - d.xMin + 1, 49);
    EXPECT_EQ(d.yMax - d.yMin + 1, 33);
    EXPECT_EQ(d.nBitsPixel, 4) << "a 4-plane page is 16 colours, 4 bits a pixel";
    EXPECT_EQ(d.nPlanes, 1);
    EXPECT_EQ(d.nHRes, 75);
    EXPECT_EQ(d.nHScreen, 640);
    EXPECT_EQ(std::memcmp(d.rgbPalette, page.desc.rgbPalette, 48), 0)
        << "blue, green, red as the writer had it";
}

}  // namespace
