// read_jpeg_fuzz.cpp - bytes in, rows out of JPEG through libjpeg-turbo
// (read_jpeg.cpp): damaged data refused (or read when lenient), the bound on
// what a Huffman-coded header may claim, files held whole within the memory
// limit.
//
// Input and invariants: reader_fuzz.h.
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzReader(data, size, tv::FileKind::jpeg);
}
