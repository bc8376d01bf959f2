// mapper.cpp - the second pass: each pixel to a palette index.
//
// The nearest entry is the one at the least squared distance in sRGB (the
// lower index on a tie).  The distances are whole numbers below 2^18, so
// they are exact in single precision, and so is distance * 16 + index: the
// least of those sixteen keys names the entry, in one pass of min over a
// vector's lanes.
//
// Error diffusion keeps, for each of the next rows the kernel reaches, each
// pixel's error in units of 1 / divisor of a level.  A pixel's value is its
// own plus the error it has been given, rounded and clamped to 0..255; the
// error it passes on (its value less the entry's) is clamped to
// +-error_limit first, so that a colour the palette cannot reach does not
// push its error on and on across the picture.  Rows run left to right
// and right to left in turn (serpentine), the direction turning every
// MapperTuning::run rows by their number in the image, and the errors stay
// with the mapper between calls, so bands leave no trace.
//
// The ordered dither and the undithered mapping have no chain from pixel
// to pixel: the vector sets map a row eight pixels a step (diffuse.h's
// NearestRow); on the scalar set the code here maps it, the undithered
// one through a cache of recently seen colours.
#include <algorithm>
#include <cstdlib>

#include "vector/dispatch.h"
#include "colour/src/colour_internal.h"
#include "colour/src/diffuse.h"

namespace tvc {
namespace {

struct Tap {
    int dx, dy, weight;
};

struct KernelDef {
    int divisor;
    int taps;
    Tap tap[12];
};

// The classic kernels, the current pixel at (0, 0), dx along the row's
// direction.
constexpr KernelDef kKernels[] = {
    // Floyd-Steinberg
    {16, 4, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}},
    // Sierra (three rows)
    {32,
     10,
     {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2}, {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}}},
    // Sierra two-row
    {16, 7, {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}},
    // Sierra Lite
    {4, 3, {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}},
    // Jarvis, Judice and Ninke
    {48,
     12,
     {{1, 0, 7}, {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5}, {2, 1, 3}, {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5},
      {1, 2, 3}, {2, 2, 1}}},
    // Stucki
    {42,
     12,
     {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}, {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4},
      {1, 2, 2}, {2, 2, 1}}},
};

constexpr int kMargin = 2;  // pixels beyond each end of a row that the kernels reach

constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

constexpr auto kFsRows = TOLVAN_VEC_ROUTINE(TvcFsRows);
constexpr auto kNearestRow = TOLVAN_VEC_ROUTINE(TvcNearestRow);

// The ordered dither's offset at (x, y): -31 to 31.
int threshold(uint32_t x, uint32_t y) { return (2 * kBayer[y % 8][x % 8] - 63) / 2; }

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// a / d rounded to the nearest, halves up, for d > 0 and any sign of a.
int div_round(int a, int d) {
    const int n = a + d / 2;
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

}  // namespace

NearestTable::NearestTable(const Palette& p) {
    for (int i = 0; i < kMaxColours; ++i) {
        const Rgb8 c = p.colours[size_t(i < p.count ? i : 0)];
        r[i] = c.r, g[i] = c.g, b[i] = c.b;
    }
}

Mapper::Mapper(const Palette& palette, Dither dither, uint32_t width, int pixel_size, const MapperTuning& tuning)
    : palette_(palette), dither_(dither), width_(width), pixel_size_(pixel_size), tuning_(tuning) {
    if (dither_ == Dither::kDiffusion) {
        if (tuning_.kernel == Kernel::kFloydSteinberg && !tuning_.reference) {
            for (auto& row : fs_) row.assign(size_t(width_) * 4, 0);
            fs_work_.assign(size_t(width_) * 4 * kFsMaxRows, 0);
            flat_work_.assign(size_t(width_) * 4 * kFsMaxRows, 0);
        }
        else
            for (auto& row : err_) row.assign((size_t(width_) + 2 * kMargin) * 3, 0);
        if (tuning_.flat_distance >= 0) {
            flat_prev_.assign(width_, 0);
            flat_cur_.assign(width_, 0);
            for (auto& m : flat_) m.assign(width_, 0);
        }
    }
    for (int i = 0; i < kMaxColours; ++i) {
        const Rgb8 c = palette_.colours[size_t(i < palette_.count ? i : 0)];
        fs_palette_.rg[2 * i] = c.r, fs_palette_.rg[2 * i + 1] = c.g;
        fs_palette_.b0[2 * i] = c.b, fs_palette_.b0[2 * i + 1] = 0;
        fs_palette_.rgb0[i][0] = c.r, fs_palette_.rgb0[i][1] = c.g, fs_palette_.rgb0[i][2] = c.b;
        fs_palette_.rgb0[i][3] = 0;
    }
    limit_ = tuning_.error_limit;
    if (tuning_.spacing_rule && palette_.count > 1) {
        std::vector<int> spacing;
        for (int j = 0; j < palette_.count; ++j) {
            int nearest = 255;
            const Rgb8 a = palette_.colours[size_t(j)];
            for (int i = 0; i < palette_.count; ++i) {
                if (i == j) continue;
                const Rgb8 b = palette_.colours[size_t(i)];
                nearest = std::min(nearest, std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}));
            }
            spacing.push_back(nearest);
        }
        std::sort(spacing.begin(), spacing.end());
        const int s = tuning_.spacing_rule == 1 ? spacing.back() : spacing[spacing.size() / 2];
        limit_ = std::max(limit_, s);
    }
    if (dither_ == Dither::kNone) {
        // Empty: each slot holds a colour that does not fall in it (black
        // falls in slot 0, colour 1 elsewhere), so no pixel can match it.
        cache_.assign(kCacheSlots, 0);
        cache_[cache_slot(0)] = 1u << 8;
    }
    if (dither_ == Dither::kOrdered) {
        ordered_table_ = std::make_unique<NearestTable>(palette_);
        ordered_keys_.assign(size_t{1} << kOrderedSlotBits, 0);
        ordered_mix_.assign((size_t{1} << kOrderedSlotBits) * kOrderedMix, 0);
        // Each entry's place by luma, the lower index first on a tie.
        for (int i = 0; i < palette_.count; ++i) {
            const Rgb8 a = palette_.colours[size_t(i)];
            const int la = 299 * a.r + 587 * a.g + 114 * a.b;
            int rank = 0;
            for (int j = 0; j < palette_.count; ++j) {
                const Rgb8 b = palette_.colours[size_t(j)];
                const int lb = 299 * b.r + 587 * b.g + 114 * b.b;
                rank += lb < la || (lb == la && j < i);
            }
            luma_rank_[size_t(i)] = static_cast<uint8_t>(rank);
        }
    }
}

bool Mapper::flat_row(const uint8_t* src, uint8_t* mask) {
    if (tuning_.flat_distance < 0) return false;
    pack_row(src, width_, pixel_size_, flat_cur_.data());
    bool any = flat_mask(flat_cur_.data(), y_ > 0 ? flat_prev_.data() : nullptr, width_, mask);
    if (any) {
        // Only a run whose colour is near its entry is left alone.
        const NearestTable table(palette_);
        any = false;
        for (uint32_t x0 = 0; x0 < width_;) {
            uint32_t x1 = x0 + 1;
            while (x1 < width_ && flat_cur_[x1] == flat_cur_[x0]) ++x1;
            bool some = false;
            for (uint32_t x = x0; x < x1; ++x) some = some || mask[x];
            if (some) {
                const Rgb8 c = unpack(flat_cur_[x0]);
                const bool near = flat_near(c, palette_.colours[size_t(table.nearest(c.r, c.g, c.b))], tuning_.flat_distance);
                for (uint32_t x = x0; x < x1; ++x) mask[x] = near ? mask[x] : 0;
                any = any || near;
            }
            x0 = x1;
        }
    }
    flat_prev_.swap(flat_cur_);
    return any;
}

// Any kernel, the errors added where they go: the reference for the
// Floyd-Steinberg row below, and the other kernels' only code.
template <int kPixelSize>
void Mapper::diffuse_row(const uint8_t* src, uint8_t* dst) {
    const KernelDef& k = kKernels[static_cast<int>(tuning_.kernel)];
    const NearestTable table(palette_);
    const int w = static_cast<int>(width_);
    const bool ltr = left_to_right(y_);
    const int dir = ltr ? 1 : -1;
    const int limit = limit_;
    const uint8_t* flat = flat_row(src, flat_[0].data()) ? flat_[0].data() : nullptr;
    int32_t* rows[3] = {err_[0].data(), err_[1].data(), err_[2].data()};
    for (int i = 0; i < w; ++i) {
        const int x = ltr ? i : w - 1 - i;
        const uint8_t* p = src + static_cast<size_t>(x) * kPixelSize;
        int32_t* here = rows[0] + (x + kMargin) * 3;
        const bool alone = flat && flat[x];
        int v[3];
        for (int c = 0; c < 3; ++c) v[c] = alone ? p[c] : clamp255(p[c] + div_round(here[c], k.divisor));
        const int idx = table.nearest(v[0], v[1], v[2]);
        dst[x] = static_cast<uint8_t>(idx);
        const Rgb8 q = palette_.colours[size_t(idx)];
        int e[3] = {std::clamp(v[0] - q.r, -limit, limit), std::clamp(v[1] - q.g, -limit, limit),
                    std::clamp(v[2] - q.b, -limit, limit)};
        for (int& c : e) c = alone ? 0 : (c * tuning_.strength + 64) >> 7;
        for (int t = 0; t < k.taps; ++t) {
            int32_t* to = rows[k.tap[t].dy] + (x + dir * k.tap[t].dx + kMargin) * 3;
            for (int c = 0; c < 3; ++c) to[c] += k.tap[t].weight * e[c];
        }
    }
    // The next row's errors move up; the row two below starts clear.
    std::swap(err_[0], err_[1]);
    std::swap(err_[1], err_[2]);
    std::fill(err_[2].begin(), err_[2].end(), 0);
}

// The ordered dither's mixture for a colour (pattern dithering): 16
// entries picked one after another, each the nearest to the colour plus
// the error the picks so far have made (times the strength), darkest
// first; the matrix's value at a pixel picks one of them.  The mixture depends on the colour
// alone, so it is kept for recently seen colours.
void Mapper::ordered_mixture(uint32_t c, uint8_t* out) const {
    const NearestTable& table = *ordered_table_;
    const int goal[3] = {int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF)};
    int err[3] = {0, 0, 0};
    uint8_t picks[kOrderedMix];
    // Below full strength the picks make up only that share of their error
    // (Knoll's threshold): 0 would pick the nearest sixteen times.
    const int strength = tuning_.strength;
    const auto aim = [&](int i) { return clamp255(goal[i] + ((err[i] * strength + 64) >> 7)); };
    for (int i = 0; i < kOrderedMix; ++i) {
        const int k = table.nearest(aim(0), aim(1), aim(2));
        picks[i] = static_cast<uint8_t>(k);
        const Rgb8 q = palette_.colours[size_t(k)];
        err[0] += goal[0] - q.r, err[1] += goal[1] - q.g, err[2] += goal[2] - q.b;
    }
    // Darkest first (luma_rank_), by insertion: the same order on every
    // machine.
    for (int i = 1; i < kOrderedMix; ++i) {
        const uint8_t v = picks[i];
        int j = i;
        for (; j > 0 && luma_rank_[picks[j - 1]] > luma_rank_[v]; --j) picks[j] = picks[j - 1];
        picks[j] = v;
    }
    std::copy(picks, picks + kOrderedMix, out);
}

template <int kPixelSize>
void Mapper::ordered_row(const uint8_t* src, uint8_t* dst) {
    const uint8_t* bayer = kBayer[y_ % 8];
    for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* p = src + static_cast<size_t>(x) * kPixelSize;
        const uint32_t c = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        const uint32_t slot = (c * 2654435761u) >> (32 - kOrderedSlotBits);
        uint8_t* mix = &ordered_mix_[size_t(slot) * kOrderedMix];
        if (ordered_keys_[slot] != c + 1) {
            ordered_mixture(c, mix);
            ordered_keys_[slot] = c + 1;
        }
        dst[x] = mix[bayer[x % 8] * kOrderedMix / 64];
    }
}

template <int kPixelSize>
void Mapper::nearest_row(const uint8_t* src, uint8_t* dst) {
    const NearestTable table(palette_);
    uint32_t* cache = cache_.data();
    for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* p = src + static_cast<size_t>(x) * kPixelSize;
        // An entry holds colour << 8 | index: all 24 bits of the colour,
        // white's included, fit above the index.
        const uint32_t c = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        const uint32_t slot = cache_slot(c);
        if ((cache[slot] >> 8) != c) {
            cache[slot] = c << 8 | static_cast<uint32_t>(table.nearest(p[0], p[1], p[2]));
            ++lookups_;
        }
        dst[x] = static_cast<uint8_t>(cache[slot] & 0xFF);
    }
}

bool Mapper::nearest_vector(const uint8_t* src, uint8_t* dst) {
    if (tuning_.reference || palette_.count < 1) return false;
    int8_t t[8];
    NearestRow call{src, dst, &fs_palette_, nullptr, int32_t(width_), pixel_size_, palette_.count, tuning_.ordered_snap};
    if (dither_ == Dither::kOrdered) {
        for (uint32_t x = 0; x < 8; ++x) t[x] = static_cast<int8_t>(threshold(x, y_));
        call.threshold = t;
    }
    return kNearestRow(call);
}

// With dst null, only whether every pixel has its entry.
template <int kPixelSize>
bool Mapper::exact_row(const uint8_t* src, uint8_t* dst) {
    uint32_t values[kMaxColours];
    for (int i = 0; i < palette_.count; ++i) values[i] = pack(palette_.colours[size_t(i)]);
    int last = 0;
    for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* p = src + static_cast<size_t>(x) * kPixelSize;
        const uint32_t c = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        if (values[last] != c) {
            int i = 0;
            while (i < palette_.count && values[i] != c) ++i;
            if (i == palette_.count) return false;
            last = i;
        }
        if (dst) dst[x] = static_cast<uint8_t>(last);
    }
    return true;
}

bool Mapper::map_rows(const uint8_t* pixels, uint32_t rows, size_t stride, uint8_t* out, size_t out_stride) {
    // An exact palette is checked against the whole band before any index
    // is written.
    if (dither_ == Dither::kExact)
        for (uint32_t r = 0; r < rows; ++r)
            if (!(pixel_size_ == 4 ? exact_row<4>(pixels + r * stride, nullptr)
                                   : exact_row<3>(pixels + r * stride, nullptr)))
                return false;
    for (uint32_t r = 0; r < rows; ++r, ++y_) {
        const uint8_t* src = pixels + r * stride;
        uint8_t* dst = out + r * out_stride;
        const bool four = pixel_size_ == 4;
        switch (dither_) {
            case Dither::kDiffusion:
                if (tuning_.kernel == Kernel::kFloydSteinberg && !tuning_.reference) {
                    // As many rows at once (up to kFsMaxRows) as run the
                    // same way and are in this band.
                    const bool ltr = left_to_right(y_);
                    int n = 1;
                    while (n < kFsMaxRows && r + uint32_t(n) < rows && left_to_right(y_ + uint32_t(n)) == ltr) ++n;
                    FsRows call{};
                    for (int i = 0; i < n; ++i) {
                        call.src[i] = src + size_t(i) * stride;
                        call.dst[i] = dst + size_t(i) * out_stride;
                        call.out[i] = fs_[i + 1].data();
                        // flat_row counts the rows by y_.
                        y_ += uint32_t(i > 0);
                        call.flat[i] = flat_row(call.src[i], flat_[size_t(i)].data()) ? flat_[size_t(i)].data() : nullptr;
                    }
                    y_ -= uint32_t(n - 1);
                    call.flat_work = flat_work_.data();
                    call.strength = tuning_.strength;
                    call.cur = fs_[0].data();
                    call.work = fs_work_.data();
                    call.palette = &fs_palette_;
                    call.width = int32_t(width_);
                    call.dir = ltr ? 1 : -1;
                    call.limit = limit_;
                    call.pixel_size = pixel_size_;
                    call.rows = n;
                    kFsRows(call);
                    std::swap(fs_[0], fs_[n]);
                    r += uint32_t(n - 1), y_ += uint32_t(n - 1);
                } else {
                    four ? diffuse_row<4>(src, dst) : diffuse_row<3>(src, dst);
                }
                break;
            case Dither::kOrdered:
                four ? ordered_row<4>(src, dst) : ordered_row<3>(src, dst);
                break;
            case Dither::kNone:
                if (!nearest_vector(src, dst)) four ? nearest_row<4>(src, dst) : nearest_row<3>(src, dst);
                break;
            case Dither::kExact:
                four ? exact_row<4>(src, dst) : exact_row<3>(src, dst);
                break;
        }
    }
    return true;
}

}  // namespace tvc
