// colour_set_test.cpp - a set of pictures scanned into one palette
// (tvc_start_picture): exact across the set only when every picture was
// scanned whole at full size, pictures of other sizes, calls out of turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tolvan16_colour.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// A picture w x h of RGB pixels cycling through `colours`.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, const std::vector<Rgb>& colours) {
    std::vector<uint8_t> p;
    for (uint32_t i = 0; i < w * h; ++i) {
        const Rgb& c = colours[i % colours.size()];
        p.insert(p.end(), {c.r, c.g, c.b});
    }
    return p;
}

struct Frame {
    uint32_t w, h;
    std::vector<Rgb> colours;
    uint32_t scanned_rows;   // rows of it the scan is given (its height: whole)
    uint32_t scanned_width;  // the width they are given at (w: full size)
};

// Scans the frames into one session of N colours; the result of tvc_choose.
tvc_result ScanSet(const std::vector<Frame>& frames, uint32_t n) {
    tvc_options o;
    tvc_default_options(&o);
    o.colours = n;
    tvc_session* s = nullptr;
    EXPECT_EQ(tvc_open(&o, frames[0].w, frames[0].h, &s), TVC_OK);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (i > 0) {
            EXPECT_EQ(tvc_start_picture(s, f.w, f.h), TVC_OK);
        }
        const std::vector<uint8_t> p = Picture(f.scanned_width, f.scanned_rows, f.colours);
        EXPECT_EQ(tvc_scan_rows(s, p.data(), f.scanned_width, f.scanned_rows, 3 * size_t{f.scanned_width}),
                  TVC_OK);
    }
    tvc_result r{};
    EXPECT_EQ(tvc_choose(s, &r), TVC_OK);
    tvc_close(s);
    return r;
}

const std::vector<Rgb> kA = {{0, 0, 0}, {255, 0, 0}}, kB = {{255, 0, 0}, {0, 0, 255}, {9, 9, 9}};

TEST(ColourSet, PicturesOfFewColoursTogetherAreExactInOrderOfFirstAppearance) {
    const tvc_result r = ScanSet({{8, 4, kA, 4, 8}, {12, 3, kB, 3, 12}}, 4);
    EXPECT_EQ(r.method, static_cast<uint32_t>(TVC_METHOD_EXACT));
    ASSERT_EQ(r.count, 4u);
    const std::vector<uint8_t> want = {0, 0, 0, 255, 0, 0, 0, 0, 255, 9, 9, 9};
    EXPECT_EQ(std::vector<uint8_t>(r.colours, r.colours + 12), want);
    EXPECT_EQ(r.scan_pixels_lo, 8u * 4 + 12 * 3);
}

TEST(ColourSet, NotExactUnlessEveryPictureIsScannedWholeAtFullSize) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {"more colours than N in all", {{8, 4, kA, 4, 8}, {12, 3, kB, 3, 12}, {4, 4, {{1, 2, 3}}, 4, 4}}},
        {"a picture scanned in part", {{8, 4, kA, 2, 8}, {12, 3, kB, 3, 12}}},
        {"a picture scanned at a smaller size", {{8, 4, kA, 4, 8}, {12, 4, kB, 2, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tvc_result r = ScanSet(c.frames, 4);
        EXPECT_EQ(r.method, static_cast<uint32_t>(TVC_METHOD_CHOSEN));
        EXPECT_LE(r.count, 4u);
    }
}

TEST(ColourSet, StartPictureChecksItsTurnAndSize) {
    tvc_options o;
    tvc_default_options(&o);
    tvc_session* s = nullptr;
    ASSERT_EQ(tvc_open(&o, 4, 4, &s), TVC_OK);
    EXPECT_EQ(tvc_start_picture(nullptr, 4, 4), TVC_E_NULL);
    EXPECT_EQ(tvc_start_picture(s, 0, 4), TVC_E_SIZE);
    EXPECT_EQ(tvc_start_picture(s, 4, 0), TVC_E_SIZE);
    // A wider picture's rows are taken once it is started, not before.
    const std::vector<uint8_t> wide = Picture(9, 1, kA);
    EXPECT_EQ(tvc_scan_rows(s, wide.data(), 9, 1, 27), TVC_E_SIZE);
    ASSERT_EQ(tvc_start_picture(s, 9, 2), TVC_OK);
    EXPECT_EQ(tvc_scan_rows(s, wide.data(), 9, 1, 27), TVC_OK);
    // The mapping is of the picture started last.
    tvc_result r{};
    ASSERT_EQ(tvc_choose(s, &r), TVC_OK);
    EXPECT_EQ(tvc_start_picture(s, 4, 4), TVC_E_ORDER);
    std::vector<uint8_t> out(9);
    EXPECT_EQ(tvc_map_rows(s, wide.data(), 1, 27, out.data(), 9), TVC_OK);
    tvc_close(s);
}

}  // namespace
