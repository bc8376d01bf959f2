// diffuse_x86-inl.h - the row loop of diffuse.h for the vector versions: a
// pixel's three channels in the 16-bit lanes of one register (red, green,
// blue and a fourth lane), so that its value, its error and the shares of
// the error are a few instructions each.  Each version includes this
// inside its own unnamed namespace and then defines `struct Nearest {
// explicit Nearest(const tvc::FsPalette&); __m128i operator()(__m128i v,
// uint8_t* index) const; }` for fs_vrows<Nearest>: v's low four lanes are
// the value (red, green, blue, and a fourth lane that the key must not
// depend on); it writes the nearest entry's index to *index and returns
// the entry in the same four lanes, the fourth lane anything from 0 to 255
// (fetched from registers where the set can, so that the next pixel need
// not wait for the index to reach memory).  AVX2 and AVX-512 share the
// keys' set-up and sums (FsKeys).  Plain functions only
// (vector/dispatch.h).

inline __m128i fs_load4(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void fs_store4(int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

#if defined(__AVX2__)
// The key of entry i, less 16 |v|^2 (the same for every entry), is
// 16 |p|^2 + i - 32 p.v: the first part fixed for the palette, the second
// two vpmaddwd.  Entries 0 to 7 in k0, 8 to 15 in k1.
struct FsKeys {
    explicit FsKeys(const tvc::FsPalette& p) {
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
    // The least of the 16 keys in lane 0 of the result (the entry its low
    // four bits).
    __m128i least(__m128i v) const {
        const __m256i vrg = _mm256_broadcastd_epi32(v), vb = _mm256_broadcastd_epi32(_mm_srli_epi64(v, 32));
        const __m256i k0 = _mm256_sub_epi32(c0, _mm256_add_epi32(_mm256_madd_epi16(rg32_0, vrg), _mm256_madd_epi16(b32_0, vb)));
        const __m256i k1 = _mm256_sub_epi32(c1, _mm256_add_epi32(_mm256_madd_epi16(rg32_1, vrg), _mm256_madd_epi16(b32_1, vb)));
        const __m256i h = _mm256_min_epi32(k0, k1);
        __m128i m = _mm_min_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    }
    __m256i c0, c1, rg32_0, rg32_1, b32_0, b32_1;
};

#endif

// A row's pixels as 16 * value + 8 in four lanes (the fourth 0): with the
// error from above and the carry added, a shift right by 4 is the value
// the reference rounds to.
template <int kPixelSize>
inline void fs_expand(const uint8_t* src, int16_t* base, int w) {
    int x = 0;
#if defined(__AVX2__)
    // Four pixels a step, from sixteen bytes that lie inside the row.
    const __m128i spread = kPixelSize == 4 ? _mm_setr_epi8(0, 1, 2, -1, 4, 5, 6, -1, 8, 9, 10, -1, 12, 13, 14, -1)
                                           : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i half = _mm256_setr_epi16(8, 8, 8, 0, 8, 8, 8, 0, 8, 8, 8, 0, 8, 8, 8, 0);
    const int room = kPixelSize == 4 ? 4 : 6;  // pixels from x that the sixteen bytes reach into
    for (; x + room <= w; x += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<long>(x) * kPixelSize));
        const __m256i wide = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(bytes, spread));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + 4 * x), _mm256_add_epi16(_mm256_slli_epi16(wide, 4), half));
    }
#endif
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
struct FsRowPtrs {
    const int16_t* base;
    uint8_t* dst;
    const int16_t* cur;
    int16_t* out;
    const int16_t* flat;  // the general steps: -1 in four lanes a pixel left alone, else 0
};

struct FsBounds {
    __m128i zero, top;   // 0 and 255
    __m128i lo, hi;      // -limit, +limit
    __m128i three_five;  // 3 in the low four lanes, 5 in the high four
    __m128i strength, round;  // the strength and 64, in every lane
};

// A row's state between pixels, kept in registers.  e: the last pixel's
// error; shares: low half the error of the pixel before the last plus five
// times the last's (what the last pixel's entry below lacks but 3/16 of
// this pixel's), high half the last's error.  Both 0 before the first
// pixel.  The fourth lanes carry values that stay within the bounds of the
// others and are never used.
struct FsState {
    __m128i e, shares;
};

// kGeneral: the step with the flat mask and the strength (diffuse.h);
// without, every pixel takes its error and passes all of its own on.
template <int kDir, bool kGeneral, class Nearest>
inline void fs_vstep(const FsRowPtrs& c, FsState& st, long x, bool first, const FsBounds& k, const Nearest& nearest) {
    const __m128i base = fs_load4(c.base + 4 * x);
    const __m128i a = _mm_add_epi16(base, fs_load4(c.cur + 4 * x));
    // 7/16 of the last pixel's error as 8/16 less 1/16, the less taken
    // from what does not wait on it (kept apart: the compiler would
    // otherwise form 7/16 first, one step more after the error).
    __m128i less = _mm_sub_epi16(a, st.e);
    __asm__("" : "+x"(less));
    __m128i t = _mm_add_epi16(less, _mm_slli_epi16(st.e, 3));
    __m128i flat = _mm_setzero_si128();
    if (kGeneral) {
        // A pixel left alone: its own value (base shifted is exactly it).
        flat = fs_load4(c.flat + 4 * x);
        t = _mm_or_si128(_mm_and_si128(flat, base), _mm_andnot_si128(flat, t));
    }
    const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(t, 4), k.zero), k.top);
    const __m128i q = nearest(v, c.dst + x);
    st.e = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(v, q), k.lo), k.hi);
    if (kGeneral)
        st.e = _mm_andnot_si128(flat, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(st.e, k.strength), k.round), 7));
    // The last pixel's entry below: 1/16 from the pixel before it, 5/16
    // from it and 3/16 from this one; the shares move on.
    const __m128i ee = _mm_unpacklo_epi64(st.e, st.e);
    const __m128i sum = _mm_add_epi16(st.shares, _mm_mullo_epi16(ee, k.three_five));
    if (!first) fs_store4(c.out + 4 * (x - kDir), sum);
    st.shares = _mm_unpackhi_epi64(sum, ee);
}

// Row i runs kLag * i pixels behind row 0, so that each step of a row
// finds the row above's errors for it complete, and written a step or more
// before (the row below then does not wait on the row above's latest
// pixel).
constexpr int kLag = 3;

template <int kRows, int kDir, bool kGeneral, class Nearest>
inline void fs_vrows_n(const tvc::FsRows& r, const FsBounds& k, const Nearest& nearest) {
    const long w = r.width;
    const long first = kDir > 0 ? 0 : w - 1, last = kDir > 0 ? w - 1 : 0;
    FsRowPtrs c[kRows];
    FsState st[kRows];
#pragma GCC unroll 4
    for (int i = 0; i < kRows; ++i) {
        c[i] = {r.work + 4 * w * i, r.dst[i], i ? r.out[i - 1] : r.cur, r.out[i], r.flat_work + 4 * w * i};
        st[i].e = st[i].shares = _mm_setzero_si128();
    }
    // Step t: row i at its pixel t - kLag * i; a row ends (its last entry
    // below written) at the step of its last pixel, before the row below
    // needs it.  The steps where every row has a pixel apart, and every loop
    // over the rows unrolled, so that the chains stay in registers.
    const auto edge = [&](long t) {
#pragma GCC unroll 4
        for (int i = 0; i < kRows; ++i) {
            const long p = t - kLag * i;
            if (p >= 0 && p < w) fs_vstep<kDir, kGeneral>(c[i], st[i], first + p * kDir, p == 0, k, nearest);
            if (p == w - 1) fs_store4(c[i].out + 4 * last, st[i].shares);
        }
    };
    const long full = kLag * (kRows - 1);  // the first step where every row has a pixel
    long t = 0;
    for (; t < full && t < w; ++t) edge(t);
    if (t < w) {
        // Row 0's pixel x, row i's x - kLag * i * kDir; row kRows - 1 has
        // its first pixel in the first of these steps.
        fs_vstep<kDir, kGeneral>(c[kRows - 1], st[kRows - 1], first, true, k, nearest);
#pragma GCC unroll 4
        for (int i = 0; i < kRows - 1; ++i)
            fs_vstep<kDir, kGeneral>(c[i], st[i], first + (t - kLag * i) * kDir, false, k, nearest);
        ++t;
        for (long x = first + t * kDir, end = first + w * kDir; x != end; x += kDir) {
#pragma GCC unroll 4
            for (int i = 0; i < kRows; ++i) fs_vstep<kDir, kGeneral>(c[i], st[i], x - kLag * i * kDir, false, k, nearest);
        }
        t = w;
        fs_store4(c[0].out + 4 * last, st[0].shares);
    }
    for (; t < w + full; ++t) edge(t);
}

template <class Nearest>
inline void fs_vrows(const tvc::FsRows& r) {
    const Nearest nearest(*r.palette);
    const FsBounds k = {_mm_setzero_si128(), _mm_set1_epi16(255), _mm_set1_epi16(static_cast<int16_t>(-r.limit)),
                        _mm_set1_epi16(static_cast<int16_t>(r.limit)), _mm_setr_epi16(3, 3, 3, 3, 5, 5, 5, 5),
                        _mm_set1_epi16(static_cast<int16_t>(r.strength)), _mm_set1_epi16(64)};
    bool general = r.strength != 128;
    for (int i = 0; i < r.rows; ++i) {
        if (r.pixel_size == 4)
            fs_expand<4>(r.src[i], r.work + 4 * r.width * i, r.width);
        else
            fs_expand<3>(r.src[i], r.work + 4 * r.width * i, r.width);
        general = general || r.flat[i];
    }
    if (general)
        for (int i = 0; i < r.rows; ++i) {
            int16_t* m = r.flat_work + 4 * r.width * i;
            for (int x = 0; x < r.width; ++x) {
                const int16_t f = r.flat[i] && r.flat[i][x] ? -1 : 0;
                m[4 * x] = m[4 * x + 1] = m[4 * x + 2] = m[4 * x + 3] = f;
            }
        }
    const bool ltr = r.dir > 0;
    if (general) {
        switch (r.rows) {
            case 1: ltr ? fs_vrows_n<1, 1, true>(r, k, nearest) : fs_vrows_n<1, -1, true>(r, k, nearest); break;
            case 2: ltr ? fs_vrows_n<2, 1, true>(r, k, nearest) : fs_vrows_n<2, -1, true>(r, k, nearest); break;
            case 3: ltr ? fs_vrows_n<3, 1, true>(r, k, nearest) : fs_vrows_n<3, -1, true>(r, k, nearest); break;
            default: ltr ? fs_vrows_n<4, 1, true>(r, k, nearest) : fs_vrows_n<4, -1, true>(r, k, nearest); break;
        }
        return;
    }
    switch (r.rows) {
        case 1: ltr ? fs_vrows_n<1, 1, false>(r, k, nearest) : fs_vrows_n<1, -1, false>(r, k, nearest); break;
        case 2: ltr ? fs_vrows_n<2, 1, false>(r, k, nearest) : fs_vrows_n<2, -1, false>(r, k, nearest); break;
        case 3: ltr ? fs_vrows_n<3, 1, false>(r, k, nearest) : fs_vrows_n<3, -1, false>(r, k, nearest); break;
        default: ltr ? fs_vrows_n<4, 1, false>(r, k, nearest) : fs_vrows_n<4, -1, false>(r, k, nearest); break;
    }
}

// ---------------------------------------------------------------------
// NearestRow: eight pixels a step.  Each version defines `struct
// NearestLanes { explicit NearestLanes(const tvc::NearestRow&); template
// <int kPixelSize> void block(const uint8_t* p, uint8_t* index) const; }`
// with kRoom3, the pixels from p that block<3> may read (block<4> reads
// exactly eight).  The row's last pixels go through a copy of four bytes a
// pixel with room after them; a step starts at a multiple of eight, so
// that lane i is at x % 8 == i.
template <class Lanes>
inline void nearest_row_any(const tvc::NearestRow& r) {
    const Lanes lanes(r);
    const long w = r.width;
    long x = 0;
    if (r.pixel_size == 4)
        for (; x + 8 <= w; x += 8) lanes.template block<4>(r.src + 4 * x, r.dst + x);
    else
        for (; x + Lanes::kRoom3 <= w; x += 8) lanes.template block<3>(r.src + 3 * x, r.dst + x);
    for (; x < w; x += 8) {
        alignas(32) uint8_t px[32] = {};
        uint8_t index[8];
        const long n = w - x < 8 ? w - x : 8;
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) px[4 * i + c] = r.src[(x + i) * r.pixel_size + c];
        lanes.template block<4>(px, index);
        for (long i = 0; i < n; ++i) r.dst[x + i] = index[i];
    }
}

#if defined(__AVX2__)
// A pixel in each 32-bit lane as bytes (red, green, blue, 0); entry j's key
// as FsKeys forms it, from FsKeys' lane j spread over a register, its
// least over the entries lane by lane.
struct NearestLanes {
    static constexpr int kRoom3 = 10;  // the second sixteen bytes reach into pixel 9
    explicit NearestLanes(const tvc::NearestRow& r) : n(r.count), dither(r.threshold != nullptr) {
        snap = dither && r.snap;
        const FsKeys keys(*r.palette);
        for (int j = 0; j < n; ++j) {
            const __m256i lane = _mm256_set1_epi32(j & 7);
            c[j] = _mm256_permutevar8x32_epi32(j < 8 ? keys.c0 : keys.c1, lane);
            rg[j] = _mm256_permutevar8x32_epi32(j < 8 ? keys.rg32_0 : keys.rg32_1, lane);
            b[j] = _mm256_permutevar8x32_epi32(j < 8 ? keys.b32_0 : keys.b32_1, lane);
            const int16_t* e = r.palette->rgb0[j];
            colour[j] = _mm256_set1_epi32(e[0] | e[1] << 8 | e[2] << 16);
        }
        // The threshold as a saturating add of its positive part after a
        // saturating subtraction of its negative part: p + t clamped.
        alignas(32) uint8_t pos[32] = {}, neg[32] = {};
        for (int i = 0; dither && i < 8; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                const int t = r.threshold[i];
                pos[4 * i + ch] = static_cast<uint8_t>(t > 0 ? t : 0);
                neg[4 * i + ch] = static_cast<uint8_t>(t < 0 ? -t : 0);
            }
        tpos = _mm256_load_si256(reinterpret_cast<const __m256i*>(pos));
        tneg = _mm256_load_si256(reinterpret_cast<const __m256i*>(neg));
    }
    template <int kPixelSize>
    void block(const uint8_t* p, uint8_t* index) const {
        __m256i px;
        if (kPixelSize == 4) {
            px = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi32(0xFFFFFF));
        } else {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
            const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                                                    4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
            px = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
        }
        const __m256i v = dither ? _mm256_adds_epu8(_mm256_subs_epu8(px, tneg), tpos) : px;
        // (red, green) and (blue, 0) as 16-bit pairs, as FsKeys' entries
        // are (the fourth byte is 0).
        const __m256i vrg = _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,
                                                                    0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1));
        const __m256i vb = _mm256_srli_epi32(v, 16);
        __m256i m = _mm256_sub_epi32(c[0], _mm256_add_epi32(_mm256_madd_epi16(vrg, rg[0]), _mm256_madd_epi16(vb, b[0])));
        for (int j = 1; j < n; ++j)
            m = _mm256_min_epi32(
                m, _mm256_sub_epi32(c[j], _mm256_add_epi32(_mm256_madd_epi16(vrg, rg[j]), _mm256_madd_epi16(vb, b[j]))));
        __m256i idx = _mm256_and_si256(m, _mm256_set1_epi32(15));
        if (snap)
            for (int j = n - 1; j >= 0; --j)
                idx = _mm256_blendv_epi8(idx, _mm256_set1_epi32(j), _mm256_cmpeq_epi32(px, colour[j]));
        const __m128i w16 = _mm_packus_epi32(_mm256_castsi256_si128(idx), _mm256_extracti128_si256(idx, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(index), _mm_packus_epi16(w16, w16));
    }
    int n;
    bool dither, snap;
    __m256i c[16], rg[16], b[16], colour[16], tpos, tneg;
};
#endif
