// runcomp.cpp - PCX run-length coding.
#include "codecs/runcomp.h"

#include "codecs/runcomp_vector.h"
#include "vector/dispatch.h"

namespace {

constexpr BYTE kRunMark = 0xC0;
constexpr unsigned kMaxRun = 63;

}  // namespace

namespace {

BYTE* CodeOneScalar(BYTE* out, const BYTE* p, unsigned cb) {
    const BYTE* const end = p + cb;
    while (p < end) {
        const BYTE v = *p;
        const BYTE* q = p + 1;
        const BYTE* const stop = (end - p > static_cast<long>(kMaxRun)) ? p + kMaxRun : end;
        while (q < stop && *q == v) ++q;
        const unsigned n = static_cast<unsigned>(q - p);
        if (n == 1 && v < kRunMark) {
            *out++ = v;
        } else {
            *out++ = static_cast<BYTE>(kRunMark + n);
            *out++ = v;
        }
        p = q;
    }
    return out;
}

}  // namespace

BYTE* CodeSegmentScalar(BYTE* out, const BYTE* p, unsigned cb, unsigned nSegs, unsigned /*cbReadable*/) {
    for (unsigned k = 0; k < nSegs; ++k, p += cb) out = CodeOneScalar(out, p, cb);
    return out;
}

WORD ZRUNCOMP(BYTE* lpDst, const BYTE* lpSrc, WORD nLines, WORD cbSeg, WORD cbUnit, WORD nSegs, WORD cbStep) {
    if (cbSeg == 0) return 0;
    static constexpr auto kCodeSegment = TOLVAN_VEC_ROUTINE(CodeSegment);
    auto* const code = kCodeSegment.Get();
    // Segments that follow one another without gaps (the page writer's
    // planes) go to the coder in one call: each may look past its end into
    // the ones after it.
    const unsigned cbAll = unsigned{nLines} * nSegs * cbSeg;
    const bool tiled = cbStep == cbSeg && cbUnit == cbSeg && cbAll <= 0xFFFF;
    if (tiled) return static_cast<WORD>(code(lpDst, lpSrc, cbSeg, unsigned{nLines} * nSegs, cbAll) - lpDst);
    BYTE* out = lpDst;
    for (WORD j = 0; j < nLines; ++j) {
        const WORD wLine = static_cast<WORD>(j * cbUnit * nSegs);
        for (WORD k = 0; k < nSegs; ++k) {
            const WORD wSeg = static_cast<WORD>(wLine + k * cbStep);
            out = code(out, lpSrc + wSeg, cbSeg, 1, cbSeg);
        }
    }
    return static_cast<WORD>(out - lpDst);
}

// ---- PackBits ------------------------------------------------------------

namespace {

constexpr unsigned kPbMaxRun = 127;  // the encoder's cap; the format allows 129
constexpr unsigned kPbMaxLiteral = 128;

// Output of the packet whose control byte is k: 1 to 129 bytes.
constexpr unsigned PbOutput(BYTE k) { return k < 0x80 ? k + 1u : 257u - k; }
// Length of that packet: the control byte and what follows it.
constexpr unsigned PbLength(BYTE k) { return k < 0x80 ? k + 2u : 2u; }

}  // namespace

WORD COMPPACKBITS(BYTE* lpDst, const BYTE* lpSrc, WORD cb) {
    BYTE* out = lpDst;
    const BYTE* p = lpSrc;
    const BYTE* const end = lpSrc + cb;
    while (p < end) {
        const unsigned r = static_cast<unsigned>(end - p);
        if (r == 1) {
            *out++ = 0x00;
            *out++ = *p++;
            break;
        }
        if (p[0] == p[1]) {
            const unsigned lim = r < kPbMaxRun ? r : kPbMaxRun;
            unsigned n = 2;
            while (n < lim && p[n] == p[0]) ++n;
            *out++ = static_cast<BYTE>(1u - n);
            *out++ = p[0];
            p += n;
            continue;
        }
        // A literal ends where three equal bytes begin; at 128 it is cut in
        // any case, so no later start needs looking for.
        const unsigned lim = r < kPbMaxLiteral ? r : kPbMaxLiteral;
        unsigned n = 1;
        while (n < lim && !(n + 2 < r && p[n] == p[n + 1] && p[n] == p[n + 2])) ++n;
        *out++ = static_cast<BYTE>(n - 1);
        for (unsigned i = 0; i < n; ++i) *out++ = p[i];
        p += n;
    }
    return static_cast<WORD>(out - lpDst);
}

WORD UNCOMPPACKBITS(BYTE* lpDst, const BYTE* lpSrc, WORD cbSrc) {
    BYTE* out = lpDst;
    const BYTE* p = lpSrc;
    const BYTE* const end = lpSrc + cbSrc;
    while (p < end) {
        const BYTE k = *p++;
        const unsigned left = static_cast<unsigned>(end - p);
        if (k < 0x80) {
            // A literal cut short by the count gives what is there.
            const unsigned n = k + 1u < left ? k + 1u : left;
            for (unsigned i = 0; i < n; ++i) *out++ = p[i];
            p += n;
        } else {
            if (left == 0) break;  // the value byte is missing
            const BYTE v = *p++;
            for (unsigned i = PbOutput(k); i > 0; --i) *out++ = v;
        }
    }
    return static_cast<WORD>(out - lpDst);
}

WORD UNCOMPPACKBITSN(BYTE* lpDst, WORD cbDst, const BYTE* lpSrc, WORD cbSrc, WORD* pcbOut, WORD* pcbIn) {
    unsigned produced = 0, consumed = 0;
    while (consumed < cbSrc) {
        const BYTE k = lpSrc[consumed];
        const unsigned cbPacket = PbLength(k), cbOutput = PbOutput(k);
        if (cbPacket > cbSrc - consumed || cbOutput > cbDst - produced) break;
        BYTE* const out = lpDst + produced;
        const BYTE* const in = lpSrc + consumed + 1;
        if (k < 0x80) {
            for (unsigned i = 0; i < cbOutput; ++i) out[i] = in[i];
        } else {
            for (unsigned i = 0; i < cbOutput; ++i) out[i] = in[0];
        }
        produced += cbOutput;
        consumed += cbPacket;
    }
    *pcbOut = static_cast<WORD>(produced);
    *pcbIn = static_cast<WORD>(consumed);
    return static_cast<WORD>(produced);
}
