// read_png_fuzz.cpp - bytes in, rows out of PNG through libspng
// (read_png.cpp): every colour type and depth, tRNS, interlaced images held
// at their own depth within the memory limit and turned into RGBA here.
//
// Input and invariants: reader_fuzz.h.
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzReader(data, size, tv::FileKind::png);
}
