// azoom_x86.cpp - the plane splitter on SSE2, AVX2 and AVX-512 BW, each
// function built for its own set (it runs only where the processor has it).
//
// After the eight bytes of each group are reversed, byte i of a group holds
// pixel 7 - i; shifting every byte left by 7 - k brings the pixel's bit k
// to the top, and a move-mask gathers the tops, bit i from byte i: the
// group's byte of plane k, leftmost pixel highest.  (16-bit shifts do for
// byte shifts: only each byte's top bit is looked at, and it comes from
// the same byte.)  What is left after the widest steps goes to the next
// narrower set, and the last pixels to the scalar code.
#include <immintrin.h>

#include <cstring>

#include "pagewriter/azoom_vector.h"

namespace {

template <class T>
inline void Put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

__attribute__((target("sse2"))) void SplitSse2(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane) {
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

// One group of 32 pixels (after the reversal in rev) to its four bytes of
// each plane at g.
__attribute__((target("avx2"))) inline void Split32(uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3,
                                                    const uint8_t* src, __m256i rev) {
    const __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), rev);
    Put(d0, static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 7))));
    Put(d1, static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 6))));
    Put(d2, static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 5))));
    Put(d3, static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 4))));
}

__attribute__((target("avx2"))) void SplitAvx2(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane) {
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

__attribute__((target("avx512f,avx512bw"))) void SplitAvx512(uint8_t* dst, const uint8_t* src, unsigned n,
                                                             unsigned cbPlane) {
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
