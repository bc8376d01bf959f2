// row_source.h - what every image reader hands the tool.
//
// A reader (PNG, JPEG, netpbm, PCX, GIF, BMP, WebP, TIFF) is opened on a
// stream positioned at the start of the image and gives its size and kind
// at once, then its rows top to bottom, one call each, as 8-bit RGBA (alpha
// 255 where the file has none; deeper samples are scaled to 8 bits by
// rounding).  A reader that can stream does: it holds one row, or one band,
// not the whole image.
//
// Readers and the other modules of the tool report failures by throwing
// tv::Error with a one-line reason that does not name the file; the
// command that opened the file puts its name in front.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/util/error.h"

namespace tv {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct ImageInfo {
    uint32_t width = 0, height = 0;
    std::string kind;             // e.g. "PNG, 8-bit palette, interlaced", for --verbose and info
    bool has_alpha = false;       // some row may hold alpha below 255
    double dpi_x = 0, dpi_y = 0;  // resolution the file states, 0 when it states none
    // How the stored rows are to be turned to stand upright: an EXIF
    // orientation, 1 (as stored) to 8 (orientation.h).  A reader gives the
    // file's; the source that applies it (oriented()) gives 1.
    int orientation = 1;
};

class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual const ImageInfo& info() const = 0;
    // Fills info().width * 4 bytes with the next row; throws Error when the
    // file ends early or is malformed.  Called exactly info().height times.
    virtual void next_row(uint8_t* rgba) = 0;

    // An indexed picture (a palette PNG, a PCX of 1 to 8 bits a pixel, ...)
    // may also give its indices: index_palette() is then the colours they
    // stand for, in the file's order (repeated and unused entries as they
    // are), and next_indices() may be called in place of next_row() for
    // each row, filling info().width bytes with the row's indices (each
    // below the palette's size when it is complete; a file may hold indices
    // past a shorter palette, which its reader otherwise shows as opaque
    // black).  Null for every other picture; a source
    // that wraps another and changes its pixels gives null unless it keeps
    // the indices too.
    struct IndexPalette {
        std::vector<Rgb> colours;
        std::vector<uint8_t> alpha;  // per entry, 255 when the file has none
        bool complete = true;        // an entry for every index the rows can hold
    };
    virtual const IndexPalette* index_palette() const { return nullptr; }
    virtual void next_indices(uint8_t* /*indices*/) { throw Error("this picture's rows are not indices"); }
};

// What a reader may spend on one file, and how it takes damage.
//
// memory_limit bounds what must be held whole: an interlaced PNG (at its
// own depth), the coefficients libjpeg keeps of a progressive or
// multi-scan JPEG, and the copy of a stream (standard input, a pipe) that
// is not a regular file.  A file that needs more is refused at once, with
// one line that names both figures.  The rows of every other kind stream
// and are not counted.
//
// lenient: a JPEG whose data are damaged or cut short (libjpeg fills the
// rest with grey and only warns) is read as libjpeg gives it, rather than
// refused with the row where the damage begins.
struct ReadOptions {
    static constexpr uint64_t kDefaultMemoryLimit = uint64_t{1} << 30;  // 1 GiB
    uint64_t memory_limit = kDefaultMemoryLimit;
    bool lenient = false;
    // JPEG: decoded at 1/scale_denominator of its size (1, 2, 4 or 8), for
    // a first look at its colours.
    uint32_t scale_denominator = 1;
    // The file's orientation (a JPEG's EXIF, a PNG's eXIf) is applied, so
    // that a photo comes out upright; false keeps the stored rows.
    bool orientation = true;
    // Which picture of a file that holds several (a GIF's frames, a TIFF's
    // pages), from 1; a file of one picture takes only 1.
    uint32_t frame = 1;
};

// How a message that refuses a file for the memory limit says to raise it,
// and one that refuses damaged JPEG data how to read it anyway.
constexpr const char* kMemoryLimitHint = "--memory-limit raises it";
constexpr const char* kLenientHint = "--lenient reads what is left";

// "1 GiB", "512 MiB", "1.5 GiB", "300 KiB", "17 bytes": a size for messages.
std::string size_text(uint64_t bytes);

// A size as a user writes it (for --memory-limit): a whole or decimal
// number with an optional unit, K, M, G or T (powers of 1024; KiB, KB, k
// and the like are the same), none meaning bytes: "1G", "1.5GiB", "800M",
// "65536".  Throws UsageError for anything else, for 0 and for more than
// 2^63 bytes.
uint64_t parse_size(const std::string& text);

}  // namespace tv
