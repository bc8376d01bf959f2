// runcomp_simd128.cpp - the segment coder on WebAssembly SIMD128 (built
// with -msimd128), over the shared coder of runcomp_x86-inl.h: the
// comparisons gathered by i8x16.bitmask, and literals sixteen at a time
// through two i8x16.swizzle with the expansion tables the AVX2 coder uses
// (kPairs: each group of eight and 0xC1s beside it, spread by its flags).
#include <wasm_simd128.h>

#include "codecs/runcomp_vector.h"
#include "codecs/runcomp_x86-inl.h"

namespace {

inline unsigned Mask(v128_t v) { return static_cast<unsigned>(wasm_i8x16_bitmask(v)); }

struct Simd128 {
    static uint64_t Equal(const uint8_t* p) {
        uint64_t e = 0;
        for (unsigned j = 0; j < 4; ++j)
            e |= uint64_t{Mask(wasm_i8x16_eq(wasm_v128_load(p + 16 * j), wasm_v128_load(p + 16 * j + 1)))} << 16 * j;
        return e;
    }
    static unsigned Tz(uint64_t x) { return x ? Ctz(x) : 64; }
    static unsigned RunFrom(const uint8_t* from, const uint8_t* q, const uint8_t* end, uint8_t v) {
        const uint8_t* const start = q;
        const v128_t vv = wasm_i8x16_splat(static_cast<int8_t>(v));
        while (end - q >= 16) {
            const unsigned ne = ~Mask(wasm_i8x16_eq(wasm_v128_load(q), vv)) & 0xFFFF;
            if (ne) return static_cast<unsigned>(q - start) + Ctz(ne);
            q += 16;
        }
        if (end - from >= 16) {
            // The last 16 bytes before end: those before q are in the run.
            const uint8_t* const last = end - 16;
            const unsigned ne = ~Mask(wasm_i8x16_eq(wasm_v128_load(last), vv)) & 0xFFFF;
            return static_cast<unsigned>((ne ? last + Ctz(ne) : end) - start);
        }
        while (q < end && *q == v) ++q;
        return static_cast<unsigned>(q - start);
    }
    // Sixteen at a time (the last step takes what is left): the lower group
    // with 0xC1 in the upper lanes, spread by lo[flags]; the upper group
    // with 0xC1 in the lower lanes, spread by hi[flags] and stored after the
    // lower group's codes.  Reads src[0 .. n + 15], writes at most 31 bytes
    // past the returned end.
    static uint8_t* Literals(uint8_t* out, const uint8_t* src, unsigned n) {
        const v128_t top = wasm_i8x16_splat(static_cast<int8_t>(0xC0));
        const v128_t c1 = wasm_i8x16_splat(static_cast<int8_t>(0xC1));
        for (unsigned i = 0; i < n; i += 16) {
            const unsigned k = n - i < 16 ? n - i : 16;
            const v128_t x = wasm_v128_load(src + i);
            const unsigned h = Mask(wasm_u8x16_ge(x, top)) & static_cast<unsigned>(LowBits(k));
            const unsigned h0 = h & 0xFF, h1 = h >> 8;
            const v128_t lower = wasm_i8x16_shuffle(x, c1, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
            const v128_t upper = wasm_i8x16_shuffle(x, c1, 16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15);
            wasm_v128_store(out, wasm_i8x16_swizzle(lower, wasm_v128_load(kPairs.lo[h0])));
            wasm_v128_store(out + 8 + Popcount32(h0), wasm_i8x16_swizzle(upper, wasm_v128_load(kPairs.hi[h1])));
            out += k + Popcount32(h);
        }
        return out;
    }
};

}  // namespace

uint8_t* CodeSegmentSimd128(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable) {
    return CodeSegmentWith<Simd128>(out, p, cb, nSegs, cbReadable);
}
