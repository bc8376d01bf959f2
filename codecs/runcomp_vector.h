// runcomp_vector.h - the segment coders behind ZRUNCOMP, one per
// instruction set (vector/dispatch.h says which runs), each in its own
// file built for its set (runcomp_sse2.cpp, _avx2.cpp, _avx512.cpp, and
// _simd128.cpp in WebAssembly, over runcomp_x86-inl.h).
//
// Each codes the nSegs segments of cb bytes each (cb >= 1) that follow one
// another from p, each as the scalar coder codes one segment, appends the
// codes at out and returns the position after them.  The first cbReadable
// (>= nSegs * cb) bytes at p may be read: the caller passes more only when
// the bytes after the segments are ones it codes too (the later segments
// of a call whose segments follow one another).  Only the bytes of the
// codes are written: nothing past the returned position is touched, so
// the room the caller reckons with (2 * cb a segment) is never exceeded.
#pragma once

#include <cstdint>

#include "vector/dispatch.h"

// Plain C++, the reference (runcomp.cpp).
uint8_t* CodeSegmentScalar(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable);

#if TOLVAN_VECTOR_X86
uint8_t* CodeSegmentSse2(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable);
uint8_t* CodeSegmentAvx2(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable);
uint8_t* CodeSegmentAvx512(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable);
#endif

#if TOLVAN_VECTOR_WASM
uint8_t* CodeSegmentSimd128(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable);
template <>
inline constexpr auto vec::kSimd128<&CodeSegmentScalar> = &CodeSegmentSimd128;
#endif
