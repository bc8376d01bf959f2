// The plane splitter's vector versions against its scalar code: for every
// instruction set this machine has, pinned through the dispatch, rows of
// every length from 1 to 300 pixels at every alignment, into plane lines of
// the exact length and longer, give the scalar code's bytes.  The source
// block ends with the row and the destination block with plane 3's line,
// so the sanitizer build reports any access outside them; the plain build
// checks the guard bytes and that unwritten plane bytes keep their fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "pagewriter/azoom.h"
#include "tests/bytes.h"
#include "tests/vector_isas.h"

namespace {

using testbytes::Block;
using testbytes::Bytes;

// Rows of colour indices (high nibbles set at random: they must not
// matter), runs of one colour, and all 256 byte values.
Bytes Row(int kind, size_t n, std::mt19937& gen) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
            case 0: b[i] = static_cast<BYTE>(gen()); break;
            case 1: b[i] = static_cast<BYTE>(((i / 13) % 16) | (gen() % 4 == 0 ? 0xF0 : 0)); break;
            default: b[i] = static_cast<BYTE>(i * 37 + kind); break;
        }
    }
    return b;
}

Bytes SplitNow(const Bytes& src, size_t align, WORD cbPlane) {
    Block in(align + src.size(), 0x33);
    std::copy(src.begin(), src.end(), in.data() + align);
    Block out(4u * cbPlane, 0xEE);
    SPLITTO1BY4(out.data(), in.data() + align, static_cast<WORD>(src.size()), cbPlane);
    EXPECT_TRUE(out.GuardIntact());
    return out.All();
}

TEST(VectorSplit, EveryLengthAndAlignmentGivesTheScalarBytes) {
    std::mt19937 gen(31);
    for (int kind = 0; kind < 3; ++kind) {
        for (size_t n = 1; n <= 300; ++n) {
            const Bytes src = Row(kind, n, gen);
            const WORD exact = static_cast<WORD>((n + 7) / 8);
            for (WORD cbPlane : {exact, static_cast<WORD>(exact + 1 + gen() % 9)}) {
                Bytes want;
                {
                    testisa::Pinned pin(vec::Isa::kScalar);
                    want = SplitNow(src, 0, cbPlane);
                }
                for (vec::Isa isa : testisa::Available()) {
                    testisa::Pinned pin(isa);
                    for (size_t align = 0; align < 64; ++align)
                        ASSERT_EQ(SplitNow(src, align, cbPlane), want)
                            << vec::Name(isa) << ": " << n << " pixels at alignment " << align << ", cbPlane "
                            << cbPlane;
                }
            }
        }
    }
}

// More pixels than the plane lines hold: only 8 * cbPlane are split, and
// nothing past the four lines is touched.
TEST(VectorSplit, PixelsBeyondThePlaneLinesAreLeftOut) {
    std::mt19937 gen(8);
    for (WORD cbPlane : {WORD{1}, WORD{7}, WORD{8}, WORD{33}}) {
        const Bytes src = Row(0, 8u * cbPlane + 40, gen);
        Bytes want;
        for (vec::Isa isa : testisa::Available()) {
            testisa::Pinned pin(isa);
            const Bytes got = SplitNow(src, 3, cbPlane);
            if (isa == vec::Isa::kScalar) want = got;
            ASSERT_EQ(got, want) << vec::Name(isa) << ", cbPlane " << cbPlane;
        }
    }
}

}  // namespace
