// diffuse_sse2.cpp - diffuse.h on SSE2: red and green of four entries in
// one register as pairs of 16-bit lanes, so that one pmaddwd of the
// differences gives four dr^2 + dg^2, blue likewise.  SSE2 has no 32-bit
// min: each key (below 2^22) is given the exponent of 1.0, which makes it
// a float whose order is the key's, and minps finds the least.
#include <emmintrin.h>

#include "colour/src/diffuse.h"

namespace {

#include "colour/src/diffuse_x86-inl.h"

struct Nearest {
    explicit Nearest(const tvc::FsPalette& p) : pal(&p) {
        for (int q = 0; q < 4; ++q) {
            rg[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(p.rg + 8 * q));
            b0[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(p.b0 + 8 * q));
            idx[q] = _mm_setr_epi32(0x3F800000 | (4 * q), 0x3F800000 | (4 * q + 1), 0x3F800000 | (4 * q + 2),
                                    0x3F800000 | (4 * q + 3));
        }
    }
    // The fourth lane of v and of the entry is 0 here: the keys are sums of
    // squared differences over all four lanes.
    __m128i operator()(__m128i v, uint8_t* out) const {
        const __m128i vrg = _mm_shuffle_epi32(v, 0x00), vb = _mm_shuffle_epi32(v, 0x55);
        __m128 m = _mm_setzero_ps();
        for (int q = 0; q < 4; ++q) {
            const __m128i drg = _mm_sub_epi16(rg[q], vrg), db = _mm_sub_epi16(b0[q], vb);
            const __m128i d = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
            const __m128 key = _mm_castsi128_ps(_mm_or_si128(_mm_slli_epi32(d, 4), idx[q]));
            m = q == 0 ? key : _mm_min_ps(m, key);
        }
        m = _mm_min_ps(m, _mm_movehl_ps(m, m));
        m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
        const int index = _mm_cvtsi128_si32(_mm_castps_si128(m)) & 15;
        *out = static_cast<uint8_t>(index);
        return fs_load4(pal->rgb0[index]);
    }
    const tvc::FsPalette* pal;
    __m128i rg[4], b0[4], idx[4];
};

}  // namespace

void TvcFsRowsSse2(const tvc::FsRows& rows) { fs_vrows<Nearest>(rows); }
