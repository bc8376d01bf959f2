// azoom.cpp - the plane splitter.
//
// Eight pixels at a time: with the eight source bytes in one 64-bit word,
// the bits of plane k are (x >> k) & 0x0101010101010101, one per byte; a
// multiply by 0x8040201008040201 lands byte j's bit at bit 63 - j, so the
// top byte of the product is the plane's byte, leftmost pixel highest.  No
// two partial products meet, so nothing carries into that byte.
#include "pagewriter/azoom.h"

#include <cstdint>
#include <cstring>

#include "vector/dispatch.h"
#include "pagewriter/azoom_vector.h"

namespace {

constexpr uint64_t kLowBits = 0x0101010101010101ULL;
constexpr uint64_t kGather = 0x8040201008040201ULL;

inline BYTE PlaneByte(uint64_t x, unsigned k) {
    return static_cast<BYTE>((((x >> k) & kLowBits) * kGather) >> 56);
}

inline void StoreGroup(BYTE* lpDst, unsigned g, unsigned cbPlane, uint64_t x) {
    lpDst[g] = PlaneByte(x, 0);
    lpDst[cbPlane + g] = PlaneByte(x, 1);
    lpDst[2u * cbPlane + g] = PlaneByte(x, 2);
    lpDst[3u * cbPlane + g] = PlaneByte(x, 3);
}

}  // namespace

void SplitScalar(uint8_t* dst, const uint8_t* src, unsigned n, unsigned cbPlane) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte j of the group must be bits 8j..8j+7");
    const unsigned whole = n / 8, rest = n % 8;
    for (unsigned g = 0; g < whole; ++g) {
        uint64_t x;
        std::memcpy(&x, src + 8 * g, 8);
        StoreGroup(dst, g, cbPlane, x);
    }
    if (rest) {
        uint64_t x = 0;  // the missing pixels give the zero low bits
        std::memcpy(&x, src + 8 * whole, rest);
        StoreGroup(dst, whole, cbPlane, x);
    }
}

void SPLITTO1BY4(BYTE* lpDst, const BYTE* lpSrc, WORD nPixels, WORD cbPlane) {
    unsigned n = nPixels;
    if (n > 8u * cbPlane) n = 8u * cbPlane;
    if (n == 0) return;
    static constexpr auto kSplit = TOLVAN_VEC_ROUTINE(Split);
    kSplit(lpDst, lpSrc, n, cbPlane);
}
