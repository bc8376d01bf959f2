/* tolvan16_colour.h - from rows of RGB pixels to rows of palette indices.
 *
 * The colour library of tolvan16 (MIT licence).  It turns a true-colour
 * image into a palette of at most 16 colours and one index a pixel, two
 * passes over the image's rows and never the whole image at once:
 *
 *   1. the scan: the rows, top to bottom, in bands of any height
 *      (tvc_scan_rows).  It counts the distinct colours while there are at
 *      most N of them and gathers a reduced histogram once there are more.
 *      Palettes that need no look at the picture (vga, cga0, cga1, grey,
 *      mono, and a fixed palette of at most N entries) skip this pass.
 *   2. tvc_choose: the palette (tvc_result).
 *   3. the mapping: the same rows again from the top, in bands of any
 *      height (tvc_map_rows), each pixel to an index.  The error diffusion
 *      carries its error from the last row of one band into the first row
 *      of the next, so the indices do not depend on the band heights.
 *
 * Palettes (tvc_options.palette):
 *   TVC_PALETTE_AUTO    an image of at most N distinct colours keeps
 *                       exactly them, in order of first appearance (rows
 *                       top to bottom, each left to right), undithered;
 *                       otherwise N colours chosen for the picture.
 *   TVC_PALETTE_CHOSEN  always the chooser.  A scan that saw at most N
 *                       distinct colours gives exactly those.
 *   TVC_PALETTE_FIXED   the caller's colours (tvc_options.fixed, 1 to 256
 *                       of them); when there are more than N, the N of them
 *                       that suit the picture best.
 *   TVC_PALETTE_VGA     the standard 16 of the VGA text modes (black, blue,
 *                       green, cyan, red, magenta, brown, light grey, dark
 *                       grey, light blue, light green, light cyan, light
 *                       red, light magenta, yellow, white; levels 0, 85,
 *                       170, 255, brown 170,85,0).
 *   TVC_PALETTE_EGA     the 64 colours of the EGA (each channel 0, 85, 170
 *                       or 255), the N of them that suit the picture best.
 *   TVC_PALETTE_CGA0    CGA palette 0 at high intensity with a black
 *                       background: black, light green (85,255,85), light
 *                       red (255,85,85), yellow (255,255,85).
 *   TVC_PALETTE_CGA1    CGA palette 1 at high intensity with a black
 *                       background: black, light cyan (85,255,255), light
 *                       magenta (255,85,255), white.
 *   TVC_PALETTE_GREY    N evenly spaced greys from black to white.
 *   TVC_PALETTE_MONO    black and white.
 * A named palette of more entries than N gives the N of them that suit the
 * picture best, in the named palette's order (so those need the scan).
 *
 * Dithers (tvc_options.dither), for every palette but an exact one:
 *   TVC_DITHER_DEFAULT  the one this version measures best
 *                       (tvc_result.dither says which ran).
 *   TVC_DITHER_DIFFUSION   Floyd-Steinberg error diffusion, serpentine (the
 *                       direction turns every second row), the error a
 *                       pixel passes on clamped to the palette's median
 *                       spacing (at least 48 levels), so that a colour the
 *                       palette cannot reach does not bleed.
 *   TVC_DITHER_ORDERED  pattern dithering, for any palette: for each
 *                       colour a mixture of 16 entries, each picked as the
 *                       nearest to the colour plus the error the picks so
 *                       far have made, ordered darkest first; an 8 x 8
 *                       Bayer matrix's value at the pixel picks one of
 *                       them.  It mixes entries of any hue, not only along
 *                       grey; a colour that is exactly an entry keeps it.
 *                       Positional: no error passes from pixel to pixel.
 *   TVC_DITHER_NONE     the nearest colour.
 * tvc_options.dither_strength (0 to 100, 100 by default) scales the error
 * a pixel passes on under diffusion, and the error the ordered dither's
 * picks make up; 0 maps as TVC_DITHER_NONE does.
 *
 * Flat areas stay flat.  The scan counts, for each colour, its pixels
 * that lie in a 5 x 5 block of that one colour; the chooser gives a colour
 * covering at least 0.5% of the picture in such blocks an entry of exactly
 * its colour when that lowers the error as the eye sees it (a flat
 * colour's error weighed more than a textured one's, and more again when
 * no entry is exactly it).  The diffusion leaves alone a flat run of
 * exactly an entry's colour: that entry, no error into it or out of it.
 *
 * Pixels are 8-bit sRGB, red first: three bytes a pixel (TVC_FORMAT_RGB)
 * or four with the fourth ignored (TVC_FORMAT_RGBX).  Transparency is the
 * caller's to composite first.  Indices are one byte a pixel.
 *
 * Deterministic: the same pixels and options give the same palette and
 * indices on every machine, with every instruction set the library picks,
 * whatever the band heights, in every version with the same
 * TVC_ALGORITHM_VERSION.
 *
 * Every call returns TVC_OK or an error code, and on an error writes
 * nothing through its pointers (tvc_open leaves *session null).  No C++
 * exception leaves any call: running out of memory is TVC_E_MEMORY, any
 * other failure inside the library TVC_E_INTERNAL.  A session
 * is used by one thread at a time; different sessions are independent.
 * The header is C99 and C++.
 */
#ifndef TOLVAN16_COLOUR_H
#define TOLVAN16_COLOUR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVC_ALGORITHM_VERSION 2
#define TVC_MAX_COLOURS 16
#define TVC_MAX_FIXED 256

typedef int32_t tvc_status;
enum {
    TVC_OK = 0,
    TVC_E_NULL = 1,      /* a pointer that must not be null is */
    TVC_E_COLOURS = 2,   /* N outside 2 to 16 */
    TVC_E_SIZE = 3,      /* a zero width or height, a stride below a row, more rows than the height */
    TVC_E_PALETTE = 4,   /* an unknown palette, or a fixed one of 0 or more than 256 colours */
    TVC_E_DITHER = 5,    /* an unknown dither, or a strength above 100 */
    TVC_E_FORMAT = 6,    /* an unknown pixel format */
    TVC_E_ORDER = 7,     /* a call out of turn (rows to map before tvc_choose, a scan after it) */
    TVC_E_MEMORY = 8,    /* out of memory */
    TVC_E_CHANGED = 9,   /* an exact palette, and the second pass gave a colour the scan did not see */
    TVC_E_INTERNAL = 10  /* an unexpected failure inside the library (a fault of the library's) */
};

enum {
    TVC_PALETTE_AUTO = 0,
    TVC_PALETTE_CHOSEN = 1,
    TVC_PALETTE_FIXED = 2,
    TVC_PALETTE_VGA = 3,
    TVC_PALETTE_EGA = 4,
    TVC_PALETTE_CGA0 = 5,
    TVC_PALETTE_CGA1 = 6,
    TVC_PALETTE_GREY = 7,
    TVC_PALETTE_MONO = 8
};

enum {
    TVC_DITHER_DEFAULT = 0,
    TVC_DITHER_DIFFUSION = 1,
    TVC_DITHER_ORDERED = 2,
    TVC_DITHER_NONE = 3
};

enum { TVC_FORMAT_RGB = 0, TVC_FORMAT_RGBX = 1 };

/* How the palette was found (tvc_result.method). */
enum {
    TVC_METHOD_EXACT = 0,   /* the image's own colours, mapped losslessly */
    TVC_METHOD_CHOSEN = 1,  /* chosen for the picture */
    TVC_METHOD_FIXED = 2,   /* a fixed or named palette, every entry */
    TVC_METHOD_SUBSET = 3   /* the best N of a fixed or named palette */
};

typedef struct tvc_options {
    uint32_t colours;      /* N, the most colours the palette may have: 2 to 16 */
    uint32_t palette;      /* TVC_PALETTE_... */
    uint32_t dither;       /* TVC_DITHER_... */
    uint32_t format;       /* TVC_FORMAT_... */
    uint32_t fixed_count;  /* TVC_PALETTE_FIXED: how many colours fixed holds, 1 to 256 */
    const uint8_t* fixed;  /* TVC_PALETTE_FIXED: fixed_count red, green, blue triples */
    uint32_t dither_strength; /* 0 to 100: how much of its error a pixel passes on (100, the
                                 default, all of it); 0 maps as TVC_DITHER_NONE does */
} tvc_options;

typedef struct tvc_result {
    uint32_t count;           /* palette entries in use, 1 to N */
    uint32_t method;          /* TVC_METHOD_... */
    uint32_t dither;          /* the dither the mapping uses (TVC_DITHER_NONE for an exact palette) */
    uint32_t scan_pixels_hi;  /* pixels the scan saw, high and low 32 bits */
    uint32_t scan_pixels_lo;
    uint8_t colours[3 * TVC_MAX_COLOURS]; /* count red, green, blue triples; the rest zero */
} tvc_result;

typedef struct tvc_session tvc_session;

/* Options for an automatic 16-colour palette with the default dither. */
void tvc_default_options(tvc_options* options);

/* A session for an image width x height.  The options are copied (so is
 * a fixed palette). */
tvc_status tvc_open(const tvc_options* options, uint32_t width, uint32_t height, tvc_session** session);

/* 1 when the palette needs the scan (tvc_scan_rows before tvc_choose), 0
 * when tvc_choose can follow tvc_open directly. */
tvc_status tvc_needs_scan(const tvc_session* session, uint32_t* needed);

/* The scan: the next `rows` rows of the image, `stride` bytes apart.  The
 * rows may also be of a smaller copy of the image (a JPEG decoded at a
 * reduced scale, say), `width` pixels wide; only a scan of every pixel at
 * full size gives an exact palette. */
tvc_status tvc_scan_rows(tvc_session* session, const uint8_t* pixels, uint32_t width, uint32_t rows,
                         size_t stride);

/* A set of pictures given one palette (the frames of an animation, the
 * pages of one file): once the rows of one picture are scanned, starts the
 * scan of the next one, width x height, into the same histogram, which
 * stays as bounded as for one picture.  tvc_choose then chooses for them
 * all; the palette is exact only when every picture was scanned whole at
 * its full size and all of them together have at most N colours.  The
 * session maps rows of the picture started last (tvc_open's when none
 * was); each other picture is mapped by a session of its own, opened with
 * the chosen colours as a fixed palette, which keeps their order.  Only
 * before tvc_choose. */
tvc_status tvc_start_picture(tvc_session* session, uint32_t width, uint32_t height);

/* Ends the scan and finds the palette.  Called once. */
tvc_status tvc_choose(tvc_session* session, tvc_result* result);

/* The mapping: the next `rows` rows of the image at full size (`stride`
 * bytes apart), each to `width` indices at out (`out_stride` bytes apart). */
tvc_status tvc_map_rows(tvc_session* session, const uint8_t* pixels, uint32_t rows, size_t stride,
                        uint8_t* out, size_t out_stride);

/* Frees the session; a null session is ignored. */
void tvc_close(tvc_session* session);

/* A line of text for a status ("out of memory", ...), and for an unknown
 * value "unknown error". */
const char* tvc_status_text(tvc_status status);

/* Names for messages: "exact", "chosen", "fixed", "best of a palette";
 * "default", "diffusion", "ordered", "none"; "unknown" for other values. */
const char* tvc_method_name(uint32_t method);
const char* tvc_dither_name(uint32_t dither);

#ifdef __cplusplus
}
#endif

#endif /* TOLVAN16_COLOUR_H */
