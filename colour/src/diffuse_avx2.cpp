// diffuse_avx2.cpp - diffuse.h on AVX2: red and green of eight entries in
// one register as pairs of 16-bit lanes, so that one vpmaddwd of the
// differences gives eight dr^2 + dg^2; blue likewise; the keys in 32-bit
// lanes and their least by vpminsd.
#include <immintrin.h>

#include "colour/src/diffuse.h"

namespace {

// The key less 16 |v|^2, the same for every entry: 16 |p|^2 + i - 32 p.v,
// the first part fixed for the palette, the second two vpmaddwd.
struct Nearest {
    explicit Nearest(const tvc::FsPalette& p) {
        const __m256i i0 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), i1 = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
        const __m256i rg0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.rg));
        const __m256i rg1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.rg + 16));
        const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.b0));
        const __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.b0 + 16));
        c0 = _mm256_or_si256(_mm256_slli_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg0, rg0), _mm256_madd_epi16(b0, b0)), 4), i0);
        c1 = _mm256_or_si256(_mm256_slli_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg1, rg1), _mm256_madd_epi16(b1, b1)), 4), i1);
        rg32_0 = _mm256_slli_epi16(rg0, 5), rg32_1 = _mm256_slli_epi16(rg1, 5);
        b32_0 = _mm256_slli_epi16(b0, 5), b32_1 = _mm256_slli_epi16(b1, 5);
    }
    int operator()(__m128i v) const {
        const __m256i vrg = _mm256_broadcastd_epi32(v), vb = _mm256_broadcastd_epi32(_mm_srli_epi64(v, 32));
        const __m256i k0 = _mm256_sub_epi32(c0, _mm256_add_epi32(_mm256_madd_epi16(rg32_0, vrg), _mm256_madd_epi16(b32_0, vb)));
        const __m256i k1 = _mm256_sub_epi32(c1, _mm256_add_epi32(_mm256_madd_epi16(rg32_1, vrg), _mm256_madd_epi16(b32_1, vb)));
        const __m256i k = _mm256_min_epi32(k0, k1);
        __m128i m = _mm_min_epi32(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(m) & 15;
    }
    __m256i c0, c1, rg32_0, rg32_1, b32_0, b32_1;
};

#include "colour/src/diffuse_x86-inl.h"

}  // namespace

void TvcFsRowsAvx2(const tvc::FsRows& rows) { fs_vrows(rows); }
