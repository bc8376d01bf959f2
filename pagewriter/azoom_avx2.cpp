// azoom_avx2.cpp - the plane splitter on AVX2 (this file alone is built
// with AVX2's options; it runs only where the processor has them), 32
// pixels a step; the last pixels go to the SSE2 splitter.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "pagewriter/azoom_vector.h"

namespace {

inline void Put(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// One group of 32 pixels (after the reversal in rev) to its four bytes of
// each plane at d0..d3.
inline void Split32(uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, const uint8_t* src, __m256i rev) {
    const __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), rev);
    Put(d0, static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 7))));
    Put(d1, static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 6))));
    Put(d2, static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 5))));
    Put(d3, static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 4))));
}

}  // namespace

void SplitAvx2(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane) {
    const __m256i rev = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    uint8_t* const d1 = dst + cbPlane;
    uint8_t* const d2 = dst + 2 * cbPlane;
    uint8_t* const d3 = dst + 3 * cbPlane;
    // Four groups a step, the loop's own work shared between them.
    const uint8_t* const stop4 = src + (n & ~127u);
    size_t g = 0;
    for (; src < stop4; src += 128, g += 16) {
        for (unsigned k = 0; k < 4; ++k)
            Split32(dst + g + 4 * k, d1 + g + 4 * k, d2 + g + 4 * k, d3 + g + 4 * k, src + 32 * k, rev);
    }
    if (n & 64) {
        Split32(dst + g, d1 + g, d2 + g, d3 + g, src, rev);
        Split32(dst + g + 4, d1 + g + 4, d2 + g + 4, d3 + g + 4, src + 32, rev);
        src += 64;
        g += 8;
    }
    if (n & 32) {
        Split32(dst + g, d1 + g, d2 + g, d3 + g, src, rev);
        src += 32;
        g += 4;
    }
    if (n & 31) SplitSse2(dst + g, src, n & 31, cbPlane);
}
