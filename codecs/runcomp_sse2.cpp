// runcomp_sse2.cpp - the segment coder on SSE2 (built with the compiler's
// x86-64 baseline).  Without a byte shuffle, literals at or above 0xC0 are
// written one at a time.
#include <emmintrin.h>

#include "codecs/runcomp_vector.h"
#include "codecs/runcomp_x86-inl.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

struct Sse2 {
    static uint64_t Equal(const uint8_t* p) {
        uint64_t e = 0;
        for (unsigned j = 0; j < 4; ++j)
            e |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p + 16 * j), Load(p + 16 * j + 1))))}
                 << 16 * j;
        return e;
    }
    static unsigned Tz(uint64_t x) { return x ? Ctz(x) : 64; }
    static unsigned RunFrom(const uint8_t* from, const uint8_t* q, const uint8_t* end, uint8_t v) {
        const uint8_t* const start = q;
        const __m128i vv = _mm_set1_epi8(static_cast<char>(v));
        while (end - q >= 16) {
            const unsigned ne = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(q), vv))) & 0xFFFF;
            if (ne) return static_cast<unsigned>(q - start) + Ctz(ne);
            q += 16;
        }
        if (end - from >= 16) {
            // The last 16 bytes before end: those before q are in the run.
            const uint8_t* const last = end - 16;
            const unsigned ne = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(last), vv))) & 0xFFFF;
            return static_cast<unsigned>((ne ? last + Ctz(ne) : end) - start);
        }
        while (q < end && *q == v) ++q;
        return static_cast<unsigned>(q - start);
    }
    // Without a byte shuffle, a stretch with bytes at or above 0xC0 is
    // written a byte at a time.
    static uint8_t* Literals(uint8_t* out, const uint8_t* src, unsigned n) {
        const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
        bool any = false;
        for (unsigned i = 0; i < n; i += 16) {
            const __m128i a = Load(src + i);
            any |= (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, top), a)) & LowBits(n - i)) != 0;
        }
        if (!any) return Copy(out, src, n);
        for (unsigned i = 0; i < n; ++i) {
            if (src[i] >= 0xC0) *out++ = 0xC1;
            *out++ = src[i];
        }
        return out;
    }
    static uint8_t* Copy(uint8_t* out, const uint8_t* src, unsigned n) {
        for (unsigned i = 0; i < n; i += 16) Store(out + i, Load(src + i));
        return out + n;
    }
};

}  // namespace

uint8_t* CodeSegmentSse2(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable) {
    return CodeSegmentWith<Sse2>(out, p, cb, nSegs, cbReadable);
}
