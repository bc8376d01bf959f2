// azoom_simd128.cpp - the plane splitter on WebAssembly SIMD128 (built with
// -msimd128), 16 pixels a step as on SSE2: each group's bytes reversed by a
// constant shuffle, each plane's bits brought to the top of every byte by a
// byte shift and gathered by i8x16.bitmask; the last pixels go to the
// scalar code.
#include <wasm_simd128.h>

#include <cstring>

#include "pagewriter/azoom_vector.h"

namespace {

inline void Put(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

inline uint16_t Plane(v128_t x, unsigned shift) {
    return static_cast<uint16_t>(wasm_i8x16_bitmask(wasm_i8x16_shl(x, shift)));
}

}  // namespace

void SplitSimd128(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane) {
    const uint8_t* const stop = src + (n & ~15u);
    for (; src < stop; src += 16, dst += 2) {
        v128_t x = wasm_v128_load(src);
        x = wasm_i8x16_shuffle(x, x, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        Put(dst, Plane(x, 7));
        Put(dst + cbPlane, Plane(x, 6));
        Put(dst + 2 * cbPlane, Plane(x, 5));
        Put(dst + 3 * cbPlane, Plane(x, 4));
    }
    if (n & 15) SplitScalar(dst, src, n & 15, cbPlane);
}
