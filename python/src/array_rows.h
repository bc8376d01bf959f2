// array_rows.h - an array of pixels in memory as the engine's RowSource.
//
// The rows are read where they lie, one at a time, whatever their layout:
// any strides (a view, a broadcast array, rows read backwards), 8- or
// 16-bit samples (16 rounded to 8 as the readers round them), and one to
// four channels: grey, grey and alpha, RGB, RGBA.  Alpha is handed on as
// it is; the caller composites it over a background with the engine's
// composite_over(), as the tool does for a file.  Nothing is copied but
// the row asked for.  The memory must stay as it is while the source
// lives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/row_source.h"

namespace pyglue {

struct ArrayLayout {
    const uint8_t* data = nullptr;  // the first pixel's first sample
    uint32_t width = 0, height = 0;
    uint32_t channels = 0;           // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    uint32_t bytes_per_sample = 0;   // 1 or 2 (native byte order)
    std::ptrdiff_t row_stride = 0, pixel_stride = 0, sample_stride = 0;  // in bytes, any sign
    double dpi_x = 0, dpi_y = 0;     // the image's own resolution, 0 for none
};

class ArrayRows final : public tv::RowSource {
  public:
    explicit ArrayRows(const ArrayLayout& layout);
    const tv::ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override;

  private:
    uint8_t sample(const uint8_t* at) const;

    ArrayLayout a_;
    tv::ImageInfo info_;
    uint32_t y_ = 0;
};

}  // namespace pyglue
