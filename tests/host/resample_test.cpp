// The fit of a picture to a page: the plan's geometry, the resampler
// against ImageMagick's resize in linear light, its box filter and its
// streaming.
#include "engine/image/resample.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tv {
namespace {

struct Picture {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;  // three bytes a pixel
};

// A picture held whole, as rows; counts the rows read.
class Rows final : public RowSource {
  public:
    explicit Rows(const Picture& p) : p_(p) {
        info_.width = p.w;
        info_.height = p.h;
        info_.kind = "test";
    }
    const ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override {
        for (uint32_t x = 0; x < p_.w; ++x) {
            for (int c = 0; c < 3; ++c) rgba[4 * x + c] = p_.rgb[(size_t{y_} * p_.w + x) * 3 + c];
            rgba[4 * x + 3] = 255;
        }
        ++y_;
        if (read) ++*read;
    }
    uint32_t* read = nullptr;

  private:
    const Picture& p_;
    ImageInfo info_;
    uint32_t y_ = 0;
};

// Smooth gradients, a sharp-edged disc and fine stripes: what a resize
// must get right and what it can get wrong.
Picture test_picture(uint32_t w, uint32_t h) {
    Picture p{w, h, std::vector<uint8_t>(size_t{w} * h * 3)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = &p.rgb[(size_t{y} * w + x) * 3];
            const double dx = x - w * 0.4, dy = y - h * 0.5;
            const bool disc = dx * dx + dy * dy < (h * 0.3) * (h * 0.3);
            px[0] = static_cast<uint8_t>(disc ? 230 : 255 * x / w);
            px[1] = static_cast<uint8_t>(disc ? 40 : 255 * y / h);
            px[2] = static_cast<uint8_t>(x > w * 3 / 4 ? ((x / 3) % 2 ? 250 : 10) : 128);
        }
    return p;
}

Picture resample(const Picture& in, const FitPlan& plan) {
    std::unique_ptr<RowSource> r = resampled(std::make_unique<Rows>(in), plan, Rgb{0, 0, 0});
    Picture out{r->info().width, r->info().height, {}};
    std::vector<uint8_t> row(size_t{out.w} * 4);
    for (uint32_t y = 0; y < out.h; ++y) {
        r->next_row(row.data());
        for (uint32_t x = 0; x < out.w; ++x) out.rgb.insert(out.rgb.end(), &row[4 * x], &row[4 * x + 3]);
    }
    return out;
}

void write_ppm(const std::string& path, const Picture& p) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << p.w << " " << p.h << "\n255\n";
    f.write(reinterpret_cast<const char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
}

Picture read_ppm(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    Picture p;
    int maxval = 0;
    f >> magic >> p.w >> p.h >> maxval;
    f.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxval, 255);
    p.rgb.resize(size_t{p.w} * p.h * 3);
    f.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    return p;
}

// ImageMagick's convert, found on the PATH (Debian names version 6's
// convert-im6.q16; version 7's is magick).
std::string imagemagick() {
    for (const char* name : {"convert-im6.q16", "magick", "convert"}) {
        const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return name;
    }
    return "";
}

std::string temp_name(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/resample_test_" + std::to_string(::getpid()) + "_" + what;
}

double mean_difference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    return sum / static_cast<double>(a.rgb.size());
}

FitOptions sized(uint32_t w, uint32_t h, Fit fit = Fit::Contain, double pw = 1, double ph = 1) {
    FitOptions o;
    o.width = w;
    o.height = h;
    o.fit = fit;
    o.pixel_w = pw;
    o.pixel_h = ph;
    return o;
}

// The same picture through ImageMagick's -colorspace RGB -filter Lanczos
// -resize WxH! -colorspace sRGB, within a small mean difference: shrinking
// by a little and by nearly the box's threshold, enlarging, one axis only,
// and a page of tall pixels.
TEST(Resample, MatchesImageMagicksLanczosInLinearLight) {
    const std::string im = imagemagick();
    ASSERT_FALSE(im.empty()) << "ImageMagick (tools/deps.sh installs it) is needed to compare with";
    const Picture in = test_picture(301, 217);
    const std::string src = temp_name("in.ppm"), dst = temp_name("out.ppm");
    write_ppm(src, in);
    struct Case {
        const char* what;
        FitOptions fit;
    } cases[] = {
        {"shrunk by 2", sized(150, 108, Fit::Stretch)},
        {"shrunk by 3.5 across, 2 down", sized(86, 108, Fit::Stretch)},
        {"enlarged", sized(640, 480, Fit::Stretch)},
        {"one axis", sized(301, 100, Fit::Stretch)},
        {"tall pixels, width kept", sized(0, 0, Fit::Contain, 35, 48)},
        {"wide pixels, by width", sized(200, 0, Fit::Contain, 6, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FitPlan plan = plan_fit(in.w, in.h, c.fit);
        const Picture ours = resample(in, plan);
        const std::string cmd = im + " " + src + " -colorspace RGB -filter Lanczos -resize " +
                                std::to_string(plan.out_w) + "x" + std::to_string(plan.out_h) +
                                "! -colorspace sRGB -depth 8 " + dst;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const Picture theirs = read_ppm(dst);
        ASSERT_EQ(theirs.w, ours.w);
        ASSERT_EQ(theirs.h, ours.h);
        const double d = mean_difference(ours, theirs);
        EXPECT_LT(d, 0.75);
        std::printf("%s: %u x %u, mean difference %.3f of 255\n", c.what, ours.w, ours.h, d);
    }
    std::remove(src.c_str());
    std::remove(dst.c_str());
}

// Black and white pixels in a fine checkerboard average to half the light,
// which is sRGB 188, not 128: the box (a shrink of 8) averages in linear
// light, and so does the Lanczos filter (a shrink of 2, whose lobes leave
// the checker's last trace at the edges).
TEST(Resample, AveragesInLinearLight) {
    Picture checker{64, 64, std::vector<uint8_t>(64 * 64 * 3)};
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) checker.rgb[(size_t{y} * 64 + x) * 3 + c] = (x + y) % 2 ? 255 : 0;
    for (const uint32_t side : {8u, 32u}) {
        SCOPED_TRACE(side);
        const Picture out = resample(checker, plan_fit(64, 64, sized(side, side)));
        ASSERT_EQ(out.w, side);
        const int slack = side == 8 ? 1 : 3;
        for (size_t i = 0; i < out.rgb.size(); ++i) ASSERT_NEAR(out.rgb[i], 188, slack) << "sample " << i;
    }
}

// A picture of one colour stays that colour at every size and filter.
TEST(Resample, KeepsAFlatColour) {
    Picture flat{90, 70, {}};
    for (int i = 0; i < 90 * 70; ++i) flat.rgb.insert(flat.rgb.end(), {200, 17, 99});
    for (const FitOptions& f : {sized(9, 7, Fit::Stretch), sized(31, 0), sized(400, 311, Fit::Stretch)}) {
        const Picture out = resample(flat, plan_fit(90, 70, f));
        for (size_t i = 0; i < out.rgb.size(); i += 3) {
            ASSERT_EQ(out.rgb[i], 200);
            ASSERT_EQ(out.rgb[i + 1], 17);
            ASSERT_EQ(out.rgb[i + 2], 99);
        }
    }
}

// The geometry of every kind of fit: the page, the part of the picture
// shown and where it lands.
TEST(Resample, PlansEachFit) {
    struct Case {
        const char* what;
        uint32_t w, h;
        FitOptions fit;
        uint32_t out_w, out_h, dst_x, dst_y, dst_w, dst_h;
        double crop_x, crop_y, crop_w, crop_h;
    } cases[] = {
        {"4:3 photo to EGA", 4000, 3000, sized(640, 350, Fit::Contain, 35, 48), 640, 350, 0, 0, 640, 350, 0, 0, 4000,
         3000},
        {"contain, wide picture: bars above and below", 400, 100, sized(100, 100), 100, 100, 0, 37, 100, 25, 0, 0,
         400, 100},
        {"contain, tall picture: bars left and right", 100, 400, sized(100, 100), 100, 100, 37, 0, 25, 100, 0, 0,
         100, 400},
        {"cover, wide picture: the middle third", 300, 100, sized(100, 100, Fit::Cover), 100, 100, 0, 0, 100, 100,
         100, 0, 100, 100},
        {"cover, tall picture: the middle rows", 100, 300, sized(50, 100, Fit::Cover), 50, 100, 0, 0, 50, 100, 0,
         50, 100, 200},
        {"stretch", 300, 100, sized(100, 100, Fit::Stretch), 100, 100, 0, 0, 100, 100, 0, 0, 300, 100},
        {"width only", 1000, 500, sized(640, 0), 640, 320, 0, 0, 640, 320, 0, 0, 1000, 500},
        {"height only", 1000, 500, sized(0, 480), 960, 480, 0, 0, 960, 480, 0, 0, 1000, 500},
        {"width only, tall pixels", 1000, 750, sized(640, 0, Fit::Contain, 35, 48), 640, 350, 0, 0, 640, 350, 0, 0,
         1000, 750},
        {"height only, tall pixels", 1000, 750, sized(0, 350, Fit::Contain, 35, 48), 640, 350, 0, 0, 640, 350, 0, 0,
         1000, 750},
        {"no size, tall pixels: the rows", 400, 300, sized(0, 0, Fit::Contain, 35, 48), 400, 219, 0, 0, 400, 219, 0,
         0, 400, 300},
        {"contain, tall pixels: a square picture on EGA", 300, 300, sized(640, 350, Fit::Contain, 35, 48), 640, 350,
         80, 0, 480, 350, 0, 0, 300, 300},
        {"cover, tall pixels: a square picture on EGA", 300, 300, sized(640, 350, Fit::Cover, 35, 48), 640, 350, 0,
         0, 640, 350, 0, 37.5, 300, 225},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FitPlan p = plan_fit(c.w, c.h, c.fit);
        EXPECT_EQ(p.out_w, c.out_w);
        EXPECT_EQ(p.out_h, c.out_h);
        EXPECT_EQ(p.dst_x, c.dst_x);
        EXPECT_EQ(p.dst_y, c.dst_y);
        EXPECT_EQ(p.dst_w, c.dst_w);
        EXPECT_EQ(p.dst_h, c.dst_h);
        EXPECT_NEAR(p.crop_x, c.crop_x, 1e-9);
        EXPECT_NEAR(p.crop_y, c.crop_y, 1e-9);
        EXPECT_NEAR(p.crop_w, c.crop_w, 1e-9);
        EXPECT_NEAR(p.crop_h, c.crop_h, 1e-9);
    }
    EXPECT_TRUE(plan_fit(300, 200, sized(300, 200)).identity());
    EXPECT_TRUE(plan_fit(300, 200, sized(0, 0)).identity());
    EXPECT_FALSE(plan_fit(300, 200, sized(300, 199, Fit::Stretch)).identity());
    EXPECT_THROW(plan_fit(300, 200, sized(0, 0, Fit::Contain, 0, 1)), Error);
    EXPECT_THROW(plan_fit(10, 10000, sized(10000, 0)), Error);  // 10,000,000 rows
}

// The padding of contain is the background, the picture centred in it.
TEST(Resample, PadsWithTheBackground) {
    Picture white{40, 10, std::vector<uint8_t>(40 * 10 * 3, 255)};
    std::unique_ptr<RowSource> r =
        resampled(std::make_unique<Rows>(white), plan_fit(40, 10, sized(20, 20)), Rgb{10, 20, 30});
    std::vector<uint8_t> row(20 * 4);
    for (uint32_t y = 0; y < 20; ++y) {
        r->next_row(row.data());
        const bool inside = y >= 7 && y < 12;  // 5 rows of picture, centred
        for (uint32_t x = 0; x < 20; ++x) {
            ASSERT_EQ(row[4 * x], inside ? 255 : 10) << x << "," << y;
            ASSERT_EQ(row[4 * x + 2], inside ? 255 : 30) << x << "," << y;
            ASSERT_EQ(row[4 * x + 3], 255);
        }
    }
}

// The resampler streams: it has read no more rows of the picture than the
// filter reaches below the page row it gives, and a cover's crop stops the
// reading where the crop ends.
TEST(Resample, ReadsOnlyTheRowsItNeeds) {
    const Picture in = test_picture(200, 1000);
    uint32_t read = 0;
    auto rows = std::make_unique<Rows>(in);
    rows->read = &read;
    const FitPlan plan = plan_fit(200, 1000, sized(100, 100, Fit::Cover));  // rows 400 to 600
    std::unique_ptr<RowSource> r = resampled(std::move(rows), plan, Rgb{});
    std::vector<uint8_t> row(100 * 4);
    r->next_row(row.data());
    // The first page row is centred on row 401, its filter 2 x 3 rows each side.
    EXPECT_EQ(read, 407u);
    for (uint32_t y = 1; y < 100; ++y) r->next_row(row.data());
    EXPECT_EQ(read, 605u);
}

// A JPEG copy reduced as far as it still holds the page's pixels.
TEST(Resample, ReducesAsFarAsThePageAllows) {
    struct Case {
        uint32_t w, h;
        FitOptions fit;
        uint32_t d;
    } cases[] = {
        {5472, 3648, sized(640, 350, Fit::Contain, 35, 48), 8},  // 684 x 456 holds the 640 x 311 it lands on
        {5472, 3648, sized(1280, 0), 4},
        {5472, 3648, sized(3000, 0), 1},
        {1600, 1200, sized(640, 480), 2},
        {1600, 1200, sized(100, 100, Fit::Cover), 8},
        {1600, 1200, sized(0, 0), 1},
    };
    for (const Case& c : cases) {
        const FitPlan p = plan_fit(c.w, c.h, c.fit);
        EXPECT_EQ(reduction_for(p), c.d) << c.w << "x" << c.h << " to " << p.out_w << "x" << p.out_h;
    }
}

}  // namespace
}  // namespace tv
