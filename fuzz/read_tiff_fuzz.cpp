// read_tiff_fuzz.cpp - bytes in, rows out of
// TIFF through libtiff (read_tiff.cpp): a page chosen by the options byte,
// strips and tiles, planes together or apart, grey, palette, RGB and CMYK of
// 1 to 16 bits, and the kinds read through libtiff's RGBA interface.
//
// Input and invariants: reader_fuzz.h.
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzReader(data, size, tv::FileKind::tiff);
}
