// imagedesc.h - quantities derived from the host's IMAGEDESC.
//
// The record itself is declared in tolvan16.h, where every field's offset
// is checked at compile time.  bpl, the bytes of one bit plane of one row,
// is (xMax - xMin + 8) >> 3 with the sum taken as an unsigned 16-bit value:
// a window one pixel wide gives 1, an empty window (xMax = xMin - 1) gives 0,
// and a window narrower still wraps to a very large bpl (xMax = xMin - 9
// gives 65,535 >> 3 = 8,191).
#pragma once

#include "tolvan16.h"

constexpr WORD ImageBpl(int16_t xMin, int16_t xMax) {
    return static_cast<WORD>(static_cast<WORD>(xMax - xMin + 8) >> 3);
}
constexpr WORD ImageBpl(const IMAGEDESC& d) { return ImageBpl(d.xMin, d.xMax); }

// Rows of the band being handed over, signed 16-bit; 0 or less is none.
constexpr int16_t BandRows(const IMAGEDESC& d) { return static_cast<int16_t>(d.nLastRow - d.nFirstRow + 1); }

// The host's record may sit at any address: it is read and written by bytes.
inline IMAGEDESC LoadDesc(const void* lpDesc) {
    IMAGEDESC d;
    __builtin_memcpy(&d, lpDesc, sizeof d);
    return d;
}
inline void StoreWork(void* lpDesc, WORD hWork) {
    __builtin_memcpy(static_cast<BYTE*>(lpDesc) + offsetof(IMAGEDESC, hWork), &hWork, sizeof hWork);
}
