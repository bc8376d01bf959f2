// colour_test.cpp - the colour library through its C interface: the exact
// path, the fixed and named palettes, the chooser's properties, bands that
// leave no trace, the quality on three small photographs, bad input.
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "colour/src/colour_internal.h"
#include "colour/src/session.h"
#include "tests/vector_isas.h"
#include "tolvan16_colour.h"

// Has C linkage because its body is compiled as C. It returns an int rather than using gtest,
// which C code can't include, and the ColourC test takes zero as success.
extern "C" int colour_c_session(void);

namespace {

// The picture type shared by the generators, the session runner and the error measure. The struct
// doesn't enforce that rgb holds exactly width * height * 3 bytes; whoever fills it must keep to
// that, since row() and the loops below index without checks.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // three bytes a pixel, rows packed
    // The cast to size_t comes before the multiplication, so the offset is not computed in 32
    // bits. y is not checked against height.
    const uint8_t* row(uint32_t y) const { return rgb.data() + size_t(y) * width * 3; }
};

// A photograph-like field: smooth ramps of every channel with a little
// deterministic noise, odd-sized so that nothing lines up.
Picture field(uint32_t w, uint32_t h, int noise = 24) {
    // Both sides must be at least 2, because the ramps below divide by w - 1 and h - 1.
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    // A fixed seed makes the field the same on every run and platform, so tests can call field()
    // again and compare results.
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A linear congruential step in unsigned arithmetic, where wrapping at 32 bits is well
            // defined. One step is taken per pixel, in row order, so the noise at a pixel depends
            // on the width as well as its position.
            seed = seed * 1103515245u + 12345u;
            // The upper half of the seed is used because the low bits of such a generator repeat
            // after short periods. With noise 24 the remainder modulo 49 is 0 to 48, and
            // subtracting 24 gives -24 to 24.
            const int n = int((seed >> 16) % uint32_t(2 * noise + 1)) - noise;
            // Red ramps across, green ramps down, and the third channel ramps along both. Each
            // reaches 255 at the bottom right corner: there x + 2y is (w - 1) + 2(h - 1), which is
            // the divisor w + 2h - 3.
            const int v[3] = {int(x * 255 / (w - 1)), int(y * 255 / (h - 1)), int((x + 2 * y) * 255 / (w + 2 * h - 3))};
            // The one noise value is scaled by 1/2, 1 and 3/2 for the three channels, so they move
            // together but by different amounts. For n = -5 integer division gives -2, -5 and -7.
            // The clamp keeps the sum from wrapping when it is narrowed to a byte.
            for (int c = 0; c < 3; ++c)
                p.rgb[(size_t(y) * w + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v[c] + n * (c + 1) / 2, 0, 255));
        }
    return p;
}

// A picture of the given colours, pixel i of the image taking colour
// pattern(x, y).
template <class F>
Picture from_pattern(uint32_t w, uint32_t h, const std::vector<tvc::Rgb8>& colours, F pattern) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // pattern must return an index below colours.size(). The vector is indexed without a
            // check, and a negative result would become a huge size_t.
            const tvc::Rgb8 c = colours[size_t(pattern(x, y))];
            uint8_t* d = &p.rgb[(size_t(y) * w + x) * 3];
            d[0] = c.r, d[1] = c.g, d[2] = c.b;
        }
    return p;
}

// Four bytes a pixel, the fourth a value the library must ignore.
std::vector<uint8_t> with_x(const Picture& p) {
    // The result is packed at four bytes a pixel, so its stride is width * 4; callers have to
    // switch stride together with the format.
    std::vector<uint8_t> out(size_t(p.width) * p.height * 4);
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        std::copy_n(&p.rgb[3 * i], 3, &out[4 * i]);
        // The filler varies from pixel to pixel, so code that read it as colour would see
        // different values for equal pixels. 37 is odd, so the byte takes all 256 values before
        // repeating; pixel 7 gets 259 modulo 256, which is 3.
        out[4 * i + 3] = static_cast<uint8_t>(i * 37);
    }
    return out;
}

// What run() hands back to a test. When opening fails, result stays zeroed and indices stays
// empty; when a later call fails, indices is present but may still hold the filler byte, so check
// status before using either.
struct Session {
    tvc_status status = TVC_OK;  // the first call that failed, or TVC_OK
    tvc_result result{};
    std::vector<uint8_t> indices;
};

// A whole session: both passes in bands of `band` rows (0: the whole
// picture at once).
Session run(tvc_options o, const Picture& p, uint32_t band = 16) {
    Session r;
    // The format in the options decides both the pixel buffer and the stride, so a test only has
    // to set o.format to exercise four-byte pixels.
    const bool four = o.format == TVC_FORMAT_RGBX;
    const std::vector<uint8_t> px = four ? with_x(p) : p.rgb;
    const size_t stride = size_t(p.width) * (four ? 4 : 3);
    if (band == 0) band = p.height;
    tvc_session* s = nullptr;
    // When opening fails there is no session to close, so the early return skips tvc_close.
    if ((r.status = tvc_open(&o, p.width, p.height, &s)) != TVC_OK) return r;
    uint32_t needed = 0;
    // Palettes that are used whole report that no scan is needed, and the scan loop is then
    // skipped entirely.
    tvc_needs_scan(s, &needed);
    // The loop ends at the first failure, which keeps that status in r. The last band is cut to
    // the rows that remain: 150 rows in bands of 64 go in as 64, 64 and 22.
    for (uint32_t y = 0; needed && y < p.height && r.status == TVC_OK; y += band)
        r.status = tvc_scan_rows(s, px.data() + y * stride, p.width, std::min(band, p.height - y), stride);
    if (r.status == TVC_OK) r.status = tvc_choose(s, &r.result);
    // 0xEE is 238, well above the 16 possible entries, so a pixel the mapper forgot fails the
    // range check instead of passing as a valid index.
    r.indices.assign(size_t(p.width) * p.height, 0xEE);
    // The same rows are presented again from the top, as a second pass. Output rows are packed, so
    // the index stride is the width.
    for (uint32_t y = 0; y < p.height && r.status == TVC_OK; y += band)
        r.status = tvc_map_rows(s, px.data() + y * stride, std::min(band, p.height - y), stride,
                                r.indices.data() + size_t(y) * p.width, p.width);
    // Reached after a failed scan, choice or mapping as well as after success, so a session that
    // was opened is closed on both paths.
    tvc_close(s);
    return r;
}

// Names the three settings most tests vary. The dither may be left out, in which case the
// library's default choice is used.
tvc_options options(uint32_t colours, uint32_t palette, uint32_t dither = TVC_DITHER_DEFAULT) {
    tvc_options o;
    // Defaults are written first and then overridden. In the other order the call would wipe out
    // the three settings; this way fields such as format and dither_strength keep their default
    // values.
    tvc_default_options(&o);
    o.colours = colours, o.palette = palette, o.dither = dither;
    return o;
}

// Reads three packed bytes at 3 * i. It doesn't check i against count, which the exact path test
// uses to look at unused entries; i must stay below 16, the room in the colours array.
tvc::Rgb8 entry(const tvc_result& r, uint32_t i) {
    return {r.colours[3 * i], r.colours[3 * i + 1], r.colours[3 * i + 2]};
}

// Copies only the first count entries, so the unused tail of the array never takes part in
// comparisons of palettes.
std::vector<tvc::Rgb8> palette_of(const tvc_result& r) {
    std::vector<tvc::Rgb8> out;
    for (uint32_t i = 0; i < r.count; ++i) out.push_back(entry(r, i));
    return out;
}

// Colours are compared as text in many expectations so that a failure prints readable numbers such
// as "170,85,0".
std::string str(tvc::Rgb8 c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Every index inside the palette.
void expect_indices_inside(const Session& r) {
    // ASSERT_LT leaves only this helper when it fails. The test is marked as failed but continues
    // after the call, and one bad pixel is reported instead of thousands.
    for (size_t i = 0; i < r.indices.size(); ++i)
        ASSERT_LT(r.indices[i], r.result.count) << "pixel " << i;
}

// The C code runs its own session and reports through its return value, so this covers both that
// the header compiles as C and that the functions link from it.
TEST(ColourC, HeaderCompilesAsC99AndASessionRunsFromC) { EXPECT_EQ(colour_c_session(), 0); }

// ----- the exact path -------------------------------------------------

TEST(ColourExact, KeepsAtMostNColoursInOrderOfFirstAppearance) {
    // Five distinct colours, one fewer than the picture is wide times its rows can hide: the first
    // row alone shows each of them once, which fixes the expected palette order.
    const std::vector<tvc::Rgb8> colours = {{10, 20, 30}, {200, 0, 0}, {0, 0, 0}, {255, 255, 255}, {7, 7, 8}};
    // Column order 3, 1, 4, 0, 2 on the first row: that is the order of
    // first appearance; later rows mix them.
    const int first[5] = {3, 1, 4, 0, 2};
    // Row 0 follows first[]; below it the index is (3x + 2y) modulo 5, so row 1 starts with
    // colours 2 and 0. A palette ordered by value, by frequency or by a later row would not match.
    const Picture p = from_pattern(5, 7, colours, [&](uint32_t x, uint32_t y) {
        return y == 0 ? first[x] : int((x * 3 + y * 2) % 5);
    });
    // Four-byte pixels carry a varying fourth byte. If it were counted as part of the colour there
    // would be more than five colours and the exact path would not be taken.
    for (uint32_t format : {TVC_FORMAT_RGB, TVC_FORMAT_RGBX})
        for (uint32_t n : {5u, 16u}) {
            tvc_options o = options(n, TVC_PALETTE_AUTO);
            o.format = format;
            // Bands of 3 split the seven rows into 3, 3 and 1, so the colours seen have to be
            // carried from one scan call to the next.
            const Session r = run(o, p, 3);
            ASSERT_EQ(r.status, TVC_OK);
            EXPECT_EQ(r.result.method, uint32_t(TVC_METHOD_EXACT));
            // No dither was asked for by name here, yet the result has to report none: an exact
            // palette leaves no error to spread.
            EXPECT_EQ(r.result.dither, uint32_t(TVC_DITHER_NONE));
            ASSERT_EQ(r.result.count, 5u);
            for (uint32_t i = 0; i < 5; ++i)
                EXPECT_EQ(str(entry(r.result, i)), str(colours[size_t(first[i])])) << "entry " << i;
            // Entries past count are part of the contract too: they read as zero rather than as
            // leftover memory.
            for (uint32_t i = 5; i < 16; ++i) EXPECT_EQ(str(entry(r.result, i)), "0,0,0") << "unused " << i;
            // Lossless: every pixel is its entry.
            for (size_t i = 0; i < r.indices.size(); ++i)
                ASSERT_EQ(str(entry(r.result, r.indices[i])), str(tvc::Rgb8{p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2]}))
                    << "pixel " << i << " n " << n << " format " << format;
        }
}

TEST(ColourExact, OneColourMoreThanNGoesToTheChooser) {
    const std::vector<tvc::Rgb8> colours = {{10, 20, 30}, {200, 0, 0}, {0, 0, 0}, {255, 255, 255}, {7, 7, 8}};
    // (x + y) modulo 5 reaches all five colours within the first row, so the limit of four is
    // exceeded early in the scan.
    const Picture p = from_pattern(9, 4, colours, [](uint32_t x, uint32_t y) { return int((x + y) % 5); });
    const Session r = run(options(4, TVC_PALETTE_AUTO), p);
    ASSERT_EQ(r.status, TVC_OK);
    EXPECT_EQ(r.result.method, uint32_t(TVC_METHOD_CHOSEN));
    // Only an upper limit is asserted, because merging five colours into four or fewer is the
    // chooser's decision.
    EXPECT_LE(r.result.count, 4u);
    expect_indices_inside(r);
}

TEST(ColourExact, ASmallerScanGivesNoExactPalette) {
    // A scan of a smaller copy cannot promise the full picture's colours.
    const Picture p = from_pattern(8, 4, {{1, 2, 3}, {4, 5, 6}}, [](uint32_t x, uint32_t) { return int(x % 2); });
    tvc_options o = options(16, TVC_PALETTE_AUTO);
    tvc_session* s = nullptr;
    // The session is opened for 8 x 4 pixels, while the scan below passes only 4 x 2. The
    // interface accepts a narrower scan than the picture.
    ASSERT_EQ(tvc_open(&o, 8, 4, &s), TVC_OK);
    // The stride is still that of the full picture, 24 bytes, so the call sees the left four
    // pixels of the first two rows.
    ASSERT_EQ(tvc_scan_rows(s, p.rgb.data(), 4, 2, 8 * 3), TVC_OK);
    tvc_result r;
    ASSERT_EQ(tvc_choose(s, &r), TVC_OK);
    // Two colours would fit easily within 16, so only the size of the scan can explain why the
    // method is not the exact one.
    EXPECT_EQ(r.method, uint32_t(TVC_METHOD_CHOSEN));
    // The chooser still finds both colours, since the alternating columns appear in the scanned
    // corner.
    EXPECT_EQ(r.count, 2u);
    tvc_close(s);
}

TEST(ColourExact, AColourTheScanDidNotSeeIsRefusedAndNothingWritten) {
    const Picture p = from_pattern(6, 3, {{1, 2, 3}, {4, 5, 6}}, [](uint32_t x, uint32_t) { return int(x % 2); });
    Picture other = p;
    // Byte 24 is the red of pixel 8, and 8 = 1 * 6 + 2. The pixel changes from (1,2,3) to
    // (99,2,3), a colour that has no entry.
    other.rgb[3 * 8] = 99;  // row 1, pixel 2
    tvc_options o = options(16, TVC_PALETTE_AUTO);
    tvc_session* s = nullptr;
    ASSERT_EQ(tvc_open(&o, 6, 3, &s), TVC_OK);
    ASSERT_EQ(tvc_scan_rows(s, p.rgb.data(), 6, 3, 18), TVC_OK);
    tvc_result r;
    ASSERT_EQ(tvc_choose(s, &r), TVC_OK);
    ASSERT_EQ(r.method, uint32_t(TVC_METHOD_EXACT));
    // One byte for each of the 18 pixels, filled with a value that cannot be an index, so that any
    // write shows up.
    std::vector<uint8_t> out(18, 0xEE);
    // The whole picture goes in as one call and the unknown colour sits in the second row. Row 0
    // on its own would map without trouble, so leaving it untouched requires the refusal to come
    // before output is written.
    EXPECT_EQ(tvc_map_rows(s, other.rgb.data(), 3, 18, out.data(), 6), TVC_E_CHANGED);
    EXPECT_EQ(out, std::vector<uint8_t>(18, 0xEE));
    // The session is still at its first row.
    EXPECT_EQ(tvc_map_rows(s, p.rgb.data(), 3, 18, out.data(), 6), TVC_OK);
    // Pixel 1 has the second colour to appear, so its index is 1. This shows the retry really
    // wrote to the buffer.
    EXPECT_EQ(out[1], 1);
    tvc_close(s);
}

// ----- fixed and named palettes ---------------------------------------

struct NamedCase {
    const char* name;
    uint32_t kind;
    uint32_t colours;  // N
    std::vector<tvc::Rgb8> want;
};

TEST(ColourPalettes, NamedPalettesOfAtMostNEntriesAreUsedWhole) {
    // The cga1 row asks for 16 colours but expects 4, which shows that a palette is not padded to
    // N. The grey rows follow 255 * i / (N - 1): for N = 6 the step is 51.
    const std::vector<NamedCase> cases = {
        {"vga",
         TVC_PALETTE_VGA,
         16,
         {{0, 0, 0},
          {0, 0, 170},
          {0, 170, 0},
          {0, 170, 170},
          {170, 0, 0},
          {170, 0, 170},
          {170, 85, 0},
          {170, 170, 170},
          {85, 85, 85},
          {85, 85, 255},
          {85, 255, 85},
          {85, 255, 255},
          {255, 85, 85},
          {255, 85, 255},
          {255, 255, 85},
          {255, 255, 255}}},
        {"cga0", TVC_PALETTE_CGA0, 4, {{0, 0, 0}, {85, 255, 85}, {255, 85, 85}, {255, 255, 85}}},
        {"cga1", TVC_PALETTE_CGA1, 16, {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}}},
        {"mono", TVC_PALETTE_MONO, 2, {{0, 0, 0}, {255, 255, 255}}},
        {"grey 2", TVC_PALETTE_GREY, 2, {{0, 0, 0}, {255, 255, 255}}},
        {"grey 4", TVC_PALETTE_GREY, 4, {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}},
        {"grey 6", TVC_PALETTE_GREY, 6, {{0, 0, 0}, {51, 51, 51}, {102, 102, 102}, {153, 153, 153}, {204, 204, 204}, {255, 255, 255}}},
    };
    // The field holds many more colours than these palettes, so the exact path could not explain
    // the results.
    const Picture p = field(37, 23);
    for (const NamedCase& c : cases)
        for (uint32_t dither : {TVC_DITHER_DIFFUSION, TVC_DITHER_ORDERED, TVC_DITHER_NONE}) {
            tvc_options o = options(c.colours, c.kind, dither);
            tvc_session* s = nullptr;
            ASSERT_EQ(tvc_open(&o, p.width, p.height, &s), TVC_OK) << c.name;
            // Starts at a value that is neither 0 nor 1, so a call that returned success without
            // storing an answer would be caught.
            uint32_t needed = 9;
            ASSERT_EQ(tvc_needs_scan(s, &needed), TVC_OK);
            EXPECT_EQ(needed, 0u) << c.name;
            // This session served only for the question about scanning; run() opens its own for
            // the whole sequence.
            tvc_close(s);
            const Session r = run(o, p);
            ASSERT_EQ(r.status, TVC_OK) << c.name;
            EXPECT_EQ(r.result.method, uint32_t(TVC_METHOD_FIXED)) << c.name;
            // The requested dither has to be reported back unchanged, unlike on the exact path,
            // where it is replaced by none.
            EXPECT_EQ(r.result.dither, dither) << c.name;
            ASSERT_EQ(r.result.count, c.want.size()) << c.name;
            for (uint32_t i = 0; i < r.result.count; ++i)
                EXPECT_EQ(str(entry(r.result, i)), str(c.want[i])) << c.name << " entry " << i;
            expect_indices_inside(r);
        }
}

TEST(ColourPalettes, GreyHasNEvenlySpacedLevelsForEveryN) {
    for (uint32_t n = 2; n <= 16; ++n) {
        // Calls the internal function directly, which reaches the palette without a picture or a
        // session.
        const std::vector<tvc::Rgb8> g = tvc::named_palette(TVC_PALETTE_GREY, int(n));
        ASSERT_EQ(g.size(), n);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(g[i].r, g[i].g);
            EXPECT_EQ(g[i].r, g[i].b);
            // Half a unit of tolerance accepts the nearest integer and nothing further. For n = 8
            // level 1 is 36.43, so only 36 passes; for n = 3 the middle is 127.5, so 127 and 128
            // both pass.
            EXPECT_NEAR(g[i].r, 255.0 * i / (n - 1), 0.5) << "n " << n << " level " << i;
        }
    }
}

TEST(ColourPalettes, EgaIsEveryCombinationOfFourLevels) {
    // Asking for 16 still returns 64 entries: for this palette N does not limit the table, and
    // cutting it down to N happens later, in the subset step.
    const std::vector<tvc::Rgb8> ega = tvc::named_palette(TVC_PALETTE_EGA, 16);
    ASSERT_EQ(ega.size(), 64u);
    std::set<uint32_t> seen;
    for (const tvc::Rgb8& c : ega) {
        // A byte divisible by 85 can only be 0, 85, 170 or 255, so this pins each channel to the
        // four levels.
        for (int v : {int(c.r), int(c.g), int(c.b)}) EXPECT_EQ(v % 85, 0) << str(c);
        seen.insert(tvc::pack(c));
    }
    // Four levels in three channels give 4 * 4 * 4 = 64 combinations. With 64 distinct packed
    // values, none is missing.
    EXPECT_EQ(seen.size(), 64u);
    // The EGA's own numbering: 1 blue, 2 green, 4 red at two thirds, 8, 16
    // and 32 the same at one third; 20 is brown's place in the default set.
    EXPECT_EQ(str(ega[1]), "0,0,170");
    EXPECT_EQ(str(ega[2]), "0,170,0");
    EXPECT_EQ(str(ega[4]), "170,0,0");
    EXPECT_EQ(str(ega[8]), "0,0,85");
    // 20 is 4 + 16: red at two thirds gives 170, and green at one third gives 85. Entry 63 has all
    // six bits set, so each channel is 170 + 85 = 255.
    EXPECT_EQ(str(ega[20]), "170,85,0");
    EXPECT_EQ(str(ega[63]), "255,255,255");
}

TEST(ColourPalettes, ThePicturesOwnColoursAreAmongTheBestOfALargerPalette) {
    // Three EGA colours: asked for 3 of the 64 they are the three; asked
    // for 16, the three are among them.
    const std::vector<tvc::Rgb8> three = {{85, 170, 255}, {170, 0, 85}, {255, 255, 170}};
    // The index is x(y + 1) modulo 3, so the first row already runs 0, 1, 2 and every one of the
    // three colours is present.
    const Picture p = from_pattern(11, 9, three, [](uint32_t x, uint32_t y) { return int((x * y + x) % 3); });
    // Packed values in a set give a quick membership test for the entries returned below.
    const std::set<uint32_t> ega = [] {
        std::set<uint32_t> s;
        for (const tvc::Rgb8& c : tvc::named_palette(TVC_PALETTE_EGA, 16)) s.insert(tvc::pack(c));
        return s;
    }();
    // With N = 3 there is no room for a wrong pick. With N = 16 the other 13 places still have to
    // be filled, as the count check requires.
    for (uint32_t n : {3u, 16u}) {
        const Session r = run(options(n, TVC_PALETTE_EGA, TVC_DITHER_NONE), p);
        ASSERT_EQ(r.status, TVC_OK);
        EXPECT_EQ(r.result.method, uint32_t(TVC_METHOD_SUBSET));
        ASSERT_EQ(r.result.count, n);
        const std::vector<tvc::Rgb8> got = palette_of(r.result);
        // Entries must come from the 64 unchanged; a blend of two of them would fail here even if
        // it suited the picture better.
        for (const tvc::Rgb8& c : got) EXPECT_TRUE(ega.count(tvc::pack(c))) << str(c);
        for (const tvc::Rgb8& c : three)
            EXPECT_NE(std::find(got.begin(), got.end(), c), got.end()) << str(c) << " missing, n " << n;
        // Undithered, every pixel is its own colour.
        for (size_t i = 0; i < r.indices.size(); ++i)
            ASSERT_EQ(str(got[r.indices[i]]), str(tvc::Rgb8{p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2]}));
    }
}

TEST(ColourPalettes, NamedPalettesLargerThanNGiveTheirBestN) {
    // VGA for a picture of blue and yellow, N 2: VGA's blue and yellow.
    const Picture p = from_pattern(10, 10, {{0, 0, 160}, {250, 250, 90}}, [](uint32_t x, uint32_t) { return int(x / 5); });
    // x / 5 makes the left half the dark blue and the right half the yellow. Neither is a VGA
    // colour, so the nearest VGA entries have to be found rather than matched exactly.
    const Session r = run(options(2, TVC_PALETTE_VGA, TVC_DITHER_NONE), p);
    ASSERT_EQ(r.status, TVC_OK);
    EXPECT_EQ(r.result.method, uint32_t(TVC_METHOD_SUBSET));
    ASSERT_EQ(r.result.count, 2u);
    // In the named palette's order.
    EXPECT_EQ(str(entry(r.result, 0)), "0,0,170");
    EXPECT_EQ(str(entry(r.result, 1)), "255,255,85");
    // Pixels 0 and 9 are the two ends of the first row, one in each half. Checking both ties the
    // indices to the order of the entries.
    EXPECT_EQ(r.indices[0], 0);
    EXPECT_EQ(r.indices[9], 1);
    // CGA 1 for N 2 of a dark and a light picture: black and white.
    const Picture q = from_pattern(4, 4, {{10, 10, 10}, {240, 240, 240}}, [](uint32_t x, uint32_t) { return int(x / 2); });
    // CGA 1 also contains a bright cyan and a magenta. With two neutral greys in the picture, the
    // subset has to pass over both of them.
    const Session c = run(options(2, TVC_PALETTE_CGA1, TVC_DITHER_NONE), q);
    ASSERT_EQ(c.status, TVC_OK);
    ASSERT_EQ(c.result.count, 2u);
    EXPECT_EQ(str(entry(c.result, 0)), "0,0,0");
    EXPECT_EQ(str(entry(c.result, 1)), "255,255,255");
}

TEST(ColourPalettes, AFixedPaletteIsCopiedAndUsedInItsOrder) {
    // The entries are deliberately not sorted by brightness, so a library that reordered them
    // would give different indices.
    std::vector<uint8_t> fixed = {250, 250, 250, 5, 5, 5, 200, 10, 10};
    tvc_options o = options(16, TVC_PALETTE_FIXED, TVC_DITHER_NONE);
    o.fixed = fixed.data();
    o.fixed_count = 3;
    tvc_session* s = nullptr;
    ASSERT_EQ(tvc_open(&o, 3, 1, &s), TVC_OK);
    fixed.assign(fixed.size(), 0);  // the session has its own copy
    tvc_result r;
    // No rows have been scanned. A fixed palette that fits within N can be chosen directly,
    // whereas a palette that depends on the picture would return an order error here.
    ASSERT_EQ(tvc_choose(s, &r), TVC_OK);
    EXPECT_EQ(r.method, uint32_t(TVC_METHOD_FIXED));
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(str(entry(r, 0)), "250,250,250");
    EXPECT_EQ(str(entry(r, 2)), "200,10,10");
    // Nearest entries: (0,0,0) is 5 away in each channel from entry 1, (255,255,255) is 5 away
    // from entry 0, and (190,0,30) lies by the red entry 2.
    const uint8_t px[9] = {0, 0, 0, 255, 255, 255, 190, 0, 30};
    // 9 is not an index of a three-entry palette, so a pixel left unwritten is noticed.
    uint8_t out[3] = {9, 9, 9};
    ASSERT_EQ(tvc_map_rows(s, px, 1, 9, out, 3), TVC_OK);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 2);
    tvc_close(s);
}

TEST(ColourPalettes, AFixedPaletteOfMoreThanNGivesNOfItsColours) {
    std::vector<uint8_t> fixed;
    // i stops at 39, so the largest products are 234 and 117 and the middle channel falls to 21.
    // Nothing wraps, and the 40 colours are distinct.
    for (int i = 0; i < 40; ++i) fixed.insert(fixed.end(), {uint8_t(i * 6), uint8_t(255 - i * 6), uint8_t(i * 3)});
    tvc_options o = options(5, TVC_PALETTE_FIXED);
    o.fixed = fixed.data();
    o.fixed_count = 40;
    const Picture p = field(30, 20);
    const Session r = run(o, p);
    ASSERT_EQ(r.status, TVC_OK);
    EXPECT_EQ(r.result.method, uint32_t(TVC_METHOD_SUBSET));
    ASSERT_EQ(r.result.count, 5u);
    for (const tvc::Rgb8& c : palette_of(r.result)) {
        // A plain search through the caller's bytes proves that each returned colour is one of the
        // originals and not an average.
        bool found = false;
        for (size_t i = 0; i < fixed.size(); i += 3) found = found || (fixed[i] == c.r && fixed[i + 1] == c.g && fixed[i + 2] == c.b);
        EXPECT_TRUE(found) << str(c);
    }
    expect_indices_inside(r);
}

// ----- the chooser ----------------------------------------------------

TEST(ColourChooser, AtMostNColoursAndEveryIndexInside) {
    const Picture p = field(61, 43);
    // Covers the full range of N that the interface accepts. Both its ends are special for a
    // chooser: 2 leaves a single split, and 16 fills the result array.
    for (uint32_t n = 2; n <= 16; ++n)
        for (uint32_t dither : {TVC_DITHER_DIFFUSION, TVC_DITHER_ORDERED, TVC_DITHER_NONE}) {
            const Session r = run(options(n, TVC_PALETTE_AUTO, dither), p);
            ASSERT_EQ(r.status, TVC_OK);
            EXPECT_EQ(r.result.method, uint32_t(TVC_METHOD_CHOSEN));
            EXPECT_GE(r.result.count, 1u);
            EXPECT_LE(r.result.count, n);
            // A picture this varied uses every entry it is given.
            EXPECT_EQ(r.result.count, n) << "n " << n;
            const std::vector<tvc::Rgb8> pal = palette_of(r.result);
            // The lambda gathers the packed value of each colour that occurs twice, and the set is
            // compared with an empty one. A failure therefore prints the repeated colours instead
            // of a bare false.
            EXPECT_EQ(std::set<uint32_t>(), [&] {
                std::set<uint32_t> dup;
                for (size_t i = 0; i < pal.size(); ++i)
                    for (size_t j = i + 1; j < pal.size(); ++j)
                        if (pal[i] == pal[j]) dup.insert(tvc::pack(pal[i]));
                return dup;
            }()) << "repeated entries, n " << n;
            expect_indices_inside(r);
        }
}

TEST(ColourChooser, AFlatPictureGivesOneColourAndTwoColoursGiveTheTwo) {
    struct Case {
        const char* name;
        std::vector<tvc::Rgb8> colours;
    };
    // The two colours are far apart in all channels, so an entry that was pulled towards the other
    // one would be plainly visible in the comparison.
    const std::vector<Case> cases = {{"flat", {{90, 140, 33}}}, {"two", {{3, 200, 77}, {250, 1, 128}}}};
    for (const Case& c : cases)
        for (uint32_t n : {2u, 16u}) {
            // For one colour the remainder is always 0. For two, 7x + 3y has the parity of x + y,
            // which makes a checkerboard starting with colour 0.
            const Picture p = from_pattern(13, 11, c.colours, [&](uint32_t x, uint32_t y) {
                return int((x * 7 + y * 3) % c.colours.size());
            });
            // TVC_PALETTE_CHOSEN is needed here: with the automatic setting so few colours would
            // take the exact path, and the chooser would never run.
            const Session r = run(options(n, TVC_PALETTE_CHOSEN), p);
            ASSERT_EQ(r.status, TVC_OK) << c.name;
            EXPECT_EQ(r.result.method, uint32_t(TVC_METHOD_CHOSEN));
            // The count follows the picture, not N. With N = 16 a flat picture must still yield
            // one entry, not copies of it.
            ASSERT_EQ(r.result.count, c.colours.size()) << c.name << " n " << n;
            for (uint32_t i = 0; i < r.result.count; ++i) EXPECT_EQ(str(entry(r.result, i)), str(c.colours[i]));
            // The palette reproduces the picture exactly, dithered or not.
            for (size_t i = 0; i < r.indices.size(); ++i)
                ASSERT_EQ(str(c.colours[r.indices[i]]), str(tvc::Rgb8{p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2]}));
        }
    // The chooser itself, from a histogram that is one colour or two.
    const tvc::ChooserTuning t;
    // The fourth number is the weight. One colour with weight 500 and room for 16 entries has
    // nothing to split, and the loop must stop at one.
    const tvc::Palette one = tvc::choose_palette({{90, 140, 33, 500}}, 16, t);
    ASSERT_EQ(one.count, 1);
    EXPECT_EQ(str(one.colours[0]), "90,140,33");
    // The second colour is the heavier, 7 against 5, and is still expected second, so the result
    // is not ordered by weight.
    const tvc::Palette two = tvc::choose_palette({{3, 200, 77, 5}, {250, 1, 128, 7}}, 2, t);
    ASSERT_EQ(two.count, 2);
    EXPECT_EQ(str(two.colours[0]), "3,200,77");
    EXPECT_EQ(str(two.colours[1]), "250,1,128");
}

TEST(ColourChooser, SeparateClustersEachGetTheirMean) {
    // Four tight clusters of colours far apart, N 4: one entry each, at the
    // cluster's weighted mean.
    std::vector<tvc::WeightedColour> hist;
    const int centres[4][3] = {{20, 20, 20}, {230, 30, 40}, {40, 220, 60}, {200, 200, 240}};
    // Red rises and green falls with d while the weight grows from 1 to 5, so the weighted mean
    // differs from the centre. A chooser that ignored the weights would return the centres
    // themselves.
    for (const auto& c : centres)
        for (int d = -2; d <= 2; ++d) hist.push_back({double(c[0] + d), double(c[1] - d), double(c[2]), 1.0 + (d + 2)});
    const tvc::Palette p = tvc::choose_palette(hist, 4, tvc::ChooserTuning{});
    ASSERT_EQ(p.count, 4);
    // Sets are compared because the order of the four entries is not part of what this test
    // promises.
    std::set<std::string> got, want;
    for (int i = 0; i < 4; ++i) got.insert(str(p.colours[size_t(i)]));
    // Weights 1..5 over d = -2..2: the mean is d = 2/3 off the centre.
    for (const auto& c : centres)
        want.insert(str(tvc::Rgb8{uint8_t(c[0] + 1), uint8_t(c[1] - 1), uint8_t(c[2])}));
    // Worked for the first cluster: the offsets weigh in as (-2 - 2 + 0 + 4 + 10) / 15 = 2/3, so
    // red 20.67 rounds to 21, green 19.33 to 19, and blue stays 20.
    EXPECT_EQ(got, want);
}

TEST(ColourChooser, TheSameResultTwice) {
    // Strong noise gives many close candidates, where a dependence on uninitialised memory or on
    // container order would be most likely to show.
    const Picture p = field(53, 29, 60);
    for (uint32_t dither : {TVC_DITHER_DIFFUSION, TVC_DITHER_ORDERED, TVC_DITHER_NONE}) {
        const Session a = run(options(11, TVC_PALETTE_AUTO, dither), p);
        const Session b = run(options(11, TVC_PALETTE_AUTO, dither), p);
        ASSERT_EQ(a.status, TVC_OK);
        EXPECT_EQ(palette_of(a.result).size(), palette_of(b.result).size());
        // 48 bytes are all 16 entries. N is 11 here, so the five unused ones are compared as well.
        EXPECT_EQ(std::vector<uint8_t>(a.result.colours, a.result.colours + 48),
                  std::vector<uint8_t>(b.result.colours, b.result.colours + 48));
        EXPECT_EQ(a.indices, b.indices);
    }
}

TEST(ColourBands, TheIndicesDoNotDependOnTheBandHeights) {
    // 150 rows exceed the largest band of 64, so each of the tested heights leads to several
    // calls.
    const Picture p = field(47, 150, 40);
    struct Case {
        uint32_t palette, dither, format;
    };
    // The cases combine the palette sources with each kind of dither. Those with four-byte pixels
    // also check that the filler byte stays out of the result when bands change.
    const std::vector<Case> cases = {
        {TVC_PALETTE_AUTO, TVC_DITHER_DIFFUSION, TVC_FORMAT_RGB}, {TVC_PALETTE_AUTO, TVC_DITHER_DIFFUSION, TVC_FORMAT_RGBX},
        {TVC_PALETTE_AUTO, TVC_DITHER_ORDERED, TVC_FORMAT_RGB},   {TVC_PALETTE_AUTO, TVC_DITHER_NONE, TVC_FORMAT_RGBX},
        {TVC_PALETTE_VGA, TVC_DITHER_DIFFUSION, TVC_FORMAT_RGB},  {TVC_PALETTE_EGA, TVC_DITHER_DIFFUSION, TVC_FORMAT_RGB},
    };
    for (const Case& c : cases) {
        tvc_options o = options(16, c.palette, c.dither);
        o.format = c.format;
        // Band 0 presents the picture in a single call, which is the reference the split runs are
        // held to.
        const Session whole = run(o, p, 0);
        ASSERT_EQ(whole.status, TVC_OK);
        // One row at a time is the hardest on carried state. 7 does not divide 150 and leaves a
        // last band of 3, and 64 leaves one of 22.
        for (uint32_t band : {1u, 7u, 64u}) {
            const Session r = run(o, p, band);
            ASSERT_EQ(r.status, TVC_OK);
            EXPECT_EQ(std::vector<uint8_t>(r.result.colours, r.result.colours + 48),
                      std::vector<uint8_t>(whole.result.colours, whole.result.colours + 48));
            EXPECT_EQ(r.indices, whole.indices) << "band " << band << " palette " << c.palette << " dither " << c.dither;
        }
    }
}

TEST(ColourBands, DiffusionCarriesItsErrorAcrossRows) {
    // A flat grey between two entries of the palette: diffused, rows mix
    // both and neighbouring rows differ (the error went on); undithered,
    // every pixel is the nearer one.
    const Picture p = from_pattern(32, 8, {{100, 100, 100}}, [](uint32_t, uint32_t) { return 0; });
    // Bands of one row mean that the error passed downwards must be stored in the session between
    // calls.
    const Session d = run(options(2, TVC_PALETTE_MONO, TVC_DITHER_DIFFUSION), p, 1);
    ASSERT_EQ(d.status, TVC_OK);
    // White is entry 1 of the mono palette. The expected number is 256 * 100 / 255, about 100, and
    // the margin of 32 is one row of pixels.
    const auto whites = std::count(d.indices.begin(), d.indices.end(), 1);
    // 100 / 255 of the pixels white, within a row's worth.
    EXPECT_NEAR(double(whites), 256.0 * 100 / 255, 32.0);
    // 100 is nearer to 0 than to 255, so without dither all 256 pixels fall to black and the grey
    // is lost.
    const Session n = run(options(2, TVC_PALETTE_MONO, TVC_DITHER_NONE), p, 1);
    EXPECT_EQ(std::count(n.indices.begin(), n.indices.end(), 0), 256);
}

TEST(ColourBands, OrderedDitherLeavesAnEntrysOwnColourAlone) {
    // Entries closer together than the Bayer matrix's reach: a pixel that
    // is exactly an entry stays that entry; one between entries is mixed.
    const std::vector<tvc::Rgb8> greys = {{100, 100, 100}, {120, 120, 120}, {140, 140, 140}};
    // This vector must stay alive across both runs below, because the options hold only a pointer
    // to its bytes.
    std::vector<uint8_t> fixed;
    for (const tvc::Rgb8& c : greys) fixed.insert(fixed.end(), {c.r, c.g, c.b});
    tvc_options o = options(16, TVC_PALETTE_FIXED, TVC_DITHER_ORDERED);
    o.fixed = fixed.data();
    o.fixed_count = 3;
    // Blocks of 4 x 4 pixels step through the three greys along the diagonals, so each grey meets
    // different positions of the dither matrix.
    const Picture p = from_pattern(16, 16, greys, [](uint32_t x, uint32_t y) { return int((x / 4 + y / 4) % 3); });
    const Session r = run(o, p, 5);
    ASSERT_EQ(r.status, TVC_OK);
    for (size_t i = 0; i < r.indices.size(); ++i)
        ASSERT_EQ(str(greys[r.indices[i]]), str(tvc::Rgb8{p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2]})) << "pixel " << i;
    // 110 is exactly halfway between entries 0 and 1, the case where a threshold has the most
    // influence.
    const Picture between = from_pattern(16, 16, {{110, 110, 110}}, [](uint32_t, uint32_t) { return 0; });
    const Session m = run(o, between, 5);
    ASSERT_EQ(m.status, TVC_OK);
    // Each of the two entries must take more than an eighth of the 256 pixels. The exact share is
    // left open, so the test does not depend on the matrix's details.
    EXPECT_GT(std::count(m.indices.begin(), m.indices.end(), 0), 32);
    EXPECT_GT(std::count(m.indices.begin(), m.indices.end(), 1), 32);
}

// ----- flat areas ------------------------------------------------------

double blurred_error(const Picture& a, const std::vector<uint8_t>& b_rgb);
// Declared early because the tests on flat areas, gradients and strength use these helpers ahead
// of their definitions by the quality test.
std::vector<uint8_t> render(const Session& r);

const std::vector<tvc::Rgb8> kVga = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                     {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                     {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                     {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// A photograph-like field with flat areas painted over it: paint(x, y)
// gives a colour, or nothing for the field's own pixel.
template <class F>
Picture painted(uint32_t w, uint32_t h, int noise, F paint) {
    // The field is generated in full before painting, so the noise in the unpainted pixels is the
    // same whatever paint covers.
    Picture p = field(w, h, noise);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (const auto c = paint(x, y)) {
                // Only reached when paint returned a colour; an empty optional leaves the field's
                // pixel as it was.
                uint8_t* d = &p.rgb[(size_t(y) * w + x) * 3];
                d[0] = c->r, d[1] = c->g, d[2] = c->b;
            }
    return p;
}

// A screenshot: a panel of (240,242,239) with lines of text-like strokes,
// a title bar, beside a photograph-like picture.
Picture screenshot() {
    return painted(200, 150, 30, [](uint32_t x, uint32_t y) -> std::optional<tvc::Rgb8> {
        // Tested first, so the title bar runs the full 200 pixels across, above the photograph as
        // well as the panel.
        if (y < 12) return tvc::Rgb8{48, 90, 160};
        // From column 120 on nothing is painted, and the noisy field remains as the photograph.
        if (x >= 120) return std::nullopt;
        // Text lines fill rows 5 to 10 of every 14, and words fill columns 6 to 33 of every 40;
        // the rest of the panel stays plain.
        const bool line = y % 14 >= 5 && y % 14 < 11 && x % 40 >= 6 && x % 40 < 34;
        // Two of every five pixels in a word become dark. At (7, 19) the sum is 49 + 57 = 106,
        // which leaves 1, so that pixel is a stroke. The strokes break up the flat panel the way
        // text does.
        if (line && (x * 7 + y * 3) % 5 < 2) return tvc::Rgb8{30, 30, 30};
        return tvc::Rgb8{240, 242, 239};
    });
}

// Every pixel of colour c in p (inside the rectangle) has one index;
// returns that index's colour ("none" when no pixel is).
std::string one_index(const Picture& p, const Session& r, tvc::Rgb8 c, uint32_t x0 = 0, uint32_t y0 = 0,
                      uint32_t x1 = ~0u, uint32_t y1 = ~0u) {
    // -1 means that no matching pixel has been met, which keeps index 0 usable as a real answer.
    int seen = -1;
    // The default limits of ~0u are cut to the picture's size, so leaving them out searches all of
    // it.
    for (uint32_t y = y0; y < std::min(y1, p.height); ++y)
        for (uint32_t x = x0; x < std::min(x1, p.width); ++x) {
            const uint8_t* q = p.row(y) + 3 * x;
            if (tvc::Rgb8{q[0], q[1], q[2]} != c) continue;
            const int i = r.indices[size_t(y) * p.width + x];
            // Stops at the first disagreement and names both colours. The text cannot equal a
            // colour string, so the caller's comparison fails with a useful message.
            if (seen >= 0 && i != seen) return "two indices, " + str(entry(r.result, uint32_t(seen))) + " and " +
                                               str(entry(r.result, uint32_t(i)));
            seen = i;
        }
    // "none" keeps a picture that lacks the colour from passing as if its area were uniform.
    return seen < 0 ? "none" : str(entry(r.result, uint32_t(seen)));
}

TEST(ColourFlat, AScreenshotsPanelAndTitleBarAreOneExactIndexEach) {
    const Picture p = screenshot();
    // The flat colours compete with a noisy photograph for 16 entries. Both must receive an entry
    // of exactly their own value, or the comparison below fails even if their area is uniform.
    const Session r = run(options(16, TVC_PALETTE_AUTO), p, 16);
    ASSERT_EQ(r.status, TVC_OK);
    EXPECT_EQ(one_index(p, r, {240, 242, 239}), "240,242,239");
    EXPECT_EQ(one_index(p, r, {48, 90, 160}), "48,90,160");
    // The picture beside them is still diffused: a lower blurred error
    // than the nearest colour.
    const Session n = run(options(16, TVC_PALETTE_AUTO, TVC_DITHER_NONE), p, 16);
    // Guards against reaching flat areas by switching the dither off everywhere, in which case the
    // two errors would be equal.
    EXPECT_LT(blurred_error(p, render(r)), blurred_error(p, render(n)));
}

TEST(ColourFlat, AFlatColourFarFromEveryEntryIsStillMixed) {
    // Flat, but between two entries: the diffusion mixes them.
    const Picture p = from_pattern(48, 24, {{128, 128, 128}}, [](uint32_t, uint32_t) { return 0; });
    // Bands of 3 rows make the error cross seven band boundaries on the way down the 24 rows.
    const Session r = run(options(2, TVC_PALETTE_MONO, TVC_DITHER_DIFFUSION), p, 3);
    ASSERT_EQ(r.status, TVC_OK);
    // 128 / 255 is close to a half, so about 576 of the 1152 pixels should be white. The margin of
    // 48 is one row.
    EXPECT_NEAR(double(std::count(r.indices.begin(), r.indices.end(), 1)), 48.0 * 24 / 2, 48.0);
}

// ----- the ordered dither for any palette -----------------------------

TEST(ColourOrdered, AGradientBetweenHuesMixesMoreThanTwoEntriesInEveryBlock) {
    // A square whose corners are red, green, blue and white, mixed
    // bilinearly, on a palette of those four and black: inside, every
    // colour lies between entries of different hue, and every 8 x 8 block
    // mixes more than two of them; blurred, far closer than the nearest
    // entry alone.
    const std::vector<uint8_t> pal = {0, 0, 0, 220, 30, 30, 30, 200, 40, 40, 50, 210, 250, 250, 250};
    const uint32_t n = 64;
    Picture p{n, n, std::vector<uint8_t>(size_t(n) * n * 3)};
    // The corners are the palette's four coloured entries in reading order: top left, top right,
    // bottom left, bottom right.
    const double corner[4][3] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {250, 250, 250}};
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            // Coordinates are taken at pixel centres, from 0.5 / 64 to 63.5 / 64, so even the
            // corner pixels are slight mixtures and the four weights sum to 1.
            const double u = (x + 0.5) / n, v = (y + 0.5) / n;
            for (int c = 0; c < 3; ++c)
                p.rgb[(size_t(y) * n + x) * 3 + size_t(c)] =
                    uint8_t(std::lround((1 - u) * (1 - v) * corner[0][c] + u * (1 - v) * corner[1][c] +
                                        (1 - u) * v * corner[2][c] + u * v * corner[3][c]));
        }
    tvc_options o = options(16, TVC_PALETTE_FIXED, TVC_DITHER_ORDERED);
    o.fixed = pal.data();
    o.fixed_count = 5;
    const Session r = run(o, p, 3);
    ASSERT_EQ(r.status, TVC_OK);
    // Blocks start at 8 and end before the last eight rows, leaving 6 by 6 blocks. The rim is left
    // out because near an edge the colour is almost a mixture of two corners only.
    for (uint32_t by = 8; by + 8 < n; by += 8)
        for (uint32_t bx = 8; bx + 8 < n; bx += 8) {
            // Collecting distinct indices per block tests local variety; the whole picture would
            // reach three entries without dither too.
            std::set<uint8_t> used;
            for (uint32_t y = by; y < by + 8; ++y)
                for (uint32_t x = bx; x < bx + 8; ++x) used.insert(r.indices[size_t(y) * n + x]);
            EXPECT_GT(used.size(), 2u) << "block at " << bx << "," << by;
        }
    o.dither = TVC_DITHER_NONE;
    const Session none = run(o, p, 3);
    const double eo = blurred_error(p, render(r)), en = blurred_error(p, render(none));
    std::printf("gradient: blurred error %.3f ordered, %.3f undithered\n", eo, en);
    // Half the undithered error is a wide margin, so the test checks for a real gain without
    // fixing an exact figure.
    EXPECT_LT(eo, en / 2);
    // The same indices whatever the bands.
    o.dither = TVC_DITHER_ORDERED;
    // The matrix position has to follow the picture's row and not the row within a call, or
    // single-row bands would give a different pattern.
    EXPECT_EQ(run(o, p, 1).indices, r.indices);
}

// ----- dither strength ------------------------------------------------

TEST(ColourStrength, ZeroIsNoDitherAndLessStrengthMixesLess) {
    const Picture p = field(61, 37, 20);
    for (uint32_t palette : {TVC_PALETTE_AUTO, TVC_PALETTE_VGA})
        for (uint32_t dither : {TVC_DITHER_DEFAULT, TVC_DITHER_DIFFUSION, TVC_DITHER_ORDERED}) {
            tvc_options zero = options(16, palette, dither);
            // The dither kind stays as requested and only the strength becomes zero, so equality
            // with the undithered run must come from the strength.
            zero.dither_strength = 0;
            const Session a = run(zero, p, 5), b = run(options(16, palette, TVC_DITHER_NONE), p, 5);
            ASSERT_EQ(a.status, TVC_OK);
            // The result reports the dither in effect, not the one requested.
            EXPECT_EQ(a.result.dither, uint32_t{TVC_DITHER_NONE});
            // The palette is compared as well as the indices, since the automatic choice could
            // depend on whether a dither follows.
            EXPECT_EQ(std::vector<uint8_t>(a.result.colours, a.result.colours + 48),
                      std::vector<uint8_t>(b.result.colours, b.result.colours + 48));
            EXPECT_EQ(a.indices, b.indices) << "palette " << palette << " dither " << dither;
        }
    // Half the strength: between none and all of it, by the raw error.
    auto raw = [&](uint32_t strength) {
        tvc_options o = options(16, TVC_PALETTE_VGA, TVC_DITHER_DIFFUSION);
        o.dither_strength = strength;
        const Session r = run(o, p, 4);
        const std::vector<uint8_t> out = render(r);
        // This is the plain mean difference per channel, without a blur. Dithering raises it,
        // since it sends pixels to entries other than the nearest, so it serves as a measure of
        // how much mixing takes place.
        double total = 0;
        for (size_t i = 0; i < out.size(); ++i) total += std::abs(int(out[i]) - int(p.rgb[i]));
        return total / double(out.size());
    };
    // Both comparisons are strict, so a strength treated as a simple switch between off and on
    // would fail one of them.
    EXPECT_LT(raw(0), raw(50));
    EXPECT_LT(raw(50), raw(100));
    // dflt is copied before full's strength is set, so it keeps the library's default. Equal
    // indices then show that the default amounts to 100.
    tvc_options full = options(16, TVC_PALETTE_VGA, TVC_DITHER_DIFFUSION), dflt = full;
    full.dither_strength = 100;
    EXPECT_EQ(run(full, p).indices, run(dflt, p).indices);
    tvc_options bad = full;
    // 101 is the first value past the range, which tests the limit itself.
    bad.dither_strength = 101;
    tvc_session* s = nullptr;
    EXPECT_EQ(tvc_open(&bad, 4, 4, &s), TVC_E_DITHER);
    EXPECT_EQ(s, nullptr);
}

// ----- every instruction set, and the reference ----------------------

// Indices of a picture mapped by diffusion (or the dither given) to a
// fixed palette, in bands of `band` rows; reference: through the general
// kernel code instead of the Floyd-Steinberg rows of diffuse.h, and the
// mapper's scalar code for the other dithers.
std::vector<uint8_t> diffused(const Picture& p, const std::vector<uint8_t>& pal, uint32_t format, uint32_t band,
                              bool reference, int limit, int run = 2, uint32_t dither = TVC_DITHER_DIFFUSION,
                              bool snap = true) {
    // The palette is fixed so that only the mapping is compared; a difference between instruction
    // sets in the chooser cannot enter here.
    tvc_options o = options(16, TVC_PALETTE_FIXED, dither);
    o.fixed = pal.data();
    o.fixed_count = uint32_t(pal.size() / 3);
    o.format = format;
    const std::vector<uint8_t> px = format == TVC_FORMAT_RGBX ? with_x(p) : p.rgb;
    const size_t stride = size_t(p.width) * (format == TVC_FORMAT_RGBX ? 4 : 3);
    tvc_session* s = nullptr;
    // EXPECT is used throughout because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns a vector.
    EXPECT_EQ(tvc_open(&o, p.width, p.height, &s), TVC_OK);
    // Each field that could change the result is passed in or set here, so the reference and the
    // vector run differ only in m.reference.
    tvc::MapperTuning m;
    m.reference = reference;
    m.run = run;
    m.error_limit = limit;
    m.spacing_rule = 0;
    m.ordered_snap = snap;
    // The tuning goes in between opening and choosing, before the palette is fixed and rows are
    // mapped.
    tvc::set_tuning(s, tvc::ChooserTuning{}, m);
    tvc_result r;
    EXPECT_EQ(tvc_choose(s, &r), TVC_OK);
    std::vector<uint8_t> out(size_t(p.width) * p.height, 0xEE);
    for (uint32_t y = 0; y < p.height; y += band)
        EXPECT_EQ(tvc_map_rows(s, px.data() + y * stride, std::min(band, p.height - y), stride,
                               out.data() + size_t(y) * p.width, p.width),
                  TVC_OK);
    tvc_close(s);
    return out;
}

TEST(ColourIsas, EverySetGivesTheReferencesIndices) {
    // Noise over the whole range, ties (entries mirrored about values the
    // pixels take), repeated entries, fewer than 16, widths from 1 (below,
    // at and past the steps where the rows of one call start one after
    // another), bands that split a pair of rows running the same way, and
    // four rows a direction (up to four rows in one call).
    uint32_t seed = 99;
    // The comma operator first advances the seed, then yields its top byte, 0 to 255. The fixed
    // start makes a failure repeatable.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 24; };
    // One combination of shape, pixel format, error limit, palette and rows per direction. run
    // comes last with a default, so only the four-row cases need to name it.
    struct Case {
        uint32_t width, height, band, format;
        int limit;
        std::vector<uint8_t> palette;
        int run = 2;
    };
    std::vector<Case> cases;
    // (120,120,120) is 20 away in each channel from the first two entries, and 40 away in green
    // alone from the next two. Such ties are where two implementations could each pick a different
    // but equally near entry.
    const std::vector<uint8_t> mirrored = {100, 100, 100, 140, 140, 140, 120, 80, 120, 120, 160, 120, 0, 0, 0, 255, 255, 255};
    // Entries 0, 1 and 4 are the same colour. The colour cannot tell which one was picked, so the
    // indices have to agree with the reference.
    const std::vector<uint8_t> repeated = {10, 200, 30, 10, 200, 30, 250, 250, 250, 0, 0, 0, 10, 200, 30};
    for (uint32_t width : {1u, 2u, 3u, 4u, 17u, 64u})
        for (uint32_t band : {1u, 3u, 64u})
            for (uint32_t format : {TVC_FORMAT_RGB, TVC_FORMAT_RGBX}) {
                // 48 bytes make a full palette of 16 entries. It is drawn again for each
                // combination and shared by the runs of two and of four rows.
                std::vector<uint8_t> random;
                for (int i = 0; i < 48; ++i) random.push_back(uint8_t(next()));
                // The heights 11, 9, 7 and 13 are odd, so the last group of rows in a direction is
                // incomplete. Of 13 rows in fours, one is left over.
                cases.push_back({width, 11, band, format, 48, random});
                cases.push_back({width, 9, band, format, 255, mirrored});
                cases.push_back({width, 7, band, format, 20, repeated});
                cases.push_back({width, 13, band, format, 48, random, 4});
            }
    for (const Case& c : cases) {
        Picture p{c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height * 3)};
        for (uint8_t& v : p.rgb) v = uint8_t(next());
        // Some pixels exactly between mirrored entries.
        for (size_t i = 0; i + 2 < p.rgb.size(); i += 9) p.rgb[i] = p.rgb[i + 1] = p.rgb[i + 2] = 120;
        // Computed once per case before a set is pinned; the reference result is then compared
        // with each available set.
        const std::vector<uint8_t> want = diffused(p, c.palette, c.format, c.band, true, c.limit, c.run);
        for (vec::Isa isa : testisa::Available()) {
            // A named object, so that it lives until the end of the loop body and covers the call
            // below.
            testisa::Pinned pin(isa);
            EXPECT_EQ(diffused(p, c.palette, c.format, c.band, false, c.limit, c.run), want)
                << vec::Name(isa) << " width " << c.width << " band " << c.band << " format " << c.format
                << " limit " << c.limit << " run " << c.run;
        }
    }
}

TEST(ColourIsas, TheOrderedAndUnditheredMappingsGiveTheReferencesIndicesOnEverySet) {
    // Widths about the steps of eight pixels and the copy of a row's last
    // pixels, every row of the ordered dither's matrix, bands that start
    // inside it, ties, repeated entries, one entry, and pixels of exactly
    // an entry's colour (kept with the ordered dither's snap).
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, uint8_t(seed >> 24); };
    std::vector<uint8_t> random;
    for (int i = 0; i < 48; ++i) random.push_back(next());
    // The last palette has a single entry, so each pixel must map to 0, and code that looks for a
    // second-nearest entry finds none.
    const std::vector<std::vector<uint8_t>> palettes = {
        random,
        {100, 100, 100, 140, 140, 140, 120, 80, 120, 120, 160, 120, 0, 0, 0, 255, 255, 255},
        {10, 200, 30, 10, 200, 30, 250, 250, 250, 0, 0, 0, 10, 200, 30},
        {90, 30, 200}};
    for (uint32_t width : {1u, 7u, 9u, 10u, 11u, 16u, 19u, 45u})
        for (uint32_t format : {TVC_FORMAT_RGB, TVC_FORMAT_RGBX})
            for (const std::vector<uint8_t>& pal : palettes) {
                Picture p{width, 10, std::vector<uint8_t>(size_t(width) * 10 * 3)};
                for (uint8_t& v : p.rgb) v = next();
                for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
                    // One draw decides the pixel: below 60 it becomes an entry's own colour, from
                    // 60 to 79 the grey 120 of the ties, and otherwise it keeps its random value.
                    // That is roughly 23%, 8% and 69%.
                    const uint8_t k = next();
                    if (k < 60) std::copy_n(&pal[(k % (pal.size() / 3)) * 3], 3, &p.rgb[i]);
                    else if (k < 80) p.rgb[i] = p.rgb[i + 1] = p.rgb[i + 2] = 120;
                }
                for (uint32_t dither : {TVC_DITHER_ORDERED, TVC_DITHER_NONE})
                    for (bool snap : {true, false}) {
                        // The snap belongs to the ordered dither, so running the undithered case
                        // again without it would repeat the same test.
                        if (dither == TVC_DITHER_NONE && !snap) continue;
                        // Bands of 3 over 10 rows start at rows 0, 3, 6 and 9, at different phases
                        // of the dither matrix.
                        const std::vector<uint8_t> want = diffused(p, pal, format, 3, true, 48, 2, dither, snap);
                        for (vec::Isa isa : testisa::Available()) {
                            testisa::Pinned pin(isa);
                            EXPECT_EQ(diffused(p, pal, format, 3, false, 48, 2, dither, snap), want)
                                << vec::Name(isa) << " width " << width << " format " << format << " dither "
                                << dither << " snap " << snap << " entries " << pal.size() / 3;
                        }
                    }
            }
}

TEST(ColourIsas, TheScalarCacheHoldsEveryColourWhiteAndBlackIncluded) {
    // The undithered map on the scalar set looks each colour up once and
    // then finds it in its cache: white (all 24 bits set) and black (the
    // colour of an empty slot's bits) as much as any other.  The palette
    // puts black's nearest entry at 1, not 0, and white's at 2.
    const std::vector<uint8_t> pal = {200, 30, 30, 0, 0, 0, 255, 255, 255, 90, 90, 90};
    const uint32_t width = 64, height = 5;
    struct Case {
        const char* name;
        uint8_t r, g, b;
        uint8_t want;
    };
    // The last two are ordinary colours close to an entry, as a control beside the two special
    // values.
    for (const Case& c : {Case{"white", 255, 255, 255, 2}, Case{"black", 0, 0, 0, 1},
                          Case{"near white", 250, 252, 254, 2}, Case{"dark red", 190, 20, 20, 0}}) {
        std::vector<uint8_t> px;
        // All 320 pixels are equal, so the correct output is one index repeated and one look-up
        // suffices for the picture.
        for (uint32_t i = 0; i < width * height; ++i) px.insert(px.end(), {c.r, c.g, c.b});
        // The pin is taken before the session is opened and lasts for the whole iteration.
        testisa::Pinned pin(testisa::Available().front());  // the scalar set
        tvc_options o;
        tvc_default_options(&o);
        o.palette = TVC_PALETTE_FIXED;
        o.fixed = pal.data();
        o.fixed_count = 4;
        // N equals the number of fixed colours, so the palette is used whole and its order is
        // kept.
        o.colours = 4;
        o.dither = TVC_DITHER_NONE;
        tvc_session* s = nullptr;
        ASSERT_EQ(tvc_open(&o, width, height, &s), TVC_OK);
        tvc_result r;
        ASSERT_EQ(tvc_choose(s, &r), TVC_OK);
        std::vector<uint8_t> out(size_t{width} * height, 0xEE);
        ASSERT_EQ(tvc_map_rows(s, px.data(), height, size_t{width} * 3, out.data(), width), TVC_OK);
        EXPECT_EQ(std::count(out.begin(), out.end(), c.want), static_cast<long>(out.size())) << c.name;
        // The count separates a working cache from one that returns right answers by looking up
        // every pixel; that would show 320 here.
        EXPECT_EQ(tvc::table_lookups(s), 1u) << c.name << ": one look-up, then the cache";
        tvc_close(s);
    }
}

TEST(ColourIsas, FlatAreasAndStrengthsGiveTheReferencesIndicesOnEverySet) {
    // Runs of one colour (some of an entry's colour, some a few levels
    // off, some far), rows repeated so that runs have the same colour
    // above, widths about the steps, bands of 1 and 3, strengths.
    uint32_t seed = 31;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, uint8_t(seed >> 24); };
    // 36 bytes give 12 entries, fewer than the 16 allowed.
    std::vector<uint8_t> pal;
    for (int i = 0; i < 36; ++i) pal.push_back(next());
    for (uint32_t width : {1u, 3u, 9u, 17u, 64u})
        for (uint32_t format : {TVC_FORMAT_RGB, TVC_FORMAT_RGBX}) {
            Picture p{width, 14, std::vector<uint8_t>(size_t(width) * 14 * 3)};
            for (uint32_t y = 0; y < p.height; ++y) {
                uint8_t* row = p.rgb.data() + size_t(y) * width * 3;
                // On average about 47% of the rows repeat the one above. The first row has none
                // above it, and the test on y comes first so that the copy never reads before the
                // buffer.
                if (y > 0 && next() < 120) {
                    std::copy_n(row - width * 3, width * 3, row);
                    continue;
                }
                // The loop header has no step: x is advanced by the inner loop that writes the
                // run, so the next run starts where this one ended.
                for (uint32_t x = 0; x < width;) {
                    // Runs are 1 to 10 pixels long and cut at the row's end, so the inner loop
                    // cannot write past it.
                    const uint32_t n = std::min<uint32_t>(width - x, 1 + next() % 10);
                    uint8_t c[3] = {next(), next(), next()};
                    const uint8_t k = next();
                    // About 39% of the runs start from a palette entry; the others keep a random
                    // colour that is usually far from all of them.
                    if (k < 100) {
                        std::copy_n(&pal[(k % 12) * 3], 3, c);
                        // One channel moves by -3 to 3. For k = 50 this is entry 2, channel 2 and
                        // a shift of 1 - 3 = -2; for k = 52 the shift is 0 and the run has the
                        // entry's exact colour.
                        c[k % 3] = uint8_t(std::clamp(c[k % 3] + (k % 7) - 3, 0, 255));
                    }
                    for (uint32_t i = 0; i < n; ++i, ++x) std::copy_n(c, 3, row + 3 * x);
                }
            }
            for (uint32_t band : {1u, 3u})
                for (uint32_t strength : {100u, 55u, 1u}) {
                    // The lambda runs a whole session with the current band and strength;
                    // reference is its only argument, so the two results differ in the code path
                    // alone.
                    auto indices = [&](bool reference) {
                        tvc_options o = options(16, TVC_PALETTE_FIXED, TVC_DITHER_DIFFUSION);
                        o.fixed = pal.data(), o.fixed_count = 12, o.format = format, o.dither_strength = strength;
                        const std::vector<uint8_t> px = format == TVC_FORMAT_RGBX ? with_x(p) : p.rgb;
                        const size_t stride = size_t(width) * (format == TVC_FORMAT_RGBX ? 4 : 3);
                        tvc_session* s = nullptr;
                        EXPECT_EQ(tvc_open(&o, width, p.height, &s), TVC_OK);
                        tvc::MapperTuning m;
                        m.reference = reference;
                        // Set explicitly instead of left at its default, so this test keeps its
                        // meaning if the default changes.
                        m.flat_distance = 4;
                        tvc::set_tuning(s, tvc::ChooserTuning{}, m);
                        tvc_result r;
                        EXPECT_EQ(tvc_choose(s, &r), TVC_OK);
                        std::vector<uint8_t> out(size_t(width) * p.height);
                        for (uint32_t y = 0; y < p.height; y += band)
                            EXPECT_EQ(tvc_map_rows(s, px.data() + y * stride, std::min(band, p.height - y), stride,
                                                   out.data() + size_t(y) * width, width),
                                      TVC_OK);
                        tvc_close(s);
                        return out;
                    };
                    // The reference is computed once for each band and strength, outside the
                    // pinned scope.
                    const std::vector<uint8_t> want = indices(true);
                    for (vec::Isa isa : testisa::Available()) {
                        testisa::Pinned pin(isa);
                        EXPECT_EQ(indices(false), want) << vec::Name(isa) << " width " << width << " format "
                                                        << format << " band " << band << " strength " << strength;
                    }
                }
        }
}

TEST(ColourIsas, TheSamePaletteAndIndicesOnEverySet) {
    // The noisy field exercises the chooser and the diffusion, the screenshot the handling of flat
    // colours.
    for (const Picture& p : {field(83, 41, 50), screenshot()}) {
    std::vector<Session> runs;
    for (vec::Isa isa : testisa::Available()) {
        testisa::Pinned pin(isa);
        // The palette is chosen from the picture here, so the scan and the chooser are compared
        // across the sets along with the mapping.
        runs.push_back(run(options(16, TVC_PALETTE_AUTO), p, 5));
        ASSERT_EQ(runs.back().status, TVC_OK);
        EXPECT_EQ(std::vector<uint8_t>(runs.back().result.colours, runs.back().result.colours + 48),
                  std::vector<uint8_t>(runs[0].result.colours, runs[0].result.colours + 48))
            << vec::Name(isa);
        // The first set is compared with itself and then serves as the baseline for the rest.
        // Because the diffusion passes errors on, a single differing pixel would tend to spread.
        EXPECT_EQ(runs.back().indices, runs[0].indices) << vec::Name(isa);
    }
    }
}

// ----- quality --------------------------------------------------------

Picture read_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file is read into memory first. The vector must outlive the decoder, which reads
    // from this buffer without taking a copy.
    const std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Picture p;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, data.data(), data.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    // The size is asked for in the output format, so it is three bytes a pixel whatever colour
    // type the file uses.
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
        p.width = ihdr.width, p.height = ihdr.height;
        p.rgb.resize(size);
        // After a failed decode the pixels are cleared but the width and height stay set, so the
        // caller's size check fails instead of half a picture being measured.
        if (spng_decode_image(ctx, p.rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) p.rgb.clear();
    }
    // Freed on every path, since the conditions above never return early.
    spng_ctx_free(ctx);
    return p;
}

// The mean absolute difference a channel after a Gaussian blur of sigma
// 1.5 of both pictures (edges reflected, as scipy.ndimage does).
double blurred_error(const Picture& a, const std::vector<uint8_t>& b_rgb) {
    // A radius of 6 is four times the sigma of 1.5, where the Gaussian's weight has become
    // negligible.
    const int w = int(a.width), h = int(a.height), radius = 6;
    std::vector<double> k(2 * radius + 1);
    double sum = 0;
    // Accumulates the sum while filling the 13 weights, exp(-i * i / 4.5).
    for (int i = -radius; i <= radius; ++i) sum += k[size_t(i + radius)] = std::exp(-i * i / (2 * 1.5 * 1.5));
    // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value and the
    // error stays in units of channel levels.
    for (double& v : k) v /= sum;
    // Mirrors with the edge pixel repeated: -1 gives 0, -2 gives 1, and n gives n - 1. It folds
    // only once, so both sides must be at least the radius of 6.
    auto reflect = [](int i, int n) { return i < 0 ? -i - 1 : i >= n ? 2 * n - i - 1 : i; };
    // A two-dimensional Gaussian splits into a pass along the rows and one along the columns, 26
    // products a value instead of 169. The intermediate stays in double, so no rounding enters
    // between the passes.
    auto blur = [&](const std::vector<uint8_t>& src) {
        std::vector<double> tmp(src.size()), out(src.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double s = 0;
                    for (int i = -radius; i <= radius; ++i)
                        s += k[size_t(i + radius)] * src[(size_t(y) * w + size_t(reflect(x + i, w))) * 3 + size_t(c)];
                    tmp[(size_t(y) * w + size_t(x)) * 3 + size_t(c)] = s;
                }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double s = 0;
                    for (int i = -radius; i <= radius; ++i)
                        s += k[size_t(i + radius)] * tmp[(size_t(reflect(y + i, h)) * w + size_t(x)) * 3 + size_t(c)];
                    out[(size_t(y) * w + size_t(x)) * 3 + size_t(c)] = s;
                }
        return out;
    };
    // Blurring both pictures averages the dither pattern as the eye does at a distance, so what
    // remains is the error in local colour. b_rgb must have the size of a, whose width and height
    // are used for both.
    const std::vector<double> ba = blur(a.rgb), bb = blur(b_rgb);
    double total = 0;
    for (size_t i = 0; i < ba.size(); ++i) total += std::abs(ba[i] - bb[i]);
    return total / double(ba.size());
}

// Turns indices back into packed RGB so they can be compared with the picture. Indices must be
// below 16: the filler left by a failed session would point outside the colours array.
std::vector<uint8_t> render(const Session& r) {
    std::vector<uint8_t> out;
    for (uint8_t i : r.indices) out.insert(out.end(), &r.result.colours[3 * i], &r.result.colours[3 * i + 3]);
    return out;
}

TEST(ColourQuality, ThreePhotographsWithinTheirBounds) {
    // Bounds: the blurred error of the default (16 colours, diffusion) as
    // this version measures it, plus 2%; and undithered mapping to the same
    // palette measures worse.  A fault in the chooser or the diffusion
    // shows here (a palette that misses a cluster, an error sent the wrong
    // way, one dropped at a band's edge).
    struct Case {
        const char* file;
        double bound;
    };
    // The bounds differ because each photograph is harder or easier to render in 16 colours. They
    // are upper limits, so an improvement passes without changes here.
    const std::vector<Case> cases = {{"chelsea_crop.png", 1.203}, {"coffee_crop.png", 1.000}, {"astronaut_crop.png", 1.602}};
    for (const Case& c : cases) {
        const Picture p = read_png(std::string(TEST_SOURCE_DIR) + "/fixtures/" + c.file);
        // Stops before a picture with missing pixels could be mapped.
        ASSERT_EQ(p.rgb.size(), size_t(p.width) * p.height * 3) << c.file;
        const Session d = run(options(16, TVC_PALETTE_AUTO), p);
        ASSERT_EQ(d.status, TVC_OK);
        const Session n = run(options(16, TVC_PALETTE_AUTO, TVC_DITHER_NONE), p);
        const double ed = blurred_error(p, render(d)), en = blurred_error(p, render(n));
        std::printf("%s: blurred error %.4f diffused, %.4f undithered\n", c.file, ed, en);
        EXPECT_LE(ed, c.bound) << c.file;
        // Needed beside the bound: it shows that the diffusion itself earns its place, whatever
        // the absolute level of the error.
        EXPECT_LT(ed, en) << c.file;
    }
}

// ----- bad input ------------------------------------------------------

TEST(ColourInterface, BadOptionsAreRefusedAndNothingWritten) {
    // Holds a single colour. The case that claims 257 has to be refused on the count alone, before
    // bytes past the third are read.
    const uint8_t rgb[3] = {1, 2, 3};
    struct Case {
        const char* name;
        tvc_options o;
        uint32_t width, height;
        tvc_status want;
    };
    // Starts from valid options and applies one change, so each case has a single reason to be
    // refused.
    auto with = [](auto change) {
        tvc_options o = options(16, TVC_PALETTE_AUTO);
        change(o);
        return o;
    };
    // The limits are tested from just outside, N at 1 and 17 and 257 fixed colours, along with far
    // values. With no pointer but a count of 1 the answer is the null error, and with a pointer
    // but a count of 0 it is the palette error.
    const std::vector<Case> cases = {
        {"N 0", with([](tvc_options& o) { o.colours = 0; }), 4, 4, TVC_E_COLOURS},
        {"N 1", with([](tvc_options& o) { o.colours = 1; }), 4, 4, TVC_E_COLOURS},
        {"N 17", with([](tvc_options& o) { o.colours = 17; }), 4, 4, TVC_E_COLOURS},
        {"N huge", with([](tvc_options& o) { o.colours = 0xFFFFFFFFu; }), 4, 4, TVC_E_COLOURS},
        {"null palette", with([](tvc_options& o) { o.palette = TVC_PALETTE_FIXED, o.fixed_count = 1; }), 4, 4, TVC_E_NULL},
        {"no fixed colours", with([&](tvc_options& o) { o.palette = TVC_PALETTE_FIXED, o.fixed = rgb; }), 4, 4, TVC_E_PALETTE},
        {"257 fixed colours", with([&](tvc_options& o) { o.palette = TVC_PALETTE_FIXED, o.fixed = rgb, o.fixed_count = 257; }), 4, 4, TVC_E_PALETTE},
        {"unknown palette", with([](tvc_options& o) { o.palette = 99; }), 4, 4, TVC_E_PALETTE},
        {"unknown dither", with([](tvc_options& o) { o.dither = 4; }), 4, 4, TVC_E_DITHER},
        {"unknown format", with([](tvc_options& o) { o.format = 2; }), 4, 4, TVC_E_FORMAT},
        {"zero width", with([](tvc_options&) {}), 0, 4, TVC_E_SIZE},
        {"zero height", with([](tvc_options&) {}), 4, 0, TVC_E_SIZE},
    };
    for (const Case& c : cases) {
        tvc_session* s = reinterpret_cast<tvc_session*>(&s);  // a value that must not be overwritten
        tvc_session* const before = s;
        EXPECT_EQ(tvc_open(&c.o, c.width, c.height, &s), c.want) << c.name;
        // The caller's pointer has to survive a refusal, so code that holds an older handle there
        // does not lose it.
        EXPECT_EQ(s, before) << c.name;
    }
    tvc_options o = options(16, TVC_PALETTE_AUTO);
    // With both pointers null the call must return the error without trying to store a session.
    EXPECT_EQ(tvc_open(nullptr, 4, 4, nullptr), TVC_E_NULL);
    tvc_session* s = nullptr;
    EXPECT_EQ(tvc_open(nullptr, 4, 4, &s), TVC_E_NULL);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(tvc_open(&o, 4, 4, nullptr), TVC_E_NULL);
    EXPECT_STRNE(tvc_status_text(TVC_E_COLOURS), tvc_status_text(TVC_E_SIZE));
    // A code outside the known ones still gets a text, so callers can print it without checking
    // first.
    EXPECT_STREQ(tvc_status_text(12345), "unknown error");
}

TEST(ColourInterface, BadCallsOnASessionAreRefusedAndNothingWritten) {
    const Picture p = field(8, 4);
    tvc_options o = options(4, TVC_PALETTE_AUTO);
    tvc_session* s = nullptr;
    ASSERT_EQ(tvc_open(&o, 8, 4, &s), TVC_OK);
    std::vector<uint8_t> out(32, 0xEE);
    tvc_result r;
    // Fills the structure with a recognisable pattern, so that a partial write by a refused call
    // is detected by the comparison below.
    std::memset(&r, 0xAB, sizeof r);
    const tvc_result untouched = r;
    // Out of turn: no scan yet, no palette yet.
    EXPECT_EQ(tvc_choose(s, &r), TVC_E_ORDER);
    // The arguments are valid for a one-row mapping, so the only fault is the missing palette.
    EXPECT_EQ(tvc_map_rows(s, p.rgb.data(), 1, 24, out.data(), 8), TVC_E_ORDER);
    // Null pointers, zero widths, short strides, too many rows.
    EXPECT_EQ(tvc_scan_rows(s, nullptr, 8, 1, 24), TVC_E_NULL);
    EXPECT_EQ(tvc_scan_rows(s, p.rgb.data(), 0, 1, 24), TVC_E_SIZE);
    // The stride of 27 would suit nine pixels, which leaves the width, one more than the
    // picture's, as the only reason to refuse.
    EXPECT_EQ(tvc_scan_rows(s, p.rgb.data(), 9, 1, 27), TVC_E_SIZE);
    // Eight pixels of three bytes need 24, so 23 is short by a single byte.
    EXPECT_EQ(tvc_scan_rows(s, p.rgb.data(), 8, 1, 23), TVC_E_SIZE);
    EXPECT_EQ(tvc_scan_rows(s, p.rgb.data(), 8, 5, 24), TVC_E_SIZE);
    // No scan has succeeded at this point either, so this also fixes the precedence: a null
    // pointer is reported before the wrong order.
    EXPECT_EQ(tvc_choose(s, nullptr), TVC_E_NULL);
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
    // All four rows are still accepted, which shows that the refused scans did not count towards
    // the picture's height.
    ASSERT_EQ(tvc_scan_rows(s, p.rgb.data(), 8, 4, 24), TVC_OK);
    ASSERT_EQ(tvc_choose(s, &r), TVC_OK);
    // Once the palette is chosen the session has moved on: neither another scan nor a second
    // choice is allowed.
    EXPECT_EQ(tvc_scan_rows(s, p.rgb.data(), 8, 1, 24), TVC_E_ORDER);
    EXPECT_EQ(tvc_choose(s, &r), TVC_E_ORDER);
    EXPECT_EQ(tvc_map_rows(s, nullptr, 1, 24, out.data(), 8), TVC_E_NULL);
    EXPECT_EQ(tvc_map_rows(s, p.rgb.data(), 1, 24, nullptr, 8), TVC_E_NULL);
    EXPECT_EQ(tvc_map_rows(s, p.rgb.data(), 1, 23, out.data(), 8), TVC_E_SIZE);
    // The output stride is checked as well: 7 is less than the width, so rows of indices would
    // overlap.
    EXPECT_EQ(tvc_map_rows(s, p.rgb.data(), 1, 24, out.data(), 7), TVC_E_SIZE);
    EXPECT_EQ(tvc_map_rows(s, p.rgb.data(), 5, 24, out.data(), 8), TVC_E_SIZE);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE));
    EXPECT_EQ(tvc_needs_scan(s, nullptr), TVC_E_NULL);
    // The full height is still available, so the refused mappings did not advance the row
    // position.
    ASSERT_EQ(tvc_map_rows(s, p.rgb.data(), 4, 24, out.data(), 8), TVC_OK);
    // After the last row a further one is an error of size, not of order: the session is in the
    // right phase but has no rows left.
    EXPECT_EQ(tvc_map_rows(s, p.rgb.data(), 1, 24, out.data(), 8), TVC_E_SIZE);
    tvc_close(s);
    // Closing null has to be harmless, so that callers can clean up without checking whether
    // opening succeeded.
    tvc_close(nullptr);
}

}  // namespace
