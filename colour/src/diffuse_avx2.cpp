// diffuse_avx2.cpp - diffuse.h on AVX2: red and green of eight entries in
// one register as pairs of 16-bit lanes, so that one vpmaddwd of the
// differences gives eight dr^2 + dg^2; blue likewise; the keys in 32-bit
// lanes and their least by vpminsd, left in every lane, so that vpermd
// fetches the entry (its index the key's low bits) from two registers
// holding the palette as bytes.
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
        alignas(32) int32_t bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = p.rgb0[i][0] | p.rgb0[i][1] << 8 | p.rgb0[i][2] << 16;
        entries0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
        entries1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 8));
    }
    __m128i operator()(__m128i v, int& index) const {
        const __m256i vrg = _mm256_broadcastd_epi32(v), vb = _mm256_broadcastd_epi32(_mm_srli_epi64(v, 32));
        const __m256i k0 = _mm256_sub_epi32(c0, _mm256_add_epi32(_mm256_madd_epi16(rg32_0, vrg), _mm256_madd_epi16(b32_0, vb)));
        const __m256i k1 = _mm256_sub_epi32(c1, _mm256_add_epi32(_mm256_madd_epi16(rg32_1, vrg), _mm256_madd_epi16(b32_1, vb)));
        __m256i k = _mm256_min_epi32(k0, k1);
        k = _mm256_min_epi32(k, _mm256_shuffle_epi32(k, _MM_SHUFFLE(1, 0, 3, 2)));
        k = _mm256_min_epi32(k, _mm256_shuffle_epi32(k, _MM_SHUFFLE(2, 3, 0, 1)));
        k = _mm256_min_epi32(k, _mm256_permute2x128_si256(k, k, 1));
        // vpermd takes the index's low three bits; its fourth (moved to the
        // sign) chooses between the two halves of the palette.
        const __m256 half = _mm256_castsi256_ps(_mm256_slli_epi32(k, 28));
        const __m256i e = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(entries0, k)),
                                                               _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(entries1, k)), half));
        index = _mm256_cvtsi256_si32(k) & 15;
        return _mm_cvtepu8_epi16(_mm256_castsi256_si128(e));
    }
    __m256i c0, c1, rg32_0, rg32_1, b32_0, b32_1, entries0, entries1;
};

#include "colour/src/diffuse_x86-inl.h"

}  // namespace

void TvcFsRowsAvx2(const tvc::FsRows& rows) { fs_vrows(rows); }
