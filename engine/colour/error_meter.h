// error_meter.h - how far a page's colours are from its source, for -v.
//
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
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/palette_file.h"

namespace tv {

class ErrorMeter {
  public:
    static constexpr int kRadius = 5;
    static constexpr int kTaps = 2 * kRadius + 1;

    // blur false: the raw figure only (for a mapping known to be exact,
    // whose blurred error is its raw one, 0).
    ErrorMeter(uint32_t width, uint32_t height, bool blur);

    // One row of the source (RGBA) and its indices into pal.
    void add_row(const uint8_t* rgba, const uint8_t* idx, const Palette& pal);

    // ", mean error 26.70 of 255, 4.10 blurred", or "" before any row.
    std::string text() const;

  private:
    // The blur works on blocks of this many floats (four vectors).
    static constexpr size_t kBlock = 16;

    float* ring_row(uint32_t row) { return ring_.data() + (row % kTaps) * stride_; }
    void blur_across(const float* p, float* out) const;
    void blur_down(uint32_t y);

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

}  // namespace tv
