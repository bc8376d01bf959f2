// read_pnm_fuzz.cpp - bytes in, rows out of the tool's own netpbm reader
// (read_pnm.cpp): P1 to P7, plain and raw, comments, PAM headers and their
// texts, the bound on what a header may claim.
//
// Input and invariants: reader_fuzz.h.
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzReader(data, size, tv::FileKind::pnm);
}
