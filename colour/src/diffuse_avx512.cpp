// diffuse_avx512.cpp - diffuse.h on AVX-512 F, BW and VL: the keys as on
// AVX2 (FsKeys in diffuse_x86-inl.h, eight entries to a 256-bit register:
// on processors that run 512-bit operations as two halves, one register of
// sixteen measures slower), and the entry (its index in the fourth lane)
// fetched from two registers by one vpermt2q (its index the least key's
// low four bits).
// GCC 12 takes the "undefined" source of some AVX-512 intrinsics for an
// uninitialised variable (it is, by design: those lanes are not used).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "colour/src/diffuse.h"

namespace {

#include "colour/src/diffuse_x86-inl.h"

struct Nearest {
    explicit Nearest(const tvc::FsPalette& p) : keys(p) {
        alignas(64) int16_t entries[16][4];
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < 3; ++c) entries[i][c] = p.rgb0[i][c];
            entries[i][3] = static_cast<int16_t>(i);
        }
        entries0 = _mm512_load_si512(entries[0]);
        entries1 = _mm512_load_si512(entries[8]);
        // The tables stay in registers: without this the compiler turns
        // the fetch into a load by the index, which the next pixel waits on.
        __asm__("" : "+v"(entries0), "+v"(entries1));
    }
    __m128i operator()(__m128i v, uint8_t* index) const {
        const __m128i q = _mm512_castsi512_si128(
            _mm512_permutex2var_epi64(entries0, _mm512_castsi128_si512(keys.least(v)), entries1));
        *index = static_cast<uint8_t>(_mm_extract_epi16(q, 3));
        return q;
    }
    FsKeys keys;
    __m512i entries0, entries1;
};

}  // namespace

void TvcFsRowsAvx512(const tvc::FsRows& rows) { fs_vrows<Nearest>(rows); }

bool TvcNearestRowAvx512(const tvc::NearestRow& row) {
    nearest_row_any<NearestLanes>(row);
    return true;
}

#pragma GCC diagnostic pop
