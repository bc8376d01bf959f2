// colours.h - from RGB rows to rows of palette indices, and palettes.
//
// Three ways to a palette of at most N colours (--colors N, 2 to 16; 16
// unless given):
//
//   exact      an image of at most N distinct colours keeps exactly them,
//              losslessly.  The palette lists them in the order they first
//              appear, reading rows top to bottom and each row left to
//              right; unused entries are black.
//   quantized  more colours are reduced to N by libimagequant, from a
//              histogram built band by band.
//   fixed      --palette vga (the standard 16-colour VGA palette) or
//              --palette FILE (a GIMP .gpl palette, a 16-colour PCX's
//              header palette, or a PNG's colours: its PLTE, or else its
//              distinct colours, at most 16).  With --colors N the page
//              uses the palette's first N entries (for vga: black, blue,
//              green, cyan, ...); the entries after them are black.
//
// The image is read at most twice and never held whole: the first pass
// counts colours and feeds the quantizer's histogram (skipped for a fixed
// palette), the second maps each band.  Dithering of the quantized and
// fixed palettes: `library` (libimagequant's own error diffusion, the
// default), `fs` (Floyd-Steinberg, serpentine), `ordered` (8 x 8 Bayer
// matrix) or `none` (nearest colour).  The exact path never dithers.
//
// libimagequant runs its loops on OpenMP threads; ColourOptions::threads
// sets how many, for each call into it, on the calling thread alone (so a
// batch running pages at once gives each page's quantizer one thread).
//
// The mean error of the mapping (for --verbose) is given twice: as it is,
// and after a Gaussian blur of sigma 1.5 of both the source and the page,
// which is closer to what a viewer sees (a dithered page's raw error is the
// larger, its blurred error the smaller).  The blur is computed row by row
// over a window of 11 rows, like everything else here.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/image/row_source.h"

namespace tool {

struct Palette {
    std::array<Rgb, 16> colours{};
    int count = 0;  // entries in use, 1 to 16
};

enum class Dither { Library, FloydSteinberg, Ordered, None };

// The standard VGA palette, in its usual order (black, blue, green, cyan,
// red, magenta, brown, light grey, dark grey, ...).
Palette vga_palette();

// Reads --palette FILE; throws Error naming what is wrong with it.
Palette read_palette_file(const std::string& path);

// Gives the image's rows again from the first one, each time it is called.
using RowOpener = std::function<std::unique_ptr<RowSource>()>;

class IndexSource {
  public:
    virtual ~IndexSource() = default;
    const Palette& palette() const { return palette_; }
    // How the palette was found, for --verbose: "exact, 5 colours",
    // "quantized to 16 colours, libimagequant quality 91 of 100 (MSE 3.2),
    // libimagequant's dithering", ...; once bands have been read it ends
    // with the mean error of the mapping, per channel on the 0 to 255 scale,
    // raw and blurred: ", mean error 26.70 of 255, 4.10 blurred".
    virtual std::string description() const = 0;
    // The next `rows` rows of indices, width bytes each, into out.
    virtual void next_rows(uint8_t* out, uint32_t rows) = 0;

  protected:
    Palette palette_;
};

struct ColourOptions {
    Dither dither = Dither::Library;
    int colours = 16;                // --colors: the most colours a page may have, 2 to 16
    unsigned threads = 0;            // threads of the quantizer's loops; 0: the OpenMP runtime's choice
                                     // (OMP_NUM_THREADS, or one a core)
    const Palette* fixed = nullptr;  // --palette; null for exact or quantized
    uint32_t band_rows = 64;         // rows per band of the first pass
};

// Chooses the way to the palette (reading the image once unless a fixed
// palette is given) and returns the source of index rows, opened anew.
// Throws Error when options.colours is not 2 to 16, or the quantizer
// fails (out of memory).
std::unique_ptr<IndexSource> reduce_colours(const RowOpener& open, const ColourOptions& options);

// Distinct colours of a whole image, in order of first appearance; an
// empty result when there are more than 16.
std::vector<Rgb> distinct_colours(RowSource& src);

#ifdef TOLVAN_COLOUR_FAULTS
// A test build's hooks (colours.cpp compiled with TOLVAN_COLOUR_FAULTS).
namespace colour_faults {
// libimagequant's allocations go through a counting allocator.  From now
// on they are numbered 1, 2, ...; the nth fails, and every later one too
// when all_after; n 0 fails none.
void fail_allocation(long n, bool all_after = false);
long allocations();  // numbered since fail_allocation
long live();         // made and not yet freed
// The colour reduction's calls into libimagequant, numbered from now on;
// the nth fails as the quantizer reports a failure (it is not made); n 0
// fails none.
void fail_call(long n);
long calls();  // numbered since fail_call
}  // namespace colour_faults
#endif

}  // namespace tool
