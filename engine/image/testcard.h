// testcard.h - the built-in test card of `demo`, drawn in full colour.
//
// 321 x 241 pixels (an odd width, so an odd plane line), top to bottom:
//   rows   0-29   the 16 VGA colours as bars
//   rows  30-69   smooth ramps: red, green, blue and grey, black to full
//   rows  70-199  left: an evening scene (sky, a shaded ball, hills with a
//                 fine grain) that only dithering renders well; right: fine
//                 lines (1-pixel stripes both ways, a checkerboard, rings)
//   rows 200-240  a hue sweep darkening downwards
// Every pixel is a function of its position, so the card is the same on
// every run.
#pragma once

#include <memory>

#include "engine/image/row_source.h"

namespace tv {

constexpr uint32_t kCardWidth = 321, kCardHeight = 241;

std::unique_ptr<RowSource> open_test_card();

}  // namespace tv
