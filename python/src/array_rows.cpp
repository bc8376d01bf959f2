// array_rows.cpp - rows of an array in memory, one at a time.
#include "python/src/array_rows.h"

#include <cstring>

#include "engine/image/readers.h"

namespace pyglue {

// Copies the layout but not the pixels, so a_.data must stay readable for as long as rows are
// drawn. A channel count above 4 takes the empty name at index 0 of kKinds and so never indexes
// past the table.
ArrayRows::ArrayRows(const ArrayLayout& layout) : a_(layout) {
    info_.width = a_.width;
    info_.height = a_.height;
    info_.has_alpha = a_.channels == 2 || a_.channels == 4;
    info_.dpi_x = a_.dpi_x;
    info_.dpi_y = a_.dpi_y;
    static const char* const kKinds[] = {"", "grey", "grey and alpha", "RGB", "RGBA"};
    info_.kind = std::string("an array of ") + (a_.bytes_per_sample == 2 ? "16" : "8") + "-bit " +
                 kKinds[a_.channels <= 4 ? a_.channels : 0];
}

// The value 65535 maps to 255, the full range of the 16-bit type, whatever the image's real
// maximum.
uint8_t ArrayRows::sample(const uint8_t* at) const {
    if (a_.bytes_per_sample == 1) return *at;
    uint16_t v;
    std::memcpy(&v, at, sizeof v);  // a view's samples need not be aligned
    return tv::scale_to_8(v, 65535);
}

void ArrayRows::next_row(uint8_t* rgba) {
    if (y_ >= a_.height) throw tv::Error("no rows left in the array");
    // The product is signed, so a negative stride walks backwards: with row_stride -300, row 2
    // begins 600 bytes before data. y_ moves on here, which makes each call yield the following
    // row; there is no rewinding, and a second pass needs a new ArrayRows.
    const uint8_t* row = a_.data + a_.row_stride * static_cast<std::ptrdiff_t>(y_++);
    const std::ptrdiff_t s = a_.sample_stride;
    for (uint32_t x = 0; x < a_.width; ++x, rgba += 4) {
        const uint8_t* p = row + a_.pixel_stride * static_cast<std::ptrdiff_t>(x);
        switch (a_.channels) {
            case 1:
                rgba[0] = rgba[1] = rgba[2] = sample(p);
                rgba[3] = 255;
                break;
            case 2:
                rgba[0] = rgba[1] = rgba[2] = sample(p);
                rgba[3] = sample(p + s);
                break;
            case 3:
                rgba[0] = sample(p);
                rgba[1] = sample(p + s);
                rgba[2] = sample(p + 2 * s);
                rgba[3] = 255;
                break;
            // Four channels: layout_of() in module.cpp lets through 1 to 4 only.
            default:
                rgba[0] = sample(p);
                rgba[1] = sample(p + s);
                rgba[2] = sample(p + 2 * s);
                rgba[3] = sample(p + 3 * s);
                break;
        }
    }
}

}  // namespace pyglue
