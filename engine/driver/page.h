// page.h - a page handed to the driver through FILEPROC, band by band.
//
// The engine fills an IMAGEDESC (window x,y to x+width-1,y+height-1, the
// origin 0,0 unless PageOptions says otherwise; one byte
// per pixel, so wRowBytes = width; the palette; resolution and screen
// size), issues FP_BEGINWRITE, one FP_WRITEBLOCK per band and FP_ENDWRITE.
// A band is `band_rows` rows of indices in one buffer inside one 64 KB
// segment (the far pointer reaches at most 65,536 bytes), and it is the
// only pixel memory the writer holds.  The driver writes pages at most
// max_page_width() pixels wide; a page's height is at most 32,768 rows
// (the window's rows are 16-bit).
#pragma once

#include <cstdint>
#include <string>

#include "engine/colour/colours.h"
#include "tolvan16.h"

namespace tv {

struct PageOptions {
    double dpi_x = 0, dpi_y = 0;  // 0: the file's own, else 75
    int screen_w = 640, screen_h = 480;
    uint32_t band_rows = 0;  // 0: as many rows as fit in 64 KB
    // The window's origin (xMin, yMin): where the page sits on its screen.
    int origin_x = 0, origin_y = 0;
};

uint32_t max_page_width();
constexpr uint32_t kMaxPageHeight = TV_MAX_PAGE_ROWS;

// Throws Error with a one-line reason naming the limit when the driver
// cannot write a page of this size.
void check_page_size(uint32_t width, uint32_t height);

// The band height to use: options.band_rows, or the most rows that fit in
// 64 KB; throws Error when the requested band does not fit.
uint32_t band_rows_for(uint32_t width, uint32_t height, uint32_t requested);

// The record of a page width x height (checked by check_page_size; throws
// Error when it does not fit, or when the window from the options' origin
// would end past 32,767): the window, one byte per pixel, the page's
// palette (pal.count entries of at most 16, the rest black), the resolution
// (the options', else the file's, else 75 dpi) and the screen size.  The
// one place a page's record is filled.
IMAGEDESC page_record(uint32_t width, uint32_t height, const Palette& pal, double file_dpi_x,
                      double file_dpi_y, const PageOptions& options);

// The band loop over a filled record d: FP_BEGINWRITE, one FP_WRITEBLOCK a
// band of `band` rows (band_rows_for) and FP_ENDWRITE on every way out,
// failures and exceptions from src included.  Throws DriverError with the
// driver's number for the first command that fails.
void write_bands(IndexSource& src, IMAGEDESC& d, uint32_t band, int fd, LPFNFILEPROC fileproc);

// page_record, then write_bands through the loaded driver (driver_lib.h).
// Writes the page to the open descriptor fd; throws Error, and for a
// command the driver fails DriverError (driver_errors.h) with its error number
// and the number in words.  desc receives the record as it was handed over.
void write_page(IndexSource& src, uint32_t width, uint32_t height, double file_dpi_x, double file_dpi_y,
                const PageOptions& options, int fd, IMAGEDESC& desc);

}  // namespace tv
