// encoders_fuzz.cpp - ZRUNCOMP and COMPPACKBITS decode back to their source.
//
// Input: ZRUNCOMP's geometry (nLines % 9, nSegs % 9 as bytes; cbSeg
// % 1,024, cbUnit % 1,100, cbStep % 1,100 as 16-bit words), then PackBits'
// source length (a 16-bit word, % 65,027; 0 for the rest as it is); the
// rest, at most 4,096 bytes, repeated as far as needed, is the source of both.
//
// ZRUNCOMP: the geometry is cut back to the caller's guarantee (room and
// every segment inside a source of below 64 KB); the result must fit the
// room, leave the rest of it alone, and decode to exactly the segments,
// one segment's worth of room per call, with no run reaching from one
// segment into the next (a cut run would show as a rewritten count byte).
// COMPPACKBITS: the packets must stay within the worst case, be the ones
// the coder's rules pick (checked packet by packet against the source), and
// decode back to the source through UNCOMPPACKBITSN.
#include <algorithm>

#include "codecs/runcomp.h"
#include "fuzz/fuzz_util.h"

namespace {

using fuzz::Block;
using fuzz::Bytes;

Bytes Repeat(const Bytes& seed, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = seed.empty() ? static_cast<BYTE>(i / 7) : seed[i % seed.size()];
    return b;
}

void CheckZRunComp(WORD nLines, WORD nSegs, WORD cbSeg, WORD cbUnit, WORD cbStep, const Bytes& seed) {
    if (nLines == 0 || nSegs == 0) {  // nothing to code, nothing to read
        Block none(0), out(0);
        FUZZ_CHECK(ZRUNCOMP(out.data(), none.data(), nLines, cbSeg, cbUnit, nSegs, cbStep) == 0);
        return;
    }
    while (cbSeg > 0 && 2ul * cbSeg * nSegs * nLines > 0xFFFF) cbSeg = static_cast<WORD>(cbSeg / 2);
    const size_t lineStep = size_t{cbUnit} * nSegs;
    const size_t span = lineStep * (nLines - 1u) + size_t{cbStep} * (nSegs - 1u) + cbSeg;
    if (span > 0xFFFF) return;  // outside the guarantee: the offsets would wrap

    const Block src(Repeat(seed, span));
    const size_t room = 2u * cbSeg * nSegs * nLines;
    Block out(room, 0xEE);
    const WORD r = ZRUNCOMP(out.data(), src.data(), nLines, cbSeg, cbUnit, nSegs, cbStep);
    FUZZ_CHECK(r <= room);
    FUZZ_CHECK(src.Holds(Repeat(seed, span)));
    FUZZ_CHECK(fuzz::AllAre(out.data() + r, room - r, 0xEE));
    if (cbSeg == 0) {
        FUZZ_CHECK(r == 0);
        return;
    }

    // Each segment from its own share of the coded bytes.
    Bytes coded(out.data(), out.data() + r);
    size_t pos = 0;
    for (size_t j = 0; j < nLines; ++j) {
        for (size_t k = 0; k < nSegs; ++k) {
            const BYTE* seg = src.data() + j * lineStep + k * cbStep;
            // A segment codes to at most twice its length.
            const size_t cbIn = std::min<size_t>(r - pos, 2u * cbSeg);
            Block in(coded.data() + pos, cbIn), dst(cbSeg, 0xEE);
            WORD produced = 0, consumed = 0;
            UNCOMPRESSPCX(dst.data(), in.data(), cbSeg, static_cast<WORD>(cbIn), &produced, &consumed);
            FUZZ_CHECK(produced == cbSeg);
            FUZZ_CHECK(std::equal(seg, seg + cbSeg, dst.data()));
            FUZZ_CHECK(std::equal(in.data(), in.data() + in.size(), coded.data() + pos));  // no run cut
            pos += consumed;
        }
    }
    FUZZ_CHECK(pos == r);
}

// Whether three equal bytes begin at q of the n source bytes.
bool Triple(const BYTE* s, size_t n, size_t q) { return q + 2 < n && s[q] == s[q + 1] && s[q] == s[q + 2]; }

void CheckPackBits(const Bytes& source) {
    const size_t n = source.size();
    const Block src(source);
    const size_t worst = n + (n + 127) / 128;
    Block out(worst, 0xEE);
    const WORD r = COMPPACKBITS(out.data(), src.data(), static_cast<WORD>(n));
    FUZZ_CHECK(r <= worst);
    FUZZ_CHECK(src.Holds(source));
    FUZZ_CHECK(fuzz::AllAre(out.data() + r, worst - r, 0xEE));

    // Packet by packet against the source: the coder's rules leave it no
    // other choice.
    const BYTE* s = source.data();
    const BYTE* pk = out.data();
    size_t i = 0, p = 0;
    while (i < r) {
        const BYTE k = pk[i];
        FUZZ_CHECK(k != 0x80 && k != 0x81);
        FUZZ_CHECK(i + 1 < r);
        FUZZ_CHECK(p < n);
        if (k > 0x81) {
            const size_t len = 257u - k;  // 2 .. 127
            FUZZ_CHECK(p + len <= n);
            FUZZ_CHECK(std::all_of(s + p, s + p + len, [&](BYTE b) { return b == pk[i + 1]; }));
            FUZZ_CHECK(len == 127 || p + len == n || s[p + len] != s[p]);
            i += 2;
            p += len;
        } else {
            const size_t len = k + 1u;  // 1 .. 128
            FUZZ_CHECK(i + 1 + len <= r);
            FUZZ_CHECK(p + len <= n);
            FUZZ_CHECK(std::equal(s + p, s + p + len, pk + i + 1));
            FUZZ_CHECK(p + 1 == n || s[p] != s[p + 1]);  // two equal bytes would be a run
            for (size_t q = p + 1; q < p + len; ++q) FUZZ_CHECK(!Triple(s, n, q));
            FUZZ_CHECK(len == 128 || p + len == n || Triple(s, n, p + len));
            i += 1 + len;
            p += len;
        }
    }
    FUZZ_CHECK(i == r);
    FUZZ_CHECK(p == n);

    Block packets(out.data(), r), back(n, 0xEE);
    WORD produced = 0, consumed = 0;
    UNCOMPPACKBITSN(back.data(), static_cast<WORD>(n), packets.data(), r, &produced, &consumed);
    FUZZ_CHECK(produced == n);
    FUZZ_CHECK(consumed == r);
    FUZZ_CHECK(back.Holds(source));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const auto nLines = static_cast<WORD>(input.U8() % 9);
    const auto nSegs = static_cast<WORD>(input.U8() % 9);
    const auto cbSeg = static_cast<WORD>(input.U16() % 1024);
    const auto cbUnit = static_cast<WORD>(input.U16() % 1100);
    const auto cbStep = static_cast<WORD>(input.U16() % 1100);
    const size_t cbPack = input.U16() % 65027;  // the longest whose worst case stays below 64 KB
    const Bytes seed = input.Rest(4096);

    CheckZRunComp(nLines, nSegs, cbSeg, cbUnit, cbStep, seed);
    CheckPackBits(cbPack == 0 ? seed : Repeat(seed, cbPack));
    return 0;
}
