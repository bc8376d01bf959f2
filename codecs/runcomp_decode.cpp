// runcomp_decode.cpp - PCX run-length decoding.  Apart from the coder so
// that the decoder library (tolvan16_pcxdecode.h) is this file alone: it
// needs no vector code, no dispatch and nothing of the driver.
#include "codecs/runcomp.h"

namespace {

constexpr BYTE kRunMark = 0xC0;

}  // namespace

WORD UNCOMPRESSPCX(BYTE* lpDst, BYTE* pSrc, WORD cbOut, WORD cbIn, WORD* pcbOutDone, WORD* pcbInDone) {
    unsigned outLeft = cbOut, inLeft = cbIn;
    BYTE* out = lpDst;
    BYTE* src = pSrc;
    while (outLeft > 0 && inLeft > 0) {
        const BYTE b = *src;
        if (b < kRunMark) {
            *out++ = b;
            ++src;
            --inLeft;
            --outLeft;
            continue;
        }
        if (inLeft < 2) break;  // the value byte has not arrived
        const unsigned n = b & 0x3Fu;
        const BYTE v = src[1];
        if (n <= outLeft) {
            for (unsigned i = 0; i < n; ++i) out[i] = v;
            out += n;
            outLeft -= n;
            src += 2;
            inLeft -= 2;
        } else {
            // The run does not fit: keep what remains of it in its count byte.
            for (unsigned i = 0; i < outLeft; ++i) out[i] = v;
            out += outLeft;
            *src = static_cast<BYTE>(kRunMark + (n - outLeft));
            outLeft = 0;
        }
    }
    const WORD produced = static_cast<WORD>(cbOut - outLeft);
    *pcbOutDone = produced;
    *pcbInDone = static_cast<WORD>(cbIn - inLeft);
    return produced;
}
