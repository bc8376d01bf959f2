// vector_paths_fuzz.cpp - every instruction set's SPLITTO1BY4 and ZRUNCOMP
// give the scalar code's bytes, touching nothing outside the scalar ranges.
//
// Input: a selector byte (even: the coder, odd: the splitter), then for the
// coder nLines % 4 + 1, nSegs % 6 + 1 as bytes and cbSeg, cbUnit, cbStep
// (16-bit words, cbSeg % 4,096 + 1, the others % 4,200), for the splitter
// nPixels and cbPlane (16-bit words, cbPlane % 3,000 + 1, nPixels %
// (8 * cbPlane + 64) + 1); an alignment byte (% 64); the rest, at most
// 4,096 bytes, repeated as far as needed, is the source.  The selector's
// bits 1 to 3 turn the source into longer runs: each source byte is held
// for 1 << those bits bytes.
//
// Each set is pinned in turn through the dispatch; the source is a heap
// block that ends with it, at the chosen alignment, and the output block
// holds exactly the room (2 * cbSeg * nSegs * nLines, 4 * cbPlane): a read
// past the source or a write past the room is the sanitizer's to report.
// The coder must leave every byte after its codes alone, the splitter every
// byte of a plane line past ceil(n / 8); the source stays as it was.
#include <algorithm>

#include "codecs/runcomp.h"
#include "vector/dispatch.h"
#include "fuzz/fuzz_util.h"
#include "pagewriter/azoom.h"

namespace {

using fuzz::Block;
using fuzz::Bytes;

constexpr BYTE kFill = 0xEE;

Bytes Source(const Bytes& seed, size_t n, unsigned hold) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = i >> hold;
        b[i] = seed.empty() ? static_cast<BYTE>(k * 0x9D) : seed[k % seed.size()];
    }
    return b;
}

// The source at the alignment, in a block that ends with it.
Block Placed(const Bytes& src, size_t align) {
    Block b(align + src.size(), 0x77);
    std::copy(src.begin(), src.end(), b.data() + align);
    return b;
}

void CheckCoder(fuzz::Input& input, BYTE sel) {
    const WORD nLines = static_cast<WORD>(input.U8() % 4 + 1), nSegs = static_cast<WORD>(input.U8() % 6 + 1);
    WORD cbSeg = static_cast<WORD>(input.U16() % 4096 + 1);
    const WORD cbUnit = static_cast<WORD>(input.U16() % 4200), cbStep = static_cast<WORD>(input.U16() % 4200);
    const size_t align = input.U8() % 64;
    const Bytes seed = input.Rest(4096);
    while (cbSeg > 1 && 2ul * cbSeg * nSegs * nLines > 0xFFFF) cbSeg = static_cast<WORD>(cbSeg / 2);
    const size_t span = size_t{cbUnit} * nSegs * (nLines - 1u) + size_t{cbStep} * (nSegs - 1u) + cbSeg;
    if (span > 0xFFFF) return;  // outside the guarantee: the offsets would wrap
    const Bytes src = Source(seed, span, sel >> 1 & 7);
    Block in = Placed(src, align);
    const size_t room = 2u * cbSeg * nSegs * nLines;

    Bytes want;
    for (vec::Isa isa : vec::kAllIsas) {
        if (!vec::Pin(isa)) continue;
        Block out(room, kFill);
        const WORD r = ZRUNCOMP(out.data(), in.data() + align, nLines, cbSeg, cbUnit, nSegs, cbStep);
        FUZZ_CHECK(r <= room);
        FUZZ_CHECK(fuzz::AllAre(out.data() + r, room - r, kFill));
        const Bytes got(out.data(), out.data() + r);
        if (isa == vec::Isa::kScalar) want = got;
        FUZZ_CHECK(got == want);
        FUZZ_CHECK(std::equal(src.begin(), src.end(), in.data() + align));
    }
    vec::Unpin();
}

void CheckSplitter(fuzz::Input& input, BYTE sel) {
    const WORD wPixels = input.U16();
    const WORD cbPlane = static_cast<WORD>(input.U16() % 3000 + 1);
    const auto nPixels = static_cast<WORD>(wPixels % (8u * cbPlane + 64) + 1);
    const size_t align = input.U8() % 64;
    const Bytes src = Source(input.Rest(4096), nPixels, sel >> 1 & 7);
    Block in = Placed(src, align);
    const size_t written = std::min<size_t>((nPixels + 7u) / 8, cbPlane);

    Bytes want;
    for (vec::Isa isa : vec::kAllIsas) {
        if (!vec::Pin(isa)) continue;
        Block out(4u * cbPlane, kFill);
        SPLITTO1BY4(out.data(), in.data() + align, nPixels, cbPlane);
        for (unsigned k = 0; k < 4; ++k)
            FUZZ_CHECK(fuzz::AllAre(out.data() + k * cbPlane + written, cbPlane - written, kFill));
        if (isa == vec::Isa::kScalar) want = out.Copy();
        FUZZ_CHECK(out.Holds(want));
        FUZZ_CHECK(std::equal(src.begin(), src.end(), in.data() + align));
    }
    vec::Unpin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const BYTE sel = input.U8();
    if (sel & 1)
        CheckSplitter(input, sel);
    else
        CheckCoder(input, sel);
    return 0;
}
