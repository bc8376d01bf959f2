// page.h - the Python module's pages: an image in memory through the
// colour library to the tool's page writer (engine/driver/page.h).
//
// The pixels are an image's rows as the engine reads a file's (a RowSource,
// opened anew for each pass over them, alpha already composited over the
// background by the engine's composite_over); or rows of palette indices
// (one byte a pixel) with the page's palette, which go to the driver as
// they are.  The image goes through the colour library as the tool takes
// it (tolvan16_colour.h), band by band: a scan of every row when the
// palette needs one, the choice, then the mapping of each band as the page
// writer asks for it, so the same pixels and options give the tool's page
// and no more than a band of pixels is held.  Nothing here touches Python:
// the module calls it with the GIL released, from any number of threads at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/colour/colours.h"
#include "engine/image/resample.h"
#include "tolvan16_colour.h"

namespace pyglue {

// The colour library failed (out of memory, or a status no caller of this
// module can cause); the status in words.
struct ColourFailure : std::runtime_error {
    ColourFailure(tvc_status s, const char* text) : std::runtime_error(text), status(s) {}
    tvc_status status;
};

// The fit keywords as the package hands them to either module (its
// _fit(): 0 for a side not given, the fit's number, the pixel's shape).
inline tv::FitOptions fit_options(uint32_t width, uint32_t height, int fit, double pixel_w, double pixel_h) {
    tv::FitOptions f;
    f.width = width;
    f.height = height;
    f.fit = static_cast<tv::Fit>(fit);
    f.pixel_w = pixel_w;
    f.pixel_h = pixel_h;
    return f;
}

struct PageRequest {
    uint32_t width = 0, height = 0;
    tv::RowOpener rows;            // the image (not indices): its rows, opened anew for each pass
    const uint8_t* pixels = nullptr;  // indices: the first row's
    std::size_t stride = 0;           // indices: bytes from a row to the next
    bool indices = false;          // one index a pixel, `palette` the page's palette
    tvc_options colour{};          // for an image; colour.fixed points into `fixed`
    std::vector<uint8_t> fixed;    // red, green, blue triples: the fixed palette, or the indices' palette
    double dpi_x = 0, dpi_y = 0;   // 0: 75
    // The dpi is the image's own (Pillow's info["dpi"]), not one asked
    // for: a resampled image's is scaled with it, as the tool scales a
    // file's.
    bool own_dpi = false;
    int screen_w = 640, screen_h = 480;
    // size=, fit=, pixel_aspect=: the image resampled to the page (an
    // image only, not indices); origin=: the header's window origin.
    tv::FitOptions fit;
    tv::Rgb background{255, 255, 255};  // the padding of a contained fit
    int origin_x = 0, origin_y = 0;
    // 4: the palette found rounded to 4 bits a channel and the image mapped
    // to the rounded colours (the pc98 target), as the tool does.
    int palette_bits = 8;
};

struct PageResult {
    uint32_t method = 0, dither = 0;  // TVC_METHOD_..., TVC_DITHER_... (indices: fixed, none)
    std::vector<uint8_t> palette;     // the page's colours, red, green, blue triples
};

// Writes the page to the open descriptor fd (of the fit's size when one
// is asked for), loading the driver first
// (its path set with tv::set_driver_path).  Throws ColourFailure, and
// tv::Error (tv::DriverError for a command the driver fails).
PageResult write_page(const PageRequest& request, int fd);

}  // namespace pyglue
