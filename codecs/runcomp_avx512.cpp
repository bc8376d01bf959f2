// runcomp_avx512.cpp - the segment coder on AVX-512 BW (this file alone is
// built with -mavx512f -mavx512bw -mavx512vl and AVX2's options; it runs
// only where the processor has them).  One compare gives a window's 64
// equality bits, and a masked load the last bytes of a run; literals go
// sixteen at a time as on AVX2.
#include <immintrin.h>

#include "codecs/runcomp_vector.h"
#include "codecs/runcomp_x86-inl.h"

namespace {

inline __m512i Load(const uint8_t* p) { return _mm512_loadu_si512(p); }

struct Avx512 {
    static uint64_t Equal(const uint8_t* p) { return _mm512_cmpeq_epi8_mask(Load(p), Load(p + 1)); }
    static unsigned Tz(uint64_t x) { return static_cast<unsigned>(_tzcnt_u64(x)); }
    static unsigned RunFrom(const uint8_t* /*from*/, const uint8_t* q, const uint8_t* end, uint8_t v) {
        const uint8_t* const start = q;
        const __m512i vv = _mm512_set1_epi8(static_cast<char>(v));
        while (end - q >= 64) {
            const uint64_t ne = _mm512_cmpneq_epu8_mask(Load(q), vv);
            if (ne) return static_cast<unsigned>(q - start) + Ctz(ne);
            q += 64;
        }
        const __mmask64 m = LowBits(static_cast<unsigned>(end - q));
        const uint64_t ne = _mm512_mask_cmpneq_epu8_mask(m, _mm512_maskz_loadu_epi8(m, q), vv) | ~m;
        return static_cast<unsigned>(q - start) + Ctz(ne);
    }
    static uint8_t* Literals(uint8_t* out, const uint8_t* src, unsigned n) { return LiteralsAvx2(out, src, n); }
};

}  // namespace

uint8_t* CodeSegmentAvx512(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable) {
    return CodeSegmentWith<Avx512>(out, p, cb, nSegs, cbReadable);
}
