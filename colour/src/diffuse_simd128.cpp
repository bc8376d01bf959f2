// diffuse_simd128.cpp - diffuse.h on WebAssembly SIMD128 (built with
// -msimd128), the x86 versions' structure: a pixel's three channels in the
// 16-bit lanes of one register, the rows of one call running side by side
// a few pixels apart, and each entry's key, less 16 |v|^2 (the same for
// every entry), as 16 |p|^2 + i - 32 p.v from two i32x4.dot_i16x8_s, four
// entries a register.  The least of the 16 keys by i32x4.min_s; the
// entry's colour is then read from the palette by its index.
//
// NearestRow maps the undithered rows four pixels a register (bytes red,
// green, blue, 0 in each 32-bit lane), two registers a step of eight; a
// row with the ordered dither's threshold is left to the mapper's own code
// (it returns false), which maps that dither on every set.
#include <wasm_simd128.h>

#include "colour/src/diffuse.h"

namespace {

inline v128_t load4(const int16_t* p) { return wasm_v128_load64_zero(p); }
inline void store4(int16_t* p, v128_t v) { wasm_v128_store64_lane(p, v, 0); }

// The keys of the 16 entries, four a register (entries 4q to 4q + 3).
struct Keys {
    explicit Keys(const tvc::FsPalette& p) {
        for (int q = 0; q < 4; ++q) {
            const v128_t rg = wasm_v128_load(p.rg + 8 * q), b0 = wasm_v128_load(p.b0 + 8 * q);
            const v128_t i = wasm_i32x4_make(4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3);
            c[q] = wasm_v128_or(
                wasm_i32x4_shl(wasm_i32x4_add(wasm_i32x4_dot_i16x8(rg, rg), wasm_i32x4_dot_i16x8(b0, b0)), 4),
                i);
            rg32[q] = wasm_i16x8_shl(rg, 5);
            b32[q] = wasm_i16x8_shl(b0, 5);
        }
    }
    // The least key in every lane (the entry its low four bits); v's 16-bit
    // lanes red, green, blue and a fourth lane that no key depends on
    // (b32's odd lanes are 0).
    v128_t least(v128_t v) const {
        const v128_t vrg = wasm_i32x4_shuffle(v, v, 0, 0, 0, 0), vb = wasm_i32x4_shuffle(v, v, 1, 1, 1, 1);
        v128_t k[4];
        for (int q = 0; q < 4; ++q)
            k[q] = wasm_i32x4_sub(
                c[q], wasm_i32x4_add(wasm_i32x4_dot_i16x8(rg32[q], vrg), wasm_i32x4_dot_i16x8(b32[q], vb)));
        v128_t m = wasm_i32x4_min(wasm_i32x4_min(k[0], k[1]), wasm_i32x4_min(k[2], k[3]));
        m = wasm_i32x4_min(m, wasm_i32x4_shuffle(m, m, 2, 3, 0, 1));
        return wasm_i32x4_min(m, wasm_i32x4_shuffle(m, m, 1, 0, 3, 2));
    }
    v128_t c[4], rg32[4], b32[4];
};

struct Nearest {
    explicit Nearest(const tvc::FsPalette& p) : keys(p), pal(&p) {}
    // Writes the nearest entry's index to *index and returns the entry (red,
    // green, blue, 0 in the low four 16-bit lanes).
    v128_t operator()(v128_t v, uint8_t* index) const {
        const int k = wasm_i32x4_extract_lane(keys.least(v), 0) & 15;
        *index = static_cast<uint8_t>(k);
        return load4(pal->rgb0[k]);
    }
    Keys keys;
    const tvc::FsPalette* pal;
};

// A row's pixels as 16 * value + 8 in four lanes (the fourth 0): with the
// error from above and the carry added, a shift right by 4 is the value
// the reference rounds to.  Four pixels a step from sixteen bytes inside
// the row, the rest one at a time.
template <int kPixelSize>
void expand(const uint8_t* src, int16_t* base, int w) {
    constexpr int s = kPixelSize;
    // Pixels 2h and 2h + 1 of the four as 16-bit lanes (index 16: 0).
    const v128_t spread[2] = {
        wasm_i8x16_make(0, 16, 1, 16, 2, 16, 16, 16, s, 16, s + 1, 16, s + 2, 16, 16, 16),
        wasm_i8x16_make(2 * s, 16, 2 * s + 1, 16, 2 * s + 2, 16, 16, 16, 3 * s, 16, 3 * s + 1, 16, 3 * s + 2,
                        16, 16, 16)};
    const v128_t half = wasm_i16x8_make(8, 8, 8, 0, 8, 8, 8, 0);
    const int room = kPixelSize == 4 ? 4 : 6;  // pixels from x that the sixteen bytes reach into
    int x = 0;
    for (; x + room <= w; x += 4) {
        const v128_t bytes = wasm_v128_load(src + static_cast<long>(x) * kPixelSize);
        for (int h = 0; h < 2; ++h)
            wasm_v128_store(base + 4 * x + 8 * h,
                            wasm_i16x8_add(wasm_i16x8_shl(wasm_i8x16_swizzle(bytes, spread[h]), 4), half));
    }
    for (; x < w; ++x) {
        const uint8_t* p = src + static_cast<long>(x) * kPixelSize;
        int16_t* b = base + 4 * x;
        b[0] = static_cast<int16_t>(p[0] * 16 + 8);
        b[1] = static_cast<int16_t>(p[1] * 16 + 8);
        b[2] = static_cast<int16_t>(p[2] * 16 + 8);
        b[3] = 0;
    }
}

// A row's chain: its pixels (16 * value + 8), indices, the errors from
// above and its errors for the row below.
struct RowPtrs {
    const int16_t* base;
    uint8_t* dst;
    const int16_t* cur;
    int16_t* out;
    const int16_t* flat;  // the general steps: -1 in four lanes a pixel left alone, else 0
};

struct Bounds {
    v128_t zero, top;        // 0 and 255
    v128_t lo, hi;           // -limit, +limit
    v128_t three_five;       // 3 in the low four lanes, 5 in the high four
    v128_t strength, round;  // the strength and 64, in every lane
};

// A row's state between pixels.  e: the last pixel's error; shares: low
// half the error of the pixel before the last plus five times the last's
// (what the last pixel's entry below lacks but 3/16 of this pixel's), high
// half the last's error.  Both 0 before the first pixel.  The fourth lanes
// carry values within the bounds of the others and are never used.
struct State {
    v128_t e, shares;
};

// kGeneral: the step with the flat mask and the strength (diffuse.h);
// without, every pixel takes its error and passes all of its own on.
template <int kDir, bool kGeneral>
inline void step(const RowPtrs& c, State& st, long x, bool first, const Bounds& k, const Nearest& nearest) {
    const v128_t base = load4(c.base + 4 * x);
    const v128_t a = wasm_i16x8_add(base, load4(c.cur + 4 * x));
    // 7/16 of the last pixel's error as 8/16 less 1/16.
    v128_t t = wasm_i16x8_add(wasm_i16x8_sub(a, st.e), wasm_i16x8_shl(st.e, 3));
    v128_t flat = k.zero;
    if (kGeneral) {
        // A pixel left alone: its own value (base shifted is exactly it).
        flat = load4(c.flat + 4 * x);
        t = wasm_v128_bitselect(base, t, flat);
    }
    const v128_t v = wasm_i16x8_min(wasm_i16x8_max(wasm_i16x8_shr(t, 4), k.zero), k.top);
    const v128_t q = nearest(v, c.dst + x);
    st.e = wasm_i16x8_min(wasm_i16x8_max(wasm_i16x8_sub(v, q), k.lo), k.hi);
    if (kGeneral)
        st.e = wasm_v128_andnot(wasm_i16x8_shr(wasm_i16x8_add(wasm_i16x8_mul(st.e, k.strength), k.round), 7),
                                flat);
    // The last pixel's entry below: 1/16 from the pixel before it, 5/16
    // from it and 3/16 from this one; the shares move on.
    const v128_t ee = wasm_i64x2_shuffle(st.e, st.e, 0, 0);
    const v128_t sum = wasm_i16x8_add(st.shares, wasm_i16x8_mul(ee, k.three_five));
    if (!first) store4(c.out + 4 * (x - kDir), sum);
    st.shares = wasm_i64x2_shuffle(sum, ee, 1, 3);
}

// Row i runs kLag * i pixels behind row 0, so that each step of a row
// finds the row above's errors for it complete.
constexpr int kLag = 3;

template <int kRows, int kDir, bool kGeneral>
void rows_n(const tvc::FsRows& r, const Bounds& bounds, const Nearest& keys) {
    // Copies whose address nothing takes, so that the stores of indices
    // (bytes, which may alias anything) do not make the compiler load them
    // again at every pixel.
    const Bounds k = bounds;
    const Nearest nearest = keys;
    const long w = r.width;
    const long first = kDir > 0 ? 0 : w - 1, last = kDir > 0 ? w - 1 : 0;
    RowPtrs c[kRows];
    State st[kRows];
    for (int i = 0; i < kRows; ++i) {
        c[i] = {r.work + 4 * w * i, r.dst[i], i ? r.out[i - 1] : r.cur, r.out[i], r.flat_work + 4 * w * i};
        st[i].e = st[i].shares = k.zero;
    }
    // Step t: row i at its pixel t - kLag * i; a row ends (its last entry
    // below written) at the step of its last pixel, before the row below
    // needs it.  The steps where every row has a pixel apart, so that the
    // loop over the rows there has no test.
    const auto edge = [&](long t) {
        for (int i = 0; i < kRows; ++i) {
            const long p = t - kLag * i;
            if (p >= 0 && p < w) step<kDir, kGeneral>(c[i], st[i], first + p * kDir, p == 0, k, nearest);
            if (p == w - 1) store4(c[i].out + 4 * last, st[i].shares);
        }
    };
    const long full = kLag * (kRows - 1);  // the first step where every row has a pixel
    long t = 0;
    for (; t < full && t < w; ++t) edge(t);
    if (t < w) {
        step<kDir, kGeneral>(c[kRows - 1], st[kRows - 1], first, true, k, nearest);
        for (int i = 0; i < kRows - 1; ++i)
            step<kDir, kGeneral>(c[i], st[i], first + (t - kLag * i) * kDir, false, k, nearest);
        ++t;
        for (long x = first + t * kDir, end = first + w * kDir; x != end; x += kDir)
            for (int i = 0; i < kRows; ++i)
                step<kDir, kGeneral>(c[i], st[i], x - kLag * i * kDir, false, k, nearest);
        t = w;
        store4(c[0].out + 4 * last, st[0].shares);
    }
    for (; t < w + full; ++t) edge(t);
}

template <bool kGeneral>
void rows_any(const tvc::FsRows& r, const Bounds& k, const Nearest& nearest) {
    const bool ltr = r.dir > 0;
    switch (r.rows) {
        case 1:
            ltr ? rows_n<1, 1, kGeneral>(r, k, nearest) : rows_n<1, -1, kGeneral>(r, k, nearest);
            break;
        case 2:
            ltr ? rows_n<2, 1, kGeneral>(r, k, nearest) : rows_n<2, -1, kGeneral>(r, k, nearest);
            break;
        case 3:
            ltr ? rows_n<3, 1, kGeneral>(r, k, nearest) : rows_n<3, -1, kGeneral>(r, k, nearest);
            break;
        default:
            ltr ? rows_n<4, 1, kGeneral>(r, k, nearest) : rows_n<4, -1, kGeneral>(r, k, nearest);
            break;
    }
}

// ---------------------------------------------------------------------
// NearestRow: eight pixels a step, lane i at x % 8 == i (a step starts at
// a multiple of eight), the row's last pixels through a copy of four bytes
// a pixel.
struct Lanes {
    static constexpr int kRoom3 = 10;  // the second sixteen bytes reach into pixel 9
    static int32_t lane(v128_t v, int i) {
        alignas(16) int32_t a[4];
        wasm_v128_store(a, v);
        return a[i];
    }
    explicit Lanes(const tvc::NearestRow& r) : n(r.count) {
        const Keys keys(*r.palette);
        for (int j = 0; j < n; ++j) {
            // Entry j's lane of the keys' registers, in every lane.
            c[j] = wasm_i32x4_splat(lane(keys.c[j / 4], j % 4));
            rg[j] = wasm_i32x4_splat(lane(keys.rg32[j / 4], j % 4));
            b[j] = wasm_i32x4_splat(lane(keys.b32[j / 4], j % 4));
        }
    }
    template <int kPixelSize>
    void block(const uint8_t* p, uint8_t* index) const {
        const v128_t spread = wasm_i8x16_make(0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16);
        // (red, green) and (blue, 0) as 16-bit pairs, as the keys' entries are.
        const v128_t to_rg = wasm_i8x16_make(0, 16, 1, 16, 4, 16, 5, 16, 8, 16, 9, 16, 12, 16, 13, 16);
        v128_t half[2];
        for (int h = 0; h < 2; ++h) {
            const v128_t bytes = wasm_v128_load(p + 4 * kPixelSize * h);
            const v128_t px = kPixelSize == 4 ? wasm_v128_and(bytes, wasm_i32x4_splat(0xFFFFFF))
                                              : wasm_i8x16_swizzle(bytes, spread);
            const v128_t vrg = wasm_i8x16_swizzle(px, to_rg), vb = wasm_u32x4_shr(px, 16);
            v128_t m = wasm_i32x4_sub(
                c[0], wasm_i32x4_add(wasm_i32x4_dot_i16x8(vrg, rg[0]), wasm_i32x4_dot_i16x8(vb, b[0])));
            for (int j = 1; j < n; ++j)
                m = wasm_i32x4_min(m, wasm_i32x4_sub(c[j], wasm_i32x4_add(wasm_i32x4_dot_i16x8(vrg, rg[j]),
                                                                          wasm_i32x4_dot_i16x8(vb, b[j]))));
            half[h] = wasm_v128_and(m, wasm_i32x4_splat(15));
        }
        const v128_t w16 = wasm_u16x8_narrow_i32x4(half[0], half[1]);
        wasm_v128_store64_lane(index, wasm_u8x16_narrow_i16x8(w16, w16), 0);
    }
    int n;
    v128_t c[16], rg[16], b[16];
};

void nearest_row(const tvc::NearestRow& r) {
    const Lanes lanes(r);
    const long w = r.width;
    long x = 0;
    if (r.pixel_size == 4)
        for (; x + 8 <= w; x += 8) lanes.block<4>(r.src + 4 * x, r.dst + x);
    else
        for (; x + Lanes::kRoom3 <= w; x += 8) lanes.block<3>(r.src + 3 * x, r.dst + x);
    for (; x < w; x += 8) {
        alignas(16) uint8_t px[32] = {};
        uint8_t index[8];
        const long n = w - x < 8 ? w - x : 8;
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) px[4 * i + c] = r.src[(x + i) * r.pixel_size + c];
        lanes.block<4>(px, index);
        for (long i = 0; i < n; ++i) r.dst[x + i] = index[i];
    }
}

}  // namespace

void TvcFsRowsSimd128(const tvc::FsRows& r) {
    const Nearest nearest(*r.palette);
    const Bounds k = {wasm_i16x8_splat(0),
                      wasm_i16x8_splat(255),
                      wasm_i16x8_splat(static_cast<int16_t>(-r.limit)),
                      wasm_i16x8_splat(static_cast<int16_t>(r.limit)),
                      wasm_i16x8_make(3, 3, 3, 3, 5, 5, 5, 5),
                      wasm_i16x8_splat(static_cast<int16_t>(r.strength)),
                      wasm_i16x8_splat(64)};
    bool general = r.strength != 128;
    for (int i = 0; i < r.rows; ++i) {
        if (r.pixel_size == 4)
            expand<4>(r.src[i], r.work + 4 * r.width * i, r.width);
        else
            expand<3>(r.src[i], r.work + 4 * r.width * i, r.width);
        general = general || r.flat[i];
    }
    if (general) {
        for (int i = 0; i < r.rows; ++i) {
            int16_t* m = r.flat_work + 4 * r.width * i;
            for (int x = 0; x < r.width; ++x) {
                const int16_t f = r.flat[i] && r.flat[i][x] ? -1 : 0;
                m[4 * x] = m[4 * x + 1] = m[4 * x + 2] = m[4 * x + 3] = f;
            }
        }
        rows_any<true>(r, k, nearest);
    } else {
        rows_any<false>(r, k, nearest);
    }
}

bool TvcNearestRowSimd128(const tvc::NearestRow& row) {
    // The ordered dither is the mapper's own code on every set.
    if (row.threshold) return false;
    nearest_row(row);
    return true;
}
