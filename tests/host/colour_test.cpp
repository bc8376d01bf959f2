// The colour reduction on images held in memory: --colors N on each of its
// three paths, the quantizer's threads, its allocation failures (with
// colours.cpp built with TOLVAN_COLOUR_FAULTS) and the mean error, raw and
// blurred.
#include <dirent.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/colour/colours.h"

namespace {

using tool::ColourOptions;
using tool::Dither;
using tool::Palette;
using tool::Rgb;

// ---- Images in memory ------------------------------------------------------

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Rgb at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

class MemorySource final : public tool::RowSource {
  public:
    explicit MemorySource(const Image& im) : im_(im) {
        info_.width = im.width;
        info_.height = im.height;
        info_.kind = "memory";
    }
    const tool::ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override {
        std::copy_n(&im_.rgba[static_cast<size_t>(y_++) * im_.width * 4], im_.width * 4, rgba);
    }

  private:
    const Image& im_;
    tool::ImageInfo info_;
    uint32_t y_ = 0;
};

template <typename F>
Image Make(uint32_t w, uint32_t h, F colour) {
    Image im{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            uint8_t* p = &im.rgba[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    return im;
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v)))); }

// Smooth shapes with noise: tens of thousands of colours, as a photograph has.
Image Photo(uint32_t w, uint32_t h) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 10);
    return Make(w, h, [&](uint32_t x, uint32_t y) {
        return Rgb{to_byte(128 + 100 * std::sin(x / 40.0) * std::cos(y / 30.0) + noise(rng)),
                   to_byte(128 + 100 * std::sin((x + y) / 70.0) + noise(rng)),
                   to_byte(128 + 100 * std::cos(x / 25.0 - y / 55.0) + noise(rng))};
    });
}

// A smooth gradient with no noise (many colours, each in a wide area).
Image Gradient(uint32_t w, uint32_t h) {
    return Make(w, h, [&](uint32_t x, uint32_t y) {
        return Rgb{to_byte(255.0 * x / (w - 1)), to_byte(60 + 127.0 * (w - 1 - x) / (w - 1)),
                   to_byte(255.0 * y / (h - 1))};
    });
}

// ---- Reducing --------------------------------------------------------------

struct Page {
    Palette palette;
    std::vector<uint8_t> indices;
    std::string how;
};

Page Reduce(const Image& im, ColourOptions o, uint32_t band_rows = 64) {
    o.band_rows = band_rows;
    auto src = tool::reduce_colours([&] { return std::make_unique<MemorySource>(im); }, o);
    Page p;
    p.palette = src->palette();
    p.indices.resize(static_cast<size_t>(im.width) * im.height);
    for (uint32_t y = 0; y < im.height; y += band_rows)
        src->next_rows(&p.indices[static_cast<size_t>(y) * im.width], std::min(band_rows, im.height - y));
    p.how = src->description();
    return p;
}

ColourOptions Options(Dither d, int colours = 16, unsigned threads = 0, const Palette* fixed = nullptr) {
    ColourOptions o;
    o.dither = d;
    o.colours = colours;
    o.threads = threads;
    o.fixed = fixed;
    return o;
}

// Mean absolute error per channel of the page against the image.
double MeanError(const Image& im, const Page& p) {
    double sum = 0;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            const Rgb a = im.at(x, y),
                      b = p.palette.colours[p.indices[static_cast<size_t>(y) * im.width + x]];
            sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    return sum / (3.0 * im.width * im.height);
}

// The two figures at the end of the description: ", mean error R of 255, B blurred".
struct Errors {
    double raw = -1, blurred = -1;
};
Errors Figures(const std::string& how) {
    Errors e;
    const auto at = how.find(", mean error ");
    if (at == std::string::npos ||
        std::sscanf(how.c_str() + at, ", mean error %lf of 255, %lf blurred", &e.raw, &e.blurred) != 2)
        ADD_FAILURE() << "no mean errors in \"" << how << "\"";
    return e;
}

const char* dither_name(Dither d) {
    switch (d) {
        case Dither::Library:
            return "library";
        case Dither::FloydSteinberg:
            return "fs";
        case Dither::Ordered:
            return "ordered";
        default:
            return "none";
    }
}

const Dither kDithers[] = {Dither::Library, Dither::FloydSteinberg, Dither::Ordered, Dither::None};

// ---- --colors N ------------------------------------------------------------

TEST(Colours, QuantizedPageHasAtMostNColoursAndErrorFallsWithN) {
    const Image im = Photo(96, 72);
    for (const Dither d : {Dither::Library, Dither::None}) {
        double last = 1e9;
        for (const int n : {2, 3, 8, 16}) {
            SCOPED_TRACE(std::string("--dither ") + dither_name(d) + " --colors " + std::to_string(n));
            const Page p = Reduce(im, Options(d, n, 1));
            EXPECT_LE(p.palette.count, n);
            EXPECT_GE(p.palette.count, 2);
            for (int i = p.palette.count; i < 16; ++i)
                EXPECT_EQ(p.palette.colours[i], Rgb{}) << "entry " << i;
            std::set<uint8_t> used(p.indices.begin(), p.indices.end());
            EXPECT_LT(*used.rbegin(), p.palette.count);
            EXPECT_NE(p.how.find("quantized to " + std::to_string(n) + " colours"), std::string::npos)
                << p.how;
            // More colours, closer to the image (the undithered error is
            // the one a quantizer lowers; a dither's is its pattern's).
            if (d == Dither::None) {
                const double e = MeanError(im, p);
                EXPECT_LT(e, last);
                last = e;
            }
        }
    }
}

TEST(Colours, ExactWhileTheImageHasAtMostNColours) {
    const Rgb six[] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200},
                       {250, 250, 0}, {0, 0, 0},     {255, 255, 255}};
    const Image im = Make(37, 23, [&](uint32_t x, uint32_t y) { return six[(x / 5 + 2 * y) % 6]; });
    for (const int n : {6, 7, 16}) {
        SCOPED_TRACE("--colors " + std::to_string(n));
        const Page p = Reduce(im, Options(Dither::Library, n));
        ASSERT_EQ(p.palette.count, 6);
        EXPECT_EQ(p.how.rfind("exact, 6 colours", 0), 0u) << p.how;
        EXPECT_EQ(MeanError(im, p), 0);
    }
    for (const int n : {2, 5}) {
        SCOPED_TRACE("--colors " + std::to_string(n));
        const Page p = Reduce(im, Options(Dither::None, n));
        EXPECT_LE(p.palette.count, n);
        EXPECT_NE(p.how.find("quantized to " + std::to_string(n)), std::string::npos) << p.how;
        EXPECT_GT(MeanError(im, p), 0);
    }
}

TEST(Colours, FixedPaletteKeepsItsFirstNEntries) {
    const Palette vga = tool::vga_palette();
    const Image im = Photo(64, 48);
    for (const Dither d : kDithers)
        for (const int n : {2, 4, 15, 16}) {
            SCOPED_TRACE(std::string("--dither ") + dither_name(d) + " --colors " + std::to_string(n));
            const Page p = Reduce(im, Options(d, n, 0, &vga));
            ASSERT_EQ(p.palette.count, n);
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(p.palette.colours[i], i < n ? vga.colours[i] : Rgb{}) << "entry " << i;
            for (const uint8_t k : p.indices) ASSERT_LT(k, n);
        }
}

TEST(Colours, ColoursOutsideTwoToSixteenAreRefused) {
    const Image im = Photo(8, 8);
    for (const int n : {-1, 0, 1, 17, 256}) {
        SCOPED_TRACE(n);
        EXPECT_THROW(Reduce(im, Options(Dither::None, n)), tool::Error);
    }
}

// ---- The quantizer's threads -----------------------------------------------

int ThreadsOfTheProcess() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

TEST(QuantizerThreads, TheSamePageWithOneThreadOrMany) {
    const Image im = Photo(320, 240);
    for (const Dither d : {Dither::Library, Dither::None}) {
        SCOPED_TRACE(dither_name(d));
        const Page one = Reduce(im, Options(d, 16, 1));
        for (const unsigned threads : {2u, 4u, 0u}) {
            SCOPED_TRACE(threads);
            const Page many = Reduce(im, Options(d, 16, threads));
            EXPECT_EQ(many.palette.colours, one.palette.colours);
            EXPECT_TRUE(many.indices == one.indices);
        }
    }
}

// libimagequant's OpenMP runtime keeps the threads of a thread's parallel
// regions (its pool) while that thread lives, so a thread that has just
// quantized a page shows how many it ran with: threads - 1 besides itself.
// (Without the setting the runtime takes one a core.)
TEST(QuantizerThreads, AsManyThreadsAsAskedOnTheCallingThreadOnly) {
    const Image im = Photo(640, 480);
    const int base = ThreadsOfTheProcess();
    const int main_setting = omp_get_max_threads();
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        int before = 0, after = 0, setting_after = 0;
        // A new thread each time, with a pool of its own.  Its own setting
        // of 5 (which the quantizer would otherwise use) comes back after
        // each call into the quantizer, and the main thread's stays as it was.
        std::thread worker([&] {
            omp_set_num_threads(5);
            before = ThreadsOfTheProcess();
            Reduce(im, Options(Dither::Library, 16, threads));
            after = ThreadsOfTheProcess();
            setting_after = omp_get_max_threads();
        });
        worker.join();
        EXPECT_EQ(after - before, static_cast<int>(threads) - 1);
        EXPECT_EQ(setting_after, 5);
        EXPECT_EQ(omp_get_max_threads(), main_setting);
        // The worker's pool ends with it; wait for its threads to go.
        for (int i = 0; i < 500 && ThreadsOfTheProcess() > base; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- Failures of the quantizer ---------------------------------------------

struct FaultCase {
    const char* name;
    Dither dither;
    bool fixed;
};

// Each call into the quantizer failing in turn: each ends in tool::Error
// and leaves none of the quantizer's memory allocated (nor any other, under
// the address sanitizer).
TEST(QuantizerFaults, EveryCallFailingThrowsAndLeavesNothingBehind) {
    const Image im = Photo(48, 40);
    const Palette vga = tool::vga_palette();
    const FaultCase cases[] = {{"quantized, library", Dither::Library, false},
                               {"quantized, fs", Dither::FloydSteinberg, false},
                               {"fixed, library", Dither::Library, true}};
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ColourOptions o = Options(c.dither, 16, 1, c.fixed ? &vga : nullptr);
        tool::colour_faults::fail_call(0);
        const Page want = Reduce(im, o, 16);
        const long total = tool::colour_faults::calls();
        EXPECT_GT(total, 5);
        for (long n = 1; n <= total; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total));
            tool::colour_faults::fail_call(n);
            EXPECT_THROW(Reduce(im, o, 16), tool::Error);
            tool::colour_faults::fail_call(0);
            ASSERT_EQ(tool::colour_faults::live(), 0);
        }
        EXPECT_TRUE(Reduce(im, o, 16).indices == want.indices);
    }
}

// libimagequant's own failures to allocate its first objects: its
// settings (allocation 1) and the histogram (allocation 2), which it
// reports by returning none.  (Later allocations fail inside the library,
// some of which it does not survive.)
TEST(QuantizerFaults, NoSettingsOrNoHistogramThrowsAndFreesWhatWasMade) {
    const Image im = Photo(16, 16);
    for (const long n : {1, 2}) {
        SCOPED_TRACE(n);
        tool::colour_faults::fail_allocation(n);
        EXPECT_THROW(Reduce(im, Options(Dither::Library)), tool::Error);
        EXPECT_EQ(tool::colour_faults::allocations(), n);
        tool::colour_faults::fail_allocation(0);
        EXPECT_EQ(tool::colour_faults::live(), 0);
    }
}

// ---- The mean error, raw and blurred ---------------------------------------

// A page that is one colour at a known distance: both figures that
// distance, whatever the bands and however few the rows (fewer than the
// blur's window of 11 too).
TEST(MeanError, FlatImageGivesItsDistanceBothWays) {
    Palette pal;
    pal.count = 2;
    pal.colours[0] = {0, 0, 0};
    pal.colours[1] = {90, 95, 100};
    for (const uint32_t h : {1u, 2u, 5u, 6u, 11u, 12u, 40u})
        for (const uint32_t band : {1u, 7u, 64u}) {
            SCOPED_TRACE("height " + std::to_string(h) + ", bands of " + std::to_string(band));
            const Image im = Make(13, h, [](uint32_t, uint32_t) { return Rgb{100, 100, 100}; });
            const Errors e = Figures(Reduce(im, Options(Dither::None, 16, 0, &pal), band).how);
            EXPECT_NEAR(e.raw, 5, 1e-9);  // (10 + 5 + 0) / 3
            EXPECT_NEAR(e.blurred, 5, 1e-4);
        }
}

// Mid grey dithered to black and white: every pixel is 127.5 off, but the
// pattern blurs to grey.
TEST(MeanError, DitherPatternBlursToItsGrey) {
    Palette bw;
    bw.count = 2;
    bw.colours[1] = {255, 255, 255};
    const Image im = Make(64, 48, [](uint32_t, uint32_t) { return Rgb{128, 128, 128}; });
    for (const Dither d : {Dither::FloydSteinberg, Dither::Ordered}) {
        SCOPED_TRACE(dither_name(d));
        const Errors e = Figures(Reduce(im, Options(d, 16, 0, &bw)).how);
        EXPECT_NEAR(e.raw, 127.5, 1);
        EXPECT_LT(e.blurred, 12);
    }
}

// The blur's window crosses bands: the same figures whatever their size.
TEST(MeanError, TheSameWhateverTheBands) {
    const Image im = Gradient(101, 67);
    const Palette vga = tool::vga_palette();
    const std::string want = Reduce(im, Options(Dither::FloydSteinberg, 16, 0, &vga), 67).how;
    for (const uint32_t band : {1u, 3u, 10u, 64u})
        EXPECT_EQ(Reduce(im, Options(Dither::FloydSteinberg, 16, 0, &vga), band).how, want);
}

// The point of the blurred figure: on a smooth gradient and the VGA
// palette, dithering raises the raw error and lowers the error a viewer sees.
TEST(MeanError, DitheredGradientIsWorseRawAndBetterBlurred) {
    const Image im = Gradient(320, 200);
    const Palette vga = tool::vga_palette();
    const Errors none = Figures(Reduce(im, Options(Dither::None, 16, 0, &vga)).how);
    for (const Dither d : {Dither::FloydSteinberg, Dither::Library}) {
        SCOPED_TRACE(dither_name(d));
        const Errors dithered = Figures(Reduce(im, Options(d, 16, 0, &vga)).how);
        EXPECT_GT(dithered.raw, none.raw);
        EXPECT_LT(dithered.blurred, none.blurred / 2);
    }
}

}  // namespace
