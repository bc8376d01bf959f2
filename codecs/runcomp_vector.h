// runcomp_vector.h - the segment coders behind ZRUNCOMP, one per
// instruction set (vector_dispatch.h says which runs).
//
// Each codes the cb bytes at p (cb >= 1) as one segment, exactly as the
// scalar coder does, appends the codes at out and returns the position
// after them.  The first cbReadable (>= cb) bytes at p may be read: the
// caller passes more than cb only when the bytes after the segment are
// ones it codes too (the next segments of a call whose segments follow one
// another).  Only the bytes of the codes are written: nothing past the
// returned position is touched, so the room the caller reckons with
// (2 * cb) is never exceeded.
#pragma once

#include <cstdint>

// Plain C++, the reference (runcomp.cpp).
uint8_t* CodeSegmentScalar(uint8_t* out, const uint8_t* p, unsigned cb, unsigned cbReadable);

#if TOLVAN_VECTOR_X86
uint8_t* CodeSegmentSse2(uint8_t* out, const uint8_t* p, unsigned cb, unsigned cbReadable);
uint8_t* CodeSegmentAvx2(uint8_t* out, const uint8_t* p, unsigned cb, unsigned cbReadable);
uint8_t* CodeSegmentAvx512(uint8_t* out, const uint8_t* p, unsigned cb, unsigned cbReadable);
#endif
