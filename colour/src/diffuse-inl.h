// diffuse-inl.h - the row loop of diffuse.h, shared by every instruction
// set's version: each includes it inside its own unnamed namespace, after
// defining `struct Nearest { explicit Nearest(const FsPalette&); int
// operator()(int r, int g, int b) const; }`.  Only plain functions here (no
// standard library templates), so that no copy built for one set is
// shared with another (vector/dispatch.h).

inline int fs_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// One row's chain of pixels.
struct FsChain {
    const uint8_t* src;
    uint8_t* dst;
    const int16_t* cur;
    int16_t* out;
    const uint8_t* flat;  // null: no pixel left alone
    int carry[3];
    int e1[3];  // the error of the pixel before
    int e2[3];  // and of the one before that
};

inline void fs_start(FsChain& c, const uint8_t* src, uint8_t* dst, const int16_t* cur, int16_t* out,
                     const uint8_t* flat) {
    c.src = src, c.dst = dst, c.cur = cur, c.out = out, c.flat = flat;
    for (int i = 0; i < 3; ++i) c.carry[i] = c.e1[i] = c.e2[i] = 0;
}

template <int kPixelSize>
inline void fs_step(FsChain& c, int x, int t, int dir, int limit, int strength, const tvc::FsPalette& pal,
                    const Nearest& nearest) {
    const uint8_t* p = c.src + static_cast<long>(x) * kPixelSize;
    const int16_t* a = c.cur + static_cast<long>(x) * 4;
    const bool flat = c.flat && c.flat[x];
    const int v0 = flat ? p[0] : fs_clamp(p[0] + ((a[0] + c.carry[0] + 8) >> 4), 0, 255);
    const int v1 = flat ? p[1] : fs_clamp(p[1] + ((a[1] + c.carry[1] + 8) >> 4), 0, 255);
    const int v2 = flat ? p[2] : fs_clamp(p[2] + ((a[2] + c.carry[2] + 8) >> 4), 0, 255);
    const int k = nearest(v0, v1, v2);
    c.dst[x] = static_cast<uint8_t>(k);
    const int16_t* q = pal.rgb0[k];
    int e[3] = {fs_clamp(v0 - q[0], -limit, limit), fs_clamp(v1 - q[1], -limit, limit),
                fs_clamp(v2 - q[2], -limit, limit)};
    for (int i = 0; i < 3; ++i) e[i] = flat ? 0 : (e[i] * strength + 64) >> 7;
    if (t > 0) {
        int16_t* back = c.out + static_cast<long>(x - dir) * 4;
        for (int i = 0; i < 3; ++i) back[i] = static_cast<int16_t>(c.e2[i] + 5 * c.e1[i] + 3 * e[i]);
        back[3] = 0;
    }
    for (int i = 0; i < 3; ++i) {
        c.carry[i] = 7 * e[i];
        c.e2[i] = c.e1[i];
        c.e1[i] = e[i];
    }
}

// The last pixel's own entry below.
inline void fs_finish(FsChain& c, int last) {
    int16_t* o = c.out + static_cast<long>(last) * 4;
    for (int i = 0; i < 3; ++i) o[i] = static_cast<int16_t>(c.e2[i] + 5 * c.e1[i]);
    o[3] = 0;
}

// The rows one after another: the same result as side by side.
template <int kPixelSize>
inline void fs_rows(const tvc::FsRows& r) {
    const tvc::FsPalette& pal = *r.palette;
    const Nearest nearest(pal);
    const int w = r.width, dir = r.dir, limit = r.limit, strength = r.strength;
    const int first = dir > 0 ? 0 : w - 1, last = dir > 0 ? w - 1 : 0;
    for (int i = 0; i < r.rows; ++i) {
        FsChain a;
        fs_start(a, r.src[i], r.dst[i], i ? r.out[i - 1] : r.cur, r.out[i], r.flat[i]);
        for (int t = 0, x = first; t < w; ++t, x += dir)
            fs_step<kPixelSize>(a, x, t, dir, limit, strength, pal, nearest);
        fs_finish(a, last);
    }
}

inline void fs_rows_any(const tvc::FsRows& r) {
    if (r.pixel_size == 4)
        fs_rows<4>(r);
    else
        fs_rows<3>(r);
}
