// azoom_vector.h - the plane splitters behind SPLITTO1BY4, one per
// instruction set (codecs/vector_dispatch.h says which runs).
//
// Each splits n pixels (n >= 1, already cut to at most 8 * cbPlane) from
// src into the four plane lines at dst exactly as SPLITTO1BY4 describes:
// it reads the n source bytes and writes the first ceil(n / 8) bytes of
// each line, and nothing else.  The vector ones do 16, 32 or 64 pixels a
// step (per step: reverse each group of eight, then for each plane a shift
// and a move-mask give its bytes) and leave the rest to the scalar one.
#pragma once

#include <cstdint>

// Plain C++, the reference (azoom.cpp).
void SplitScalar(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);

#if TOLVAN_VECTOR_X86
void SplitSse2(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);
void SplitAvx2(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);
void SplitAvx512(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);
#endif
