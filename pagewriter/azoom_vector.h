// azoom_vector.h - the plane splitters behind SPLITTO1BY4, one per
// instruction set (vector/dispatch.h says which runs), each in its
// own file built for its set: azoom_sse2.cpp, azoom_avx2.cpp,
// azoom_avx512.cpp, and azoom_simd128.cpp in WebAssembly.
//
// Each splits n pixels (n >= 1, already cut to at most 8 * cbPlane) from
// src into the four plane lines at dst exactly as SPLITTO1BY4 describes:
// it reads the n source bytes and writes the first ceil(n / 8) bytes of
// each line, and nothing else.  The vector ones do 16, 32 or 64 pixels a
// step and leave the rest to the next narrower set's splitter, the last
// pixels to the scalar one.
//
// A step: after the eight bytes of each group are reversed, byte i of a
// group holds pixel 7 - i; shifting every byte left by 7 - k brings the
// pixel's bit k to the top, and a move-mask gathers the tops, bit i from
// byte i: the group's byte of plane k, leftmost pixel highest.  (16-bit
// shifts do for byte shifts: only each byte's top bit is looked at, and it
// comes from the same byte.)
#pragma once

#include <cstdint>

#include "vector/dispatch.h"

// Plain C++, the reference (azoom.cpp).
void SplitScalar(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);

#if TOLVAN_VECTOR_X86
void SplitSse2(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);
void SplitAvx2(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);
void SplitAvx512(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);
#endif

#if TOLVAN_VECTOR_WASM
void SplitSimd128(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane);
template <>
inline constexpr auto vec::kSimd128<&SplitScalar> = &SplitSimd128;
#endif
