// diffuse_avx512.cpp - diffuse.h on AVX-512 F, BW and VL: the keys as on
// AVX2 (diffuse_avx2.cpp), eight entries to a 256-bit register (on
// processors that run 512-bit operations as two halves, one register of
// sixteen measures slower), and the entry fetched from two registers
// holding the palette as bytes by one vpermt2d (its index the least key's
// low four bits).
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
        const __m256i h = _mm256_min_epi32(k0, k1);
        __m128i m = _mm_min_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        index = _mm_cvtsi128_si32(m) & 15;
        const __m256i e = _mm256_permutex2var_epi32(entries0, _mm256_castsi128_si256(m), entries1);
        return _mm_cvtepu8_epi16(_mm256_castsi256_si128(e));
    }
    __m256i c0, c1, rg32_0, rg32_1, b32_0, b32_1, entries0, entries1;
};

#include "colour/src/diffuse_x86-inl.h"

}  // namespace

void TvcFsRowsAvx512(const tvc::FsRows& rows) { fs_vrows(rows); }

#pragma GCC diagnostic pop
