/* webpage.h - what the web page's worker calls in the WebAssembly module: a
 * host of the driver like the tool, with the colour library.
 *
 * tvw_convert turns a picture (RGBA rows, as a canvas gives them) into a
 * 16-colour page: transparency composited over the background, the colour library's
 * two passes (palette and dither as the tool names them), the page written
 * by the driver through FILEPROC in bands of at most 64 KB to /page.pcx in
 * the module's file system, and the driver's page-header dialog drawn to
 * /header.svg by the platform's picture front end.  tvw_open reads a PCX
 * file given whole (1, 2, 4 or 8 bits, 1 to 4 planes) into RGBA rows, and
 * draws its header through the same dialog.  Each returns 0, or 1 with a
 * one-line reason (tvw_message) worded as the tool words it.  Progress goes
 * to the page through tvw_progress_hook (done, total), which the module's
 * JavaScript supplies.  One call at a time (the module is single-threaded).
 */
#ifndef TOLVAN16_WEBPAGE_H
#define TOLVAN16_WEBPAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* palette: "auto", "vga", "ega", "cga0", "cga1", "grey", "mono"; dither:
 * "default", "fs", "ordered", "none"; colours 2 to 16; background
 * 0xRRGGBB.  rgba is width x height x 4 bytes and is changed (composited)
 * in place. */
int tvw_convert(uint8_t *rgba, uint32_t width, uint32_t height, uint32_t colours, const char *palette,
                const char *dither, uint32_t background);
/* After tvw_convert: the page's indices (width x height), its palette
 * (count red, green, blue triples), the colour library's method. */
const uint8_t *tvw_indices(void);
const uint8_t *tvw_palette(void);
uint32_t tvw_palette_count(void);
const char *tvw_method(void);

int tvw_open(const uint8_t *pcx, size_t size);
/* After tvw_open: the picture's size and its RGBA rows. */
uint32_t tvw_width(void);
uint32_t tvw_height(void);
const uint8_t *tvw_rgba(void);

const char *tvw_message(void);

#ifdef __cplusplus
}
#endif

#endif
