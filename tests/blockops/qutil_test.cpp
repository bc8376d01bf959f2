// Tests for the block memory primitives.
//
// Byte strings are written as hex text ("81 42 24").  Sources that a routine
// only reads live in heap blocks of exactly the range's size, so a sanitizer
// build reports any read past the range; destinations sit between guard
// bytes that must come back untouched.

#include "blockops/qutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/win16.h"

namespace {

using Bytes = std::vector<BYTE>;

// Checks routines that search, compare, fill, combine, move, spread, gather and shift bytes,
// against hand-written results and plain bytewise references. A typical case parses hex text,
// copies the source into a block of exact size, runs the routine on a guarded destination, then
// compares the inside as hex text and checks the guards. Random data comes from fixed seeds, so a
// failure repeats. The move tests run once for each flag word, which their fixture sets before a
// test and resets after it. The last test runs the writing routines from one table and checks only
// their guard bytes.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    unsigned v;
    while (in >> std::hex >> v) out.push_back(static_cast<BYTE>(v));
    return out;
}

// Expected results are compared as text, so the upper-case digits and the single space between
// bytes matter. buf has just enough room for a space, two digits and the terminator.
std::string Hex(const BYTE* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// mt19937 gives the same sequence for the same seed on every platform; each byte is the low eight
// bits of one draw.
Bytes Random(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<BYTE>(gen());
    return b;
}

// A heap block holding exactly these bytes and nothing more.
std::unique_ptr<BYTE[]> Exact(const Bytes& b) {
    // A zero-length array new still gives a non-null pointer, so routines called with a count of 0
    // get a real address.
    std::unique_ptr<BYTE[]> p(new BYTE[b.size()]);
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!b.empty()) std::memcpy(p.get(), b.data(), b.size());
    return p;
}

// A destination range with kGuard guard bytes on either side.
constexpr size_t kGuard = 8;
constexpr BYTE kGuardByte = 0xC5;

// Holds the range and its guards in one buffer: five bytes inside make 21 in all, eight guards,
// the five, then eight more. The range starts at data(), so a routine that runs over by up to
// eight bytes on either side still writes within the buffer, where the change can be seen.
struct Guarded {
    explicit Guarded(const Bytes& inside) : buf(inside.size() + 2 * kGuard, kGuardByte) {
        std::copy(inside.begin(), inside.end(), buf.begin() + kGuard);
    }
    BYTE* data() { return buf.data() + kGuard; }
    Bytes Inside() const { return Bytes(buf.begin() + kGuard, buf.end() - kGuard); }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            // Each turn checks one byte from either end, moving inwards: i = 0 is the outermost
            // pair, and i = 7 the two guards that touch the range.
            if (buf[i] != kGuardByte || buf[buf.size() - 1 - i] != kGuardByte) return false;
        }
        return true;
    }
    Bytes buf;
};

// ---- REPEATFIND and REPEATCOMPARE ---------------------------------------

TEST(RepeatFind, ReturnsFirstMatchingIndexWithinCount) {
    struct Case {
        const char* buf;
        WORD value;
        WORD cb;
        WORD want;
    };
    // Only the low byte of the value counts, so 0x141 finds 41. No match gives 0xFFFF, as does a
    // count of 0, and a match just past the count is not found: 04 at index 3 is missed with a
    // count of 3.
    const Case cases[] = {
        {"01 02 03 02", 2, 4, 1}, {"01 02 03 02", 9, 4, 0xFFFF}, {"01 02 03 02", 2, 0, 0xFFFF},
        {"01 02 03 04", 4, 4, 3}, {"01 02 03 04", 4, 3, 0xFFFF}, {"41 42 41", 0x141, 3, 0},
        {"00 41", 0x141, 2, 1},   {"01 02 03 04", 0x104, 4, 3},  {"FF FF", 0xFF, 2, 0},
        {"01 FF", 0xFFFF, 2, 1},
    };
    for (const Case& c : cases) {
        const Bytes b = Hex(c.buf);
        // The block is cut to cb bytes, so reading on into the rest of the text's bytes would
        // leave the block.
        const auto block = Exact(Bytes(b.begin(), b.begin() + c.cb));
        EXPECT_EQ(REPEATFIND(block.get(), c.value, c.cb), c.want)
            << c.buf << " value " << c.value << " cb " << c.cb;
    }
}

TEST(RepeatFind, FindsEveryPositionInALongBuffer) {
    // Indexes past 255, and a second match right after the first.
    for (WORD at : {0, 1, 2, 255, 256, 257, 299}) {
        Bytes b(300, 0x00);
        b[at] = 0x7E;
        // With two adjacent matches, a search that steps by pairs must still report the lower one.
        // At 299 there is no next byte to set.
        if (at + 1 < 300) b[at + 1] = 0x7E;
        const auto block = Exact(b);
        EXPECT_EQ(REPEATFIND(block.get(), 0x7E, 300), at);
    }
}

TEST(RepeatCompare, OneOnlyWhenAllCountedBytesMatch) {
    struct Case {
        const char* a;
        const char* b;
        WORD cb;
        WORD want;
    };
    // Differences past the count are ignored, so 43 against 44 in third place still gives 1 for a
    // count of 2. A count of 0 compares equal whatever the bytes are.
    const Case cases[] = {
        {"41 42 43", "41 42 44", 3, 0},
        {"41 42 43", "41 42 44", 2, 1},
        {"58 42 43", "41 42 43", 3, 0},
        {"41 42 43", "41 52 43", 3, 0},
        {"01 02 03 04", "01 02 03 04", 4, 1},
        {"01 02 03 04", "01 02 03 05", 4, 0},
        {"01 02 03 04", "01 02 03 05", 3, 1},
        {"01", "02", 0, 1},
        {"07", "07", 1, 1},
        {"07", "08", 1, 0},
    };
    for (const Case& c : cases) {
        const Bytes a = Hex(c.a), b = Hex(c.b);
        const auto pa = Exact(Bytes(a.begin(), a.begin() + c.cb));
        const auto pb = Exact(Bytes(b.begin(), b.begin() + c.cb));
        EXPECT_EQ(REPEATCOMPARE(pa.get(), pb.get(), c.cb), c.want) << c.a << " / " << c.b << " cb " << c.cb;
    }
}

TEST(RepeatCompare, NoticesASingleDifferenceAnywhere) {
    const Bytes base = Random(41, 1);
    // The lengths are odd and even, and include 16 and 17, so a difference can also fall in a last
    // odd byte.
    for (WORD cb : {WORD{1}, WORD{2}, WORD{16}, WORD{17}, WORD{40}, WORD{41}}) {
        const Bytes a(base.begin(), base.begin() + cb);
        const auto pa = Exact(a);
        // The temporary block lives until the full expression ends, so its pointer stays valid
        // during the call.
        EXPECT_EQ(REPEATCOMPARE(pa.get(), Exact(a).get(), cb), 1) << "cb " << cb;
        for (size_t i = 0; i < cb; ++i) {
            Bytes b = a;
            // Flipping one bit makes the byte differ whatever its random value; the copy is taken
            // afresh for each position, so there is exactly one difference.
            b[i] ^= 0x10;
            EXPECT_EQ(REPEATCOMPARE(pa.get(), Exact(b).get(), cb), 0) << "cb " << cb << " at " << i;
        }
    }
}

// ---- Fill and invert -----------------------------------------------------

TEST(RepeatFill, UsesTheLowByteAndStopsAtTheCount) {
    for (WORD cb : {WORD{0}, WORD{1}, WORD{4}, WORD{5}}) {
        Guarded g(Bytes(6, 0x11));
        // Only AB of 0x3AB may be stored. The range is six bytes and the largest count five, so at
        // least one byte inside must keep its 11.
        REPEATFILL(g.data(), 0x3AB, cb);
        Bytes want(6, 0x11);
        std::fill(want.begin(), want.begin() + cb, 0xAB);
        EXPECT_EQ(Hex(g.Inside()), Hex(want)) << "cb " << cb;
        EXPECT_TRUE(g.GuardsIntact());
    }
}

TEST(RepeatFillWord, StoresEachWordLowByteFirst) {
    Guarded g(Bytes(8, 0x11));
    // The count is in words: three words fill six bytes, and the last two stay 11.
    REPEATFILLWORD(g.data(), 0x3AB, 3);
    EXPECT_EQ(Hex(g.Inside()), "AB 03 AB 03 AB 03 11 11");
    EXPECT_TRUE(g.GuardsIntact());
}

TEST(RepeatInvert, ComplementsEachByte) {
    Guarded g(Hex("00 FF 0F 5A 11"));
    // The count leaves out the fifth byte, which must stay 11.
    REPEATINVERT(g.data(), 4);
    EXPECT_EQ(Hex(g.Inside()), "FF 00 F0 A5 11");
}

// ---- Combining operations -------------------------------------------------

using CombineFn = void (*)(void*, const void*, WORD);

// Pairs a routine with its reference for one byte: ref takes the destination byte, then the source
// byte, and returns what the destination must become.
struct CombineOp {
    const char* name;
    CombineFn fn;
    std::function<BYTE(BYTE, BYTE)> ref;
};

// The operands are promoted to int, so the BYTE casts cut the results back to eight bits: FF + 01
// is 0x100 and becomes 00, and ~00 becomes FF.
const CombineOp kCombineOps[] = {
    {"XOR", REPEATXOR, [](BYTE d, BYTE s) { return BYTE(d ^ s); }},
    {"AND", REPEATAND, [](BYTE d, BYTE s) { return BYTE(d & s); }},
    {"OR", REPEATOR, [](BYTE d, BYTE s) { return BYTE(d | s); }},
    {"ADD", REPEATADD, [](BYTE d, BYTE s) { return BYTE(d + s); }},
    // The invert routine takes no source; the adapter ignores it.
    {"INVERT", [](void* d, const void*, WORD cb) { REPEATINVERT(d, cb); },
     [](BYTE d, BYTE) { return BYTE(~d); }},
};

TEST(RepeatCombine, KnownResults) {
    struct Case {
        CombineFn fn;
        const char* dst;
        const char* src;
        const char* want;
    };
    // Addition wraps within each byte. In the last case 7F + 81 and 01 + FF both give 0x100, so
    // those bytes become 00 and their neighbours 80 and FF gain nothing.
    const Case cases[] = {
        {REPEATXOR, "0F F0 AA", "FF 3C 55", "F0 CC FF"},
        {REPEATAND, "0F F0 AA", "FF 3C 55", "0F 30 00"},
        {REPEATOR, "0F F0 AA", "FF 3C 55", "FF FC FF"},
        {REPEATADD, "FF FF 80", "01 01 80", "00 00 00"},
        // No carry from the low byte of a unit into the high byte.
        {REPEATADD, "FF 00 FF 00", "01 00 01 00", "00 00 00 00"},
        {REPEATADD, "7F 7F 80 01", "01 81 7F FF", "80 00 FF 00"},
    };
    for (const Case& c : cases) {
        Guarded g(Hex(c.dst));
        const Bytes src = Hex(c.src);
        c.fn(g.data(), Exact(src).get(), static_cast<WORD>(src.size()));
        EXPECT_EQ(Hex(g.Inside()), c.want) << c.dst << " with " << c.src;
        EXPECT_TRUE(g.GuardsIntact());
    }
}

TEST(RepeatCombine, SameRangeAsSourceAndDestination) {
    struct Case {
        CombineFn fn;
        const char* want;
    };
    // A range combined with itself clears under XOR, is unchanged under AND and OR, and doubles
    // modulo 256 under ADD: 81 + 81 is 0x102, stored as 02.
    const Case cases[] = {
        {REPEATXOR, "00 00 00 00 00"},
        {REPEATAND, "0F F0 55 81 7F"},
        {REPEATOR, "0F F0 55 81 7F"},
        {REPEATADD, "1E E0 AA 02 FE"},
    };
    for (const Case& c : cases) {
        Bytes b = Hex("0F F0 55 81 7F");
        c.fn(b.data(), b.data(), 5);
        EXPECT_EQ(Hex(b), c.want);
    }
}

TEST(RepeatCombine, MatchesBytewiseResultForEveryCount) {
    // Counts 0 to 70 pass through the 16-byte blocks, the single units and
    // the odd byte in every combination; the destination starts one byte
    // off a word boundary.
    for (const CombineOp& op : kCombineOps) {
        for (WORD cb = 0; cb <= 70; ++cb) {
            // The seeds run from 100 to 170 for the destination and 200 to 270 for the source, so
            // the two operands never share a seed.
            const Bytes dst = Random(cb, 100 + cb), src = Random(cb, 200 + cb);
            Bytes want(cb);
            for (size_t i = 0; i < cb; ++i) want[i] = op.ref(dst[i], src[i]);

            // One guard byte goes before the range and kGuard after it. The single leading byte is
            // what puts the destination at an odd offset, so Guarded, with its eight, would not do
            // here.
            Bytes padded(cb + 1 + kGuard, kGuardByte);
            std::copy(dst.begin(), dst.end(), padded.begin() + 1);
            op.fn(padded.data() + 1, Exact(src).get(), cb);
            EXPECT_EQ(Hex(padded.data() + 1, cb), Hex(want)) << op.name << " cb " << cb;
            EXPECT_EQ(padded[0], kGuardByte) << op.name << " cb " << cb;
            // ASSERT stops at the first changed guard, so an overrun is reported once and not for
            // each byte.
            for (size_t i = cb + 1; i < padded.size(); ++i)
                ASSERT_EQ(padded[i], kGuardByte) << op.name << " cb " << cb << " guard " << i;

            // The same range as both operands.
            Bytes self = dst;
            // want is reused, now worked out from dst alone; dst itself was not changed above,
            // since the routine ran on a copy.
            for (size_t i = 0; i < cb; ++i) want[i] = op.ref(dst[i], dst[i]);
            op.fn(self.data(), self.data(), cb);
            EXPECT_EQ(Hex(self), Hex(want)) << op.name << " on itself, cb " << cb;
        }
    }
}

// ---- REPEATMOVE -------------------------------------------------------------

// Flags that select 16-bit units (no protected mode, or no 386/486) and
// 32-bit units (protected mode on a 386 or a 486).
const WORD kMoveFlags[] = {
    0x0000,
    plat::WF_CPU386,
    plat::WF_PMODE,
    plat::WF_PMODE | plat::WF_CPU286,
    plat::WF_PMODE | plat::WF_CPU386,
    plat::WF_PMODE | plat::WF_CPU486,
    plat::WF_PMODE | plat::WF_CPU386 | plat::WF_CPU486 | plat::WF_ENHANCED,
};

// The flag word is set before each test and reset after it, so a setting does not carry over into
// tests outside this suite.
class RepeatMove : public testing::TestWithParam<WORD> {
  protected:
    void SetUp() override { plat::fault::SetWinFlags(GetParam()); }
    void TearDown() override { plat::fault::Reset(); }
};

TEST_P(RepeatMove, OverlappingMovesWithinTenBytes) {
    struct Case {
        int from, to;
        WORD cb;
        const char* want;
    };
    // In the case 0 to 3 with four bytes, 01 to 04 must land at offsets 3 to 6. Copying upwards a
    // byte at a time would overwrite 04 before reading it and leave 01 at offset 6, so a move to a
    // higher address has to protect its tail, and one to a lower address its head.
    const Case cases[] = {
        {0, 1, 5, "01 01 02 03 04 05 07 08 09 0A"}, {1, 0, 5, "02 03 04 05 06 06 07 08 09 0A"},
        {0, 2, 3, "01 02 01 02 03 06 07 08 09 0A"}, {2, 0, 3, "03 04 05 04 05 06 07 08 09 0A"},
        {0, 1, 0, "01 02 03 04 05 06 07 08 09 0A"}, {0, 1, 1, "01 01 03 04 05 06 07 08 09 0A"},
        {0, 1, 2, "01 01 02 04 05 06 07 08 09 0A"}, {0, 1, 3, "01 01 02 03 05 06 07 08 09 0A"},
        {1, 0, 1, "02 02 03 04 05 06 07 08 09 0A"}, {1, 0, 2, "02 03 03 04 05 06 07 08 09 0A"},
        {1, 0, 3, "02 03 04 04 05 06 07 08 09 0A"}, {0, 3, 4, "01 02 03 01 02 03 04 08 09 0A"},
        {3, 0, 7, "04 05 06 07 08 09 0A 08 09 0A"}, {2, 2, 5, "01 02 03 04 05 06 07 08 09 0A"},
        {5, 0, 5, "06 07 08 09 0A 06 07 08 09 0A"}, {0, 1, 9, "01 01 02 03 04 05 06 07 08 09"},
    };
    for (const Case& c : cases) {
        Guarded g(Hex("01 02 03 04 05 06 07 08 09 0A"));
        REPEATMOVE(g.data() + c.to, g.data() + c.from, c.cb);
        EXPECT_EQ(Hex(g.Inside()), c.want) << c.cb << " bytes " << c.from << " -> " << c.to;
        EXPECT_TRUE(g.GuardsIntact());
    }
}

TEST_P(RepeatMove, AgreesWithMemmoveForAllOverlaps) {
    // Source offsets 16..19 cover each alignment; the destination is up to
    // nine bytes either side of the source.
    const Bytes init = Random(80, 7);
    // The offsets keep each move inside the 80 bytes: the lowest start is 16 - 9 = 7, and the
    // highest end is 19 + 9 + 40 = 68. Wider distances or counts need a larger buffer.
    for (int align = 0; align < 4; ++align) {
        for (int dist = -9; dist <= 9; ++dist) {
            for (WORD cb = 0; cb <= 40; ++cb) {
                // dist may be negative; the unsigned sum wraps around to the right offset, as 16 +
                // -9 gives 7.
                const size_t from = 16 + align, to = from + dist;
                Bytes got = init, want = init;
                REPEATMOVE(got.data() + to, got.data() + from, cb);
                std::memmove(want.data() + to, want.data() + from, cb);
                // The whole buffers are compared, so a stray write away from the destination fails
                // too.
                ASSERT_EQ(Hex(got), Hex(want)) << cb << " bytes from " << from << " to " << to;
            }
        }
    }
}

TEST_P(RepeatMove, SeparateBuffers) {
    const Bytes src = Random(37, 9);
    // The counts lie around multiples of four, so both unit sizes get moves with and without
    // leftover bytes; 37 is nine four-byte units and one byte.
    for (WORD cb : {WORD{0}, WORD{1}, WORD{3}, WORD{4}, WORD{5}, WORD{36}, WORD{37}}) {
        Guarded g(Bytes(37, 0x11));
        REPEATMOVE(g.data(), Exact(Bytes(src.begin(), src.begin() + cb)).get(), cb);
        Bytes want(37, 0x11);
        std::copy(src.begin(), src.begin() + cb, want.begin());
        EXPECT_EQ(Hex(g.Inside()), Hex(want)) << "cb " << cb;
        EXPECT_TRUE(g.GuardsIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, RepeatMove, testing::ValuesIn(kMoveFlags),
                         [](const testing::TestParamInfo<WORD>& p) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. Eight letters, four hex digits for a 16-bit value and
                             // the terminator take 13 of the 16 characters.
                             char name[16];
                             std::snprintf(name, sizeof name, "WinFlags%04X", p.param);
                             return std::string(name);
                         });

// ---- Spread and gather --------------------------------------------------

TEST(Repeat3dMove, SpreadsToEveryThirdByte) {
    // Five elements land at 0, 3, 6, 9 and 12. The bytes between them and the one at 13 must keep
    // EE, so the routine may not store whole units across the gaps.
    Guarded g(Bytes(14, 0xEE));
    Repeat3dMove(g.data(), Exact(Hex("41 42 43 44 45")).get(), 5);
    EXPECT_EQ(Hex(g.Inside()), "41 EE EE 42 EE EE 43 EE EE 44 EE EE 45 EE");
    EXPECT_TRUE(g.GuardsIntact());
}

TEST(Repeat3dMove, MatchesReferenceForSmallCounts) {
    // Counts 0..13: none, some and several four-element steps, each with
    // every remainder.
    for (WORD cb = 0; cb <= 13; ++cb) {
        const Bytes src = Random(cb, 300 + cb);
        // The last element lands at 3 * (cb - 1), so the span is 3 * cb - 2 bytes: 37 for a count
        // of 13. Zero needs its own case because the unsigned formula would wrap.
        const size_t span = cb ? 3u * cb - 2 : 0;
        // Two bytes beyond the span make up the last group of three and must stay EE, as the gaps
        // do.
        Guarded g(Bytes(span + 2, 0xEE));
        Repeat3dMove(g.data(), Exact(src).get(), cb);
        Bytes want(span + 2, 0xEE);
        for (size_t k = 0; k < cb; ++k) want[3 * k] = src[k];
        EXPECT_EQ(Hex(g.Inside()), Hex(want)) << "cb " << cb;
        EXPECT_TRUE(g.GuardsIntact());
    }
}

TEST(Repeat3sMove, GathersEveryThirdByte) {
    const Bytes src = Hex("41 42 43 44 45 46 47 48 49 4A 4B 4C");
    struct Case {
        WORD cb;
        const char* want;
    };
    const Case cases[] = {
        {4, "41 44 47 4A EE"}, {3, "41 44 47 EE EE"}, {1, "41 EE EE EE EE"}, {0, "EE EE EE EE EE"}};
    for (const Case& c : cases) {
        Guarded g(Bytes(5, 0xEE));
        // The source ends at the last byte to be gathered: a count of 4 takes ten bytes, ending
        // with 4A. Fetching the rest of the last group would read past the block.
        const size_t span = c.cb ? 3u * c.cb - 2 : 0;
        Repeat3sMove(g.data(), Exact(Bytes(src.begin(), src.begin() + span)).get(), c.cb);
        EXPECT_EQ(Hex(g.Inside()), c.want) << "cb " << c.cb;
        EXPECT_TRUE(g.GuardsIntact());
    }
}

TEST(Repeat3sMove, WorksInPlace) {
    Bytes b(30);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(i + 1);
    // Working upwards, the read at 3 * k is never behind the write at k, so no source byte is lost
    // before it is used. The first ten bytes become 1 + 3 * k, up to 1C, and those from 0B on
    // stay.
    Repeat3sMove(b.data(), b.data(), 10);
    EXPECT_EQ(Hex(b),
              "01 04 07 0A 0D 10 13 16 19 1C 0B 0C 0D 0E 0F 10 11 12 13 14 "
              "15 16 17 18 19 1A 1B 1C 1D 1E");

    // Every count in place against a copy gathered from the original.
    for (WORD cb = 0; cb <= 13; ++cb) {
        // 39 bytes hold 13 full groups of three, enough for the largest count, and the whole
        // buffer is compared.
        const Bytes orig = Random(3 * 13, 400 + cb);
        Bytes got = orig, want = orig;
        for (size_t k = 0; k < cb; ++k) want[k] = orig[3 * k];
        Repeat3sMove(got.data(), got.data(), cb);
        EXPECT_EQ(Hex(got), Hex(want)) << "cb " << cb;
    }
}

// ---- RepeatShiftLeft ------------------------------------------------------

// The bytes as one big-endian bit string shifted left by n, zeros coming in.
Bytes ShiftReference(const Bytes& in, unsigned n) {
    const size_t bits = in.size() * 8;
    std::vector<bool> v(bits);
    // Bit 0 is the top bit of the first byte; bit 9 is the second byte's bit of value 0x40.
    for (size_t i = 0; i < bits; ++i) v[i] = (in[i / 8] >> (7 - i % 8)) & 1;
    Bytes out(in.size(), 0);
    // Result bit i comes from bit i + n. Where that lies past the end the zero stays, so a shift
    // by the whole length or more gives all zeros.
    for (size_t i = 0; i + n < bits; ++i) {
        if (v[i + n]) out[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
    }
    return out;
}

TEST(RepeatShiftLeft, KnownResults) {
    struct Case {
        const char* in;
        WORD n;
        const char* want;
    };
    // Bits cross from each byte into the one before it. For 81 42 by 3, 81 leaves 08 and the top
    // three bits of 42 add 02, which makes 0A. By 8 the bytes move up one place, and by 0 nothing
    // changes.
    const Case cases[] = {
        {"81 42 24 18 FF", 3, "0A 11 20 C7 F8"},
        {"12 34 56 78", 4, "23 45 67 80"},
        {"80 01", 1, "00 02"},
        {"F0 0F C3 3C 5A A5", 2, "C0 3F 0C F1 6A 94"},
        {"AB", 4, "B0"},
        {"AB", 8, "00"},
        {"12 34 56", 8, "34 56 00"},
        {"55 AA", 8, "AA 00"},
        {"12 34 56", 0, "12 34 56"},
    };
    for (const Case& c : cases) {
        Guarded g(Hex(c.in));
        // The length in bytes comes before the shift in bits; both are WORDs, so swapping them
        // would still compile.
        RepeatShiftLeft(g.data(), static_cast<WORD>(Hex(c.in).size()), c.n);
        EXPECT_EQ(Hex(g.Inside()), c.want) << c.in << " by " << c.n;
        EXPECT_TRUE(g.GuardsIntact());
    }
}

TEST(RepeatShiftLeft, IsAnExactBitStringShift) {
    // Lengths 1..9 put the last byte at both parities of the two-byte step;
    // shifts above 8 bits go past the driver's use and must still be exact.
    for (WORD len = 1; len <= 9; ++len) {
        const Bytes in = Random(len, 500 + len);
        // The shifts run nine bits past the whole length, so for one byte they go from 1 to 17,
        // and from 8 on the result must be 00.
        for (WORD n = 1; n <= 8 * len + 9; ++n) {
            Guarded g(in);
            RepeatShiftLeft(g.data(), len, n);
            ASSERT_EQ(Hex(g.Inside()), Hex(ShiftReference(in, n))) << "len " << len << " by " << n;
            ASSERT_TRUE(g.GuardsIntact()) << "len " << len << " by " << n;
        }
    }
}

// ---- Bytes outside the range ----------------------------------------------

TEST(BlockOps, NoRoutineTouchesBytesOutsideItsRange) {
    // Each routine writes into a guarded destination exactly dstLen(cb)
    // bytes long and reads a source block exactly srcLen(cb) bytes long.
    auto same = [](WORD cb) -> size_t { return cb; };
    // Bytes from the first to the last of cb elements set three apart, the same span as in the
    // tests above.
    auto spread = [](WORD cb) -> size_t { return cb ? 3u * cb - 2 : 0; };
    // call brings the differing signatures to one form. The two lengths are functions of the
    // count, as it may stand for words or for spread elements, not only bytes.
    struct Routine {
        const char* name;
        std::function<size_t(WORD)> dstLen, srcLen;
        std::function<void(BYTE*, const BYTE*, WORD)> call;
    };
    // Routines without a source get a length of 0 and ignore the pointer. The spread side is the
    // destination for Repeat3dMove but the source for Repeat3sMove. A shift by 1000 exceeds the
    // 264 bits of the longest range used here, 33 bytes.
    const Routine routines[] = {
        {"REPEATMOVE", same, same, [](BYTE* d, const BYTE* s, WORD cb) { REPEATMOVE(d, s, cb); }},
        {"REPEATFILL", same, [](WORD) -> size_t { return 0; },
         [](BYTE* d, const BYTE*, WORD cb) { REPEATFILL(d, 0x5A, cb); }},
        {"REPEATFILLWORD", [](WORD cw) -> size_t { return 2u * cw; }, [](WORD) -> size_t { return 0; },
         [](BYTE* d, const BYTE*, WORD cw) { REPEATFILLWORD(d, 0x5AA5, cw); }},
        {"REPEATINVERT", same, [](WORD) -> size_t { return 0; },
         [](BYTE* d, const BYTE*, WORD cb) { REPEATINVERT(d, cb); }},
        {"REPEATXOR", same, same, [](BYTE* d, const BYTE* s, WORD cb) { REPEATXOR(d, s, cb); }},
        {"REPEATAND", same, same, [](BYTE* d, const BYTE* s, WORD cb) { REPEATAND(d, s, cb); }},
        {"REPEATOR", same, same, [](BYTE* d, const BYTE* s, WORD cb) { REPEATOR(d, s, cb); }},
        {"REPEATADD", same, same, [](BYTE* d, const BYTE* s, WORD cb) { REPEATADD(d, s, cb); }},
        {"Repeat3dMove", spread, same, [](BYTE* d, const BYTE* s, WORD cb) { Repeat3dMove(d, s, cb); }},
        {"Repeat3sMove", same, spread, [](BYTE* d, const BYTE* s, WORD cb) { Repeat3sMove(d, s, cb); }},
        {"RepeatShiftLeft by 8", same, [](WORD) -> size_t { return 0; },
         [](BYTE* d, const BYTE*, WORD cb) { RepeatShiftLeft(d, cb, 8); }},
        {"RepeatShiftLeft by 13", same, [](WORD) -> size_t { return 0; },
         [](BYTE* d, const BYTE*, WORD cb) { RepeatShiftLeft(d, cb, 13); }},
        {"RepeatShiftLeft by 1000", same, [](WORD) -> size_t { return 0; },
         [](BYTE* d, const BYTE*, WORD cb) { RepeatShiftLeft(d, cb, 1000); }},
    };
    for (const Routine& r : routines) {
        for (WORD cb : {0, 1, 2, 3, 4, 5, 15, 16, 17, 33}) {
            // The contents are arbitrary, as results are checked elsewhere; only the two lengths
            // must be exact, since a longer range would hide an overrun.
            Guarded g(Random(r.dstLen(cb), cb));
            const auto src = Exact(Random(r.srcLen(cb), 1000 + cb));
            r.call(g.data(), src.get(), cb);
            EXPECT_TRUE(g.GuardsIntact()) << r.name << " cb " << cb;
        }
    }
}

}  // namespace
