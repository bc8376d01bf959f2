// resample.h - a picture fitted to a page of another size and pixel shape.
//
//   picture rows ─▶ crop (cover) ─▶ resample in linear light ─▶ pad (contain) ─▶ page rows
//
// The plan (plan_fit) says, from the picture's size and the fit asked for,
// how large the page is, which part of the picture it shows and where on
// the page that part lands.  The picture's pixels are taken as square; the
// page's pixels are pixel_w wide and pixel_h high, so a page of tall
// pixels (35:48, EGA's 640 x 350 on a 4:3 screen) gets fewer rows than a
// square-pixel page of the same width for the picture to look the same.
//
//   size W x H, contain  the whole picture, as large as fits, centred; the
//                        rest of the page is the background colour
//   size W x H, cover    the page filled; the middle of the picture kept,
//                        what sticks out on two sides cropped
//   size W x H, stretch  the whole picture, its proportions given up
//   size W x 0, 0 x H    the other side follows the proportions
//   no size              the width kept, the rows follow the proportions
//                        (only a pixel shape other than square changes it)
//
// resampled() is a separable two-pass resampler that streams: each row of
// the picture is converted to linear light (the sRGB curve undone) and
// resampled across as it arrives; a ring of those rows, as many as the
// vertical filter spans, gives each page row in turn, converted back to
// sRGB.  Memory is the filter's weights and that ring: a few rows of the
// page, whatever the picture's size.  The filter is Lanczos-3 (widened by
// the factor when shrinking), or the exact box (area average) along an
// axis shrunk by more than kBoxBeyond.  Taps outside the picture are left
// out and the rest normalised, as ImageMagick's -resize does.  The rows
// come out the same whoever reads them and in whatever bands: each depends
// only on the picture.
//
// The picture handed over may be a reduced copy (a JPEG decoded at 1/2,
// 1/4 or 1/8): the plan's crop, in the full picture's pixels, is scaled to
// the copy's size.  reduction_for() says how far a copy may be reduced and
// still hold at least the page's pixels along each axis.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/image/row_source.h"

namespace tv {

enum class Fit { Contain, Cover, Stretch };

struct FitOptions {
    uint32_t width = 0, height = 0;  // the page's size; 0: that side from the proportions
    Fit fit = Fit::Contain;          // with both sides given
    double pixel_w = 1, pixel_h = 1;  // the page's pixel shape, width : height
    // Anything to do: a size, or pixels that are not square.
    bool any() const { return width || height || pixel_w != pixel_h; }
};

// Along one axis, filters widen by the factor up to this shrink; beyond,
// the box.
constexpr double kBoxBeyond = 4.0;

struct FitPlan {
    uint32_t src_w = 0, src_h = 0;  // the picture
    uint32_t out_w = 0, out_h = 0;  // the page
    // The part of the picture shown, in its pixels (cover crops it).
    double crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
    // Where that part lands on the page (contain pads around it).
    uint32_t dst_x = 0, dst_y = 0, dst_w = 0, dst_h = 0;
    // The page is the picture as it is: no resampling.
    bool identity() const;
};

// The plan for a picture w x h.  Throws Error for a pixel shape that is
// not positive or a page side that comes out 0 or above 32,768.
FitPlan plan_fit(uint32_t w, uint32_t h, const FitOptions& options);

// The largest of 1, 2, 4 and 8 for which a copy of the picture reduced by
// it (each side rounded up) still has at least as many pixels across the
// crop as the page has across the part it lands on, along both axes.
uint32_t reduction_for(const FitPlan& plan);

// The page's rows from the picture's (or a reduced copy's), alpha already
// composited; the padding is `background`.  info() is the plan's page size
// with src's kind and resolution (the resolution scaled with the picture).
// Reads src's rows only as far as the crop needs.
std::unique_ptr<RowSource> resampled(std::unique_ptr<RowSource> src, const FitPlan& plan, Rgb background);

}  // namespace tv
