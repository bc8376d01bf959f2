// flat_simd128.cpp - flat_vector.h on WebAssembly SIMD128 (built with
// -msimd128).  pack_row: four pixels a step by one i8x16.swizzle.
// flat_mask: a photograph's rows are mostly runs of one pixel, so sixteen
// neighbours are compared a step (i8x16.bitmask of the four comparisons'
// narrowed lanes) until two of the same colour meet; every pixel before
// them is a run of one (not flat); the run they start is then taken as
// the scalar code takes it, and the comparisons go on after it.
#include <wasm_simd128.h>

#include "colour/src/colour_internal.h"
#include "colour/src/flat_vector.h"

namespace {

// The lanes where a[i] == b[i], sixteen 32-bit values from each, as bits.
inline uint32_t same16(const uint32_t* a, const uint32_t* b) {
    v128_t eq[4];
    for (int j = 0; j < 4; ++j) eq[j] = wasm_i32x4_eq(wasm_v128_load(a + 4 * j), wasm_v128_load(b + 4 * j));
    const v128_t lo = wasm_i16x8_narrow_i32x4(eq[0], eq[1]), hi = wasm_i16x8_narrow_i32x4(eq[2], eq[3]);
    return wasm_i8x16_bitmask(wasm_i8x16_narrow_i16x8(lo, hi));
}

}  // namespace

void TvcPackRowSimd128(const uint8_t* src, uint32_t width, int pixel_size, uint32_t* out) {
    // Each pixel's bytes red, green, blue to the value red << 16 | green << 8
    // | blue (bytes blue, green, red, 0 in memory; index 16 gives 0).
    const int s = pixel_size;
    const v128_t order = wasm_i8x16_make(2, 1, 0, 16, s + 2, s + 1, s, 16, 2 * s + 2, 2 * s + 1, 2 * s, 16,
                                         3 * s + 2, 3 * s + 1, 3 * s, 16);
    const uint32_t room = pixel_size == 4 ? 4 : 6;  // pixels from x that sixteen bytes reach into
    uint32_t x = 0;
    for (; x + room <= width; x += 4)
        wasm_v128_store(out + x, wasm_i8x16_swizzle(wasm_v128_load(src + size_t{x} * pixel_size), order));
    for (src += size_t{x} * pixel_size; x < width; ++x, src += pixel_size)
        out[x] = uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
}

bool TvcFlatMaskSimd128(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint8_t* mask) {
    using tvc::kFlatLongRun;
    using tvc::kFlatRun;
    bool any = false;
    for (uint32_t x0 = 0; x0 < width;) {
        // x0 starts a run.  While no pixel from x0 has its neighbour's
        // colour, each is a run of one: compare x with x + 1 for sixteen x
        // (x + 16 must lie inside the row).
        while (x0 + 17 <= width) {
            const uint32_t same = same16(cur + x0, cur + x0 + 1);
            // Zeros for all sixteen: those past the runs of one are written
            // again below, in order.
            wasm_v128_store(mask + x0, wasm_i8x16_splat(0));
            if (same) {
                x0 += static_cast<uint32_t>(__builtin_ctz(same));
                break;
            }
            x0 += 16;
        }
        if (x0 >= width) break;
        uint32_t x1 = x0 + 1;
        while (x1 < width && cur[x1] == cur[x0]) ++x1;
        const uint32_t n = x1 - x0;
        if (n < kFlatRun) {
            for (uint32_t x = x0; x < x1; ++x) mask[x] = 0;
        } else if (n >= kFlatLongRun) {
            for (uint32_t x = x0; x < x1; ++x) mask[x] = 1;
            any = true;
        } else {
            for (uint32_t x = x0; x < x1; ++x) {
                mask[x] = prev && prev[x] == cur[x] ? 1 : 0;
                any = any || mask[x];
            }
        }
        x0 = x1;
    }
    return any;
}

void TvcFlatColumnsSimd128(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint16_t* column) {
    uint32_t x = 0;
    if (prev) {
        // Eight a step: the comparisons narrowed to 16-bit masks.
        const v128_t one = wasm_i16x8_splat(1), five = wasm_i16x8_splat(5);
        for (; x + 8 <= width; x += 8) {
            const v128_t lo = wasm_i32x4_eq(wasm_v128_load(cur + x), wasm_v128_load(prev + x));
            const v128_t hi = wasm_i32x4_eq(wasm_v128_load(cur + x + 4), wasm_v128_load(prev + x + 4));
            const v128_t more = wasm_u16x8_min(wasm_i16x8_add(wasm_v128_load(column + x), one), five);
            wasm_v128_store(column + x, wasm_v128_bitselect(more, one, wasm_i16x8_narrow_i32x4(lo, hi)));
        }
    }
    for (; x < width; ++x)
        column[x] =
            prev && prev[x] == cur[x] ? static_cast<uint16_t>(column[x] + 1 < 5 ? column[x] + 1 : 5) : 1;
}
