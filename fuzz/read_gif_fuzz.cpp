// read_gif_fuzz.cpp - bytes in, rows out of
// GIF through giflib (read_gif.cpp): a frame chosen by the options byte, its
// own colour table or the global one, the transparent index of its control
// block, interlaced frames held whole within the memory limit.
//
// Input and invariants: reader_fuzz.h.
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzReader(data, size, tv::FileKind::gif);
}
