// azoom_avx512.cpp - the plane splitter on AVX-512 BW (this file alone is
// built with AVX-512's options; it runs only where the processor has
// them), 64 pixels a step; the last pixels go to the AVX2 splitter.
#include <immintrin.h>

#include <cstring>

#include "pagewriter/azoom_vector.h"

namespace {

inline void Put(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

void SplitAvx512(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane) {
    const long long lo = 0x0001020304050607, hi = 0x08090A0B0C0D0E0F;  // each group's bytes backwards
    const __m512i rev = _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
    uint8_t* const d1 = dst + cbPlane;
    uint8_t* const d2 = dst + 2 * cbPlane;
    uint8_t* const d3 = dst + 3 * cbPlane;
    const unsigned whole = n & ~63u;
    for (unsigned i = 0, g = 0; i < whole; i += 64, g += 8) {
        const __m512i x = _mm512_shuffle_epi8(_mm512_loadu_si512(src + i), rev);
        Put(dst + g, static_cast<uint64_t>(_mm512_movepi8_mask(_mm512_slli_epi16(x, 7))));
        Put(d1 + g, static_cast<uint64_t>(_mm512_movepi8_mask(_mm512_slli_epi16(x, 6))));
        Put(d2 + g, static_cast<uint64_t>(_mm512_movepi8_mask(_mm512_slli_epi16(x, 5))));
        Put(d3 + g, static_cast<uint64_t>(_mm512_movepi8_mask(_mm512_slli_epi16(x, 4))));
    }
    if (n & 63) SplitAvx2(dst + whole / 8, src + whole, n & 63, cbPlane);
}
