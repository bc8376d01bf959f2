// testcard.cpp - the test card, one row at a time.
#include "engine/image/testcard.h"

#include <algorithm>
#include <cmath>

#include "engine/image/pcx_file.h"

namespace tv {
namespace {

// Computes a fixed picture from pixel coordinates alone. card_pixel() picks a band by y and takes
// the colour from the palette, a ramp, scene(), lines_at() or hue(). TestCard keeps just a row
// counter, so its rows come once, in order. Blended colours are worked out in doubles and rounded
// and clamped to a byte here.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A fixed grain in [-1, 1]: a hash of the position.
double grain_at(uint32_t x, uint32_t y) {
    // Unsigned arithmetic wraps by definition, so the hash is the same on every platform. Its low
    // 16 bits map 0 to -1 and 65535 to 1.
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 32767.5 - 1.0;
}

Rgb mix(Rgb a, Rgb b, double t) {
    return {to_byte(a.r + (b.r - a.r) * t), to_byte(a.g + (b.g - a.g) * t), to_byte(a.b + (b.b - a.b) * t)};
}

Rgb hue(double h, double v) {  // h in [0, 1), full saturation
    // Each channel has its own phase on the six-part colour circle. At h = 0 the phases are 5, 3
    // and 1, which give full red and no green or blue.
    const double k[3] = {std::fmod(5 + h * 6, 6), std::fmod(3 + h * 6, 6), std::fmod(1 + h * 6, 6)};
    double c[3];
    for (int i = 0; i < 3; ++i) c[i] = v * (1 - std::max(0.0, std::min({k[i], 4 - k[i], 1.0})));
    return {to_byte(255 * c[0]), to_byte(255 * c[1]), to_byte(255 * c[2])};
}

Rgb scene(uint32_t x, uint32_t y) {
    // Needs y of at least 70: a negative fy would make the pow() below NaN.
    const double fx = x / 200.0, fy = (y - 70.0) / 130.0;
    // Sky: deep blue at the top to orange at the horizon.
    Rgb c = mix(Rgb{20, 30, 110}, Rgb{250, 150, 60}, std::pow(fy, 1.3));
    // A ball lit from the upper left, with a highlight.
    const double dx = (x - 70.0) / 38.0, dy = (y - 120.0) / 38.0;
    if (dx * dx + dy * dy <= 1) {
        // The height of the unit sphere above this point, and so the part of its normal that faces
        // the viewer; the circle test keeps the root real.
        const double nz = std::sqrt(1 - dx * dx - dy * dy);
        const double light = std::max(0.0, -0.5 * dx - 0.6 * dy + 0.62 * nz);
        // The high power confines the highlight: at the ball's centre light is 0.62 and spec about
        // 0.00001.
        const double spec = std::pow(std::max(0.0, light), 24);
        c = mix(mix(Rgb{40, 10, 20}, Rgb{200, 40, 60}, light), Rgb{255, 255, 255}, spec);
    }
    // Hills in the foreground, with grain.
    const double hill = 170 + 14 * std::sin(fx * 5.1) + 8 * std::sin(fx * 13.7 + 1);
    if (y > hill) {
        // The hill line stays between 148 and 192, so the divisor is at least 8.
        const double t = (y - hill) / (200 - hill);
        c = mix(Rgb{70, 120, 40}, Rgb{20, 45, 15}, t);
        const double g = 10 * grain_at(x, y);
        c = {to_byte(c.r + g), to_byte(c.g + g), to_byte(c.b + g)};
    }
    return c;
}

Rgb lines_at(uint32_t x, uint32_t y) {
    // Unsigned differences: callers must pass x from 200 and y from 70.
    const uint32_t lx = x - 200, ly = y - 70;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    if (ly < 65) {
        if (lx < 40) return lx % 2 ? white : black;  // vertical stripes
        if (lx < 80) return ly % 2 ? white : black;  // horizontal stripes
        return (lx + ly) % 2 ? white : black;        // checkerboard
    }
    const double cx = lx - 60.5, cy = ly - 97.0;  // rings, finer outwards
    // The phase grows with the squared radius, so rings narrow outwards: the first full period
    // ends near radius 16, while at radius 50 one takes about 2.5 pixels.
    const double r2 = cx * cx + cy * cy;
    return std::cos(r2 / 40.0) > 0 ? Rgb{255, 255, 170} : Rgb{0, 0, 85};
}

Rgb card_pixel(uint32_t x, uint32_t y) {
    if (y < 30) return pcx::default_palette()[std::min<uint32_t>(x * 16 / kCardWidth, 15)];
    if (y < 70) {
        // Dividing by the last column's index lets the ramp reach exactly 255 at x = 320.
        const uint8_t v = to_byte(255.0 * x / (kCardWidth - 1));
        switch ((y - 30) / 10) {
            case 0:
                return {v, 0, 0};
            case 1:
                return {0, v, 0};
            case 2:
                return {0, 0, v};
            default:
                return {v, v, v};
        }
    }
    if (y < 200) return x < 200 ? scene(x, y) : lines_at(x, y);
    // x / 321 stays below 1, as hue() requires. The bottom row, 240, still has a brightness of
    // 1/6.
    return hue(static_cast<double>(x) / kCardWidth, 1.0 - (y - 200) / 48.0);
}

class TestCard final : public RowSource {
  public:
    TestCard() {
        info_.width = kCardWidth;
        info_.height = kCardHeight;
        info_.kind = "the built-in test card";
    }
    const ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override {
        for (uint32_t x = 0; x < kCardWidth; ++x) {
            const Rgb c = card_pixel(x, y_);
            rgba[4 * x] = c.r;
            rgba[4 * x + 1] = c.g;
            rgba[4 * x + 2] = c.b;
            rgba[4 * x + 3] = 255;
        }
        ++y_;
    }

  private:
    ImageInfo info_;
    uint32_t y_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> open_test_card() { return std::make_unique<TestCard>(); }

}  // namespace tv
