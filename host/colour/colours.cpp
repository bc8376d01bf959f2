// colours.cpp - exact palettes, libimagequant, fixed palettes and dithering.
#include "host/colour/colours.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/image/pcx_file.h"
#include "host/image/readers.h"

namespace tool {
namespace {

uint32_t pack_rgb(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
Rgb unpack_rgb(uint32_t v) {
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Up to `limit` (at most 16) colours in order of first appearance, with
// the last hit cached.
class ColourSet {
  public:
    explicit ColourSet(int limit = 16) : limit_(limit) {}
    // The colour's index, adding it when new; -1 once one past the limit appears.
    int find_or_add(uint32_t c) {
        if (n_ && values_[last_] == c) return last_;
        for (int i = 0; i < n_; ++i)
            if (values_[i] == c) return last_ = i;
        if (n_ == limit_) return -1;
        values_[n_] = c;
        return last_ = n_++;
    }
    int size() const { return n_; }
    uint32_t at(int i) const { return values_[i]; }

  private:
    std::array<uint32_t, 16> values_{};
    int limit_, n_ = 0, last_ = 0;
};

// The mean error of a mapping, per channel on the 0 to 255 scale, in two
// ways: as it is, and as a viewer sees it, after a Gaussian blur of sigma
// 1.5 (radius 5) of both the source and the mapped image.  The raw figure
// favours a page without dithering, whose errors are smaller one pixel at
// a time; the blurred one counts a dither's pattern as the colour the eye
// makes of it.
//
// The blur is linear, so the blur of the source less the blur of the
// mapping is the blur of their difference: only that is blurred, row by
// row as the rows arrive, never the whole image.  Each row of differences
// is blurred across and kept in a ring of the last 11; row y is blurred
// down once row y + 5 has come (beyond an edge the edge row or column
// repeats, for both images alike).
class ErrorMeter {
  public:
    static constexpr int kRadius = 5;
    static constexpr int kTaps = 2 * kRadius + 1;

    // blur false: the raw figure only (for a mapping known to be exact,
    // whose blurred error is its raw one, 0).
    ErrorMeter(uint32_t width, uint32_t height, bool blur)
        : width_(width),
          height_(height),
          blur_(blur),
          n_(3 * static_cast<size_t>(width)),
          stride_((n_ + kBlock - 1) / kBlock * kBlock) {
        if (!blur_) return;
        double sum = 0;
        for (int k = -kRadius; k <= kRadius; ++k) sum += std::exp(-k * k / (2 * 1.5 * 1.5));
        for (int k = -kRadius; k <= kRadius; ++k)
            weights_[k + kRadius] = static_cast<float>(std::exp(-k * k / (2 * 1.5 * 1.5)) / sum);
        padded_.assign(stride_ + 6 * kRadius, 0.f);
        ring_.assign(kTaps * stride_, 0.f);
    }

    // One row of the source (RGBA) and its indices into pal.
    void add_row(const uint8_t* rgba, const uint8_t* idx, const Palette& pal) {
        float* d = padded_.data() + 3 * kRadius;
        uint64_t raw = 0;
        for (uint32_t x = 0; x < width_; ++x) {
            const Rgb& c = pal.colours[idx[x]];
            const int e[3] = {rgba[4 * x] - c.r, rgba[4 * x + 1] - c.g, rgba[4 * x + 2] - c.b};
            raw += static_cast<uint64_t>(std::abs(e[0]) + std::abs(e[1]) + std::abs(e[2]));
            if (blur_)
                for (int k = 0; k < 3; ++k) d[3 * x + k] = static_cast<float>(e[k]);
        }
        raw_sum_ += raw;
        ++rows_in_;
        if (!blur_) return;

        for (int k = 1; k <= kRadius; ++k)
            for (int c = 0; c < 3; ++c) {
                d[-3 * k + c] = d[c];
                d[n_ - 3 + 3 * k + c] = d[n_ - 3 + c];
            }
        blur_across(padded_.data(), ring_row(rows_in_ - 1));
        if (rows_in_ > kRadius) blur_down(rows_in_ - 1 - kRadius);
        if (rows_in_ == height_)
            for (uint32_t y = height_ > kRadius ? height_ - kRadius : 0; y < height_; ++y) blur_down(y);
    }

    // ", mean error 26.70 of 255, 4.10 blurred", or "" before any row.
    std::string text() const {
        if (!rows_in_) return "";
        const double raw = static_cast<double>(raw_sum_) / (3.0 * width_ * rows_in_);
        const double blurred = blur_ ? (rows_down_ ? blurred_sum_ / (3.0 * width_ * rows_down_) : 0) : raw;
        char buf[96];
        std::snprintf(buf, sizeof buf, ", mean error %.2f of 255, %.2f blurred", raw, blurred);
        return buf;
    }

  private:
    // The blur works on blocks of this many floats (four vectors).
    static constexpr size_t kBlock = 16;

    float* ring_row(uint32_t row) { return ring_.data() + (row % kTaps) * stride_; }

    // Four floats at once (GCC's and Clang's vector extension: SSE on
    // x86-64, NEON on ARM, plain code elsewhere), loaded and stored unaligned.
    typedef float V4 __attribute__((vector_size(16)));
    typedef uint32_t U4 __attribute__((vector_size(16)));
    static V4 load4(const float* p) {
        V4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store4(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }
    static V4 abs4(V4 v) { return (V4)((U4)v & 0x7fffffffu); }

    // A padded row of differences blurred across into out (stride_ floats,
    // those past n_ zero).  (The four sums of a block are written out, not
    // looped over, so that they stay in registers at -O2.)
    void blur_across(const float* p, float* out) const {
        for (size_t i = 0; i < stride_; i += kBlock) {
            V4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
            for (int k = 0; k < kTaps; ++k) {
                const float w = weights_[k];
                const float* q = p + i + 3 * k;
                a0 += w * load4(q), a1 += w * load4(q + 4), a2 += w * load4(q + 8), a3 += w * load4(q + 12);
            }
            store4(out + i, a0), store4(out + i + 4, a1), store4(out + i + 8, a2), store4(out + i + 12, a3);
        }
        std::fill(out + n_, out + stride_, 0.f);
    }

    // Blurs row y down from the ring and adds up its differences.
    void blur_down(uint32_t y) {
        const float* rows[kTaps];
        for (int k = -kRadius; k <= kRadius; ++k)
            rows[k + kRadius] =
                ring_row(static_cast<uint32_t>(std::clamp<int64_t>(int64_t{y} + k, 0, int64_t{height_} - 1)));
        V4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (size_t i = 0; i < stride_; i += kBlock) {
            V4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
            for (int k = 0; k < kTaps; ++k) {
                const float w = weights_[k];
                const float* q = rows[k] + i;
                a0 += w * load4(q), a1 += w * load4(q + 4), a2 += w * load4(q + 8), a3 += w * load4(q + 12);
            }
            s0 += abs4(a0), s1 += abs4(a1), s2 += abs4(a2), s3 += abs4(a3);
        }
        const V4 sum = s0 + s1 + s2 + s3;
        blurred_sum_ += double{sum[0]} + sum[1] + sum[2] + sum[3];
        ++rows_down_;
    }

    uint32_t width_, height_;
    bool blur_;
    size_t n_;       // floats in a row: 3 a pixel
    size_t stride_;  // n_ rounded up to whole blocks
    std::array<float, kTaps> weights_{};
    std::vector<float> padded_;  // a row of differences, kRadius pixels repeated each side, zeros after
    std::vector<float> ring_;    // the last kTaps rows blurred across
    uint32_t rows_in_ = 0, rows_down_ = 0;
    uint64_t raw_sum_ = 0;
    double blurred_sum_ = 0;
};

// Reads rows in bands of RGBA and measures the error of their mapping.
class BandReader {
  public:
    BandReader(std::unique_ptr<RowSource> src, bool blur)
        : src_(std::move(src)), width_(src_->info().width), meter_(width_, src_->info().height, blur) {}
    uint32_t width() const { return width_; }
    // rows rows of RGBA, read into the buffer (which is kept between bands).
    uint8_t* read(uint32_t rows) {
        rgba_.resize(static_cast<size_t>(width_) * 4 * rows);
        for (uint32_t r = 0; r < rows; ++r) src_->next_row(&rgba_[static_cast<size_t>(r) * width_ * 4]);
        return rgba_.data();
    }
    // The band just read, mapped to idx.
    void account(const uint8_t* rgba, const uint8_t* idx, uint32_t rows, const Palette& pal) {
        for (uint32_t r = 0; r < rows; ++r)
            meter_.add_row(rgba + static_cast<size_t>(r) * width_ * 4, idx + static_cast<size_t>(r) * width_,
                           pal);
    }
    std::string mean_error() const { return meter_.text(); }

  private:
    std::unique_ptr<RowSource> src_;
    uint32_t width_;
    std::vector<uint8_t> rgba_;
    ErrorMeter meter_;
};

class ExactSource final : public IndexSource {
  public:
    ExactSource(std::unique_ptr<RowSource> src, const ColourSet& set)
        : in_(std::move(src), false), set_(set) {
        palette_.count = set.size();
        for (int i = 0; i < set.size(); ++i) palette_.colours[i] = unpack_rgb(set.at(i));
    }
    std::string description() const override {
        return "exact, " + std::to_string(palette_.count) + " colour" + (palette_.count == 1 ? "" : "s") +
               in_.mean_error();
    }
    void next_rows(uint8_t* out, uint32_t rows) override {
        const uint8_t* rgba = in_.read(rows);
        const size_t n = static_cast<size_t>(in_.width()) * rows;
        for (size_t i = 0; i < n; ++i) {
            const int k = set_.find_or_add(pack_rgb(rgba + 4 * i));
            // The second reading must give the first one's colours.
            if (k < 0 || k >= palette_.count) throw Error("the image changed while it was read");
            out[i] = static_cast<uint8_t>(k);
        }
        in_.account(rgba, out, rows, palette_);
    }

  private:
    BandReader in_;
    ColourSet set_;
};

// Nearest palette entry by squared RGB distance, with a cache of recent
// colours (a direct-mapped table keyed by the whole 24-bit colour).
class Nearest {
  public:
    explicit Nearest(const Palette& p) : pal_(p), cache_(1 << 14, 0) {}
    int operator()(int r, int g, int b) {
        // An entry holds (colour + 1) << 8 | index, so the empty 0 matches no colour.
        const uint32_t c = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        const uint32_t slot = (c * 2654435761u) >> 18;
        if ((cache_[slot] >> 8) == c + 1) return static_cast<int>(cache_[slot] & 0xFF);
        int best = 0;
        long best_d = -1;
        for (int i = 0; i < pal_.count; ++i) {
            const Rgb& q = pal_.colours[i];
            const long d = long(r - q.r) * (r - q.r) + long(g - q.g) * (g - q.g) + long(b - q.b) * (b - q.b);
            if (best_d < 0 || d < best_d) best = i, best_d = d;
        }
        cache_[slot] = (c + 1) << 8 | static_cast<uint32_t>(best);
        return best;
    }

  private:
    const Palette& pal_;
    std::vector<uint32_t> cache_;
};

// The tool's own mappings to a given palette: nearest colour, Bayer
// ordered dither or serpentine Floyd-Steinberg (errors carried from one
// row to the next, and so across bands).
class MappedSource final : public IndexSource {
  public:
    MappedSource(std::unique_ptr<RowSource> src, const Palette& pal, Dither d, std::string how)
        : in_(std::move(src), true), dither_(d), how_(std::move(how)), nearest_(palette_) {
        palette_ = pal;
        const size_t w = in_.width() + 2;
        cur_.assign(3 * w, 0);
        next_.assign(3 * w, 0);
    }
    std::string description() const override { return how_ + in_.mean_error(); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        const uint8_t* rgba = in_.read(rows);
        const uint32_t w = in_.width();
        for (uint32_t r = 0; r < rows; ++r, ++y_) {
            const uint8_t* src = rgba + static_cast<size_t>(r) * w * 4;
            uint8_t* dst = out + static_cast<size_t>(r) * w;
            if (dither_ == Dither::FloydSteinberg)
                diffuse_row(src, dst);
            else
                for (uint32_t x = 0; x < w; ++x) {
                    const uint8_t* p = src + 4 * x;
                    int t = 0;
                    if (dither_ == Dither::Ordered)
                        t = (2 * kBayer[y_ % 8][x % 8] + 1 - 64) / 2;  // -32 .. 31
                    dst[x] = static_cast<uint8_t>(
                        nearest_(clamp_byte(p[0] + t), clamp_byte(p[1] + t), clamp_byte(p[2] + t)));
                }
        }
        in_.account(rgba, out, rows, palette_);
    }

  private:
    static int clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

    // Errors are kept in sixteenths; entry x + 1 belongs to column x.
    void diffuse_row(const uint8_t* src, uint8_t* dst) {
        const int w = static_cast<int>(in_.width());
        const bool ltr = y_ % 2 == 0;
        const int step = ltr ? 1 : -1;
        std::fill(next_.begin(), next_.end(), 0);
        for (int i = 0; i < w; ++i) {
            const int x = ltr ? i : w - 1 - i;
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = clamp_byte(src[4 * x + c] +
                                  (cur_[3 * (x + 1) + c] + 8 * sign_of(cur_[3 * (x + 1) + c])) / 16);
            const int k = nearest_(v[0], v[1], v[2]);
            dst[x] = static_cast<uint8_t>(k);
            const Rgb& q = palette_.colours[k];
            const int e[3] = {v[0] - q.r, v[1] - q.g, v[2] - q.b};
            for (int c = 0; c < 3; ++c) {
                cur_[3 * (x + 1 + step) + c] += 7 * e[c];
                next_[3 * (x + 1 - step) + c] += 3 * e[c];
                next_[3 * (x + 1) + c] += 5 * e[c];
                next_[3 * (x + 1 + step) + c] += 1 * e[c];
            }
        }
        std::swap(cur_, next_);
    }
    static int sign_of(int v) { return (v > 0) - (v < 0); }

    static constexpr uint8_t kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

    BandReader in_;
    Dither dither_;
    std::string how_;
    Nearest nearest_;
    std::vector<int> cur_, next_;
    uint32_t y_ = 0;
};

#ifdef TOLVAN_COLOUR_FAULTS
// The test build's hooks (colour_faults in colours.h): libimagequant's
// allocations numbered and counted, the chosen ones failing; and the
// tool's calls into it numbered, the chosen one failing as if the
// quantizer had reported a failure (without being called).
std::atomic<long> g_allocations{0}, g_live{0}, g_fail_allocation{0};
std::atomic<bool> g_fail_after{false};
std::atomic<long> g_calls{0}, g_fail_call{0};

void* counted_malloc(size_t size) {
    const long n = ++g_allocations;
    const long at = g_fail_allocation;
    if (at > 0 && (n == at || (g_fail_after && n > at))) return nullptr;
    // The quantizer wants 16-byte alignment, as its own allocator gives.
    void* p = std::aligned_alloc(16, (size + 15) / 16 * 16);
    if (p) ++g_live;
    return p;
}
void counted_free(void* p) {
    if (!p) return;
    --g_live;
    std::free(p);
}
liq_attr* create_attr() { return liq_attr_create_with_allocator(counted_malloc, counted_free); }
// True when this call into the quantizer is to fail.
bool call_fails() { return ++g_calls == g_fail_call; }
#else
liq_attr* create_attr() { return liq_attr_create(); }
constexpr bool call_fails() { return false; }
#endif

// Each of libimagequant's objects is owned by a unique_ptr that destroys it.
struct LiqDelete {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <typename T>
using LiqPtr = std::unique_ptr<T, LiqDelete>;

// libimagequant works in OpenMP parallel regions.  A region has as many
// threads as the nthreads-var of the thread that starts it, and
// omp_set_num_threads sets that for the calling thread only (each thread
// of the batch has its own), so the setting is made around each call into
// the quantizer, on the thread that makes it, and put back after.  0 leaves
// the thread's setting (the runtime's own choice, or OMP_NUM_THREADS).
class QuantizerThreads {
  public:
    explicit QuantizerThreads(unsigned threads) {
        if (!threads) return;
        saved_ = omp_get_max_threads();
        omp_set_num_threads(static_cast<int>(std::min(threads, 1024u)));
    }
    ~QuantizerThreads() {
        if (saved_) omp_set_num_threads(saved_);
    }
    QuantizerThreads(const QuantizerThreads&) = delete;
    QuantizerThreads& operator=(const QuantizerThreads&) = delete;

  private:
    int saved_ = 0;
};

// The quantizer for one page: its settings, the histogram the first pass
// fills, and the palette it finds.  (call_fails() is false but in a test
// build.)
class Quantizer {
  public:
    Quantizer(int colours, unsigned threads) : threads_(threads) {
        const QuantizerThreads t(threads_);
        attr_.reset(call_fails() ? nullptr : create_attr());
        if (!attr_) throw Error("the quantizer is out of memory");
        if (call_fails() || liq_set_max_colors(attr_.get(), colours) != LIQ_OK)
            throw Error("the quantizer refused " + std::to_string(colours) + " colours");
        liq_set_quality(attr_.get(), 0,
                        100);  // makes the quantizer measure its error, for the quality figure
        hist_.reset(call_fails() ? nullptr : liq_histogram_create(attr_.get()));
        if (!hist_) throw Error("the quantizer is out of memory");
    }
    void add(uint8_t* rgba, uint32_t w, uint32_t rows) {
        const QuantizerThreads t(threads_);
        const LiqPtr<liq_image> img(call_fails() ? nullptr : make_image(rgba, w, rows));
        if (!img) throw Error("the quantizer refused the image (out of memory?)");
        if (call_fails() || liq_histogram_add_image(hist_.get(), attr_.get(), img.get()) != LIQ_OK)
            throw Error("the quantizer could not take the image (out of memory?)");
    }
    // The histogram of just these colours, each of them also fixed.
    void add_fixed(const Palette& pal) {
        std::vector<liq_histogram_entry> entries;
        for (int i = 0; i < pal.count; ++i) {
            const Rgb& c = pal.colours[i];
            if (call_fails() ||
                liq_histogram_add_fixed_color(hist_.get(), liq_color{c.r, c.g, c.b, 255}, 0) != LIQ_OK)
                throw Error("the quantizer refused the palette");
            entries.push_back(liq_histogram_entry{liq_color{c.r, c.g, c.b, 255}, 1});
        }
        const QuantizerThreads t(threads_);
        if (call_fails() || liq_histogram_add_colors(hist_.get(), attr_.get(), entries.data(),
                                                     static_cast<int>(entries.size()), 0) != LIQ_OK)
            throw Error("the quantizer refused the palette (out of memory?)");
    }
    void quantize() {
        const QuantizerThreads t(threads_);
        liq_result* r = nullptr;
        const liq_error e =
            call_fails() ? LIQ_OUT_OF_MEMORY : liq_histogram_quantize(hist_.get(), attr_.get(), &r);
        result_.reset(r);
        if (e != LIQ_OK || !result_) throw Error("the quantizer found no palette (out of memory?)");
        hist_.reset();  // spent
        if (call_fails() || liq_set_dithering_level(result_.get(), 1.0f) != LIQ_OK)
            throw Error("the quantizer refused to dither");
    }
    liq_result* result() const { return result_.get(); }
    // One band remapped with the quantizer's own dithering.
    void remap(uint8_t* rgba, uint32_t w, uint32_t rows, uint8_t* out) {
        const QuantizerThreads t(threads_);
        const LiqPtr<liq_image> img(call_fails() ? nullptr : make_image(rgba, w, rows));
        if (!img) throw Error("the quantizer refused a band (out of memory?)");
        if (call_fails() ||
            liq_write_remapped_image(result_.get(), img.get(), out, static_cast<size_t>(w) * rows) != LIQ_OK)
            throw Error("the quantizer could not map a band (out of memory?)");
    }

  private:
    liq_image* make_image(uint8_t* rgba, uint32_t w, uint32_t rows) const {
        return liq_image_create_rgba(attr_.get(), rgba, static_cast<int>(w), static_cast<int>(rows), 0);
    }

    unsigned threads_;
    // Destroyed in the reverse order: the result, the histogram, the settings.
    LiqPtr<liq_attr> attr_;
    LiqPtr<liq_histogram> hist_;
    LiqPtr<liq_result> result_;
};

// libimagequant's remapping with its own dithering, one band at a time;
// `to_ours` turns its palette's order into palette_'s.
class LiqSource final : public IndexSource {
  public:
    LiqSource(std::unique_ptr<RowSource> src, std::unique_ptr<Quantizer> q, const Palette& pal,
              std::array<uint8_t, 256> to_ours, std::string how)
        : in_(std::move(src), true), q_(std::move(q)), to_ours_(to_ours), how_(std::move(how)) {
        palette_ = pal;
    }
    std::string description() const override { return how_ + in_.mean_error(); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        uint8_t* rgba = in_.read(rows);
        const uint32_t w = in_.width();
        q_->remap(rgba, w, rows, out);
        const size_t n = static_cast<size_t>(w) * rows;
        for (size_t i = 0; i < n; ++i) out[i] = to_ours_[out[i]];
        in_.account(rgba, out, rows, palette_);
    }

  private:
    BandReader in_;
    std::unique_ptr<Quantizer> q_;
    std::array<uint8_t, 256> to_ours_;
    std::string how_;
};

// libimagequant's palette in its own order (at most `limit` entries), and
// the identity map to it.
Palette from_liq(liq_result* r, int limit, std::array<uint8_t, 256>& to_ours) {
    const liq_palette* lp = liq_get_palette(r);
    Palette p;
    p.count = static_cast<int>(std::min(lp->count, static_cast<unsigned>(limit)));
    for (int i = 0; i < p.count; ++i) p.colours[i] = {lp->entries[i].r, lp->entries[i].g, lp->entries[i].b};
    for (int i = 0; i < 256; ++i) to_ours[i] = static_cast<uint8_t>(i < p.count ? i : 0);
    return p;
}

std::string dither_name(Dither d) {
    switch (d) {
        case Dither::Library:
            return "libimagequant's dithering";
        case Dither::FloydSteinberg:
            return "Floyd-Steinberg dithering";
        case Dither::Ordered:
            return "ordered dithering";
        default:
            return "no dithering";
    }
}

std::unique_ptr<IndexSource> to_fixed(const RowOpener& open, const Palette& given, const ColourOptions& o) {
    // --colors N with a longer palette: its first N entries, the rest black.
    Palette pal = given;
    std::string how = "fixed palette of " + std::to_string(pal.count) + " colours";
    if (pal.count > o.colours) {
        std::fill(pal.colours.begin() + o.colours, pal.colours.end(), Rgb{});
        pal.count = o.colours;
        how = "fixed palette, its first " + std::to_string(pal.count) + " of " + std::to_string(given.count) +
              " colours";
    }
    how += ", " + dither_name(o.dither);
    if (o.dither != Dither::Library) return std::make_unique<MappedSource>(open(), pal, o.dither, how);
    // A histogram of just the palette's colours gives a result whose palette
    // is those colours; its entries are matched back to ours by distance.
    // (The quantizer wants some colours besides the fixed ones: the same
    // colours once each.)
    auto q = std::make_unique<Quantizer>(pal.count < 2 ? 2 : pal.count, o.threads);
    q->add_fixed(pal);
    q->quantize();
    const liq_palette* lp = liq_get_palette(q->result());
    std::array<uint8_t, 256> to_ours{};
    Nearest nearest(pal);
    for (unsigned i = 0; i < lp->count && i < 256; ++i)
        to_ours[i] = static_cast<uint8_t>(nearest(lp->entries[i].r, lp->entries[i].g, lp->entries[i].b));
    return std::make_unique<LiqSource>(open(), std::move(q), pal, to_ours, how);
}

}  // namespace

#ifdef TOLVAN_COLOUR_FAULTS
namespace colour_faults {
void fail_allocation(long n, bool all_after) {
    g_allocations = 0;
    g_fail_after = all_after;
    g_fail_allocation = n;
}
long allocations() { return g_allocations; }
long live() { return g_live; }
void fail_call(long n) {
    g_calls = 0;
    g_fail_call = n;
}
long calls() { return g_calls; }
}  // namespace colour_faults
#endif

Palette vga_palette() {
    Palette p;
    p.count = 16;
    std::copy(pcx::default_palette().begin(), pcx::default_palette().end(), p.colours.begin());
    return p;
}

std::vector<Rgb> distinct_colours(RowSource& src) {
    const uint32_t w = src.info().width;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    ColourSet set;
    for (uint32_t y = 0; y < src.info().height; ++y) {
        src.next_row(row.data());
        for (uint32_t x = 0; x < w; ++x)
            if (set.find_or_add(pack_rgb(&row[4 * static_cast<size_t>(x)])) < 0) return {};
    }
    std::vector<Rgb> out;
    for (int i = 0; i < set.size(); ++i) out.push_back(unpack_rgb(set.at(i)));
    return out;
}

std::unique_ptr<IndexSource> reduce_colours(const RowOpener& open, const ColourOptions& o) {
    if (o.colours < 2 || o.colours > 16)
        throw Error("a page has 2 to 16 colours, not " + std::to_string(o.colours));
    if (o.fixed) return to_fixed(open, *o.fixed, o);

    // First pass: the colours while there are at most o.colours, and the
    // quantizer's histogram in case there are more.
    auto q = std::make_unique<Quantizer>(o.colours, o.threads);
    ColourSet set(o.colours);
    bool exact = true;
    {
        std::unique_ptr<RowSource> src = open();
        const uint32_t w = src->info().width, h = src->info().height;
        BandReader in(std::move(src), false);
        for (uint32_t y = 0; y < h;) {
            const uint32_t rows = std::min(o.band_rows, h - y);
            uint8_t* rgba = in.read(rows);
            const size_t n = static_cast<size_t>(w) * rows;
            for (size_t i = 0; exact && i < n; ++i) exact = set.find_or_add(pack_rgb(rgba + 4 * i)) >= 0;
            q->add(rgba, w, rows);
            y += rows;
        }
    }
    if (exact) return std::make_unique<ExactSource>(open(), set);

    q->quantize();
    // The quality is libimagequant's own figure (its scale is strict: 16
    // colours for a photograph often score 0) with the mean square error
    // it is derived from.
    char how[192];
    std::snprintf(how, sizeof how, "quantized to %d colours, libimagequant quality %d of 100 (MSE %.1f), %s",
                  o.colours, liq_get_quantization_quality(q->result()),
                  liq_get_quantization_error(q->result()), dither_name(o.dither).c_str());
    std::array<uint8_t, 256> to_ours{};
    const Palette pal = from_liq(q->result(), o.colours, to_ours);
    if (o.dither == Dither::Library)
        return std::make_unique<LiqSource>(open(), std::move(q), pal, to_ours, how);
    return std::make_unique<MappedSource>(open(), pal, o.dither, how);
}

}  // namespace tool
