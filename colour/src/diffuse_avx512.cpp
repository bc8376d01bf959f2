// diffuse_avx512.cpp - diffuse.h on AVX-512 BW: all sixteen entries' red
// and green in one register as pairs of 16-bit lanes (one vpmaddwd gives
// the sixteen dr^2 + dg^2), blue likewise, the sixteen keys in one
// register; the entry fetched from two registers holding the palette as
// bytes by vpermt2d (its index the least key's low four bits).
// GCC 12 takes the "undefined" source of some AVX-512 intrinsics for an
// uninitialised variable (it is, by design: those lanes are not used).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "colour/src/diffuse.h"

namespace {

// The key less 16 |v|^2, the same for every entry: 16 |p|^2 + i - 32 p.v,
// the first part fixed for the palette, the second two vpmaddwd.
struct Nearest {
    explicit Nearest(const tvc::FsPalette& p) {
        const __m512i idx = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m512i rg = _mm512_load_si512(p.rg), b0 = _mm512_load_si512(p.b0);
        c = _mm512_or_si512(_mm512_slli_epi32(_mm512_add_epi32(_mm512_madd_epi16(rg, rg), _mm512_madd_epi16(b0, b0)), 4), idx);
        rg32 = _mm512_slli_epi16(rg, 5), b32 = _mm512_slli_epi16(b0, 5);
        alignas(32) int32_t bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = p.rgb0[i][0] | p.rgb0[i][1] << 8 | p.rgb0[i][2] << 16;
        entries0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
        entries1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 8));
    }
    __m128i operator()(__m128i v, int& index) const {
        const __m512i dot = _mm512_add_epi32(_mm512_madd_epi16(rg32, _mm512_broadcastd_epi32(v)),
                                             _mm512_madd_epi16(b32, _mm512_broadcastd_epi32(_mm_srli_epi64(v, 32))));
        const __m512i k = _mm512_sub_epi32(c, dot);
        const __m256i h = _mm256_min_epi32(_mm512_castsi512_si256(k), _mm512_extracti64x4_epi64(k, 1));
        __m128i m = _mm_min_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        index = _mm_cvtsi128_si32(m) & 15;
        const __m256i e = _mm256_permutex2var_epi32(entries0, _mm256_castsi128_si256(m), entries1);
        return _mm_cvtepu8_epi16(_mm256_castsi256_si128(e));
    }
    __m512i c, rg32, b32;
    __m256i entries0, entries1;
};

#include "colour/src/diffuse_x86-inl.h"

}  // namespace

void TvcFsRowsAvx512(const tvc::FsRows& rows) { fs_vrows(rows); }

#pragma GCC diagnostic pop
