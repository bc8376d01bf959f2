// runcomp_vector.h - the segment coders behind ZRUNCOMP, one per
// instruction set (vector_dispatch.h says which runs).
//
// Each codes the cb bytes at p (cb >= 1) as one segment, exactly as the
// scalar coder does, appends the codes at out and returns the position
// after them.  Each reads only the cb source bytes and writes only the
// bytes of its codes: nothing past the returned position is touched, so
// the room the caller reckons with (2 * cb) is never exceeded.
#pragma once

#include <cstdint>

// Plain C++, the reference (runcomp.cpp).
uint8_t* CodeSegmentScalar(uint8_t* out, const uint8_t* p, unsigned cb);

#if TOLVAN_VECTOR_X86
uint8_t* CodeSegmentSse2(uint8_t* out, const uint8_t* p, unsigned cb);
uint8_t* CodeSegmentAvx2(uint8_t* out, const uint8_t* p, unsigned cb);
uint8_t* CodeSegmentAvx512(uint8_t* out, const uint8_t* p, unsigned cb);
#endif
