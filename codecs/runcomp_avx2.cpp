// runcomp_avx2.cpp - the segment coder on AVX2 (this file alone is built
// with -mavx2 -mbmi -mbmi2 -mpopcnt; it runs only where the processor has them).
#include <immintrin.h>

#include "codecs/runcomp_vector.h"
#include "codecs/runcomp_x86-inl.h"

namespace {

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

struct Avx2 {
    static uint64_t Equal(const uint8_t* p) {
        const auto e0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(p), Load(p + 1))));
        const auto e1 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(p + 32), Load(p + 33))));
        return e0 | uint64_t{e1} << 32;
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
    static uint8_t* Literals(uint8_t* out, const uint8_t* src, unsigned n) { return LiteralsAvx2(out, src, n); }
};

}  // namespace

uint8_t* CodeSegmentAvx2(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable) {
    return CodeSegmentWith<Avx2>(out, p, cb, nSegs, cbReadable);
}
