// Tests for the PCX run-length coder and decoder.
//
// Byte strings are hex text: "C2 55 50", with "41*63" for 63 bytes of 41.
// Every buffer a routine is handed is a heap block of exactly the size it
// is told, so the sanitizer build reports any access past it; the plain
// build adds guard bytes after the block that must come back untouched.

#include "codecs/runcomp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bytes.h"

namespace {

using testbytes::Block;
using testbytes::Bytes;
using testbytes::Hex;

// ---- The coder --------------------------------------------------------

struct Geometry {
    WORD nLines, cbSeg, cbUnit, nSegs, cbStep;
};

struct Coded {
    Bytes bytes;     // what the result says was written
    bool untouched;  // everything past the result kept its fill, guards too
};

constexpr BYTE kFill = 0xEE;

// Codes src (held in a block of exactly its size) into a block of the
// worst-case room the caller must give.
Coded Code(const Bytes& src, Geometry g) {
    Block in(src);
    const size_t room = 2u * g.cbSeg * g.nSegs * g.nLines;
    Block out(room, kFill);
    const WORD r = ZRUNCOMP(out.data(), in.data(), g.nLines, g.cbSeg, g.cbUnit, g.nSegs, g.cbStep);
    if (r > room) return {out.All(), false};
    const Bytes all = out.All();
    const bool rest = std::all_of(all.begin() + r, all.end(), [](BYTE b) { return b == kFill; });
    return {out.Head(r), rest && out.GuardIntact() && in.All() == src};
}

Geometry OneSegment(size_t n) {
    const auto w = static_cast<WORD>(n);
    return {1, w, w, 1, w};
}

struct CodeCase {
    const char* src;
    const char* want;
    Geometry g;  // all zero: one segment of the whole source
};

TEST(ZRunComp, CodesTable) {
    const CodeCase cases[] = {
        // Runs and the 63-byte limit.
        {"41*63", "FF 41"},
        {"41*64", "FF 41 41"},
        {"41*126", "FF 41 FF 41"},
        {"41*127", "FF 41 FF 41 41"},
        {"C5*127", "FF C5 FF C5 C1 C5"},
        {"FF*64", "FF FF C1 FF"},
        {"41*63 42", "FF 41 42"},
        {"41 41", "C2 41"},
        // Single bytes: literals below C0, pairs from C0 up.
        {"C0", "C1 C0"},
        {"BF", "BF"},
        {"00", "00"},
        {"12 34 12 34", "12 34 12 34"},
        {"C0 C1 C2 C3", "C1 C0 C1 C1 C1 C2 C1 C3"},
        {"00 00 C0 41 42 42 42 FF", "C2 00 C1 C0 41 C3 42 C1 FF"},
        // No run reaches from one segment into the next.
        {"00*12", "C3 00 C3 00 C3 00 C3 00", {1, 3, 3, 4, 3}},
        {"11 11 11 22 22 22 C3 C3", "C2 11 11 22 C2 22 C2 C3", {1, 2, 2, 4, 2}},
        // Lines of segments with gaps: the gap bytes repeat their neighbours,
        // so reading any of them would lengthen a run.
        {"01 01 01 02 03 03 04 04 04 05 05 05", "C2 01 02 03 C2 04 C2 05", {2, 2, 3, 2, 3}},
        // A line starts cbUnit * nSegs bytes after the one before, whatever
        // cbStep is.
        {"01 02 0A 0B 0C 0D 03 04", "01 02 03 04", {2, 1, 3, 2, 1}},
        // cbStep 0 codes the same bytes again.
        {"07 07 07", "C3 07 C3 07", {1, 3, 3, 2, 0}},
    };
    for (const auto& c : cases) {
        const Bytes src = Hex(c.src);
        const Geometry g = c.g.nLines ? c.g : OneSegment(src.size());
        const Coded got = Code(src, g);
        EXPECT_EQ(Hex(got.bytes), Hex(Hex(c.want)))
            << "src " << c.src << " lines " << g.nLines << " seg " << g.cbSeg << " unit " << g.cbUnit
            << " segs " << g.nSegs << " step " << g.cbStep;
        EXPECT_TRUE(got.untouched) << "src " << c.src << ": wrote past its result or into the source";
    }
}

TEST(ZRunComp, NothingToCodeWritesNothing) {
    const Geometry empty[] = {{3, 0, 4, 2, 4}, {0, 4, 4, 2, 4}, {3, 4, 4, 0, 4}};
    const Bytes src = Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18");
    for (const auto& g : empty) {
        Block in(src);
        Block out(16, kFill);
        const WORD r = ZRUNCOMP(out.data(), in.data(), g.nLines, g.cbSeg, g.cbUnit, g.nSegs, g.cbStep);
        EXPECT_EQ(r, 0) << "lines " << g.nLines << " seg " << g.cbSeg << " segs " << g.nSegs;
        EXPECT_EQ(Hex(out.All()), Hex(Bytes(16, kFill))) << "lines " << g.nLines << " seg " << g.cbSeg;
    }
}

TEST(ZRunComp, WorstCaseFillsTheRoomExactly) {
    // Every byte C0 or above and unlike its neighbours: two coded bytes each.
    std::mt19937 gen(7);
    Bytes src(300);
    for (size_t i = 0; i < src.size(); ++i) {
        do src[i] = static_cast<BYTE>(0xC0 + gen() % 64);
        while (i > 0 && src[i] == src[i - 1]);
    }
    const Coded got = Code(src, OneSegment(src.size()));
    ASSERT_EQ(got.bytes.size(), 2 * src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_EQ(got.bytes[2 * i], 0xC1) << "pair " << i;
        ASSERT_EQ(got.bytes[2 * i + 1], src[i]) << "pair " << i;
    }
    EXPECT_TRUE(got.untouched);
}

// Source bytes in runs of random length, many of them C0 or above.
Bytes RunnyBytes(std::mt19937& gen, size_t n) {
    const BYTE values[] = {0x00, 0x3F, 0xBF, 0xC0, 0xC1, 0xFF, 0x55};
    Bytes b;
    while (b.size() < n) {
        const BYTE v = gen() % 4 == 0 ? static_cast<BYTE>(gen()) : values[gen() % std::size(values)];
        const size_t run = gen() % 3 == 0 ? 1 + gen() % 150 : 1 + gen() % 4;
        b.insert(b.end(), std::min(run, n - b.size()), v);
    }
    return b;
}

// Decodes in one call; the output block is exactly cbOut bytes.
struct Decoded {
    Bytes out;
    WORD produced, consumed, returned;
    Bytes srcAfter;
    bool guards;
};

Decoded Decode(const Bytes& src, WORD cbOut, WORD cbIn) {
    Block in(Bytes(src.begin(), src.begin() + cbIn));
    Block out(cbOut, kFill);
    WORD done = 0xBEEF, used = 0xBEEF;
    const WORD r = UNCOMPRESSPCX(out.data(), in.data(), cbOut, cbIn, &done, &used);
    return {out.Head(std::min<WORD>(done, cbOut)), done, used, r, in.All(),
            in.GuardIntact() && out.GuardIntact()};
}

TEST(ZRunComp, RoundTripsSegmentsOfAnyGeometry) {
    std::mt19937 gen(1234);
    for (int trial = 0; trial < 300; ++trial) {
        Geometry g;
        g.nLines = static_cast<WORD>(1 + gen() % 3);
        g.nSegs = static_cast<WORD>(1 + gen() % 4);
        g.cbSeg = static_cast<WORD>(1 + gen() % 200);
        g.cbStep = static_cast<WORD>(trial % 5 == 0 ? 0 : g.cbSeg + gen() % 3);
        g.cbUnit = static_cast<WORD>(g.cbSeg + gen() % 3);
        const size_t lineLen =
            std::max<size_t>(size_t{g.cbUnit} * g.nSegs, size_t{g.cbStep} * (g.nSegs - 1) + g.cbSeg);
        const size_t len = size_t{g.cbUnit} * g.nSegs * (g.nLines - 1) + lineLen;
        const Bytes src = RunnyBytes(gen, len);

        Bytes segs, eachAlone;
        for (size_t j = 0; j < g.nLines; ++j) {
            for (size_t k = 0; k < g.nSegs; ++k) {
                const size_t at = j * g.cbUnit * g.nSegs + k * g.cbStep;
                const Bytes seg(src.begin() + static_cast<std::ptrdiff_t>(at),
                                src.begin() + static_cast<std::ptrdiff_t>(at + g.cbSeg));
                segs.insert(segs.end(), seg.begin(), seg.end());
                const Bytes c = Code(seg, OneSegment(seg.size())).bytes;
                eachAlone.insert(eachAlone.end(), c.begin(), c.end());
            }
        }
        const Coded coded = Code(src, g);
        ASSERT_TRUE(coded.untouched) << "trial " << trial;
        // Each segment codes on its own, exactly as it would alone.
        ASSERT_EQ(Hex(coded.bytes), Hex(eachAlone)) << "trial " << trial;

        const Decoded d =
            Decode(coded.bytes, static_cast<WORD>(segs.size()), static_cast<WORD>(coded.bytes.size()));
        ASSERT_EQ(Hex(d.out), Hex(segs)) << "trial " << trial;
        ASSERT_EQ(d.produced, segs.size()) << "trial " << trial;
        ASSERT_EQ(d.consumed, coded.bytes.size()) << "trial " << trial;
    }
}

// Line and segment offsets are 16-bit: past 65,535 they wrap to the start
// of the source block instead of reaching beyond it.
TEST(ZRunComp, OffsetsWrapInSixteenBits) {
    Bytes src(65536);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>((i / 3) * 7 + (i >> 12));
    const auto at = [&](size_t off) { return Bytes(src.begin() + off, src.begin() + off + 5); };
    struct Row {
        const char* what;
        Geometry g;
        std::vector<size_t> starts;  // where each segment must be taken from
    };
    const Row rows[] = {
        // Line 1 starts 2 x 0x8000 = 0x10000 after the block: at 0.
        {"line offset", {2, 5, 0x8000, 2, 0x100}, {0, 0x100, 0, 0x100}},
        // Segment 2 starts 2 x 0xFFF0 = 0x1FFE0 after the block: at 0xFFE0.
        {"segment offset", {1, 5, 0x5555, 3, 0xFFF0}, {0, 0xFFF0, 0xFFE0}},
        // Line 1 at 2 x 0xFFF0 = 0x1FFE0: 0xFFE0; its segment 1 at 0xFFE0 + 0x20: 0.
        {"line plus segment", {2, 5, 0xFFF0, 2, 0x20}, {0, 0x20, 0xFFE0, 0}},
        {"both", {2, 5, 0x7FF8, 2, 0x18}, {0, 0x18, 0xFFF0, 0x8}},
    };
    for (const Row& r : rows) {
        Bytes want;
        for (size_t start : r.starts) {
            const Bytes c = Code(at(start), OneSegment(5)).bytes;
            want.insert(want.end(), c.begin(), c.end());
        }
        const Coded coded = Code(src, r.g);
        EXPECT_TRUE(coded.untouched) << r.what;
        EXPECT_EQ(Hex(coded.bytes), Hex(want)) << r.what;
    }
}

// ---- The decoder ------------------------------------------------------

struct DecodeCase {
    const char* src;
    WORD cbOut, cbIn;
    const char* want;
    WORD consumed;
    const char* srcAfter;  // the first cbIn source bytes after the call; nullptr: unchanged
};

TEST(UncompressPcx, DecodesTable) {
    const DecodeCase cases[] = {
        {"C5 41", 5, 2, "41 41 41 41 41", 2, nullptr},
        // A run cut short by the output keeps the rest in its count byte.
        {"C5 41 07", 3, 3, "41 41 41", 0, "C2 41 07"},
        {"C2 41 07", 10, 3, "41 41 07", 3, nullptr},
        {"FF 00", 10, 2, "00*10", 0, "F5 00"},
        // A run that ends the output exactly is consumed.
        {"C2 33 44", 2, 3, "33 33", 2, nullptr},
        {"01 02 03 04", 2, 4, "01 02", 2, nullptr},
        // A count byte whose value has not arrived is left for the next call.
        {"C3 55", 10, 1, "", 0, nullptr},
        {"10 C3 55", 10, 2, "10", 1, nullptr},
        // An empty run is consumed and gives nothing.
        {"C0 99 05", 10, 3, "05", 3, nullptr},
        {"C1 FF", 10, 2, "FF", 2, nullptr},
        {"41 42", 10, 0, "", 0, nullptr},
        {"41 42", 0, 2, "", 0, nullptr},
    };
    for (const auto& c : cases) {
        const Bytes src = Hex(c.src);
        const Decoded d = Decode(src, c.cbOut, c.cbIn);
        const std::string at = std::string("src ") + c.src + " cbOut " + std::to_string(c.cbOut) + " cbIn " +
                               std::to_string(c.cbIn);
        const Bytes want = Hex(c.want);
        EXPECT_EQ(Hex(d.out), Hex(want)) << at;
        EXPECT_EQ(d.produced, want.size()) << at;
        EXPECT_EQ(d.returned, want.size()) << at;
        EXPECT_EQ(d.consumed, c.consumed) << at;
        const Bytes after = c.srcAfter ? Hex(c.srcAfter) : Bytes(src.begin(), src.begin() + c.cbIn);
        EXPECT_EQ(Hex(d.srcAfter), Hex(after)) << at << ": source afterwards";
        EXPECT_TRUE(d.guards) << at << ": wrote past cbOut or cbIn";
    }
}

TEST(UncompressPcx, ResumesWhereItStopped) {
    const Bytes stream = Hex("05 C5 41 06 FF 00 07");

    struct Step {
        Bytes out;
        WORD consumed;
        int countAt;  // where a rewritten count byte sits afterwards, -1 for none
        BYTE count;
    };
    std::vector<Step> steps = {{Hex("05 41 41 41"), 1, 1, 0xC2}, {Hex("41 41 06 00"), 3, 4, 0xFE}};
    for (int i = 0; i < 15; ++i) steps.push_back({Hex("00*4"), 0, 4, static_cast<BYTE>(0xFA - 4 * i)});
    steps.push_back({Hex("00 00 07"), 3, -1, 0});

    Bytes work = stream, all;
    size_t pos = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Decoded d = Decode(Bytes(work.begin() + static_cast<std::ptrdiff_t>(pos), work.end()), 4,
                                 static_cast<WORD>(work.size() - pos));
        std::copy(d.srcAfter.begin(), d.srcAfter.end(), work.begin() + static_cast<std::ptrdiff_t>(pos));
        EXPECT_EQ(Hex(d.out), Hex(steps[i].out)) << "call " << i + 1;
        EXPECT_EQ(d.consumed, steps[i].consumed) << "call " << i + 1;
        if (steps[i].countAt >= 0) {
            EXPECT_EQ(work[steps[i].countAt], steps[i].count) << "call " << i + 1;
        }
        pos += d.consumed;
        all.insert(all.end(), d.out.begin(), d.out.end());
    }
    EXPECT_EQ(pos, stream.size());

    const Decoded whole = Decode(stream, 71, static_cast<WORD>(stream.size()));
    EXPECT_EQ(whole.consumed, stream.size());
    EXPECT_EQ(Hex(whole.srcAfter), Hex(stream)) << "one call with room for everything rewrites nothing";
    EXPECT_EQ(Hex(all), Hex(whole.out));
    EXPECT_EQ(Hex(all), Hex(Hex("05 41*5 06 00*63 07")));
}

// What the stream decodes to, and how many bytes of it that takes: all but a
// last count byte whose value is missing.
struct Model {
    Bytes out;
    size_t consumed;
};

Model Reference(const Bytes& s) {
    Model m{{}, 0};
    while (m.consumed < s.size()) {
        const BYTE b = s[m.consumed];
        if (b < 0xC0) {
            m.out.push_back(b);
            m.consumed += 1;
        } else if (m.consumed + 1 < s.size()) {
            m.out.insert(m.out.end(), b & 0x3F, s[m.consumed + 1]);
            m.consumed += 2;
        } else {
            break;
        }
    }
    return m;
}

// Decodes s in calls of at most `room` bytes of output, the caller receiving
// its input `feed` bytes at a time and presenting what is unconsumed again.
// Checks every call against its bounds and its reason to stop.
Bytes DripFeed(const Bytes& s, size_t room, size_t feed, const std::string& at) {
    Bytes work = s, all;
    size_t pos = 0, fed = 0;
    const size_t limit = 4 * (s.size() + Reference(s).out.size()) + 8;
    for (size_t call = 0; call < limit; ++call) {
        const bool wasAll = fed == s.size();
        fed = std::min(s.size(), fed + feed);
        const auto cbIn = static_cast<WORD>(fed - pos);
        const auto cbOut = static_cast<WORD>(room);
        const Decoded d = Decode(Bytes(work.begin() + static_cast<std::ptrdiff_t>(pos),
                                       work.begin() + static_cast<std::ptrdiff_t>(fed)),
                                 cbOut, cbIn);
        const std::string here = at + " call " + std::to_string(call) + " cbIn " + std::to_string(cbIn);
        EXPECT_TRUE(d.guards) << here << ": wrote past cbOut or cbIn";
        if (d.produced > cbOut || d.consumed > cbIn || d.returned != d.produced) {
            ADD_FAILURE() << here << ": have produced " << d.produced << " consumed " << d.consumed
                          << " returned " << d.returned;
            return {};
        }
        std::copy(d.srcAfter.begin(), d.srcAfter.end(), work.begin() + static_cast<std::ptrdiff_t>(pos));
        const bool full = d.produced == cbOut;
        const bool usedUp = d.consumed == cbIn;
        const bool countLast = d.consumed + 1 == cbIn && work[pos + d.consumed] >= 0xC0;
        EXPECT_TRUE(full || usedUp || countLast)
            << here << ": stopped with room left, input left and no count byte last; produced " << d.produced
            << " consumed " << d.consumed;
        pos += d.consumed;
        all.insert(all.end(), d.out.begin(), d.out.end());
        if (wasAll && d.produced == 0 && d.consumed == 0) return all;
    }
    ADD_FAILURE() << at << ": no end after " << limit << " calls";
    return all;
}

TEST(UncompressPcx, DecodingInPiecesMatchesOneCall) {
    std::vector<Bytes> streams = {
        Hex("05 C5 41 06 FF 00 07"), Hex("C0 99 05 C1 FF C0 C0 00"), Hex("C3 55 10 C2 C0 C0 C3"),
        Hex("FF 00 FF C0 FF FF 3F"), Hex("01 02 03 04 05"),
    };
    std::mt19937 gen(99);
    for (int i = 0; i < 6; ++i) {
        Bytes s(3 + gen() % 20);
        for (auto& b : s) b = static_cast<BYTE>(gen() % 3 ? 0xC0 + gen() % 64 : gen());
        streams.push_back(s);
    }
    for (int i = 0; i < 4; ++i) {
        const Bytes raw = RunnyBytes(gen, 40 + gen() % 200);
        streams.push_back(Code(raw, OneSegment(raw.size())).bytes);
    }

    for (const Bytes& s : streams) {
        const Model m = Reference(s);
        // A byte of room to spare, so that only the input stops it (with the
        // output just full, trailing empty runs would stay unconsumed).
        const Decoded one = Decode(s, static_cast<WORD>(m.out.size() + 1), static_cast<WORD>(s.size()));
        ASSERT_EQ(Hex(one.out), Hex(m.out)) << "stream " << Hex(s) << " in one call";
        ASSERT_EQ(one.consumed, m.consumed) << "stream " << Hex(s) << " in one call";
        for (size_t room = 1; room <= m.out.size(); ++room) {
            for (const size_t feed : {size_t{1}, size_t{2}, size_t{3}, s.size()}) {
                const std::string at =
                    "stream " + Hex(s) + " room " + std::to_string(room) + " feed " + std::to_string(feed);
                const Bytes got = DripFeed(s, room, feed, at);
                ASSERT_EQ(Hex(got), Hex(m.out)) << at;
            }
        }
    }
}

}  // namespace
