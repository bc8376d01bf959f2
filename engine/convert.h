// convert.h - one image to one PCX page: the path `write` and `demo` share.
//
//   input rows ─▶ alpha over the background ─▶ fit to the page's size and pixel
//   shape (resample.h) ─▶ colour reduction ─▶ bands ─▶ FILEPROC
//
// The fit (WriteOptions::fit) resamples before the colours are chosen, and
// both passes over the picture read the resampled rows, so the page does
// not depend on the band heights.  A JPEG that is to shrink is decoded at
// the smallest of its reduced scales (1/2, 1/4, 1/8) that still holds the
// page's pixels (reduction_for()).  A fitted page of at most 16 MB of
// RGBA is kept from the first pass for the second, so that its picture is
// decoded and resampled once.
//
// The output appears only when the page is complete (SafeOutput).  The
// rows of each pass over the input can be watched on the way, for a large
// page's progress (the tool's progress line, the web page's bar).
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/colour/colours.h"
#include "engine/driver/page.h"
#include "engine/image/resample.h"

namespace tv {

// An Error whose text already names its file.
struct NamedError : Error {
    using Error::Error;
};

// Watches one page's passes over its rows: watch() is handed the reader
// of each pass in turn (the first pass, when the colours are chosen from
// one, then the writing pass) and returns it or a reader that counts its
// rows on the way.
class PageWatcher {
  public:
    virtual ~PageWatcher() = default;
    virtual std::unique_ptr<RowSource> watch(std::unique_ptr<RowSource> rows) = 0;
};

// Makes the watcher of one page, once its name, size and number of passes
// are known; may return null (nothing to watch, a small page).
using WatcherFactory = std::function<std::unique_ptr<PageWatcher>(const std::string& name, uint32_t width,
                                                                  uint32_t height, bool two_passes)>;

struct WriteOptions {
    Dither dither = Dither::Default;
    int dither_strength = 100;  // --dither-strength: 0 (no dither) to 100
    int colours = 16;           // --colors
    PaletteKind palette_kind = PaletteKind::Auto;
    Palette palette;  // --palette FILE, when palette_kind is File
    // --scan-scale: the first pass over a JPEG decodes it at 1/scan_scale
    // of its size (1, 2, 4 or 8); 0: by its size (scan_scale_for()).
    uint32_t scan_scale = 0;
    bool measure = false;           // --verbose: the mean error in the description
    Rgb background{255, 255, 255};  // --background
    PageOptions page;
    bool force = false;
    // Who watches the page's passes; empty: nobody.
    WatcherFactory progress;
    // --size, --fit, --pixel-aspect: the picture resampled to the page.
    FitOptions fit;
    // 8, or 4: the palette found is rounded to 4 bits a channel (v * 17)
    // and the picture mapped to the rounded colours (16 of 4,096).
    int palette_bits = 8;
    // --transparent-index K (-1: none): the pixels whose alpha is below
    // alpha_threshold (--alpha-threshold, 1 to 255: 1 keys alpha 0 alone)
    // become index K, whose entry is the background colour; the others are
    // composited over the background.
    int transparent_index = -1;
    int alpha_threshold = 1;
    // --shared-palette: the set's palette (choose_shared), given to the page whole.
    const Palette* shared = nullptr;
    // When 0 or more, the page is written to this descriptor (a page of a
    // DCX file, spooled) from its current offset, and `out` only names it
    // in messages; -1: to the file `out`, safely.
    int out_fd = -1;
};

// A machine a page is made for (--target): its page size and pixel shape,
// its palette, and the header's screen size and resolution.  The
// resolutions put a 640-pixel-wide screen 6 2/3 inches across (96 dpi;
// 48 dpi for a 320-pixel one) and take the rows' from the pixel shape, so
// that the page of a 4:3 screen is 5 inches high whatever its mode.
struct Target {
    const char* name;
    const char* about;
    uint32_t width, height;
    double pixel_w, pixel_h;
    PaletteKind palette;
    int colours;
    int palette_bits;  // 8, or 4 for a palette of 4,096
    int screen_w, screen_h;
    int dpi_x, dpi_y;
};

// The targets, in the order `--target list` prints them.
const std::vector<Target>& targets();
// The target of that name (any case), or null.
const Target* find_target(const std::string& name);
// Sets every part of o that t names: fit (size, contain, pixel shape),
// palette, colours, palette_bits, the header's screen size and dpi.
void apply_target(const Target& t, WriteOptions& o);
// "640 x 350, pixels 35:48 (1 : 1.37), the best 16 of the 64 EGA colours,
// screen 640 x 350, 96 x 70 dpi": what a target sets, for --target list.
std::string target_text(const Target& t);

// The colour options of a page written with o, its band height band
// (the same for every page of a set, so that a shared palette is chosen
// from the rows as each page sees them).
ColourOptions colour_options(const WriteOptions& o, uint32_t band);

// The rows of src as the colour reduction takes them under o: alpha
// composited over the background, and with a transparent index the pixels
// below the threshold keyed (alpha 0).
std::unique_ptr<RowSource> page_rows(std::unique_ptr<RowSource> src, const WriteOptions& o);

// A reader of a smaller copy of the image (Input::open_reduced), or null.
using ReducedOpener = std::function<std::unique_ptr<RowSource>(uint32_t denominator)>;

// The reduced scale the first pass reads an image width x height at when
// --scan-scale is not given: the smallest copy that still has a million
// pixels, down to 1/8; 1 for smaller images.
uint32_t scan_scale_for(uint32_t width, uint32_t height);

// Converts the image that `open` gives (alpha not yet composited), named
// in_name in messages, to out; returns a one-line description for
// --verbose.  `reduced`, when given, may serve the first pass a smaller
// copy; `colours`, when given, receives the number of colours of the page.  Throws Error whose text starts with the name of the file it
// is about: "IN: the pixel data ends early", "OUT: exists; ...".
std::string convert(const RowOpener& open, const std::string& in_name, const std::string& out,
                    const WriteOptions& options, IMAGEDESC* desc = nullptr,
                    const ReducedOpener& reduced = nullptr, int* colours = nullptr);

// Runs f; an Error from it comes out with "name: " in front, keeping the
// driver's error number (running out of memory is left as it is, for the
// command to say so).
template <typename F>
auto named(const std::string& name, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const NamedError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const Error& e) {
        throw NamedError(name + ": " + e.what(), e.driver_number());
    } catch (const std::exception& e) {
        throw NamedError(name + ": " + e.what());
    }
}

}  // namespace tv
