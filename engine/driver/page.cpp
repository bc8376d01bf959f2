// page.cpp - the band buffer and the FILEPROC writing loop.
#include "engine/driver/page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/driver/driver_lib.h"

namespace tv {
namespace {

// Turns a picture's size, palette and options into the driver's page record, then feeds the rows
// to FILEPROC in bands. write_page ties the steps together: page_record checks the size and fills
// the window, band_rows_for picks a band that fits one segment, and write_bands sends begin,
// blocks and end. One IMAGEDESC passes through all the commands, with its row range and bits
// pointer updated before each block.
constexpr uint32_t kSegment = 65536;

int16_t dpi(double requested, double from_file) {
    // A resolution of 0 or less counts as not given. The cap at 32767 keeps the rounded value
    // inside the record's 16-bit field.
    const double v = requested > 0 ? requested : from_file > 0 ? from_file : 75;
    return static_cast<int16_t>(std::lround(std::fmin(v, 32767)));
}

// Releases the band's far pointer on every way out.
struct FarPointer {
    FARPTR lp;
    ~FarPointer() {
        if (lp) PlatReleaseFarPointer(lp);
    }
};

}  // namespace

uint32_t max_page_width() { return TV_MAX_PAGE_WIDTH; }

void check_page_size(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) throw Error("an image of no pixels");
    if (width > max_page_width())
        throw Error("is " + std::to_string(width) + " pixels wide; the driver writes pages at most " +
                    std::to_string(max_page_width()) + " pixels wide");
    if (height > kMaxPageHeight)
        throw Error("is " + std::to_string(height) + " rows high; a page has at most " +
                    std::to_string(kMaxPageHeight) + " rows");
}

uint32_t band_rows_for(uint32_t width, uint32_t height, uint32_t requested) {
    // Needs a width from 1 to 65536, which check_page_size has to settle first: 0 would divide by
    // zero, and a wider row would give bands of no rows. For 640 pixels this is 102 rows, 65,280
    // bytes.
    const uint32_t most = kSegment / width;
    if (requested > most)
        throw Error("--band-rows " + std::to_string(requested) + ": a band of rows " + std::to_string(width) +
                    " pixels wide fits in 64 KB only up to " + std::to_string(most) + " rows");
    const uint32_t rows = requested ? requested : most;
    return rows < height ? rows : height;
}

IMAGEDESC page_record(uint32_t width, uint32_t height, const Palette& pal, double file_dpi_x,
                      double file_dpi_y, const PageOptions& o) {
    check_page_size(width, height);
    IMAGEDESC d;
    std::memset(&d, 0, sizeof d);
    // The window's ends are inclusive, hence the - 1: origin -100 and width 640 end at 539. The
    // sums are done in 64 bits so that a large origin cannot overflow before the range check
    // below.
    const int64_t x_end = int64_t{o.origin_x} + width - 1, y_end = int64_t{o.origin_y} + height - 1;
    if (o.origin_x < -32768 || o.origin_y < -32768 || x_end > 32767 || y_end > 32767)
        throw Error("a window from " + std::to_string(o.origin_x) + "," + std::to_string(o.origin_y) + " to " +
                    std::to_string(x_end) + "," + std::to_string(y_end) +
                    " does not fit the header's 16-bit coordinates (-32768 to 32767)");
    d.xMin = static_cast<int16_t>(o.origin_x);
    d.yMin = static_cast<int16_t>(o.origin_y);
    d.xMax = static_cast<int16_t>(x_end);
    d.yMax = static_cast<int16_t>(y_end);
    d.nPlanes = 1;
    d.nBitsPixel = 4;
    d.wRowBytes = static_cast<uint16_t>(width);
    d.nHRes = dpi(o.dpi_x, file_dpi_x);
    d.nVRes = dpi(o.dpi_y, file_dpi_y);
    d.nHScreen = static_cast<int16_t>(o.screen_w);
    d.nVScreen = static_cast<int16_t>(o.screen_h);
    d.nEnable = 1;
    // Entries past the count become Rgb{}, and a count outside 0 to 16 is clamped, so the loop
    // never reads a colour beyond the sixteenth.
    const int count = std::clamp(pal.count, 0, 16);
    for (int k = 0; k < 16; ++k) {  // the record keeps blue, green, red
        const Rgb c = k < count ? pal.colours[static_cast<size_t>(k)] : Rgb{};
        d.rgbPalette[3 * k] = c.b;
        d.rgbPalette[3 * k + 1] = c.g;
        d.rgbPalette[3 * k + 2] = c.r;
    }
    return d;
}

void write_page(IndexSource& src, uint32_t width, uint32_t height, double file_dpi_x, double file_dpi_y,
                const PageOptions& o, int fd, IMAGEDESC& d) {
    d = page_record(width, height, src.palette(), file_dpi_x, file_dpi_y, o);
    const uint32_t band = band_rows_for(width, height, o.band_rows);
    write_bands(src, d, band, fd, driver().fileproc);
}

// Takes the size from the record's window, so d must come filled as page_record leaves it. The
// band must be at least 1, or the loop would not advance, and small enough that band * width stays
// within 64 KB.
void write_bands(IndexSource& src, IMAGEDESC& d, uint32_t band, int fd, LPFNFILEPROC fileproc) {
    const uint32_t width = static_cast<uint32_t>(d.xMax - d.xMin) + 1,
                   height = static_cast<uint32_t>(d.yMax - d.yMin) + 1;
    const HFILE hFile = PlatFileHandle(fd);
    if (hFile == HFILE_ERROR) throw Error("the output's descriptor does not fit in a file handle");
    std::vector<uint8_t> buf(static_cast<size_t>(band) * width);
    // Declared after buf and before the guard: destruction runs backwards, so the page is ended
    // first, then the pointer released, then the memory freed.
    const FarPointer lp{PlatMakeFarPointer(buf.data(), static_cast<DWORD>(buf.size()))};
    if (!lp.lp) throw Error("no selector is free for the band buffer");

    // FP_ENDWRITE goes out on every way out once the page is begun: after
    // a failed open or band it finds no page open and does nothing.
    struct EndWrite {
        LPFNFILEPROC fileproc;
        HFILE hFile;
        IMAGEDESC& d;
        bool done = false;
        LONG end() {
            // Marked before the call, so that the destructor does not send a second FP_ENDWRITE.
            done = true;
            return fileproc(0, FP_ENDWRITE, 0, hFile, &d);
        }
        ~EndWrite() {
            if (!done) fileproc(0, FP_ENDWRITE, 0, hFile, &d);
        }
    } guard{fileproc, hFile, d};

    LONG r = fileproc(0, FP_BEGINWRITE, 0, hFile, &d);
    for (uint32_t y = 0; y < height && r == 0; y += band) {
        // The last band takes what is left: 480 rows in bands of 102 give four full bands and one
        // of 72, rows 408 to 479.
        const uint32_t rows = std::min(band, height - y);
        src.next_rows(buf.data(), rows);
        // Block rows count from 0 at the top of the page, whatever yMin is, and both ends are
        // inclusive.
        d.nFirstRow = static_cast<int16_t>(y);
        d.nLastRow = static_cast<int16_t>(y + rows - 1);
        d.lpBits = lp.lp;
        r = fileproc(0, FP_WRITEBLOCK, 0, hFile, &d);
    }
    const LONG e = guard.end();
    // The end command is sent even after a failed block, but the earlier error is the one
    // reported, since it came first.
    if (r != 0 || e != 0) throw DriverError(r ? r : e);
}

}  // namespace tv
