// azoom_sse2.cpp - the plane splitter on SSE2 (built with the compiler's
// x86-64 baseline), 16 pixels a step; the last pixels go to the scalar
// code.
#include <emmintrin.h>

#include <cstring>

#include "pagewriter/azoom_vector.h"

namespace {

inline void Put(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

void SplitSse2(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane) {
    const uint8_t* const stop = src + (n & ~15u);
    for (; src < stop; src += 16, dst += 2) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);  // words of each group reversed
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));  // then the bytes of each word
        Put(dst, static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(x, 7))));
        Put(dst + cbPlane, static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(x, 6))));
        Put(dst + 2 * cbPlane, static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(x, 5))));
        Put(dst + 3 * cbPlane, static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(x, 4))));
    }
    if (n & 15) SplitScalar(dst, src, n & 15, cbPlane);
}
