// qutil.cpp - block memory primitives.
//
// The walks go in 16-bit units from the lowest address up, with one last
// byte when the count is odd.  Units are loaded and stored through memcpy so
// that any alignment is fine; each source unit is read whole before the
// matching destination unit is written, which is what makes the combining
// routines well defined when their two ranges are the same.

#include "blockops/qutil.h"

#include <cstdint>
#include <cstring>

#include "platform/win16.h"

namespace {

inline uint16_t Load16(const BYTE* p) {
    uint16_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void Store16(BYTE* p, uint16_t w) { std::memcpy(p, &w, sizeof w); }

inline uint32_t Load32(const BYTE* p) {
    uint32_t d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

inline void Store32(BYTE* p, uint32_t d) { std::memcpy(p, &d, sizeof d); }

// A 16-bit unit whose two bytes in memory are lo, then hi.
inline uint16_t UnitOfBytes(BYTE lo, BYTE hi) {
    const BYTE b[2] = {lo, hi};
    return Load16(b);
}

// 32-bit units pay off only in protected mode on a 386 or better.
bool MoveByDwords() {
    const WORD wFlags = plat::GetWinFlags();
    return (wFlags & plat::WF_PMODE) != 0 && (wFlags & (plat::WF_CPU386 | plat::WF_CPU486)) != 0;
}

// dst op= src over cb bytes: 16-byte blocks of eight units, then single
// units, then the odd byte.  op works on a 16-bit unit and must treat its
// two bytes independently, so that applying it to a byte widened to a unit
// gives the byte's result in the low half.
template <class Op>
inline void Combine(BYTE* d, const BYTE* s, WORD cb, Op op) {
    auto unit = [&](unsigned off) {
        const uint16_t ws = Load16(s + off);
        Store16(d + off, static_cast<uint16_t>(op(Load16(d + off), ws)));
    };
    unsigned n = cb;
    for (; n >= 16; n -= 16, d += 16, s += 16) {
        unit(0);
        unit(2);
        unit(4);
        unit(6);
        unit(8);
        unit(10);
        unit(12);
        unit(14);
    }
    for (; n >= 2; n -= 2, d += 2, s += 2) unit(0);
    if (n != 0) {
        const unsigned bs = *s;
        *d = static_cast<BYTE>(op(*d, bs));
    }
}

// Bytewise sum of two units, each byte wrapping on its own: the low seven
// bits of each byte are added without reaching the next byte, and the top
// bit of each byte is the sum's carry into it xor the two top bits.
inline unsigned AddBytes(unsigned a, unsigned b) {
    return ((a & 0x7F7Fu) + (b & 0x7F7Fu)) ^ ((a ^ b) & 0x8080u);
}

// The first cb bytes shifted left by n (1 to 8) bits, the bits of the byte
// after the range being zero.  New byte i comes from the 16-bit window over
// the original bytes i and i+1; going upward in place, byte i+1 is still
// original when byte i is made.  Two result bytes per step from a 24-bit
// window; cur carries the next step's first original byte.
void ShiftBits(BYTE* p, unsigned cb, unsigned n) {
    unsigned cur = p[0];
    unsigned i = 0;
    for (; i + 2 < cb; i += 2) {
        const unsigned next = p[i + 2];
        const unsigned w = ((cur << 16) | (static_cast<unsigned>(p[i + 1]) << 8) | next) << n;
        p[i] = static_cast<BYTE>(w >> 16);
        p[i + 1] = static_cast<BYTE>(w >> 8);
        cur = next;
    }
    if (i + 2 == cb) {
        const unsigned last = p[i + 1];
        p[i] = static_cast<BYTE>(((cur << 8) | last) << n >> 8);
        p[i + 1] = static_cast<BYTE>(last << n);
    } else {
        p[i] = static_cast<BYTE>(cur << n);
    }
}

}  // namespace

WORD REPEATFIND(const void* lpBuf, WORD bValue, WORD cb) {
    const BYTE* p = static_cast<const BYTE*>(lpBuf);
    const BYTE b = static_cast<BYTE>(bValue);
    for (WORD i = 0; i < cb; ++i) {
        if (p[i] == b) return i;
    }
    return 0xFFFF;
}

void REPEATMOVE(void* lpDst, const void* lpSrc, WORD cb) {
    BYTE* d = static_cast<BYTE*>(lpDst);
    const BYTE* s = static_cast<const BYTE*>(lpSrc);
    const bool dwords = MoveByDwords();

    if (reinterpret_cast<uintptr_t>(s) >= reinterpret_cast<uintptr_t>(d)) {
        // Upward: every unit is read before any later, still unread source
        // byte can be overwritten.
        unsigned i = 0;
        if (dwords) {
            for (; i + 4 <= cb; i += 4) Store32(d + i, Load32(s + i));
        } else {
            for (; i + 2 <= cb; i += 2) Store16(d + i, Load16(s + i));
        }
        for (; i < cb; ++i) d[i] = s[i];
        return;
    }

    // Downward, from the end of the range.
    unsigned i = cb;
    if (dwords) {
        for (; i >= 4; i -= 4) Store32(d + i - 4, Load32(s + i - 4));
        while (i != 0) {
            --i;
            d[i] = s[i];
        }
    } else {
        if (i & 1u) {
            --i;
            d[i] = s[i];
        }
        for (; i != 0; i -= 2) Store16(d + i - 2, Load16(s + i - 2));
    }
}

WORD REPEATCOMPARE(const void* lpBuf1, const void* lpBuf2, WORD cb) {
    const BYTE* a = static_cast<const BYTE*>(lpBuf1);
    const BYTE* b = static_cast<const BYTE*>(lpBuf2);
    unsigned i = 0;
    for (; i + 2 <= cb; i += 2) {
        if (Load16(a + i) != Load16(b + i)) return 0;
    }
    if (i < cb && a[i] != b[i]) return 0;
    return 1;
}

void REPEATFILL(void* lpDst, WORD bValue, WORD cb) {
    BYTE* d = static_cast<BYTE*>(lpDst);
    const BYTE b = static_cast<BYTE>(bValue);
    const uint16_t w = UnitOfBytes(b, b);
    unsigned i = 0;
    for (; i + 2 <= cb; i += 2) Store16(d + i, w);
    if (i < cb) d[i] = b;
}

void REPEATFILLWORD(void* lpDst, WORD wValue, WORD cw) {
    BYTE* d = static_cast<BYTE*>(lpDst);
    const uint16_t w = UnitOfBytes(static_cast<BYTE>(wValue), static_cast<BYTE>(wValue >> 8));
    for (WORD i = 0; i < cw; ++i, d += 2) Store16(d, w);
}

void REPEATINVERT(void* lpBuf, WORD cb) {
    BYTE* p = static_cast<BYTE*>(lpBuf);
    Combine(p, p, cb, [](unsigned a, unsigned) { return ~a; });
}

void REPEATXOR(void* lpDst, const void* lpSrc, WORD cb) {
    Combine(static_cast<BYTE*>(lpDst), static_cast<const BYTE*>(lpSrc), cb,
            [](unsigned a, unsigned b) { return a ^ b; });
}

void REPEATAND(void* lpDst, const void* lpSrc, WORD cb) {
    Combine(static_cast<BYTE*>(lpDst), static_cast<const BYTE*>(lpSrc), cb,
            [](unsigned a, unsigned b) { return a & b; });
}

void REPEATOR(void* lpDst, const void* lpSrc, WORD cb) {
    Combine(static_cast<BYTE*>(lpDst), static_cast<const BYTE*>(lpSrc), cb,
            [](unsigned a, unsigned b) { return a | b; });
}

void REPEATADD(void* lpDst, const void* lpSrc, WORD cb) {
    Combine(static_cast<BYTE*>(lpDst), static_cast<const BYTE*>(lpSrc), cb, AddBytes);
}

void Repeat3dMove(void* lpDst, const void* lpSrc, WORD cb) {
    BYTE* d = static_cast<BYTE*>(lpDst);
    const BYTE* s = static_cast<const BYTE*>(lpSrc);
    unsigned n = cb;
    for (; n >= 4; n -= 4, s += 4, d += 12) {
        BYTE a = s[0], b = s[1];
        d[0] = a;
        d[3] = b;
        a = s[2];
        b = s[3];
        d[6] = a;
        d[9] = b;
    }
    for (; n != 0; --n, ++s, d += 3) *d = *s;
}

void Repeat3sMove(void* lpDst, const void* lpSrc, WORD cb) {
    BYTE* d = static_cast<BYTE*>(lpDst);
    const BYTE* s = static_cast<const BYTE*>(lpSrc);
    // In place, destination byte k lies at or below source byte 3k, and the
    // bytes a step writes were all read by earlier steps.
    unsigned n = cb;
    for (; n >= 4; n -= 4, s += 12, d += 4) {
        BYTE a = s[0], b = s[3];
        d[0] = a;
        d[1] = b;
        a = s[6];
        b = s[9];
        d[2] = a;
        d[3] = b;
    }
    for (; n != 0; --n, s += 3, ++d) *d = *s;
}

void RepeatShiftLeft(void* lpBuf, WORD cb, WORD nBits) {
    BYTE* p = static_cast<BYTE*>(lpBuf);
    if (nBits == 0 || cb == 0) return;
    if (nBits <= 8) {
        ShiftBits(p, cb, nBits);
        return;
    }
    // Beyond 8 bits: whole bytes first, then what remains of the shift.
    const unsigned q = nBits / 8u;
    const unsigned keep = q < cb ? cb - q : 0;
    unsigned i = 0;
    for (; i < keep; ++i) p[i] = p[i + q];
    for (; i < cb; ++i) p[i] = 0;
    if (keep != 0 && nBits % 8u != 0) ShiftBits(p, keep, nBits % 8u);
}
