// runcomp_avx2.cpp - the segment coder on AVX2 (this file alone is built
// with -mavx2 -mbmi -mbmi2 -mpopcnt; it runs only where the processor has them).
#include <immintrin.h>

#include "codecs/runcomp_vector.h"
#include "codecs/runcomp_x86-inl.h"

namespace {

constexpr ExpandTable kExpand;

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

struct Avx2 {
    static void Masks(const uint8_t* p, uint64_t* eq, uint64_t* hi) {
        const __m256i top = _mm256_set1_epi8(static_cast<char>(0xC0));
        const __m256i a0 = Load(p), a1 = Load(p + 32);
        const auto e0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, Load(p + 1))));
        const auto e1 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, Load(p + 33))));
        const auto h0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(a0, top), a0)));
        const auto h1 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(a1, top), a1)));
        *eq = e0 | uint64_t{e1} << 32;
        *hi = h0 | uint64_t{h1} << 32;
    }
    static unsigned Tz(uint64_t x) { return static_cast<unsigned>(_tzcnt_u64(x)); }
    static unsigned RunFrom(const uint8_t* from, const uint8_t* q, const uint8_t* end, uint8_t v) {
        const uint8_t* const start = q;
        const __m256i vv = _mm256_set1_epi8(static_cast<char>(v));
        while (end - q >= 32) {
            const auto ne = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(q), vv)));
            if (ne) return static_cast<unsigned>(q - start) + Ctz(ne);
            q += 32;
        }
        if (end - from >= 32) {
            // The last 32 bytes before end: those before q are in the run.
            const uint8_t* const last = end - 32;
            const auto ne = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(last), vv)));
            return static_cast<unsigned>((ne ? last + Ctz(ne) : end) - start);
        }
        while (q < end && *q == v) ++q;
        return static_cast<unsigned>(q - start);
    }
    static uint8_t* Copy(uint8_t* out, const uint8_t* src, unsigned n) {
        Store(out, Load(src));
        if (n > 32) Store(out + 32, Load(src + 32));
        return out + n;
    }
    static __m128i Group(const uint8_t* src, unsigned hb) {
        const __m128i x = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                       _mm_set_epi64x(static_cast<long long>(0xC1C1C1C1C1C1C1C1ULL), 0));
        return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.idx[hb])));
    }
    static void Whole(uint8_t* out, __m128i v) { Store16(out, v); }
    static uint8_t* Expand(uint8_t* out, const uint8_t* src, unsigned n, uint64_t h) {
        return ExpandGroups<Avx2>(out, src, n, h);
    }
};

}  // namespace

uint8_t* CodeSegmentAvx2(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable) {
    return CodeSegmentWith<Avx2>(out, p, cb, nSegs, cbReadable);
}
