// diffuse_avx2.cpp - diffuse.h on AVX2: the keys of diffuse_x86-inl.h
// (FsKeys), their least left in lane 0, and the entry fetched by vpermd
// (the index the key's low three bits) from two registers holding the
// palette as bytes (red, green, blue, index), the half chosen by the key's
// fourth bit.
#include <immintrin.h>

#include "colour/src/diffuse.h"

namespace {

#include "colour/src/diffuse_x86-inl.h"

struct Nearest {
    explicit Nearest(const tvc::FsPalette& p) : keys(p) {
        alignas(32) int32_t bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = p.rgb0[i][0] | p.rgb0[i][1] << 8 | p.rgb0[i][2] << 16 | i << 24;
        entries0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
        entries1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 8));
        // The tables stay in registers: without this the compiler may turn
        // the fetch into a load by the index, which the next pixel waits on.
        __asm__("" : "+x"(entries0), "+x"(entries1));
    }
    __m128i operator()(__m128i v, uint8_t* index) const {
        const __m256i m = _mm256_castsi128_si256(keys.least(v));
        // vpermd takes the index's low three bits; its fourth (moved to the
        // sign) chooses between the two halves of the palette.
        const __m256 half = _mm256_castsi256_ps(_mm256_slli_epi32(m, 28));
        const __m128i e = _mm256_castsi256_si128(_mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(entries0, m)),
                             _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(entries1, m)), half)));
        *index = static_cast<uint8_t>(_mm_extract_epi8(e, 3));
        return _mm_cvtepu8_epi16(e);
    }
    FsKeys keys;
    __m256i entries0, entries1;
};

}  // namespace

void TvcFsRowsAvx2(const tvc::FsRows& rows) { fs_vrows<Nearest>(rows); }

bool TvcNearestRowAvx2(const tvc::NearestRow& row) {
    nearest_row_any<NearestLanes>(row);
    return true;
}
