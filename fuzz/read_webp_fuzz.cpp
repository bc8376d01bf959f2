// read_webp_fuzz.cpp - bytes in, rows out of
// WebP through libwebp (read_webp.cpp): lossy, lossless and alpha, the file
// and its pixels held whole within the memory limit, animations refused.
//
// Input and invariants: reader_fuzz.h.
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzReader(data, size, tv::FileKind::webp);
}
