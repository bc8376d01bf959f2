// The tool's colour reduction on images held in memory: --colors N on each
// of its paths, the named and file palettes, a first pass over a smaller
// copy, an image that changes between the passes, and the mean error, raw
// and blurred.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/colour/colours.h"

namespace {

using tv::ColourOptions;
using tv::Dither;
using tv::Palette;
using tv::PaletteKind;
using tv::Rgb;

// ---- Images in memory ------------------------------------------------------

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Rgb at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

class MemorySource final : public tv::RowSource {
  public:
    explicit MemorySource(const Image& im) : im_(im) {
        info_.width = im.width;
        info_.height = im.height;
        info_.kind = "memory";
    }
    const tv::ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override {
        std::copy_n(&im_.rgba[static_cast<size_t>(y_++) * im_.width * 4], im_.width * 4, rgba);
    }

  private:
    const Image& im_;
    tv::ImageInfo info_;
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
    o.measure = true;
    auto src = tv::reduce_colours(im.width, im.height, [&] { return std::make_unique<MemorySource>(im); }, o);
    Page p;
    p.palette = src->palette();
    p.indices.resize(static_cast<size_t>(im.width) * im.height);
    for (uint32_t y = 0; y < im.height; y += band_rows)
        src->next_rows(&p.indices[static_cast<size_t>(y) * im.width], std::min(band_rows, im.height - y));
    p.how = src->description();
    return p;
}

ColourOptions Options(Dither d, int colours = 16, const Palette* file = nullptr) {
    ColourOptions o;
    o.dither = d;
    o.colours = colours;
    if (file) {
        o.palette = PaletteKind::File;
        o.file = file;
    }
    return o;
}

ColourOptions Named(PaletteKind k, Dither d, int colours = 16) {
    ColourOptions o = Options(d, colours);
    o.palette = k;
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
        case Dither::Default:
            return "default";
        case Dither::FloydSteinberg:
            return "fs";
        case Dither::Ordered:
            return "ordered";
        default:
            return "none";
    }
}

const Dither kDithers[] = {Dither::Default, Dither::FloydSteinberg, Dither::Ordered, Dither::None};

// ---- --colors N ------------------------------------------------------------

TEST(Colours, ChosenPageHasAtMostNColoursAndErrorFallsWithN) {
    const Image im = Photo(96, 72);
    for (const Dither d : {Dither::Default, Dither::None}) {
        double last = 1e9;
        for (const int n : {2, 3, 8, 16}) {
            SCOPED_TRACE(std::string("--dither ") + dither_name(d) + " --colors " + std::to_string(n));
            const Page p = Reduce(im, Options(d, n));
            EXPECT_LE(p.palette.count, n);
            EXPECT_GE(p.palette.count, 2);
            for (int i = p.palette.count; i < 16; ++i)
                EXPECT_EQ(p.palette.colours[i], Rgb{}) << "entry " << i;
            std::set<uint8_t> used(p.indices.begin(), p.indices.end());
            EXPECT_LT(*used.rbegin(), p.palette.count);
            EXPECT_NE(p.how.find(std::to_string(p.palette.count) + " colours chosen for the picture"),
                      std::string::npos)
                << p.how;
            // More colours, closer to the image (the undithered error is
            // the one a better palette lowers; a dither's is its pattern's).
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
        const Page p = Reduce(im, Options(Dither::Default, n));
        ASSERT_EQ(p.palette.count, 6);
        EXPECT_EQ(p.how.rfind("exact, 6 colours", 0), 0u) << p.how;
        EXPECT_EQ(MeanError(im, p), 0);
    }
    for (const int n : {2, 5}) {
        SCOPED_TRACE("--colors " + std::to_string(n));
        const Page p = Reduce(im, Options(Dither::None, n));
        EXPECT_LE(p.palette.count, n);
        EXPECT_NE(p.how.find("chosen for the picture"), std::string::npos) << p.how;
        EXPECT_GT(MeanError(im, p), 0);
    }
}

// A palette of more entries than N: N of its own entries, in its order.
TEST(Colours, FixedPaletteOfMoreThanNGivesNOfItsEntries) {
    const Palette vga = tv::vga_palette();
    const Image im = Photo(64, 48);
    for (const Dither d : kDithers)
        for (const int n : {2, 4, 15, 16}) {
            SCOPED_TRACE(std::string("--dither ") + dither_name(d) + " --colors " + std::to_string(n));
            for (const ColourOptions& o : {Options(d, n, &vga), Named(PaletteKind::Vga, d, n)}) {
                const Page p = Reduce(im, o);
                ASSERT_GE(p.palette.count, 1);
                ASSERT_LE(p.palette.count, n);
                int at = -1;  // entries keep the VGA order
                for (int i = 0; i < p.palette.count; ++i) {
                    int k = 0;
                    while (k < 16 && !(vga.colours[k] == p.palette.colours[i])) ++k;
                    ASSERT_LT(k, 16) << "entry " << i << " is not a VGA colour";
                    EXPECT_GT(k, at);
                    at = k;
                }
                for (const uint8_t k : p.indices) ASSERT_LT(k, p.palette.count);
            }
        }
}

// The named palettes of at most N colours are theirs entry for entry; ega
// gives N of the 64 levels 0, 85, 170, 255.
TEST(Colours, NamedPalettes) {
    const Image im = Photo(48, 32);
    struct Case {
        PaletteKind kind;
        int n;
        std::vector<Rgb> want;  // empty: only the EGA levels are checked
    };
    const Case cases[] = {
        {PaletteKind::Cga0, 16, {{0, 0, 0}, {85, 255, 85}, {255, 85, 85}, {255, 255, 85}}},
        {PaletteKind::Cga1, 4, {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}}},
        {PaletteKind::Mono, 16, {{0, 0, 0}, {255, 255, 255}}},
        {PaletteKind::Grey, 3, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}},
        {PaletteKind::Ega, 16, {}},
        {PaletteKind::Ega, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Page p = Reduce(im, Named(c.kind, Dither::Default, c.n));
        if (!c.want.empty()) {
            ASSERT_EQ(p.palette.count, static_cast<int>(c.want.size()));
            for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(p.palette.colours[i], c.want[i]) << i;
        } else {
            EXPECT_EQ(p.palette.count, c.n);
            for (int i = 0; i < p.palette.count; ++i)
                for (const uint8_t v : {p.palette.colours[i].r, p.palette.colours[i].g, p.palette.colours[i].b})
                    EXPECT_EQ(v % 85, 0) << "entry " << i;
        }
        for (const uint8_t k : p.indices) ASSERT_LT(k, p.palette.count);
    }
}

TEST(Colours, ColoursOutsideTwoToSixteenAreRefused) {
    const Image im = Photo(8, 8);
    for (const int n : {-1, 0, 1, 17, 256}) {
        SCOPED_TRACE(n);
        EXPECT_THROW(Reduce(im, Options(Dither::None, n)), tv::Error);
    }
}

// ---- The two passes --------------------------------------------------------

// The indices do not depend on the band heights of either pass.
TEST(Passes, TheSamePageWhateverTheBands) {
    const Image im = Photo(77, 61);
    for (const Dither d : kDithers) {
        SCOPED_TRACE(dither_name(d));
        const Page want = Reduce(im, Options(d), 61);
        for (const uint32_t band : {1u, 5u, 16u}) {
            const Page p = Reduce(im, Options(d), band);
            EXPECT_EQ(p.indices, want.indices) << "bands of " << band;
            EXPECT_EQ(p.how, want.how) << "bands of " << band;
        }
    }
}

// A first pass over a smaller copy: the palette is chosen from it (and
// says so), the mapping is of the whole image; an image of few colours
// loses the exact path, since the copy need not show every colour.
TEST(Passes, FirstPassOverASmallerCopy) {
    const Image im = Photo(96, 64);
    const Image small = Make(24, 16, [&](uint32_t x, uint32_t y) { return im.at(4 * x, 4 * y); });
    ColourOptions o = Options(Dither::Default);
    o.scan = [&] { return std::make_unique<MemorySource>(small); };
    const Page p = Reduce(im, o);
    EXPECT_NE(p.how.find("from a 1/4-scale copy"), std::string::npos) << p.how;
    EXPECT_EQ(p.indices.size(), size_t{96} * 64);
    EXPECT_LT(MeanError(im, p), 1.5 * MeanError(im, Reduce(im, Options(Dither::Default))));

    const Rgb two[] = {{200, 10, 10}, {10, 10, 200}};
    const Image flags = Make(16, 16, [&](uint32_t x, uint32_t) { return two[x / 8]; });
    const Image flags_small = Make(8, 8, [&](uint32_t x, uint32_t) { return two[x / 4]; });
    o.scan = [&] { return std::make_unique<MemorySource>(flags_small); };
    const Page q = Reduce(flags, o);
    EXPECT_EQ(q.how.find("exact"), std::string::npos) << q.how;
    EXPECT_EQ(MeanError(flags, q), 0) << q.how;
}

// An image whose second reading gives a colour the first did not see (a
// file changed in place) is refused, not written with wrong colours.
TEST(Passes, ExactImageThatChangesIsRefused) {
    const Image first = Make(8, 8, [](uint32_t x, uint32_t) { return Rgb{uint8_t(x * 30), 0, 0}; });
    const Image second = Make(8, 8, [](uint32_t x, uint32_t) { return Rgb{uint8_t(x * 30), 1, 0}; });
    int opened = 0;
    auto src = tv::reduce_colours(8, 8, [&]() -> std::unique_ptr<tv::RowSource> {
        return std::make_unique<MemorySource>(opened++ ? second : first);
    }, Options(Dither::Default));
    std::vector<uint8_t> out(64);
    try {
        src->next_rows(out.data(), 8);
        FAIL() << "a changed image was mapped";
    } catch (const tv::Error& e) {
        EXPECT_NE(std::string(e.what()).find("changed"), std::string::npos) << e.what();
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
            const Errors e = Figures(Reduce(im, Options(Dither::None, 16, &pal), band).how);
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
        const Errors e = Figures(Reduce(im, Options(d, 16, &bw)).how);
        EXPECT_NEAR(e.raw, 127.5, 1);
        EXPECT_LT(e.blurred, 12);
    }
}

// The blur's window crosses bands: the same figures whatever their size.
TEST(MeanError, TheSameWhateverTheBands) {
    const Image im = Gradient(101, 67);
    const Palette vga = tv::vga_palette();
    const std::string want = Reduce(im, Options(Dither::FloydSteinberg, 16, &vga), 67).how;
    for (const uint32_t band : {1u, 3u, 10u, 64u})
        EXPECT_EQ(Reduce(im, Options(Dither::FloydSteinberg, 16, &vga), band).how, want);
}

// The point of the blurred figure: on a smooth gradient and the VGA
// palette, dithering raises the raw error and lowers the error a viewer sees.
TEST(MeanError, DitheredGradientIsWorseRawAndBetterBlurred) {
    const Image im = Gradient(320, 200);
    const Palette vga = tv::vga_palette();
    const Errors none = Figures(Reduce(im, Options(Dither::None, 16, &vga)).how);
    for (const Dither d : {Dither::FloydSteinberg, Dither::Default}) {
        SCOPED_TRACE(dither_name(d));
        const Errors dithered = Figures(Reduce(im, Options(d, 16, &vga)).how);
        EXPECT_GT(dithered.raw, none.raw);
        EXPECT_LT(dithered.blurred, none.blurred / 2);
    }
}

}  // namespace
