// vector_dispatch.h - which instruction set the per-row routines run on.
//
// SPLITTO1BY4 and ZRUNCOMP have vector versions beside their scalar code;
// every version gives the same bytes, reads only the bytes the scalar code
// reads and writes only the bytes it writes.  The set is chosen once, the
// first time it is asked for, as the widest one the processor has; builds
// without vector code (TOLVAN_VECTOR off, other processors) have only the
// scalar one.  Tests and benchmarks pin each set in turn to compare them.
//
//   set       what a version uses
//   kScalar   plain C++, the reference
//   kSse2     SSE2, which every x86-64 processor has
//   kAvx2     AVX2, BMI1/BMI2 and POPCNT
//   kAvx512   AVX-512 F, BW and VL, with all of kAvx2
#pragma once

namespace vec {

enum class Isa { kScalar, kSse2, kAvx2, kAvx512 };
constexpr Isa kAllIsas[] = {Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512};

// The set the routines use now.
Isa Active();
// Whether this build and this processor can run the set.
bool Available(Isa isa);
// Makes the routines use isa from now on; false (and nothing changed) when
// it is not available.  For tests and benchmarks: not for use while other
// threads are coding.
bool Pin(Isa isa);
// Back to the widest available set.
void Unpin();
// "scalar", "sse2", "avx2", "avx512".
const char* Name(Isa isa);

}  // namespace vec
