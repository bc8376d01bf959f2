// runcomp_x86-inl.h - the vector segment coder, shared by the files that
// compile it for one instruction set each (runcomp_sse2.cpp, _avx2.cpp,
// _avx512.cpp).  Everything here has internal linkage, so no function
// built for one set can be taken for another's at link time.  The
// including file defines, in its own unnamed namespace, a struct Isa with:
//
//   Masks(p, &eq, &hi)    over the 64-byte window at p (reads p[0..64]):
//                         bit i of eq is p[i] == p[i + 1], of hi p[i] >= 0xC0
//   RunFrom(q, end, v)    how many bytes from q on, before end, equal v
//   Copy(out, src, n)     the n <= 64 bytes at src to out, exactly
//   Expand(out, src, n, h) the n <= 64 bytes at src as literals, the
//                         ones flagged in h (bit i for src[i], all at or
//                         above 0xC0) each after its 0xC1; exactly the
//                         n + popcount(h) bytes of those codes are written,
//                         and src[0 .. n + 7] may be read
//
// The coder (CodeSegmentWith) works a window of 64 bytes at a time.  In
// the window, from the start of the next run: when the byte equals the
// next one, the run is measured on the eq bits (and a vector at a time
// beyond the window) and written as whole 63-byte codes and the rest;
// otherwise every byte up to the next run differs from both neighbours and
// is a run of one, written as a literal or after its 0xC1, all of them at
// once.  A window reads 72 bytes: up to cbReadable bytes from the
// segment's start (the segments that follow it in the caller's source),
// and beyond that from a padded copy of the segment's last bytes.
#ifndef TOLVAN_RUNCOMP_X86_INL_H
#define TOLVAN_RUNCOMP_X86_INL_H

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kWindow = 64;
// What a window may read from its start: 65 bytes for the eq bits, and a
// literal group of 8 starting at byte 63.
constexpr unsigned kReach = kWindow + 8;

inline uint64_t LowBits(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }
inline unsigned Ctz(uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }
inline unsigned Popcount(uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }

// A run of n >= 1 bytes v: whole 63-byte codes, then the rest, a literal
// when it is one byte below 0xC0.
inline uint8_t* EmitRun(uint8_t* out, uint8_t v, unsigned n) {
    const uint8_t whole[2] = {0xFF, v};
    while (n > 63) {
        std::memcpy(out, whole, 2);
        out += 2;
        n -= 63;
    }
    if (n == 1 && v < 0xC0) {
        *out++ = v;
    } else {
        out[0] = static_cast<uint8_t>(0xC0 + n);
        out[1] = v;
        out += 2;
    }
    return out;
}

// For each pattern of flagged bytes in a group of eight, where each of the
// group's bytes goes in the expanded group: a flagged byte takes two places,
// the first for its 0xC1, which the shuffle takes from byte 8 of a vector
// that holds the group in bytes 0 to 7 and 0xC1 above.
struct ExpandTable {
    alignas(16) uint8_t idx[256][16];
    constexpr ExpandTable() : idx{} {
        for (unsigned h = 0; h < 256; ++h) {
            unsigned o = 0;
            for (unsigned b = 0; b < 8; ++b) {
                if (h >> b & 1) idx[h][o++] = 8;
                idx[h][o++] = static_cast<uint8_t>(b);
            }
            while (o < 16) idx[h][o++] = 8;
        }
    }
};

// The n bytes at src as literals, flagged ones after their 0xC1, group by
// group: Group(src, flags) expands one group of eight into a vector, and
// Whole(out, v) / First(out, v, len) store all 16 or the first len bytes.
// A whole store is made only where the stretch's codes still cover it.
template <class Isa>
inline uint8_t* ExpandGroups(uint8_t* out, const uint8_t* src, unsigned n, uint64_t h) {
    uint8_t* const stop = out + n + Popcount(h);
    unsigned j = 0;
    for (; j + 8 <= n && stop - out >= 16; j += 8, h >>= 8) {
        const auto hb = static_cast<unsigned>(h & 0xFF);
        Isa::Whole(out, Isa::Group(src + j, hb));
        out += 8 + Popcount(hb);
    }
    for (; j < n; j += 8, h >>= 8) {
        const auto hb = static_cast<unsigned>(h & 0xFF);
        const unsigned len = (n - j < 8 ? n - j : 8) + Popcount(hb);
        Isa::First(out, Isa::Group(src + j, hb), len);
        out += len;
    }
    return out;
}

template <class Isa>
uint8_t* CodeSegmentWith(uint8_t* out, const uint8_t* p, unsigned cb, unsigned cbReadable) {
    const uint8_t* end = p + cb;
    const uint8_t* readable = p + cbReadable;
    alignas(64) uint8_t pad[2 * kReach];
    while (p < end) {
        if (static_cast<size_t>(readable - p) < kReach) {
            const unsigned r = static_cast<unsigned>(end - p);
            std::memset(pad, static_cast<uint8_t>(~end[-1]), sizeof pad);  // unlike the last byte
            std::memcpy(pad, p, r);
            p = pad;
            end = pad + r;
            readable = pad + sizeof pad;
        }
        const unsigned left = static_cast<unsigned>(end - p);
        const unsigned lim = left < kWindow ? left : kWindow;
        uint64_t eq, hi;
        Isa::Masks(p, &eq, &hi);
        if (left <= kWindow) {
            eq &= LowBits(left - 1);  // the segment's last byte ends its run
            hi &= LowBits(lim);
        }
        unsigned o = 0;
        while (o < lim) {
            const uint64_t e = eq >> o;
            if (e & 1) {
                // A run from p[o]: its trailing ones in eq, and on past the
                // window when they reach its end.
                const unsigned c = ~e == 0 ? 64 : Ctz(~e);
                const uint8_t v = p[o];
                if (o + c < kWindow) {
                    out = EmitRun(out, v, c + 1);
                    o += c + 1;
                    continue;
                }
                const uint8_t* q = p + kWindow + 1;
                q += Isa::RunFrom(q, end, v);
                out = EmitRun(out, v, static_cast<unsigned>(q - (p + o)));
                p = q;
                o = 0;
                break;
            }
            // Bytes up to the next run, or to the window's end.
            unsigned t = e ? Ctz(e) : kWindow - o;
            if (t > lim - o) t = lim - o;
            const uint64_t h = (hi >> o) & LowBits(t);
            out = h ? Isa::Expand(out, p + o, t, h) : Isa::Copy(out, p + o, t);
            o += t;
        }
        p += o;
    }
    return out;
}

}  // namespace

#endif
