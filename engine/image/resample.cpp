// resample.cpp - the plan of a fit and the two-pass streaming resampler.
#include "engine/image/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace tv {
namespace {

// Turns a picture's size and a fit request into a plan of crop and placement, then streams the
// page's rows from it. plan_fit() settles the geometry, and make_axis() turns the crop along each
// axis into weights. Resampled applies them: next_row() has take_row() pull source rows, resampled
// across, into a ring until the vertical window is there, then sums that window and converts it to
// sRGB. Both row counters only go forward, so a source serves a single pass, top to bottom.
constexpr uint32_t kMostSide = 32768;

// Rounds first, so 32768.4 still passes and 32768.5 is refused. The negated test also sends NaN to
// the 1-pixel result, which a plain r < 1 would let through.
uint32_t side(double v, const char* what) {
    const double r = std::round(v);
    if (!(r >= 1)) return 1;  // a sliver of a picture still gets a pixel
    if (r > kMostSide)
        throw Error(std::string("the page would be ") + std::to_string(static_cast<uint64_t>(r)) + " pixels " +
                    what + "; a page side is at most " + std::to_string(kMostSide));
    return static_cast<uint32_t>(r);
}

// sRGB's curve: 8-bit values to linear light, and back (to 1/65535).
const std::array<float, 256>& to_linear() {
    static const std::array<float, 256> t = [] {
        std::array<float, 256> a{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            a[static_cast<size_t>(i)] =
                static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return a;
    }();
    return t;
}

constexpr int kLinearSteps = 65535;

// Indexed by linear light times 65535, both ends included, hence the extra entry. Built once, on
// first use, so that no output sample costs a pow().
const std::vector<uint8_t>& to_srgb() {
    static const std::vector<uint8_t> t = [] {
        std::vector<uint8_t> a(kLinearSteps + 1);
        for (int i = 0; i <= kLinearSteps; ++i) {
            const double v = static_cast<double>(i) / kLinearSteps;
            const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            a[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
        }
        return a;
    }();
    return t;
}

// Lanczos weights can be negative, so a sum beside a sharp edge may fall below 0 or rise above 1.
// The clamp keeps the table index within 0 to 65535.
inline uint8_t srgb_of(float linear) {
    const float v = std::clamp(linear, 0.0f, 1.0f);
    return to_srgb()[static_cast<size_t>(std::lround(v * kLinearSteps))];
}

double sinc(double x) {
    // The limit at 0; the division below would give 0/0.
    if (x == 0) return 1;
    const double px = M_PI * x;
    return std::sin(px) / px;
}

double lanczos3(double x) { return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0; }

// One axis of the resampling: output pixel i takes count[i] input pixels
// from start[i], weighted by w[i * taps ...].
struct Axis {
    std::vector<uint32_t> start, count;
    std::vector<float> w;
    uint32_t taps = 0;
};

// The weights for out_len pixels covering [crop_start, crop_start +
// crop_len) of an axis of in_len pixels.
Axis make_axis(uint32_t in_len, double crop_start, double crop_len, uint32_t out_len) {
    const double scale = crop_len / out_len;  // input pixels per output pixel
    const bool box = scale > kBoxBeyond;
    const double f = std::max(scale, 1.0);
    // Support is half the window's width in input pixels. Going from 1000 pixels to 500, scale is
    // 2 and support 6, about 12 taps; from 1000 to 100, the box reaches 5 each way. When
    // enlarging, f stays 1 and support 3.
    const double support = box ? scale / 2 : 3 * f;
    std::vector<std::vector<double>> rows(out_len);
    Axis a;
    a.start.resize(out_len);
    a.count.resize(out_len);
    for (uint32_t i = 0; i < out_len; ++i) {
        // Pixel centres lie at half positions. At scale 2 and no crop, output pixel 0 is centred
        // on 1.0, the border between input pixels 0 and 1.
        const double c = crop_start + (i + 0.5) * scale;
        // Bounded by the picture, not by the crop: pixels just outside a crop still contribute to
        // its edge.
        const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(c - support)));
        const int64_t hi = std::min<int64_t>(in_len, static_cast<int64_t>(std::ceil(c + support)));
        std::vector<double>& ws = rows[i];
        double sum = 0;
        for (int64_t j = lo; j < hi; ++j) {
            double w;
            if (box) {
                // The weight is the length of pixel j that lies inside the window. At scale 4.5,
                // output pixel 0 covers 0 to 4.5, so its weights are 1, 1, 1, 1 and 0.5 before
                // they are normalised.
                w = std::max(0.0, std::min(c + support, j + 1.0) - std::max(c - support, static_cast<double>(j)));
            } else {
                w = lanczos3((j + 0.5 - c) / f);
            }
            ws.push_back(w);
            sum += w;
        }
        if (ws.empty() || std::fabs(sum) < 1e-12) {  // no tap inside: the nearest pixel
            const int64_t near = std::clamp<int64_t>(static_cast<int64_t>(std::floor(c)), 0, in_len - 1);
            a.start[i] = static_cast<uint32_t>(near);
            ws.assign(1, 1.0);
        } else {
            a.start[i] = static_cast<uint32_t>(lo);
            // Weights that sum to 1 keep a flat colour unchanged, also at the borders where taps
            // were cut off.
            for (double& w : ws) w /= sum;
        }
        a.count[i] = static_cast<uint32_t>(ws.size());
        a.taps = std::max(a.taps, a.count[i]);
    }
    // Each output pixel gets a stretch of the same length, taps, so its weights are found by
    // multiplication. Unused places stay 0 and count keeps the loops out of them.
    a.w.assign(static_cast<size_t>(out_len) * a.taps, 0.0f);
    for (uint32_t i = 0; i < out_len; ++i)
        for (uint32_t k = 0; k < a.count[i]; ++k)
            a.w[static_cast<size_t>(i) * a.taps + k] = static_cast<float>(rows[i][k]);
    return a;
}

class Resampled final : public RowSource {
  public:
    Resampled(std::unique_ptr<RowSource> src, const FitPlan& p, Rgb bg) : src_(std::move(src)), p_(p), bg_(bg) {
        const ImageInfo& in = src_->info();
        in_w_ = in.width;
        in_h_ = in.height;
        // A reduced source has fewer pixels than the plan's picture. With 4000 columns decoded to
        // 500, sx is 0.125 and a crop starting at 400 starts at 50 here.
        const double sx = static_cast<double>(in_w_) / p.src_w, sy = static_cast<double>(in_h_) / p.src_h;
        h_ = make_axis(in_w_, p.crop_x * sx, p.crop_w * sx, p.dst_w);
        v_ = make_axis(in_h_, p.crop_y * sy, p.crop_h * sy, p.dst_h);
        // The ring holds every row from the first one an output row needs
        // to the last row read so far.
        uint32_t end = 0;
        ring_rows_ = 1;
        for (uint32_t i = 0; i < p.dst_h; ++i) {
            // A running maximum, because rows read for an earlier output row remain read: the ring
            // must span up to them even if this window ends sooner.
            end = std::max(end, v_.start[i] + v_.count[i]);
            ring_rows_ = std::max(ring_rows_, end - v_.start[i]);
        }
        info_ = in;
        info_.width = p.out_w;
        info_.height = p.out_h;
        info_.has_alpha = false;
        // Keeps the printed size of the part shown: 3000 pixels at 300 dpi that become 1000 come
        // out at 100 dpi. An unstated resolution stays 0.
        if (in.dpi_x > 0) info_.dpi_x = in.dpi_x * p.dst_w / (p.crop_w * sx);
        if (in.dpi_y > 0) info_.dpi_y = in.dpi_y * p.dst_h / (p.crop_h * sy);
        row_.resize(static_cast<size_t>(in_w_) * 4);
        lin_.resize(static_cast<size_t>(in_w_) * 3);
        ring_.resize(static_cast<size_t>(ring_rows_) * p.dst_w * 3);
        acc_.resize(static_cast<size_t>(p.dst_w) * 3);
    }

    const ImageInfo& info() const override { return info_; }

    void next_row(uint8_t* out) override {
        const uint32_t y = y_++;
        const uint32_t w = p_.out_w;
        // The whole row is background first, alpha included; the picture's part is then written
        // over it, colours only.
        for (uint32_t x = 0; x < w; ++x) {
            out[4 * x] = bg_.r;
            out[4 * x + 1] = bg_.g;
            out[4 * x + 2] = bg_.b;
            out[4 * x + 3] = 255;
        }
        // Rows of padding return before the source is touched.
        if (y < p_.dst_y || y >= p_.dst_y + p_.dst_h) return;
        const uint32_t i = y - p_.dst_y;
        // The source cannot skip, so rows above a crop are also read and resampled here on the way
        // to the first one needed.
        const uint32_t first = v_.start[i], last = first + v_.count[i];
        while (read_ < last) take_row();
        std::fill(acc_.begin(), acc_.end(), 0.0f);
        const size_t n = acc_.size();
        for (uint32_t k = 0; k < v_.count[i]; ++k) {
            const float wk = v_.w[static_cast<size_t>(i) * v_.taps + k];
            // The same modulo as in take_row(), so a row is found where it was stored: with a ring
            // of 6, source row 13 is in slot 1.
            const float* r = &ring_[static_cast<size_t>((first + k) % ring_rows_) * n];
            for (size_t j = 0; j < n; ++j) acc_[j] += wk * r[j];
        }
        uint8_t* o = out + 4 * static_cast<size_t>(p_.dst_x);
        for (uint32_t x = 0; x < p_.dst_w; ++x) {
            o[4 * x] = srgb_of(acc_[3 * x]);
            o[4 * x + 1] = srgb_of(acc_[3 * x + 1]);
            o[4 * x + 2] = srgb_of(acc_[3 * x + 2]);
        }
    }

  private:
    // The next row of the picture, resampled across, into its ring slot.
    void take_row() {
        src_->next_row(row_.data());
        const std::array<float, 256>& lin = to_linear();
        for (uint32_t x = 0; x < in_w_; ++x) {
            lin_[3 * x] = lin[row_[4 * x]];
            lin_[3 * x + 1] = lin[row_[4 * x + 1]];
            lin_[3 * x + 2] = lin[row_[4 * x + 2]];
        }
        float* dst = &ring_[static_cast<size_t>(read_ % ring_rows_) * p_.dst_w * 3];
        for (uint32_t x = 0; x < p_.dst_w; ++x) {
            const float* wt = &h_.w[static_cast<size_t>(x) * h_.taps];
            const float* s = &lin_[3 * static_cast<size_t>(h_.start[x])];
            float r = 0, g = 0, b = 0;
            for (uint32_t k = 0; k < h_.count[x]; ++k) {
                r += wt[k] * s[3 * k];
                g += wt[k] * s[3 * k + 1];
                b += wt[k] * s[3 * k + 2];
            }
            dst[3 * x] = r;
            dst[3 * x + 1] = g;
            dst[3 * x + 2] = b;
        }
        ++read_;
    }

    std::unique_ptr<RowSource> src_;
    FitPlan p_;
    Rgb bg_;
    ImageInfo info_;
    uint32_t in_w_ = 0, in_h_ = 0;
    Axis h_, v_;
    uint32_t ring_rows_ = 1;
    uint32_t read_ = 0;  // rows of src read
    uint32_t y_ = 0;     // rows given
    std::vector<uint8_t> row_;
    std::vector<float> lin_, ring_, acc_;
};

}  // namespace

bool FitPlan::identity() const {
    return out_w == src_w && out_h == src_h && dst_x == 0 && dst_y == 0 && dst_w == src_w && dst_h == src_h &&
           crop_x == 0 && crop_y == 0 && crop_w == src_w && crop_h == src_h;
}

FitPlan plan_fit(uint32_t w, uint32_t h, const FitOptions& o) {
    if (!(o.pixel_w > 0 && o.pixel_h > 0 && std::isfinite(o.pixel_w) && std::isfinite(o.pixel_h)))
        throw Error("a pixel's shape is two sizes above 0");
    if (w == 0 || h == 0) throw Error("an image of no pixels");
    const double r = o.pixel_w / o.pixel_h;    // how much wider a page pixel is than tall
    const double q = static_cast<double>(w) / h;  // the picture's proportions
    FitPlan p;
    p.src_w = w;
    p.src_h = h;
    p.crop_w = w;
    p.crop_h = h;
    if (!o.width && !o.height) {
        p.out_w = w;
        // The height shrinks by the pixel shape: 480 rows at 35:48 become 350.
        p.out_h = side(h * r, "high");
    } else if (!o.height) {
        p.out_w = side(o.width, "wide");
        p.out_h = side(o.width * r / q, "high");
    } else if (!o.width) {
        p.out_h = side(o.height, "high");
        p.out_w = side(o.height * q / r, "wide");
    } else {
        p.out_w = side(o.width, "wide");
        p.out_h = side(o.height, "high");
    }
    p.dst_w = p.out_w;
    p.dst_h = p.out_h;
    if (o.width && o.height && o.fit != Fit::Stretch) {
        // A page of 640 x 350 at 35:48 gives 640 * 0.729 / 350, about 1.333, so it is seen as 4:3.
        const double page = p.out_w * r / p.out_h;  // the page's proportions as seen
        if (o.fit == Fit::Contain) {
            if (page > q)
                p.dst_w = std::min(p.out_w, side(p.out_h * q / r, "wide"));
            else
                p.dst_h = std::min(p.out_h, side(p.out_w * r / q, "high"));
            // Since the part is never larger than the page, the unsigned difference cannot wrap. A
            // square picture on a 640 x 350 page of square pixels is 350 wide and starts at column
            // 145; an odd remainder leaves the extra pixel right or below.
            p.dst_x = (p.out_w - p.dst_w) / 2;
            p.dst_y = (p.out_h - p.dst_h) / 2;
        } else if (page > q) {  // cover: rows cut off above and below
            // A 400 x 400 picture on a page seen as 2:1 keeps 200 rows, starting at row 100. The
            // crop may be fractional; make_axis() takes it so.
            p.crop_h = w / page;
            p.crop_y = (h - p.crop_h) / 2;
        } else {  // cover: columns cut off left and right
            p.crop_w = h * page;
            p.crop_x = (w - p.crop_w) / 2;
        }
    }
    return p;
}

uint32_t reduction_for(const FitPlan& p) {
    // Tries the strongest reduction first. For 4000 x 3000 shown at 600 x 450, 1/8 gives only 500
    // columns, so 1/4 with its 1000 is chosen.
    for (uint32_t d = 8; d > 1; d /= 2) {
        const double rw = (p.src_w + d - 1) / d, rh = (p.src_h + d - 1) / d;
        if (p.crop_w * rw / p.src_w >= p.dst_w && p.crop_h * rh / p.src_h >= p.dst_h) return d;
    }
    return 1;
}

std::unique_ptr<RowSource> resampled(std::unique_ptr<RowSource> src, const FitPlan& plan, Rgb background) {
    return std::make_unique<Resampled>(std::move(src), plan, background);
}

}  // namespace tv
