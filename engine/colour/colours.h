// colours.h - from RGB rows to rows of palette indices, through the
// project's colour library (colour/include/tolvan16_colour.h).
//
// The palette of a page (--palette, --colors N: 2 to 16, 16 unless given):
//
//   auto       an image of at most N distinct colours keeps exactly them,
//              losslessly, in the order they first appear (rows top to
//              bottom, each left to right); otherwise the library chooses
//              N colours for the picture.
//   named      vga (the standard 16), ega (the 64-colour EGA gamut, the N
//              of it that suit the picture), cga0, cga1 (4 colours each),
//              grey (N evenly spaced greys), mono (black and white).  A
//              named palette of more entries than N gives the N of them
//              that suit the picture best.
//   file       --palette FILE (palette_file.h): its colours, or the N of
//              them that suit the picture best when it holds more.
//
// The image is read at most twice and never held whole: a first pass
// (the library's scan) when the palette needs a look at the picture, then
// the mapping, band by band.  The first pass may read a smaller copy of the
// image (a JPEG decoded at a reduced scale: ScanOpener), which costs a
// reduced picture's palette the exact path but little else.  Dithers:
// the library's default (its best measured, error diffusion), fs
// (Floyd-Steinberg, serpentine, clamped error), ordered (pattern
// dithering: a mixture of entries for each colour, the 8 x 8 matrix
// picking one) or none, at a strength of 0 to 100.  An exact palette
// never dithers.  The indices do not depend on the band heights.
//
// An indexed picture (its reader gives a palette and index rows:
// row_source.h) whose palette has at most N entries keeps it as it is,
// in its order, repeated and unused entries included, and each pixel
// keeps its index: index k of the picture is index k of the page.  This
// holds for the automatic palette without a transparent index or a
// shared palette; every other case reduces the picture's colours.
//
// A transparent index K (--transparent-index): the pixels whose alpha is
// 0 in the rows handed over (the caller has composited the others and
// cleared the alpha of those it keys) become index K, whose entry is
// key_colour; the library chooses N - 1 colours for the other pixels
// (they are the entries before and after K, in the library's order).  A
// keyed pixel takes the colour of an unkeyed neighbour on its way through
// the library, so that it adds no colour of its own to the histogram.
//
// A set of pictures (--shared-palette): choose_shared() scans them all
// into one histogram and chooses one palette; each page of the set then
// gets that palette whole, in the same order (ColourOptions::shared).
//
// With `measure`, the description ends with the mean error of the mapping,
// raw and blurred (error_meter.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/palette_file.h"
#include "engine/image/row_source.h"

namespace tv {

enum class Dither { Default, FloydSteinberg, Ordered, None };
enum class PaletteKind { Auto, File, Vga, Ega, Cga0, Cga1, Grey, Mono };

// Gives the image's rows again from the first one, each time it is called.
using RowOpener = std::function<std::unique_ptr<RowSource>()>;

class IndexSource {
  public:
    virtual ~IndexSource() = default;
    const Palette& palette() const { return palette_; }
    // How the palette was found, for --verbose: "exact, 5 colours",
    // "16 colours chosen for the picture, Floyd-Steinberg dithering (the
    // default)", ...; when measured and once bands have been read it ends
    // with the mean error of the mapping, per channel on the 0 to 255
    // scale, raw and blurred: ", mean error 26.70 of 255, 4.10 blurred".
    virtual std::string description() const = 0;
    // The next `rows` rows of indices, width bytes each, into out.
    virtual void next_rows(uint8_t* out, uint32_t rows) = 0;

  protected:
    Palette palette_;
};

struct ColourOptions {
    Dither dither = Dither::Default;
    // --dither-strength: how much of its error a pixel passes on (error
    // diffusion) or how far the ordered dither mixes, 0 to 100; 0 maps as
    // Dither::None does.
    int dither_strength = 100;
    int colours = 16;  // --colors: the most colours a page may have, 2 to 16
    PaletteKind palette = PaletteKind::Auto;
    const Palette* file = nullptr;  // PaletteKind::File: the file's colours
    uint32_t band_rows = 64;        // rows per band of the first pass
    bool measure = false;           // the mean error in the description
    // When set, the first pass reads the rows this gives instead (a smaller
    // copy of the image, or the same rows); null: the rows of `open`.
    RowOpener scan;
    // --transparent-index: the index (below `colours`) the pixels of alpha
    // 0 become, its entry key_colour; -1: none.
    int transparent_index = -1;
    Rgb key_colour{255, 255, 255};
    // A palette choose_shared() found for the set this picture is in, or null.
    const Palette* shared = nullptr;
};

// True when the picture that src begins keeps its own palette and indices.
bool keeps_indices(const RowSource& src, const ColourOptions& options);

// The palette of a set of pictures: each opener gives one picture's rows
// (as reduce_colours takes them), each read once, in order.  With a
// transparent index the palette holds the N - 1 colours of the others.
// Throws as reduce_colours does.
struct SharedPalette {
    Palette palette;
    std::string how;     // "16 colours chosen for the 3 pictures", for --verbose
    bool exact = false;  // the pictures' own colours, all of them: no page needs dithering
};
SharedPalette choose_shared(const std::vector<RowOpener>& pictures, const ColourOptions& options);

// True when the palette needs a first pass over the picture.
bool needs_scan(const ColourOptions& options);

// Finds the palette of an image width x height (reading it once when the
// palette needs a look at it) and returns the source of index rows,
// opened anew.  Throws Error when options.colours is not 2 to 16 or the
// image changes between the passes, std::bad_alloc when memory runs out.
std::unique_ptr<IndexSource> reduce_colours(uint32_t width, uint32_t height, const RowOpener& open,
                                            const ColourOptions& options);

}  // namespace tv
