// exif.h - the two things the engine takes from a picture's EXIF data: its
// orientation and its resolution.
//
// EXIF data are a small TIFF file: a byte-order mark ("II" little-endian,
// "MM" big-endian), the number 42, the offset of the first directory
// (IFD0), then directories of 12-byte entries (tag, type, count, value or
// the offset of the value).  Only IFD0 is read: Orientation (0x0112, a
// SHORT of 1 to 8), XResolution and YResolution (0x011A, 0x011B, RATIONALs)
// and ResolutionUnit (0x0128: 2 inches, the default; 3 centimetres; 1 no
// unit).  Every offset and count is checked against the data's length; an
// entry that does not fit, or of another type, is left out, and data that
// are no TIFF give nothing.  Never throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv {

struct ExifFacts {
    int orientation = 1;          // 1 (as stored) when absent or out of 1..8
    double dpi_x = 0, dpi_y = 0;  // 0 when the data state no resolution in inches or centimetres
};

// The TIFF bytes (from the byte-order mark on) of `size` bytes at `data`.
ExifFacts parse_exif(const uint8_t* data, std::size_t size);

// True when a JPEG APP1 segment's contents start "Exif\0\0".
bool is_jpeg_exif(const uint8_t* data, std::size_t size);

// A JPEG APP1 segment's contents (after the length): "Exif\0\0" and the
// TIFF bytes; anything else gives nothing.
ExifFacts parse_jpeg_exif(const uint8_t* data, std::size_t size);

}  // namespace tv
