// colours.h - from RGB rows to rows of palette indices, and palettes.
//
// Three ways to a palette of at most 16 colours:
//
//   exact      an image of at most 16 distinct colours keeps exactly them,
//              losslessly.  The palette lists them in the order they first
//              appear, reading rows top to bottom and each row left to
//              right; unused entries are black.
//   quantized  more colours are reduced to 16 by libimagequant, from a
//              histogram built band by band.
//   fixed      --palette vga (the standard 16-colour VGA palette) or
//              --palette FILE (a GIMP .gpl palette, a 16-colour PCX's
//              header palette, or a PNG's colours: its PLTE, or else its
//              distinct colours, at most 16).
//
// The image is read at most twice and never held whole: the first pass
// counts colours and feeds the quantizer's histogram (skipped for a fixed
// palette), the second maps each band.  Dithering of the quantized and
// fixed palettes: `library` (libimagequant's own error diffusion, the
// default), `fs` (Floyd-Steinberg, serpentine), `ordered` (8 x 8 Bayer
// matrix) or `none` (nearest colour).  The exact path never dithers.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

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
    // "quantized, quality 91", ...; after the last band it also holds the
    // mean error of the mapping.
    virtual std::string description() const = 0;
    // The next `rows` rows of indices, width bytes each, into out.
    virtual void next_rows(uint8_t* out, uint32_t rows) = 0;

  protected:
    Palette palette_;
};

struct ColourOptions {
    Dither dither = Dither::Library;
    int colours = 16;                // --colors: the most colours a page may have, 2 to 16
    unsigned threads = 0;            // threads the quantizer may use; 0: as many as it likes
    const Palette* fixed = nullptr;  // --palette; null for exact or quantized
    uint32_t band_rows = 64;         // rows per band of the first pass
};

// Chooses the way to the palette (reading the image once unless a fixed
// palette is given) and returns the source of index rows, opened anew.
std::unique_ptr<IndexSource> reduce_colours(const RowOpener& open, const ColourOptions& options);

// Distinct colours of a whole image, in order of first appearance; an
// empty result when there are more than 16.
std::vector<Rgb> distinct_colours(RowSource& src);

}  // namespace tool
