// readers.h - the image readers of `write`, and the choice among them.
//
// An Input (input.h) looks at a file's first bytes, not at its name, and
// opens the reader they call for: PNG, JPEG, netpbm, PCX, and, in a build
// with their libraries (TV_HAVE_GIF, TV_HAVE_WEBP, TV_HAVE_TIFF; BMP is
// read without one), GIF, BMP, WebP and TIFF.  Each reader
// is a RowSource (row_source.h): it gives its size and kind at once and
// streams rows top to bottom.  What a reader must hold whole (an
// interlaced PNG, a progressive JPEG's coefficients) is bounded by the
// memory limit of its ReadOptions, and each refuses a header that claims
// more pixels than its file could hold before it allocates anything for
// them.
//
// Each reader takes a stream positioned at its file's first byte, of a
// regular file (its size bounds what the header may claim).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/input.h"
#include "engine/image/row_source.h"

namespace tv {

// Whether this build reads kind k: PNG, JPEG, netpbm, BMP and PCX always;
// GIF, WebP and TIFF when it was made with their library.
bool built_kind(FileKind k);

std::unique_ptr<RowSource> open_png(std::FILE* f, const ReadOptions& options = {});
std::unique_ptr<RowSource> open_jpeg(std::FILE* f, const ReadOptions& options = {});
std::unique_ptr<RowSource> open_pnm(std::FILE* f, const ReadOptions& options = {});
std::unique_ptr<RowSource> open_gif(std::FILE* f, const ReadOptions& options = {});
std::unique_ptr<RowSource> open_bmp(std::FILE* f, const ReadOptions& options = {});
std::unique_ptr<RowSource> open_webp(std::FILE* f, const ReadOptions& options = {});
std::unique_ptr<RowSource> open_tiff(std::FILE* f, const ReadOptions& options = {});

// The colour table of an indexed picture, in the file's order: index k of
// its pixels is entry k.  A palette PNG's PLTE entries; empty for the
// other colour types.
std::vector<Rgb> png_plte(std::FILE* f);
// The colour table of the frame options.frame names (its own, else the
// file's global one).
std::vector<Rgb> gif_palette(std::FILE* f, const ReadOptions& options = {});
// A BMP of 1, 4 or 8 bits' colour table (as many entries as it holds, at
// most 2^bits); empty for the others.
std::vector<Rgb> bmp_palette(std::FILE* f);
// A palette TIFF page's colour map (2^bits entries); empty for the others.
std::vector<Rgb> tiff_palette(std::FILE* f, const ReadOptions& options = {});
// Any of the above by the Input's kind (the frame of its options), empty
// for a kind with no colour table or a picture that has none.  A PCX
// page's palette is pcx_file.h's.
std::vector<Rgb> indexed_palette(const Input& input);

// A source whose rows have alpha composited over `background` (alpha 255
// everywhere afterwards).  Keeps src's info() apart from has_alpha.
std::unique_ptr<RowSource> composite_over(std::unique_ptr<RowSource> src, Rgb background);

// The one compositing of the engine, in place over a row of `width` RGBA
// pixels: c * a + bg * (255 - a), divided by 255 and rounded to nearest;
// alpha 255 afterwards.  composite_over() and decode's PPM use it.
void composite_row(uint8_t* rgba, uint32_t width, Rgb background);

// 8-bit samples from deeper ones, by rounding: v * 255 / maxval.
inline uint8_t scale_to_8(uint32_t v, uint32_t maxval) {
    return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
}

// The bytes left in f from its position to its end, when f is a regular
// file; -1 when that cannot be known.
int64_t bytes_left(std::FILE* f);

}  // namespace tv
