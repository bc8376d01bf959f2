// diffuse_x86-inl.h - the row loop of diffuse.h for the vector versions: a
// pixel's three channels in the 16-bit lanes of one register (red, green,
// blue, 0), so that its value, its error and the shares of the error are a
// few instructions each.  Each version includes this inside its own
// unnamed namespace after defining `struct Nearest { explicit
// Nearest(const tvc::FsPalette&); __m128i operator()(__m128i v, int& index)
// const; }`, v's low four lanes being the value (red, green, blue, 0): it
// sets index to the nearest entry's and returns the entry in the same four
// lanes (fetched from registers where the set can, so that the next
// pixel's error need not wait for the index to reach memory).  Plain
// functions only (codecs/vector_dispatch.h).

inline __m128i fs_load4(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void fs_store4(int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// A row's pixels as 16 * value + 8 in four lanes (the fourth 0): with the
// error from above and the carry added, a shift right by 4 is the value
// the reference rounds to.
template <int kPixelSize>
inline void fs_expand(const uint8_t* src, int16_t* base, int w) {
    for (int x = 0; x < w; ++x) {
        const uint8_t* p = src + static_cast<long>(x) * kPixelSize;
        int16_t* b = base + 4 * x;
        b[0] = static_cast<int16_t>(p[0] * 16 + 8);
        b[1] = static_cast<int16_t>(p[1] * 16 + 8);
        b[2] = static_cast<int16_t>(p[2] * 16 + 8);
        b[3] = 0;
    }
}

struct FsVecChain {
    const int16_t* base;
    uint8_t* dst;
    const int16_t* cur;
    int16_t* out;
    __m128i e1, e2;  // the errors of the last pixel and the one before
};

inline void fs_vstart(FsVecChain& c, const int16_t* base, uint8_t* dst, const int16_t* cur, int16_t* out) {
    c.base = base, c.dst = dst, c.cur = cur, c.out = out;
    c.e1 = c.e2 = _mm_setzero_si128();
}

struct FsBounds {
    __m128i zero, top, lo, hi;
};

inline void fs_vstep(FsVecChain& c, int x, int dir, bool first, const FsBounds& k, const Nearest& nearest) {
    // 7/16 of the last pixel's error as 8/16 less 1/16, the less taken
    // from what does not wait on it.
    const __m128i t = _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(fs_load4(c.base + 4 * x), fs_load4(c.cur + 4 * x)), c.e1),
                                    _mm_slli_epi16(c.e1, 3));
    const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(t, 4), k.zero), k.top);
    int idx;
    const __m128i q = nearest(v, idx);
    c.dst[x] = static_cast<uint8_t>(idx);
    const __m128i e = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(v, q), k.lo), k.hi);
    if (!first) {
        // 1/16 from the pixel before last, 5/16 from the last, 3/16 from this one.
        const __m128i five = _mm_add_epi16(_mm_slli_epi16(c.e1, 2), c.e1);
        const __m128i three = _mm_add_epi16(_mm_slli_epi16(e, 1), e);
        fs_store4(c.out + 4 * (x - dir), _mm_add_epi16(_mm_add_epi16(c.e2, five), three));
    }
    c.e2 = c.e1;
    c.e1 = e;
}

inline void fs_vfinish(FsVecChain& c, int last) {
    fs_store4(c.out + 4 * last, _mm_add_epi16(c.e2, _mm_add_epi16(_mm_slli_epi16(c.e1, 2), c.e1)));
}

// Row i runs i pixels behind row 0, so that each step of a row finds the
// row above's errors for it complete.
template <int kRows>
inline void fs_vrows_n(const tvc::FsRows& r, const FsBounds& k, const Nearest& nearest) {
    const int w = r.width, dir = r.dir;
    const int first = dir > 0 ? 0 : w - 1, last = dir > 0 ? w - 1 : 0;
    FsVecChain c[kRows];
#pragma GCC unroll 4
    for (int i = 0; i < kRows; ++i)
        fs_vstart(c[i], r.work + 4 * w * i, r.dst[i], i ? r.out[i - 1] : r.cur, r.out[i]);
    // Step t: row i at its pixel t - i; a row ends (its last entry below
    // written) at the step of its last pixel, before the row below needs it.
    // The steps where every row has a pixel apart, and every loop over the
    // rows unrolled, so that the chains stay in registers.
    const auto edge = [&](int t) {
#pragma GCC unroll 4
        for (int i = 0; i < kRows; ++i)
            if (t - i >= 0 && t - i < w) fs_vstep(c[i], first + (t - i) * dir, dir, t == i, k, nearest);
#pragma GCC unroll 4
        for (int i = 0; i < kRows; ++i)
            if (t - i == w - 1) fs_vfinish(c[i], last);
    };
    int t = 0;
    for (; t < kRows - 1; ++t) edge(t);
    for (; t < w; ++t) {
#pragma GCC unroll 4
        for (int i = 0; i < kRows; ++i) fs_vstep(c[i], first + (t - i) * dir, dir, t == i, k, nearest);
        if (t == w - 1) fs_vfinish(c[0], last);
    }
    for (; t < w + kRows - 1; ++t) edge(t);
}

inline void fs_vrows(const tvc::FsRows& r) {
    const Nearest nearest(*r.palette);
    const FsBounds k = {_mm_setzero_si128(), _mm_set1_epi16(255), _mm_set1_epi16(static_cast<int16_t>(-r.limit)),
                        _mm_set1_epi16(static_cast<int16_t>(r.limit))};
    for (int i = 0; i < r.rows; ++i) {
        if (r.pixel_size == 4)
            fs_expand<4>(r.src[i], r.work + 4 * r.width * i, r.width);
        else
            fs_expand<3>(r.src[i], r.work + 4 * r.width * i, r.width);
    }
    switch (r.rows) {
        case 1: fs_vrows_n<1>(r, k, nearest); break;
        case 2: fs_vrows_n<2>(r, k, nearest); break;
        case 3: fs_vrows_n<3>(r, k, nearest); break;
        default: fs_vrows_n<4>(r, k, nearest); break;
    }
}
