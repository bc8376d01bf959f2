/* webpage.h - what the web page's worker calls in the WebAssembly module:
 * the engine (engine/) behind a few C entries, so that the page gives the
 * tool's page and the tool's reading of a PCX file, byte for byte.
 *
 * The worker writes the dropped file into the module's file system, in
 * the folder TVW_INPUTS (the module's working folder), under its own name,
 * and passes that name:
 *
 * tvw_convert reads it as `tolvan16 write NAME page.pcx` does (the same
 * readers, their limits, the file's resolution, the reduced-scale scan of
 * a large JPEG), with the options as the tool names them, and writes the
 * page to TVW_PAGE; then reads that page back for the preview (tvw_width,
 * tvw_height, tvw_rgba) and draws its header through the driver's
 * page-header dialog to TVW_HEADER.  tvw_message is then the page's
 * description (the tool's --verbose line) and tvw_colours its colours.
 *
 * tvw_open reads a PCX file as `tolvan16 decode` does (its rows as RGBA,
 * tvw_rgba) and `tolvan16 info --json` (tvw_info, the JSON text), and draws
 * its header to TVW_HEADER.
 *
 * Each entry returns TVW_OK or a status, with the reason in tvw_message
 * worded as the tool words it ("NAME: ..."): TVW_REFUSED for what the
 * engine refuses (its errors, the driver's), TVW_NO_MEMORY when memory ran
 * out, TVW_INTERNAL for any other exception.  No exception leaves an entry.
 * Progress goes to the page through tvw_progress_hook (done, total), which
 * the module's JavaScript supplies.  One call at a time (the module is
 * single-threaded).
 */
#ifndef TOLVAN16_WEBPAGE_H
#define TOLVAN16_WEBPAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVW_INPUTS "/in"
#define TVW_PAGE "/out/page.pcx"
#define TVW_HEADER "/out/header.svg"
#define TVW_DCX_PAGE "/out/dcx-%u.pcx"
#define TVW_DCX "/out/pages.dcx"

enum { TVW_OK = 0, TVW_REFUSED = 1, TVW_NO_MEMORY = 2, TVW_INTERNAL = 3 };

/* palette: "auto", "vga", "ega", "cga0", "cga1", "grey", "mono"; dither:
 * "default", "fs", "ordered", "none"; colours 2 to 16; background
 * 0xRRGGBB; orientation 1: the file's orientation turns the picture
 * upright, 0: the rows as stored (the tool's --no-orientation);
 * dither_strength 0 to 100, as --dither-strength (100 the default);
 * fit: "" or a JSON object of strings, each left out or "" when not given:
 * {"target": a name of tvw_targets, "size": "WxH", "Wx" or "xH", "fit":
 * "contain", "cover" or "stretch", "pixel_aspect": "W:H"}, applied as the
 * tool applies --target, --size, --fit and --pixel-aspect (the target's
 * parts first, each setting given over its part; with a target, palette
 * "auto" and 16 colours stand for the target's).  After it, tvw_shape is
 * the page's pixel shape and fit as JSON: {"pixel_w", "pixel_h", "fit",
 * "sized" (a size was asked for)}. */
int tvw_convert(const char *name, uint32_t colours, const char *palette, const char *dither,
                uint32_t background, uint32_t orientation, uint32_t dither_strength, const char *fit);
uint32_t tvw_colours(void);
const char *tvw_shape(void);

/* The engine's targets as a JSON array, in the order `--target list`
 * gives them: {"name", "about", "text" (what it sets), "width", "height",
 * "pixel_w", "pixel_h"}. */
const char *tvw_targets(void);

/* Writes the DCX file TVW_DCX of the pages TVW_DCX_PAGE 1 to count (each
 * a page the page's worker put there), in order, as `tolvan16 write A B
 * -o x.dcx` puts its pages together. */
int tvw_dcx(uint32_t count);

/* tvw_reads: TVW_OK when the engine reads the file's kind (by its first
 * bytes, as the tool tells them), else TVW_REFUSED with the tool's
 * message; the page then decodes the picture itself.  tvw_read: the
 * picture's rows as the engine reads them (tvw_rgba), its kind in
 * tvw_message. */
int tvw_reads(const char *name);
int tvw_read(const char *name);

int tvw_open(const char *name);
const char *tvw_info(void);

/* After either: the picture's size and its RGBA rows. */
uint32_t tvw_width(void);
uint32_t tvw_height(void);
const uint8_t *tvw_rgba(void);

const char *tvw_message(void);

/* For the module's tests: makes every entry throw, inside its work, an
 * exception of the kind given (1 tv::Error, 2 std::length_error, 3
 * std::bad_alloc, 4 an int, 5 std::logic_error); 0 stops it. */
void tvw_test_throw(int kind);

#ifdef __cplusplus
}
#endif

#endif
