// Tests for the PackBits coder and its two decoders.
//
// Byte strings are hex text: "41*10" is ten bytes of 41, "00-7F" the bytes
// 00 to 7F in order.  Every buffer a routine is handed is a heap block of
// exactly the size it may use, so the sanitizer build reports any access
// past it; the plain build adds guard bytes that must come back untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/runcomp.h"
#include "tests/bytes.h"

namespace {

using testbytes::Block;
using testbytes::Bytes;
using testbytes::Hex;
constexpr BYTE kFill = 0xEE;

size_t WorstCase(size_t cb) { return cb + (cb + 127) / 128; }

struct Coded {
    Bytes bytes;     // what the result says was written
    bool untouched;  // the room past the result, the guards and the source kept their bytes
};

// Codes src from a block of its size into a block of the worst-case room.
Coded Code(const Bytes& src) {
    Block in(src);
    const size_t room = WorstCase(src.size());
    Block out(room, kFill);
    const WORD r = COMPPACKBITS(out.data(), in.data(), static_cast<WORD>(src.size()));
    if (r > room) return {out.All(), false};
    const Bytes all = out.All();
    const bool rest = std::all_of(all.begin() + r, all.end(), [](BYTE b) { return b == kFill; });
    return {out.Head(r), rest && out.GuardIntact() && in.All() == src};
}

struct Decoded {
    Bytes out;
    WORD produced, consumed;  // consumed: the bounded form only
    bool untouched;
};

// The plain decoder: the packets in a block of exactly cbSrc bytes, the
// output in a block of exactly `room` bytes.
Decoded Plain(const Bytes& packets, size_t room) {
    Block in(packets);
    Block out(room, kFill);
    const WORD r = UNCOMPPACKBITS(out.data(), in.data(), static_cast<WORD>(packets.size()));
    return {out.Head(r), r, 0, out.GuardIntact() && in.GuardIntact() && in.All() == packets};
}

// The bounded decoder, with blocks of exactly cbSrc and cbDst bytes.
Decoded Bounded(const Bytes& packets, size_t cbDst) {
    Block in(packets);
    Block out(cbDst, kFill);
    WORD done = 0xBEEF, used = 0xBEEF;
    const WORD r = UNCOMPPACKBITSN(out.data(), static_cast<WORD>(cbDst), in.data(),
                                   static_cast<WORD>(packets.size()), &done, &used);
    const Bytes all = out.All();
    const bool rest =
        done <= cbDst && std::all_of(all.begin() + done, all.end(), [](BYTE b) { return b == kFill; });
    return {out.Head(done), r == done ? done : WORD(0xDEAD), used,
            rest && out.GuardIntact() && in.GuardIntact() && in.All() == packets};
}

// ---- The coder --------------------------------------------------------

struct CodeCase {
    const char* src;
    const char* packets;
};

TEST(CompPackBits, CodesTable) {
    const CodeCase cases[] = {
        {"", ""},
        {"41", "00 41"},
        {"41 41", "FF 41"},
        {"41 42", "01 41 42"},
        {"41 41 41", "FE 41"},
        // Two equal bytes inside a literal, or ending one, stay literal.
        {"41 42 42", "02 41 42 42"},
        {"41 41 42", "FF 41 00 42"},
        {"41 42 42 42", "00 41 FE 42"},
        {"41 42 42 43", "03 41 42 42 43"},
        {"41 42 42 42 43", "00 41 FE 42 00 43"},
        {"41 42 43 44 44", "04 41 42 43 44 44"},
        {"41 42 43 43 43", "01 41 42 FE 43"},
        {"41 41 42 42 43 43", "FF 41 FF 42 FF 43"},
        {"41 42 43 43 44 45 45 45 46", "04 41 42 43 43 44 FE 45 00 46"},
        // Runs stop at 127; what is left goes on as a run or a literal.
        {"41*10", "F7 41"},
        {"41*127", "82 41"},
        {"41*128", "82 41 00 41"},
        {"41*129", "82 41 FF 41"},
        {"41*128 42", "82 41 01 41 42"},
        {"41*254", "82 41 82 41"},
        {"41*255", "82 41 82 41 00 41"},
        {"41*300", "82 41 82 41 D3 41"},
        {"41 42 43*200 44", "01 41 42 82 43 B8 43 00 44"},
        // Literals stop at 128.
        {"00-7F", "7F 00-7F"},
        {"00-80", "7F 00-7F 00 80"},
        {"00-7D 5A 5A 5A", "7D 00-7D FE 5A"},
        {"00-7F 5A 5A 5A", "7F 00-7F FE 5A"},
        // After a literal cut at 128, two equal bytes begin a run.
        {"00-7F 5A 5A", "7F 00-7F FF 5A"},
        {"00-7F 5A 5A 01", "7F 00-7F FF 5A 00 01"},
    };
    for (const auto& c : cases) {
        const Coded got = Code(Hex(c.src));
        EXPECT_EQ(Hex(got.bytes), Hex(Hex(c.packets))) << "src " << c.src;
        EXPECT_TRUE(got.untouched) << "src " << c.src << ": wrote past its result or into the source";
    }
}

// Packets the coder wrote, read back for the shape it promises: no 0x80 or
// 0x81; a run shorter than 127 not followed by its own value; a literal
// shorter than 128 followed by a run of three or more, or by nothing.
std::string ShapeFault(const Bytes& packets) {
    size_t i = 0;
    int lastLiteral = -1, lastRun = -1;  // length of the packet before, or -1
    BYTE lastValue = 0;
    while (i < packets.size()) {
        const BYTE k = packets[i];
        if (k == 0x80 || k == 0x81) return "control byte 0x80 or 0x81 at " + std::to_string(i);
        if (i + 1 == packets.size()) return "the last packet has only its control byte";
        const bool run = k > 0x80;
        const int n = run ? 257 - k : k + 1;
        const BYTE first = packets[i + 1];
        if (lastRun >= 0 && lastRun < 127 && first == lastValue)
            return "a short run goes on in the next packet at " + std::to_string(i);
        if (lastLiteral >= 0 && lastLiteral < 128 && !(run && n >= 3))
            return "a short literal not followed by a run of three at " + std::to_string(i);
        lastRun = run ? n : -1;
        lastLiteral = run ? -1 : n;
        lastValue = first;
        i += run ? 2 : static_cast<size_t>(n) + 1;
    }
    if (i != packets.size()) return "the last packet runs past the result";
    return "";
}

// Sources of every length from 1 up, in several kinds of structure.
Bytes Structured(int kind, size_t n, std::mt19937& gen) {
    Bytes b(n);
    switch (kind) {
        case 0:  // one run
            std::fill(b.begin(), b.end(), 0x80);
            break;
        case 1:  // alternation: no two neighbours equal, the worst case
            for (size_t i = 0; i < n; ++i) b[i] = i % 2 ? 0x81 : 0x7F;
            break;
        case 2:  // pairs, which code as runs of 2 or stay literal
            for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i / 2);
            break;
        case 3:  // triples and singles, the literal's end test
            for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i % 4 == 3 ? 0xFF - i : i / 4);
            break;
        default:  // runs of random length, 1 to 300, from few values
            for (size_t i = 0; i < n;) {
                const BYTE v = static_cast<BYTE>(gen() % 3);
                const size_t run = gen() % 4 == 0 ? 1 + gen() % 300 : 1 + gen() % 3;
                for (size_t j = 0; j < run && i < n; ++j) b[i++] = v;
            }
    }
    return b;
}

void CheckRoundTrip(const Bytes& src, const std::string& at) {
    const Coded c = Code(src);
    ASSERT_TRUE(c.untouched) << at << ": wrote past its result or into the source";
    ASSERT_LE(c.bytes.size(), WorstCase(src.size())) << at;
    ASSERT_EQ(ShapeFault(c.bytes), "") << at;
    // Decoded into exactly the source's size: any byte more would be reported.
    const Decoded d = Plain(c.bytes, src.size());
    ASSERT_TRUE(d.untouched) << at << ": decoder touched what it must not";
    ASSERT_EQ(d.produced, src.size()) << at;
    ASSERT_TRUE(d.out == src) << at;
    const Decoded b = Bounded(c.bytes, src.size());
    ASSERT_TRUE(b.untouched) << at << ": bounded decoder touched what it must not";
    ASSERT_EQ(b.consumed, c.bytes.size()) << at;
    ASSERT_TRUE(b.out == src) << at;
}

TEST(CompPackBits, RoundTripsStructuredSourcesOfEveryLength) {
    std::mt19937 gen(5);
    for (int kind = 0; kind < 5; ++kind) {
        for (size_t n = 1; n <= 3000; ++n) {
            const Bytes src = Structured(kind, n, gen);
            CheckRoundTrip(src, "kind " + std::to_string(kind) + " length " + std::to_string(n));
            if (kind == 1) {
                ASSERT_EQ(Code(src).bytes.size(), WorstCase(n))
                    << "alternation of " << n << " is the worst case";
            }
        }
    }
}

TEST(CompPackBits, RoundTripsRandomSourcesUpToTheLargest) {
    // 65,026 is the longest source whose worst case stays below 65,536.
    std::mt19937 gen(11);
    std::vector<size_t> lengths = {65026, 65025, 40000, 32768, 16385, 257, 129, 128, 127};
    for (int i = 0; i < 20; ++i) lengths.push_back(1 + gen() % 65026);
    for (const size_t n : lengths) {
        Bytes src(n);
        for (auto& b : src) b = static_cast<BYTE>(gen());
        CheckRoundTrip(src, "random length " + std::to_string(n));
    }
    // Longer sources fit when they code to less: 65,535 bytes of few values.
    Bytes src(65535);
    for (auto& b : src) b = static_cast<BYTE>(gen() % 2);
    CheckRoundTrip(src, "two values, length 65535");
}

// ---- The decoders -----------------------------------------------------

struct DecodeCase {
    const char* packets;
    const char* out;
};

TEST(UncompPackBits, DecodesTable) {
    const DecodeCase cases[] = {
        {"00 41", "41"},
        {"FF 41", "41 41"},
        {"81 41", "41*128"},
        {"80 41", "41*129"},  // a run, not a packet to skip
        {"02 41 42 43", "41 42 43"},
        {"01 41 42 FE 43", "41 42 43 43 43"},
        {"7F 00-7F 80 00 00 7F", "00-7F 00*129 7F"},
    };
    for (const auto& c : cases) {
        const Bytes packets = Hex(c.packets), want = Hex(c.out);
        const Decoded plain = Plain(packets, want.size());
        EXPECT_EQ(Hex(plain.out), Hex(want)) << "packets " << c.packets;
        EXPECT_EQ(plain.produced, want.size()) << "packets " << c.packets;
        EXPECT_TRUE(plain.untouched) << "packets " << c.packets;
        const Decoded bounded = Bounded(packets, want.size());
        EXPECT_EQ(Hex(bounded.out), Hex(want)) << "bounded, packets " << c.packets;
        EXPECT_EQ(bounded.produced, want.size()) << "bounded, packets " << c.packets;
        EXPECT_EQ(bounded.consumed, packets.size()) << "bounded, packets " << c.packets;
        EXPECT_TRUE(bounded.untouched) << "bounded, packets " << c.packets;
    }
}

TEST(UncompPackBits, ReadsNothingPastTheCount) {
    // Each source is a block of exactly its size, the output one of exactly
    // what it may give: a packet cut by the count gives only what is there.
    const DecodeCase cases[] = {
        {"", ""},
        {"00", ""},
        {"7F", ""},
        {"FF", ""},
        {"80", ""},
        {"05 41 42", "41 42"},
        {"7F 41", "41"},
        {"00 41 FE", "41"},
        {"00 41 81", "41"},
        {"FE 43 03 41", "43 43 43 41"},
        {"01 41 42 02 43", "41 42 43"},
    };
    for (const auto& c : cases) {
        const Bytes packets = Hex(c.packets), want = Hex(c.out);
        const Decoded d = Plain(packets, want.size());
        EXPECT_EQ(Hex(d.out), Hex(want)) << "packets " << c.packets;
        EXPECT_EQ(d.produced, want.size()) << "packets " << c.packets;
        EXPECT_TRUE(d.untouched) << "packets " << c.packets << ": read or wrote outside its blocks";
    }
}

struct BoundedCase {
    const char* packets;
    WORD cbDst;
    const char* out;
    WORD consumed;
};

TEST(UncompPackBitsN, StopsBeforeAPacketThatDoesNotFit) {
    const BoundedCase cases[] = {
        {"", 10, "", 0},
        {"00 41", 0, "", 0},
        // Room: a packet's output goes whole or not at all.
        {"FE 41 01 42 43", 3, "41 41 41", 2},
        {"FE 41 01 42 43", 4, "41 41 41", 2},
        {"FE 41 01 42 43", 5, "41 41 41 42 43", 5},
        {"FE 41 01 42 43", 2, "", 0},
        {"80 41", 128, "", 0},
        {"80 41", 129, "41*129", 2},
        // Input: a packet cut by the count is left unconsumed, unread.
        {"FE 41 02 42 43", 100, "41 41 41", 2},
        {"FE 41 FE", 100, "41 41 41", 2},
        {"7F", 200, "", 0},
        {"FF", 200, "", 0},
    };
    for (const auto& c : cases) {
        const Bytes packets = Hex(c.packets), want = Hex(c.out);
        const std::string at = std::string("packets ") + c.packets + " cbDst " + std::to_string(c.cbDst);
        const Decoded d = Bounded(packets, c.cbDst);
        EXPECT_EQ(Hex(d.out), Hex(want)) << at;
        EXPECT_EQ(d.produced, want.size()) << at << " (0xDEAD: the result is not the count produced)";
        EXPECT_EQ(d.consumed, c.consumed) << at;
        EXPECT_TRUE(d.untouched) << at << ": read or wrote outside its blocks";
    }
}

// Arbitrary packets, 0x80 and 0x81 among them, and what they decode to.
struct Stream {
    Bytes packets, out;
};

Stream RandomPackets(std::mt19937& gen, int count) {
    Stream s;
    for (int i = 0; i < count; ++i) {
        const unsigned pick = gen() % 8;
        const BYTE k = pick == 0   ? 0x80
                       : pick == 1 ? 0x81
                       : pick < 5  ? BYTE(gen() % 128)
                                   : BYTE(0x82 + gen() % 126);
        s.packets.push_back(k);
        if (k < 0x80) {
            for (unsigned j = 0; j <= k; ++j) {
                const auto b = static_cast<BYTE>(gen());
                s.packets.push_back(b);
                s.out.push_back(b);
            }
        } else {
            const auto v = static_cast<BYTE>(gen());
            s.packets.push_back(v);
            s.out.insert(s.out.end(), 257u - k, v);
        }
    }
    return s;
}

TEST(UncompPackBitsN, ResumesWhereItStopped) {
    std::mt19937 gen(21);
    for (int trial = 0; trial < 200; ++trial) {
        const Stream s = RandomPackets(gen, 1 + static_cast<int>(gen() % 40));
        // Pieces of input and room, each handed over in a block of its size;
        // a call that cannot get on is given more of both next time.
        Bytes all;
        size_t pos = 0, stalls = 0;
        size_t feed = 1 + gen() % 200, room = 1 + gen() % 200;
        while (pos < s.packets.size()) {
            const size_t cbSrc = std::min(feed, s.packets.size() - pos);
            const Bytes piece(s.packets.begin() + static_cast<std::ptrdiff_t>(pos),
                              s.packets.begin() + static_cast<std::ptrdiff_t>(pos + cbSrc));
            const Decoded d = Bounded(piece, room);
            const std::string at = "trial " + std::to_string(trial) + " at " + std::to_string(pos) +
                                   " cbSrc " + std::to_string(cbSrc) + " cbDst " + std::to_string(room);
            ASSERT_TRUE(d.untouched) << at << ": read or wrote outside its blocks";
            ASSERT_LE(d.consumed, cbSrc) << at;
            ASSERT_TRUE(std::equal(d.out.begin(), d.out.end(),
                                   s.out.begin() + static_cast<std::ptrdiff_t>(all.size())))
                << at;
            if (d.consumed < cbSrc) {
                // It stopped at a packet that is not whole or does not fit.
                const BYTE k = piece[d.consumed];
                const size_t len = k < 0x80 ? k + 2u : 2u, outLen = k < 0x80 ? k + 1u : 257u - k;
                ASSERT_TRUE(len > cbSrc - d.consumed || outLen > room - d.produced) << at;
            }
            all.insert(all.end(), d.out.begin(), d.out.end());
            pos += d.consumed;
            if (d.consumed == 0) {
                ASSERT_LT(++stalls, 20u) << at << ": no progress with room and input to spare";
                feed += 1 + gen() % 130;
                room += 1 + gen() % 130;
            } else {
                stalls = 0;
                feed = 1 + gen() % 200;
                room = 1 + gen() % 200;
            }
        }
        ASSERT_EQ(Hex(all), Hex(s.out)) << "trial " << trial;
    }
}

TEST(UncompPackBitsN, AnyBytesDecodeAsTheWholePacketsAmongThem) {
    // Bytes of any kind: the bounded form with room to spare takes the whole
    // packets and leaves a cut last one; the plain form takes the same and
    // adds what is there of the cut one.
    std::mt19937 gen(33);
    for (int trial = 0; trial < 500; ++trial) {
        Bytes any(gen() % 300);
        for (auto& b : any) b = static_cast<BYTE>(gen());
        const Decoded bounded = Bounded(any, 129 * any.size());
        ASSERT_TRUE(bounded.untouched) << "trial " << trial;
        const Bytes whole(any.begin(), any.begin() + bounded.consumed);
        const Decoded plainWhole = Plain(whole, bounded.out.size());
        ASSERT_TRUE(plainWhole.untouched) << "trial " << trial;
        ASSERT_EQ(Hex(plainWhole.out), Hex(bounded.out)) << "trial " << trial;

        const Bytes rest(any.begin() + bounded.consumed, any.end());
        size_t extra = 0;
        if (!rest.empty()) {
            ASSERT_TRUE(rest[0] < 0x80 ? rest.size() < rest[0] + 2u : rest.size() < 2u)
                << "trial " << trial << ": left a whole packet";
            if (rest[0] < 0x80) extra = rest.size() - 1;
        }
        const Decoded plain = Plain(any, bounded.out.size() + extra);
        ASSERT_TRUE(plain.untouched) << "trial " << trial;
        ASSERT_EQ(plain.produced, bounded.out.size() + extra) << "trial " << trial;
        ASSERT_TRUE(std::equal(bounded.out.begin(), bounded.out.end(), plain.out.begin()))
            << "trial " << trial;
        const Bytes tail(plain.out.begin() + static_cast<std::ptrdiff_t>(bounded.out.size()),
                         plain.out.end());
        ASSERT_EQ(Hex(tail), Hex(extra ? Bytes(rest.begin() + 1, rest.end()) : Bytes{})) << "trial " << trial;
    }
}

}  // namespace
