// runcomp_avx512.cpp - the segment coder on AVX-512 BW (this file alone is
// built with -mavx512f -mavx512bw -mavx512vl and AVX2's options; it runs
// only where the processor has them).  Masked loads and stores make every
// copy exact in one step.
#include <immintrin.h>

#include "codecs/runcomp_vector.h"
#include "codecs/runcomp_x86-inl.h"

namespace {

constexpr ExpandTable kExpand;

inline __m512i Load(const uint8_t* p) { return _mm512_loadu_si512(p); }

struct Avx512 {
    static void Masks(const uint8_t* p, uint64_t* eq, uint64_t* hi) {
        const __m512i a = Load(p);
        *eq = _mm512_cmpeq_epi8_mask(a, Load(p + 1));
        *hi = _mm512_cmpge_epu8_mask(a, _mm512_set1_epi8(static_cast<char>(0xC0)));
    }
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
    static uint8_t* Copy(uint8_t* out, const uint8_t* src, unsigned n) {
        const __mmask64 m = LowBits(n);
        _mm512_mask_storeu_epi8(out, m, _mm512_maskz_loadu_epi8(m, src));
        return out + n;
    }
    static __m128i Group(const uint8_t* src, unsigned hb) {
        const __m128i x = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                       _mm_set_epi64x(static_cast<long long>(0xC1C1C1C1C1C1C1C1ULL), 0));
        return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.idx[hb])));
    }
    static void Whole(uint8_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
    static uint8_t* Expand(uint8_t* out, const uint8_t* src, unsigned n, uint64_t h) {
        return ExpandGroups<Avx512>(out, src, n, h);
    }
};

}  // namespace

uint8_t* CodeSegmentAvx512(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable) {
    return CodeSegmentWith<Avx512>(out, p, cb, nSegs, cbReadable);
}
