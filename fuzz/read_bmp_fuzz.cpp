// read_bmp_fuzz.cpp - bytes in, rows out of
// BMP (read_bmp.cpp, read here): every header size, 1 to 32 bits, bit
// fields, RLE8 and RLE4 held whole within the memory limit, rows bottom-up
// and top-down.
//
// Input and invariants: reader_fuzz.h.
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzReader(data, size, tv::FileKind::bmp);
}
