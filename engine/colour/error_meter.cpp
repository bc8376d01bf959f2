// error_meter.cpp - the raw and the blurred mean error, row by row.
#include "engine/colour/error_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tv {
namespace {

// Four floats at once (GCC's and Clang's vector extension: SSE on x86-64,
// NEON on ARM, plain code elsewhere), loaded and stored unaligned.
typedef float V4 __attribute__((vector_size(16)));
typedef uint32_t U4 __attribute__((vector_size(16)));
V4 load4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store4(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }
V4 abs4(V4 v) { return (V4)((U4)v & 0x7fffffffu); }

}  // namespace

ErrorMeter::ErrorMeter(uint32_t width, uint32_t height, bool blur)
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

void ErrorMeter::add_row(const uint8_t* rgba, const uint8_t* idx, const Palette& pal) {
    float* d = padded_.data() + 3 * kRadius;
    uint64_t raw = 0;
    for (uint32_t x = 0; x < width_; ++x) {
        const Rgb& c = pal.colours[idx[x] & 15];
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

std::string ErrorMeter::text() const {
    if (!rows_in_) return "";
    const double raw = static_cast<double>(raw_sum_) / (3.0 * width_ * rows_in_);
    const double blurred = blur_ ? (rows_down_ ? blurred_sum_ / (3.0 * width_ * rows_down_) : 0) : raw;
    char buf[96];
    std::snprintf(buf, sizeof buf, ", mean error %.2f of 255, %.2f blurred", raw, blurred);
    return buf;
}

// A padded row of differences blurred across into out (stride_ floats,
// those past n_ zero).  (The four sums of a block are written out, not
// looped over, so that they stay in registers at -O2.)
void ErrorMeter::blur_across(const float* p, float* out) const {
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
void ErrorMeter::blur_down(uint32_t y) {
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

}  // namespace tv
