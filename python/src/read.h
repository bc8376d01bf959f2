// read.h - the Python module's reading of PCX files, through the tool's
// reader (engine/image/pcx_file.h, over the decoder library) and its
// inspection (engine/image/pcx_info.h), so that a header reads as `tolvan16
// info --json` gives it and the pixels as `tolvan16 decode` takes them.
//
// A file is a path or the bytes of one (read from a Python file object);
// bytes are put in a file in memory (memfd), which the reader takes as a
// regular file.  Nothing here touches Python.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pyglue {

struct PcxSource {
    std::string path;   // when not from bytes
    std::string bytes;  // when from_bytes
    bool from_bytes = false;
};

// Both throw OpenFailure when the file cannot be opened.
struct OpenFailure {
    int err;  // errno
    std::string path;
};

// The object of `info --json` for the file (without "file"), as JSON text;
// a file without a PCX header gives {"error": reason}.
std::string inspect_json(const PcxSource& source);

// A page decoded whole.  Index kinds give one byte a pixel, the index of
// the first palette entry of the pixel's colour (as decode's colour-mapped
// PNG has it), and the palette; 8 bits x 3 planes gives RGB, x 4 planes
// RGBA.  Throws tv::Error with the reason.
struct Decoded {
    uint32_t width = 0, height = 0;
    std::string mode;              // "P", "RGB" or "RGBA"
    std::vector<uint8_t> palette;  // for "P": red, green, blue triples
    std::string pixels;            // rows, top to bottom
    uint16_t dpi_x = 0, dpi_y = 0;
};
Decoded decode(const PcxSource& source);

}  // namespace pyglue
