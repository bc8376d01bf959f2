// runcomp_x86-inl.h - the vector segment coder, shared by the files that
// compile it for one instruction set each (runcomp_sse2.cpp, _avx2.cpp,
// _avx512.cpp, and WebAssembly's _simd128.cpp: nothing here but the AVX2
// literals is x86's own).  Everything here has internal linkage, so no function
// built for one set can be taken for another's at link time.  The
// including file defines, in its own unnamed namespace, a struct Isa with:
//
//   Equal(p)              over the 64-byte window at p (reads p[0..64]):
//                         bit i is p[i] == p[i + 1]
//   RunFrom(from, q, end, v) how many bytes from q on, before end, equal v,
//                         where the bytes from `from` to q all do (they may
//                         be read again)
//   Tz(x)                 the trailing zeros of x, 64 when x is 0
//   Literals(out, src, n) the n <= 64 bytes at src as literals, those at
//                         or above 0xC0 each after its 0xC1; returns the
//                         end of those codes, may write up to kSlack bytes
//                         past it, and src[0 .. n + 15] may be read
//
// The coder (CodeSegmentWith) works a window of 64 bytes at a time, each
// starting where a run starts.  From the eq bits it marks the bytes that
// start a run of two or more; the bytes up to the next mark each differ
// from both neighbours, runs of one, and are written as literals (those at
// or above 0xC0 after their 0xC1) sixteen at a time; the marked run is
// measured on the eq bits (and a vector at a time beyond the window, where
// the next window then starts) and written as whole 63-byte codes and the
// rest.  Windows that lie wholly inside the segment, with all they read
// readable, go without the end checks.  A window reads 80 bytes: up to
// cbReadable bytes from the segment's start (the segments that follow it
// in the caller's source), and beyond that from a padded copy of the
// segment's last bytes.
//
// Codes go first to a stage on the stack, whole vectors at a time with
// each position advanced by the exact count, so that no code needs a
// store of its own length; the stage goes to out, exactly, when a window
// might not fit it any more and at the end (a run longer than the stage
// holds is written to out directly), so nothing past the last code is
// ever written at out.
#ifndef TOLVAN_RUNCOMP_X86_INL_H
#define TOLVAN_RUNCOMP_X86_INL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

constexpr unsigned kWindow = 64;
// What a window may read from its start: 65 bytes for the eq bits, and
// literals up to 16 bytes past the window's last byte.
constexpr unsigned kReach = kWindow + 16;
// How far past the end of its codes Literals may write.
constexpr unsigned kSlack = 32;
// The stage: it is emptied before a window whose codes (at most two bytes
// for each of its own, and the codes of a run it starts that goes on past
// it, when they are at most kLongRun bytes) might not fit any more.
constexpr unsigned kStage = 4096;
constexpr unsigned kLongRun = 2 * kWindow;
constexpr unsigned kWindowCodes = 2 * kWindow + kLongRun;

inline uint64_t LowBits(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }
inline unsigned Ctz(uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }
inline unsigned Popcount32(unsigned x) { return static_cast<unsigned>(__builtin_popcount(x)); }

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

// A run of 2 to 64 bytes v (64 is the most one window holds): one code,
// and for 64 a second one for the last byte.
inline uint8_t* EmitShortRun(uint8_t* out, uint8_t v, unsigned n) {
    if (n > 63) return EmitRun(out, v, n);
    out[0] = static_cast<uint8_t>(0xC0 + n);
    out[1] = v;
    return out + 2;
}

#if defined(__AVX2__) || defined(__wasm_simd128__)
// Literals sixteen at a time on AVX2 (AVX-512 builds use them too; SIMD128
// uses the tables with a byte shuffle of its own): the
// sixteen bytes are broadcast to both halves of a vector, and 0xC1 put in
// the upper eight bytes of the lower half and the lower eight of the upper
// half, so that each half holds one group of eight and 0xC1s beside it; a
// byte shuffle then expands each half by its group's eight flags.  For
// each pattern of flags, where each of the group's bytes goes in the
// expanded group (a flagged byte takes two places, the first for its
// 0xC1): lo for the lower half (group in bytes 0-7, 0xC1 at 8), hi for the
// upper (0xC1 at 0, group in 8-15).
struct PairTable {
    alignas(16) uint8_t lo[256][16];
    alignas(16) uint8_t hi[256][16];
    constexpr PairTable() : lo{}, hi{} {
        for (unsigned h = 0; h < 256; ++h) {
            unsigned o = 0;
            for (unsigned b = 0; b < 8; ++b) {
                if (h >> b & 1) lo[h][o++] = 8;
                lo[h][o++] = static_cast<uint8_t>(b);
            }
            while (o < 16) lo[h][o++] = 8;
            for (unsigned i = 0; i < 16; ++i) hi[h][i] = static_cast<uint8_t>(lo[h][i] ^ 8);
        }
    }
};
constexpr PairTable kPairs;
static_assert(offsetof(PairTable, hi) == sizeof kPairs.lo, "LiteralPair finds hi right after lo");
#endif

#if defined(__AVX2__)

// Up to sixteen literals, x (their bytes in both halves), with their
// flags in h16: the first group's codes and slack go to out[0 .. 15], the
// second's to the sixteen bytes after the first group's codes, so at most
// 32 bytes are written from out.
inline void LiteralPair(uint8_t* out, __m256i x, unsigned h16) {
    const __m256i c1 = _mm256_set1_epi8(static_cast<char>(0xC1));
    // The two entries' byte offsets in the tables, each flag pattern times 16.
    const unsigned h0 = h16 & 0xFF;
    const uint8_t* const base = &kPairs.lo[0][0];  // hi follows lo
    const uint8_t* const lo = base + (h0 << 4);
    const uint8_t* const hi = base + sizeof kPairs.lo + (h16 >> 4 & 0xFF0);
    const __m256i idx = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo))),
                                                _mm_load_si128(reinterpret_cast<const __m128i*>(hi)), 1);
    const __m256i r = _mm256_shuffle_epi8(_mm256_blend_epi32(x, c1, 0x3C), idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 + Popcount32(h0)), _mm256_extracti128_si256(r, 1));
}

// Up to eight literals, the lower half of x, with their flags in h8: the
// codes and slack go to out[0 .. 15].
inline void LiteralGroup(uint8_t* out, __m256i x, unsigned h8) {
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(0xC1));
    const __m128i idx = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs.lo[h8]));
    const __m128i r = _mm_shuffle_epi8(_mm_blend_epi32(_mm256_castsi256_si128(x), c1, 0xC), idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}

// The n <= 64 literals at src, sixteen at a time (eight when no more are
// left), each group's flags (its bytes with both top bits set) taken as it
// is loaded: reads src[0 .. n + 15], writes at most 31 bytes past the
// returned end.  (The two short cases each end on their own: sharing the
// tail between them made GCC's code for the whole window loop slower.)
inline uint8_t* LiteralsAvx2(uint8_t* out, const uint8_t* src, unsigned n) {
    for (;;) {
        const __m256i x = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
        const auto top = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(x, _mm256_add_epi8(x, x))));
        if (n <= 8) {
            const unsigned h = _bzhi_u32(top, n);
            LiteralGroup(out, x, h);
            return out + n + Popcount32(h);
        }
        if (n <= 16) {
            const unsigned h = _bzhi_u32(top, n);
            LiteralPair(out, x, h);
            return out + n + Popcount32(h);
        }
        const unsigned h = top & 0xFFFF;
        LiteralPair(out, x, h);
        out += 16 + Popcount32(h);
        src += 16;
        n -= 16;
    }
}
#endif

// The stage's codes to out, exactly.
inline uint8_t* Drain(uint8_t* out, uint8_t* stage, uint8_t*& st) {
    const auto n = static_cast<size_t>(st - stage);
    std::memcpy(out, stage, n);
    st = stage;
    return out + n;
}

// One window from p, the start of a run, its codes staged at st: returns
// where the next window starts.  kFull: the segment goes on past the
// window, and all the window reads is readable.
template <class Isa, bool kFull>
inline const uint8_t* CodeWindow(uint8_t*& out, uint8_t*& st, uint8_t* stage, const uint8_t* p,
                                 const uint8_t* end) {
    const unsigned left = kFull ? kWindow + 1 : static_cast<unsigned>(end - p);
    const unsigned lim = left < kWindow ? left : kWindow;
    uint64_t eq = Isa::Equal(p);
    // Bytes that start a run of two or more: windows begin at the start
    // of a run, and a byte unlike the one before starts the next.  A
    // short window has a mark at its end instead, where no run starts.
    uint64_t multi;
    if (left < kWindow) {
        eq &= LowBits(left - 1);  // the segment's last byte ends its run
        multi = (~(eq << 1) & eq) | uint64_t{1} << left;
    } else {
        if (left == kWindow) eq &= LowBits(kWindow - 1);
        multi = ~(eq << 1) & eq;
    }
    const uint64_t ends = ~eq;
    unsigned o = 0;
    for (;;) {
        // Single bytes up to the next run, or to the window's end.  (The
        // marks of the runs already written are cleared as they are.)
        const unsigned s = Isa::Tz(multi);
        multi &= multi - 1;
        if (s > o) {
            st = Isa::Literals(st, p + o, s - o);
            o = s;
            if (o == lim) break;
        }
        // The run from p[s]: up to its end in the window, or on past the
        // window when it reaches its end.
        const uint64_t e = ends >> s;
        const uint8_t v = p[s];
        if (e != 0) {
            const unsigned n = Ctz(e) + 1;
            st = EmitShortRun(st, v, n);
            o = s + n;
            if (o >= lim) break;
            continue;
        }
        const uint8_t* q = p + kWindow + 1;
        q += Isa::RunFrom(p + s, q, end, v);
        const auto n = static_cast<unsigned>(q - (p + s));
        if (n <= 63) {
            st = EmitShortRun(st, v, n);
        } else if (n <= 63 * (kLongRun / 2)) {
            st = EmitRun(st, v, n);
        } else {
            out = Drain(out, stage, st);
            out = EmitRun(out, v, n);
        }
        return q;
    }
    return p + o;
}

// One segment, [p, end), its codes staged at st (drained to out as the
// stage fills); the bytes up to readable may be read.  Whole windows with
// all they read inside the segment and readable come first (those that
// start before fast), then the rest, from a padded copy when the end of
// what may be read is near.
template <class Isa>
inline void CodeOne(uint8_t*& out, uint8_t*& st, uint8_t* stage, const uint8_t* p, const uint8_t* end,
                    const uint8_t* fast, const uint8_t* readable) {
    const uint8_t* const full = stage + kStage - kWindowCodes;
    while (p < fast) {
        if (st > full) out = Drain(out, stage, st);
        p = CodeWindow<Isa, true>(out, st, stage, p, end);
    }
    alignas(64) uint8_t pad[2 * kReach];
    while (p < end) {
        if (st > full) out = Drain(out, stage, st);
        if (static_cast<size_t>(readable - p) < kReach) {
            const unsigned r = static_cast<unsigned>(end - p);
            std::memset(pad, static_cast<uint8_t>(~end[-1]), sizeof pad);  // unlike the last byte
            std::memcpy(pad, p, r);
            p = pad;
            end = pad + r;
            readable = pad + sizeof pad;
        }
        p = CodeWindow<Isa, false>(out, st, stage, p, end);
    }
}

// The nSegs segments of cb bytes each that follow one another from p, one
// stage for all of them.  A segment's whole windows are those that start a
// window and more before its end and leave kReach bytes to read before
// readable.
template <class Isa>
uint8_t* CodeSegmentWith(uint8_t* out, const uint8_t* p, unsigned cb, unsigned nSegs, unsigned cbReadable) {
    alignas(64) uint8_t stage[kStage + kSlack];
    uint8_t* st = stage;
    const uint8_t* const readable = p + cbReadable;
    const size_t cbWhole = cb > kWindow ? cb - kWindow : 0;
    // The first start from which a window would read past readable.
    const uint8_t* const reachable = cbReadable >= kReach ? readable - (kReach - 1) : p;
    const uint8_t* const stop = p + size_t{cb} * nSegs;
    for (; p < stop; p += cb) {
        const uint8_t* const whole = p + cbWhole;
        CodeOne<Isa>(out, st, stage, p, p + cb, whole < reachable ? whole : reachable, readable);
    }
    return Drain(out, stage, st);
}

}  // namespace

#endif
