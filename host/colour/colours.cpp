// colours.cpp - exact palettes, libimagequant, fixed palettes and dithering.
#include "host/colour/colours.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/image/pcx_file.h"
#include "host/image/readers.h"

namespace tool {
namespace {

uint32_t Pack(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
Rgb Unpack(uint32_t v) {
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Up to 16 colours in order of first appearance, with the last hit cached.
class ColourSet {
  public:
    // The colour's index, adding it when new; -1 once a 17th appears.
    int find_or_add(uint32_t c) {
        if (n_ && values_[last_] == c) return last_;
        for (int i = 0; i < n_; ++i)
            if (values_[i] == c) return last_ = i;
        if (n_ == 16) return -1;
        values_[n_] = c;
        return last_ = n_++;
    }
    int size() const { return n_; }
    uint32_t at(int i) const { return values_[i]; }

  private:
    std::array<uint32_t, 16> values_{};
    int n_ = 0, last_ = 0;
};

// Reads rows in bands of RGBA and keeps the mean error of the mapping.
class BandReader {
  public:
    explicit BandReader(std::unique_ptr<RowSource> src) : src_(std::move(src)), width_(src_->info().width) {}
    uint32_t width() const { return width_; }
    // rows rows of RGBA, read into the buffer (which is kept between bands).
    uint8_t* read(uint32_t rows) {
        rgba_.resize(static_cast<size_t>(width_) * 4 * rows);
        for (uint32_t r = 0; r < rows; ++r) src_->next_row(&rgba_[static_cast<size_t>(r) * width_ * 4]);
        return rgba_.data();
    }
    void account(const uint8_t* rgba, const uint8_t* idx, size_t pixels, const Palette& pal) {
        for (size_t i = 0; i < pixels; ++i) {
            const Rgb& c = pal.colours[idx[i]];
            error_sum_ += std::abs(rgba[4 * i] - c.r) + std::abs(rgba[4 * i + 1] - c.g) +
                          std::abs(rgba[4 * i + 2] - c.b);
        }
        pixels_ += pixels;
    }
    std::string mean_error() const {
        if (!pixels_) return "";
        char buf[64];
        std::snprintf(buf, sizeof buf, ", mean error %.2f of 255",
                      static_cast<double>(error_sum_) / (3.0 * pixels_));
        return buf;
    }

  private:
    std::unique_ptr<RowSource> src_;
    uint32_t width_;
    std::vector<uint8_t> rgba_;
    uint64_t error_sum_ = 0, pixels_ = 0;
};

class ExactSource final : public IndexSource {
  public:
    ExactSource(std::unique_ptr<RowSource> src, const ColourSet& set) : in_(std::move(src)), set_(set) {
        palette_.count = set.size();
        for (int i = 0; i < set.size(); ++i) palette_.colours[i] = Unpack(set.at(i));
    }
    std::string description() const override {
        return "exact, " + std::to_string(palette_.count) + " colour" + (palette_.count == 1 ? "" : "s") +
               in_.mean_error();
    }
    void next_rows(uint8_t* out, uint32_t rows) override {
        const uint8_t* rgba = in_.read(rows);
        const size_t n = static_cast<size_t>(in_.width()) * rows;
        for (size_t i = 0; i < n; ++i) {
            const int k = set_.find_or_add(Pack(rgba + 4 * i));
            // The second reading must give the first one's colours.
            if (k < 0 || k >= palette_.count) throw Error("the image changed while it was read");
            out[i] = static_cast<uint8_t>(k);
        }
        in_.account(rgba, out, n, palette_);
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
        : in_(std::move(src)), dither_(d), how_(std::move(how)), nearest_(palette_) {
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
                DiffuseRow(src, dst);
            else
                for (uint32_t x = 0; x < w; ++x) {
                    const uint8_t* p = src + 4 * x;
                    int t = 0;
                    if (dither_ == Dither::Ordered)
                        t = (2 * kBayer[y_ % 8][x % 8] + 1 - 64) / 2;  // -32 .. 31
                    dst[x] =
                        static_cast<uint8_t>(nearest_(Clamp(p[0] + t), Clamp(p[1] + t), Clamp(p[2] + t)));
                }
        }
        in_.account(rgba, out, static_cast<size_t>(w) * rows, palette_);
    }

  private:
    static int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

    // Errors are kept in sixteenths; entry x + 1 belongs to column x.
    void DiffuseRow(const uint8_t* src, uint8_t* dst) {
        const int w = static_cast<int>(in_.width());
        const bool ltr = y_ % 2 == 0;
        const int step = ltr ? 1 : -1;
        std::fill(next_.begin(), next_.end(), 0);
        for (int i = 0; i < w; ++i) {
            const int x = ltr ? i : w - 1 - i;
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = Clamp(src[4 * x + c] + (cur_[3 * (x + 1) + c] + 8 * Sign(cur_[3 * (x + 1) + c])) / 16);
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
    static int Sign(int v) { return (v > 0) - (v < 0); }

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

// libimagequant's objects, destroyed in order.
struct Liq {
    liq_attr* attr = liq_attr_create();
    liq_histogram* hist = nullptr;
    liq_result* result = nullptr;
    Liq() {
        if (!attr) throw Error("out of memory");
        liq_set_max_colors(attr, 16);
        liq_set_quality(attr, 0, 100);  // makes the quantizer measure its error, for the quality figure
        hist = liq_histogram_create(attr);
        if (!hist) throw Error("out of memory");
    }
    ~Liq() {
        if (result) liq_result_destroy(result);
        if (hist) liq_histogram_destroy(hist);
        liq_attr_destroy(attr);
    }
    void add(uint8_t* rgba, uint32_t w, uint32_t rows) {
        liq_image* img = liq_image_create_rgba(attr, rgba, static_cast<int>(w), static_cast<int>(rows), 0);
        if (!img) throw Error("the quantizer refused the image");
        const liq_error e = liq_histogram_add_image(hist, attr, img);
        liq_image_destroy(img);
        if (e != LIQ_OK) throw Error("the quantizer could not take the image (out of memory?)");
    }
    void quantize() {
        if (liq_histogram_quantize(hist, attr, &result) != LIQ_OK || !result)
            throw Error("the quantizer found no palette");
    }
};

// libimagequant's remapping with its own dithering, one band at a time;
// `to_ours` turns its palette's order into palette_'s.
class LiqSource final : public IndexSource {
  public:
    LiqSource(std::unique_ptr<RowSource> src, std::unique_ptr<Liq> liq, const Palette& pal,
              std::array<uint8_t, 256> to_ours, std::string how)
        : in_(std::move(src)), liq_(std::move(liq)), to_ours_(to_ours), how_(std::move(how)) {
        palette_ = pal;
        liq_set_dithering_level(liq_->result, 1.0f);
    }
    std::string description() const override { return how_ + in_.mean_error(); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        uint8_t* rgba = in_.read(rows);
        const uint32_t w = in_.width();
        liq_image* img =
            liq_image_create_rgba(liq_->attr, rgba, static_cast<int>(w), static_cast<int>(rows), 0);
        if (!img) throw Error("the quantizer refused a band");
        const size_t n = static_cast<size_t>(w) * rows;
        const liq_error e = liq_write_remapped_image(liq_->result, img, out, n);
        liq_image_destroy(img);
        if (e != LIQ_OK) throw Error("the quantizer could not map a band");
        for (size_t i = 0; i < n; ++i) out[i] = to_ours_[out[i]];
        in_.account(rgba, out, n, palette_);
    }

  private:
    BandReader in_;
    std::unique_ptr<Liq> liq_;
    std::array<uint8_t, 256> to_ours_;
    std::string how_;
};

// libimagequant's palette in its own order, and the identity map to it.
Palette FromLiq(liq_result* r, std::array<uint8_t, 256>& to_ours) {
    const liq_palette* lp = liq_get_palette(r);
    Palette p;
    p.count = static_cast<int>(std::min(lp->count, 16u));
    for (int i = 0; i < p.count; ++i) p.colours[i] = {lp->entries[i].r, lp->entries[i].g, lp->entries[i].b};
    for (int i = 0; i < 256; ++i) to_ours[i] = static_cast<uint8_t>(i < p.count ? i : 0);
    return p;
}

std::string DitherName(Dither d) {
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

std::unique_ptr<IndexSource> ToFixed(const RowOpener& open, const Palette& pal, Dither d) {
    const std::string how = "fixed palette of " + std::to_string(pal.count) + " colours, " + DitherName(d);
    if (d != Dither::Library) return std::make_unique<MappedSource>(open(), pal, d, how);
    // A histogram of just the palette's colours gives a result whose palette
    // is those colours; its entries are matched back to ours by distance.
    // (The quantizer wants some colours besides the fixed ones: the same
    // colours once each.)
    auto liq = std::make_unique<Liq>();
    std::vector<liq_histogram_entry> entries;
    for (int i = 0; i < pal.count; ++i) {
        const Rgb& c = pal.colours[i];
        if (liq_histogram_add_fixed_color(liq->hist, liq_color{c.r, c.g, c.b, 255}, 0) != LIQ_OK)
            throw Error("the quantizer refused the palette");
        entries.push_back(liq_histogram_entry{liq_color{c.r, c.g, c.b, 255}, 1});
    }
    if (liq_histogram_add_colors(liq->hist, liq->attr, entries.data(), static_cast<int>(entries.size()), 0) !=
        LIQ_OK)
        throw Error("the quantizer refused the palette");
    liq->quantize();
    const liq_palette* lp = liq_get_palette(liq->result);
    std::array<uint8_t, 256> to_ours{};
    Nearest nearest(pal);
    for (unsigned i = 0; i < lp->count && i < 256; ++i)
        to_ours[i] = static_cast<uint8_t>(nearest(lp->entries[i].r, lp->entries[i].g, lp->entries[i].b));
    return std::make_unique<LiqSource>(open(), std::move(liq), pal, to_ours, how);
}

}  // namespace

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
            if (set.find_or_add(Pack(&row[4 * static_cast<size_t>(x)])) < 0) return {};
    }
    std::vector<Rgb> out;
    for (int i = 0; i < set.size(); ++i) out.push_back(Unpack(set.at(i)));
    return out;
}

std::unique_ptr<IndexSource> reduce_colours(const RowOpener& open, const ColourOptions& o) {
    if (o.fixed) return ToFixed(open, *o.fixed, o.dither);

    // First pass: the colours while there are at most 16, and the
    // quantizer's histogram in case there are more.
    auto liq = std::make_unique<Liq>();
    ColourSet set;
    bool exact = true;
    {
        std::unique_ptr<RowSource> src = open();
        const uint32_t w = src->info().width, h = src->info().height;
        BandReader in(std::move(src));
        for (uint32_t y = 0; y < h;) {
            const uint32_t rows = std::min(o.band_rows, h - y);
            uint8_t* rgba = in.read(rows);
            const size_t n = static_cast<size_t>(w) * rows;
            for (size_t i = 0; exact && i < n; ++i) exact = set.find_or_add(Pack(rgba + 4 * i)) >= 0;
            liq->add(rgba, w, rows);
            y += rows;
        }
    }
    if (exact) return std::make_unique<ExactSource>(open(), set);

    liq->quantize();
    // The quality is libimagequant's own figure (its scale is strict: 16
    // colours for a photograph often score 0) with the mean square error
    // it is derived from.
    char how[160];
    std::snprintf(how, sizeof how, "quantized to 16 colours, libimagequant quality %d of 100 (MSE %.1f), %s",
                  liq_get_quantization_quality(liq->result), liq_get_quantization_error(liq->result),
                  DitherName(o.dither).c_str());
    std::array<uint8_t, 256> to_ours{};
    const Palette pal = FromLiq(liq->result, to_ours);
    if (o.dither == Dither::Library)
        return std::make_unique<LiqSource>(open(), std::move(liq), pal, to_ours, how);
    return std::make_unique<MappedSource>(open(), pal, o.dither, how);
}

}  // namespace tool
