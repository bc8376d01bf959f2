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

// NearestRow's eight pixels as two registers of four, each pixel's keys
// its squared distances made floats as above (SSE2 has no byte shuffle:
// three bytes a pixel are gathered one pixel at a time).
struct NearestLanes {
    static constexpr int kRoom3 = 8;
    explicit NearestLanes(const tvc::NearestRow& r) : n(r.count), dither(r.threshold != nullptr) {
        snap = dither && r.snap;
        for (int j = 0; j < n; ++j) {
            const int16_t* e = r.palette->rgb0[j];
            rg[j] = _mm_set1_epi32(e[0] | e[1] << 16);
            b[j] = _mm_set1_epi32(e[2]);
            idx[j] = _mm_set1_epi32(0x3F800000 | j);
            colour[j] = _mm_set1_epi32(e[0] | e[1] << 8 | e[2] << 16);
        }
        alignas(16) uint8_t pos[32] = {}, neg[32] = {};
        for (int i = 0; dither && i < 8; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                const int t = r.threshold[i];
                pos[4 * i + ch] = static_cast<uint8_t>(t > 0 ? t : 0);
                neg[4 * i + ch] = static_cast<uint8_t>(t < 0 ? -t : 0);
            }
        for (int h = 0; h < 2; ++h) {
            tpos[h] = _mm_load_si128(reinterpret_cast<const __m128i*>(pos + 16 * h));
            tneg[h] = _mm_load_si128(reinterpret_cast<const __m128i*>(neg + 16 * h));
        }
    }
    static int32_t rgb(const uint8_t* q) { return q[0] | q[1] << 8 | q[2] << 16; }
    template <int kPixelSize>
    void block(const uint8_t* p, uint8_t* index) const {
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const uint8_t* q = p + 4 * kPixelSize * h;
            const __m128i px = kPixelSize == 4 ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)),
                                                               _mm_set1_epi32(0xFFFFFF))
                                               : _mm_setr_epi32(rgb(q), rgb(q + 3), rgb(q + 6), rgb(q + 9));
            const __m128i v = dither ? _mm_adds_epu8(_mm_subs_epu8(px, tneg[h]), tpos[h]) : px;
            const __m128i vrg = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0xFF)),
                                             _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFF00)), 8));
            const __m128i vb = _mm_srli_epi32(v, 16);
            __m128 m = _mm_setzero_ps();
            for (int j = 0; j < n; ++j) {
                const __m128i drg = _mm_sub_epi16(vrg, rg[j]), db = _mm_sub_epi16(vb, b[j]);
                const __m128i d = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
                const __m128 key = _mm_castsi128_ps(_mm_or_si128(_mm_slli_epi32(d, 4), idx[j]));
                m = j == 0 ? key : _mm_min_ps(m, key);
            }
            __m128i res = _mm_and_si128(_mm_castps_si128(m), _mm_set1_epi32(15));
            if (snap)
                for (int j = n - 1; j >= 0; --j) {
                    const __m128i eq = _mm_cmpeq_epi32(px, colour[j]);
                    res = _mm_or_si128(_mm_and_si128(eq, _mm_set1_epi32(j)), _mm_andnot_si128(eq, res));
                }
            half[h] = res;
        }
        const __m128i w16 = _mm_packs_epi32(half[0], half[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(index), _mm_packus_epi16(w16, w16));
    }
    int n;
    bool dither, snap;
    __m128i rg[16], b[16], idx[16], colour[16], tpos[2], tneg[2];
};

}  // namespace

void TvcFsRowsSse2(const tvc::FsRows& rows) { fs_vrows<Nearest>(rows); }

bool TvcNearestRowSse2(const tvc::NearestRow& row) {
    nearest_row_any<NearestLanes>(row);
    return true;
}
