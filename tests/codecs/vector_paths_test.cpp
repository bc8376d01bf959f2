// The coder's vector versions against its scalar code: for every
// instruction set this machine has, pinned through the dispatch, random
// segments of every length from 1 to 300 at every alignment and of every
// kind of content code to exactly the scalar code's bytes.  Each source is
// a heap block that ends where the segment ends and each output block holds
// exactly the room the caller must give, so the sanitizer build reports a
// read past the segment or a write past the room; every byte after the
// codes must keep its fill (nothing is written past the last code).
//
// Then the dispatch: what it refuses, and the TOLVAN16_ISA variable, both
// as the chooser reads it and as it reaches a fresh process's first choice
// (the probe, isa_probe.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "codecs/runcomp.h"
#include "tests/bytes.h"
#include "tests/vector_isas.h"

namespace {

using testbytes::Block;
using testbytes::Bytes;

enum class Kind { kFlat, kRuns, kNoise, kHigh, kLowLiterals, kMixed, kPlanes };
constexpr Kind kKinds[] = {Kind::kFlat,        Kind::kRuns,  Kind::kNoise, Kind::kHigh,
                           Kind::kLowLiterals, Kind::kMixed, Kind::kPlanes};

const char* KindName(Kind k) {
    switch (k) {
        case Kind::kFlat:
            return "flat";
        case Kind::kRuns:
            return "runs";
        case Kind::kNoise:
            return "noise";
        case Kind::kHigh:
            return "high";
        case Kind::kLowLiterals:
            return "low-literals";
        case Kind::kMixed:
            return "mixed";
        case Kind::kPlanes:
            return "planes";
    }
    return "?";
}

BYTE Other(std::mt19937& gen, BYTE not_this, BYTE lo = 0) {
    BYTE b;
    do b = static_cast<BYTE>(lo + gen() % (256u - lo));
    while (b == not_this);
    return b;
}

Bytes Content(Kind kind, size_t n, std::mt19937& gen) {
    Bytes b(n);
    switch (kind) {
        case Kind::kFlat:  // one value, often at or above 0xC0
            std::fill(b.begin(), b.end(), static_cast<BYTE>(gen() % 2 ? 0xC0 + gen() % 64 : gen()));
            break;
        case Kind::kRuns: {  // runs about the 63-byte limit, single bytes between
            static const size_t kLens[] = {1, 1, 2, 3, 62, 63, 64, 65, 126, 127, 128, 189};
            size_t i = 0;
            BYTE v = 0;
            while (i < n) {
                v = Other(gen, v, gen() % 3 ? 0 : 0xC0);
                const size_t len = std::min(n - i, kLens[gen() % std::size(kLens)]);
                std::fill(b.begin() + i, b.begin() + i + len, v);
                i += len;
            }
            break;
        }
        case Kind::kNoise:
            for (auto& x : b) x = static_cast<BYTE>(gen());
            break;
        case Kind::kHigh:  // 0xC0 and above, neighbours mostly unlike, a few pairs
            for (size_t i = 0; i < n; ++i)
                b[i] = (i > 0 && gen() % 8 == 0) ? b[i - 1] : Other(gen, i ? b[i - 1] : 0, 0xC0);
            break;
        case Kind::kLowLiterals:  // below 0xC0, no two neighbours alike
            for (size_t i = 0; i < n; ++i) {
                do b[i] = static_cast<BYTE>(gen() % 0xC0);
                while (i > 0 && b[i] == b[i - 1]);
            }
            break;
        case Kind::kMixed: {  // stretches of each of the above
            size_t i = 0;
            while (i < n) {
                const size_t len = std::min<size_t>(n - i, 1 + gen() % 90);
                const Bytes part = Content(static_cast<Kind>(gen() % 5), len, gen);
                std::copy(part.begin(), part.end(), b.begin() + i);
                i += len;
            }
            break;
        }
        case Kind::kPlanes:  // plane bytes of a scanned page: 00 and FF, edges between
            for (size_t i = 0; i < n; ++i) {
                const unsigned r = gen() % 64;
                b[i] = r < 40 ? (i ? b[i - 1] : 0) : r < 50 ? 0x00 : r < 60 ? 0xFF : static_cast<BYTE>(gen());
            }
            break;
    }
    return b;
}

// The source at a chosen alignment in a block that ends with it.
struct Source {
    Block block;
    size_t at;
    Source(const Bytes& src, size_t align) : block(align + src.size(), 0x5A), at(align) {
        std::copy(src.begin(), src.end(), block.data() + at);
    }
    const BYTE* data() { return block.data() + at; }
};

constexpr BYTE kFill = 0xEE;

// ZRUNCOMP with the dispatch's current set over geometry g on src; the codes,
// or a note when it wrote past them.
Bytes CodeNow(const BYTE* src, WORD nLines, WORD cbSeg, WORD cbUnit, WORD nSegs, WORD cbStep,
              std::string* fault) {
    const size_t room = 2u * cbSeg * nSegs * nLines;
    Block out(room, kFill);
    const WORD r = ZRUNCOMP(out.data(), src, nLines, cbSeg, cbUnit, nSegs, cbStep);
    const Bytes all = out.All();
    if (r > room || !std::all_of(all.begin() + r, all.end(), [](BYTE b) { return b == kFill; }) ||
        !out.GuardIntact())
        *fault = "wrote past its codes";
    return out.Head(r);
}

TEST(VectorCoder, EveryLengthAlignmentAndKindGivesTheScalarBytes) {
    const auto isas = testisa::Available();
    ASSERT_EQ(isas.front(), vec::Isa::kScalar);
    std::mt19937 gen(2024);
    for (Kind kind : kKinds) {
        for (WORD n = 1; n <= 300; ++n) {
            const Bytes src = Content(kind, n, gen);
            Bytes want;
            for (size_t align = 0; align < 64; ++align) {
                Source s(src, align);
                for (vec::Isa isa : isas) {
                    testisa::Pinned pin(isa);
                    std::string fault;
                    const Bytes got = CodeNow(s.data(), 1, n, n, 1, n, &fault);
                    if (isa == vec::Isa::kScalar && align == 0) want = got;
                    ASSERT_TRUE(fault.empty() && got == want)
                        << vec::Name(isa) << ", " << KindName(kind) << ", " << n << " bytes at alignment "
                        << align << ": " << fault << "\n  source " << testbytes::Hex(src) << "\n  want   "
                        << testbytes::Hex(want) << "\n  have   " << testbytes::Hex(got);
                }
            }
        }
    }
}

// The page writer's call (four planes of one row) and other geometries:
// the segments are coded one by one, each by the same vector coder.
TEST(VectorCoder, SegmentsOfAnyGeometryGiveTheScalarBytes) {
    std::mt19937 gen(77);
    for (int round = 0; round < 400; ++round) {
        const WORD cbSeg = static_cast<WORD>(1 + gen() % 700), nSegs = static_cast<WORD>(1 + gen() % 5);
        const WORD nLines = static_cast<WORD>(1 + gen() % 3);
        const bool planes = round % 2 == 0;
        const WORD cbStep = planes ? cbSeg : static_cast<WORD>(gen() % (2u * cbSeg));
        const WORD cbUnit = planes ? cbSeg : static_cast<WORD>(cbSeg + gen() % 64);
        const size_t span = size_t{cbUnit} * nSegs * (nLines - 1u) + size_t{cbStep} * (nSegs - 1u) + cbSeg;
        if (2u * cbSeg * nSegs * nLines > 0xFFFF) continue;
        const Bytes src = Content(kKinds[gen() % std::size(kKinds)], span, gen);
        Source s(src, gen() % 64);
        Bytes want;
        for (vec::Isa isa : testisa::Available()) {
            testisa::Pinned pin(isa);
            std::string fault;
            const Bytes got = CodeNow(s.data(), nLines, cbSeg, cbUnit, nSegs, cbStep, &fault);
            if (isa == vec::Isa::kScalar) want = got;
            ASSERT_TRUE(fault.empty() && got == want)
                << vec::Name(isa) << ": nLines " << nLines << " cbSeg " << cbSeg << " cbUnit " << cbUnit
                << " nSegs " << nSegs << " cbStep " << cbStep << ": " << fault;
        }
    }
}

// Long segments: runs that cross many windows and the 64 KB room limit.
TEST(VectorCoder, LongSegmentsGiveTheScalarBytes) {
    std::mt19937 gen(5);
    for (WORD n : {WORD{4000}, WORD{21328}, WORD{32767}}) {
        for (Kind kind : kKinds) {
            const Bytes src = Content(kind, n, gen);
            Source s(src, n % 61);
            Bytes want;
            for (vec::Isa isa : testisa::Available()) {
                testisa::Pinned pin(isa);
                std::string fault;
                const Bytes got = CodeNow(s.data(), 1, n, n, 1, n, &fault);
                if (isa == vec::Isa::kScalar) want = got;
                ASSERT_TRUE(fault.empty() && got == want)
                    << vec::Name(isa) << ", " << KindName(kind) << ", " << n;
            }
        }
    }
}

vec::Isa Widest() {
    vec::Isa widest = vec::Isa::kScalar;
    for (vec::Isa isa : vec::kAllIsas)
        if (vec::Available(isa)) widest = isa;
    return widest;
}

TEST(VectorDispatch, RefusesWhatTheMachineLacksAndDefaultsToTheWidest) {
    const vec::Isa widest = Widest();
    for (vec::Isa isa : vec::kAllIsas) {
        if (!vec::Available(isa)) {
            EXPECT_FALSE(vec::Pin(isa)) << vec::Name(isa);
        }
    }
    EXPECT_EQ(vec::Choose(nullptr), widest);
    // Unpin goes back to the first choice, which the variable may have made.
    vec::Unpin();
    EXPECT_EQ(vec::Active(), vec::Choose(std::getenv(vec::kIsaEnv)));
    ASSERT_TRUE(vec::Pin(vec::Isa::kScalar));
    EXPECT_EQ(vec::Active(), vec::Isa::kScalar);
    vec::Unpin();
    std::printf("instruction sets here:");
    for (vec::Isa isa : testisa::Available()) std::printf(" %s", vec::Name(isa));
    std::printf("\n");
}

// What TOLVAN16_ISA may hold (nullptr: not set) and what it gives: not set
// or empty, the widest set; a name, that set if the machine has it, else
// the widest; anything else is refused, and the scalar set runs.
enum class Holds { kNothing, kName, kUnknown };
struct EnvCase {
    const char* value;
    Holds holds;
    vec::Isa isa;  // the set a name names
};
// The second set is SSE2 on x86-64 and SIMD128 in WebAssembly, named so.
#if TOLVAN_VECTOR_WASM
#define TV_SECOND_SET "simd128"
#define TV_NOT_THE_SECOND "sse2"
#else
#define TV_SECOND_SET "sse2"
#define TV_NOT_THE_SECOND "simd128"
#endif
constexpr EnvCase kEnvCases[] = {
    {nullptr, Holds::kNothing, vec::Isa::kScalar},   {"", Holds::kNothing, vec::Isa::kScalar},
    {"scalar", Holds::kName, vec::Isa::kScalar},     {TV_SECOND_SET, Holds::kName, vec::Isa::kSse2},
    {"avx2", Holds::kName, vec::Isa::kAvx2},         {"avx512", Holds::kName, vec::Isa::kAvx512},
    {"AVX2", Holds::kName, vec::Isa::kAvx2},         {"Scalar", Holds::kName, vec::Isa::kScalar},
    {"avx", Holds::kUnknown, vec::Isa::kScalar},     {TV_SECOND_SET " ", Holds::kUnknown, vec::Isa::kScalar},
    {"scalars", Holds::kUnknown, vec::Isa::kScalar}, {"avx-512", Holds::kUnknown, vec::Isa::kScalar},
    {TV_NOT_THE_SECOND, Holds::kUnknown, vec::Isa::kScalar}, {"\x1b]0;x\x07", Holds::kUnknown, vec::Isa::kScalar},
};

vec::Isa Want(const EnvCase& c) {
    switch (c.holds) {
        case Holds::kName:
            return vec::Available(c.isa) ? c.isa : Widest();
        case Holds::kUnknown:
            return vec::Isa::kScalar;
        default:
            return Widest();
    }
}
const char* Shown(const char* value) { return value ? value : "(not set)"; }

TEST(VectorDispatch, ChooseTakesTheNamedSetTheWidestOrForAnUnknownValueTheScalarOne) {
    for (const EnvCase& c : kEnvCases) {
        EXPECT_EQ(vec::Name(vec::Choose(c.value)), std::string(vec::Name(Want(c))))
            << "TOLVAN16_ISA=" << Shown(c.value);
        EXPECT_EQ(vec::Known(c.value), c.holds != Holds::kUnknown) << "TOLVAN16_ISA=" << Shown(c.value);
    }
}

// TOLVAN16_ISA set to value (nullptr: not set) for the object's lifetime.
class IsaEnv {
  public:
    explicit IsaEnv(const char* value) {
        if (const char* old = std::getenv(vec::kIsaEnv)) saved_ = old;
        Set(value);
    }
    ~IsaEnv() { Set(saved_ ? saved_->c_str() : nullptr); }
    IsaEnv(const IsaEnv&) = delete;
    IsaEnv& operator=(const IsaEnv&) = delete;

  private:
    static void Set(const char* value) {
        if (value)
            setenv(vec::kIsaEnv, value, 1);
        else
            unsetenv(vec::kIsaEnv);
    }
    std::optional<std::string> saved_;
};

// What a fresh process makes of the variable holding value: the probe
// prints the name of its first choice, then the refusal, if any.
struct Probe {
    std::string set, refusal;
};
Probe FirstChoiceWith(const char* value) {
    IsaEnv env(value);
    std::string out;
    if (FILE* p = popen("\"" TV_ISA_PROBE "\"", "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        if (pclose(p) != 0) out += " (probe failed)";
    }
    Probe probe;
    const size_t eol = out.find('\n');
    probe.set = out.substr(0, eol);
    if (eol != std::string::npos) probe.refusal = out.substr(eol + 1);
    if (!probe.refusal.empty() && probe.refusal.back() == '\n') probe.refusal.pop_back();
    return probe;
}

TEST(VectorDispatch, TheEnvironmentVariablePinsTheFirstChoiceOrIsRefused) {
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "a WebAssembly program starts no other process to make a first choice in";
#endif
    const vec::Isa before = vec::Active();
    for (const EnvCase& c : kEnvCases) {
        const Probe probe = FirstChoiceWith(c.value);
        EXPECT_EQ(probe.set, vec::Name(Want(c))) << "TOLVAN16_ISA=" << Shown(c.value);
        if (c.holds != Holds::kUnknown) {
            EXPECT_EQ(probe.refusal, "") << "TOLVAN16_ISA=" << Shown(c.value);
            continue;
        }
        // One line that names the variable and lists every known name.
        EXPECT_EQ(probe.refusal.rfind("TOLVAN16_ISA=\"", 0), 0u) << probe.refusal;
        EXPECT_NE(probe.refusal.find("names no instruction set (known: scalar, " TV_SECOND_SET ", avx2, avx512)"),
                  std::string::npos)
            << probe.refusal;
        for (unsigned char ch : probe.refusal) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << probe.refusal;
    }
    EXPECT_NE(FirstChoiceWith("\x1b]0;x\x07").refusal.find("\"\\x1b]0;x\\x07\""), std::string::npos);
    // Read at the first choice only: this process's choice stays.
    IsaEnv env(before == vec::Isa::kScalar ? TV_SECOND_SET : "scalar");
    vec::Unpin();
    EXPECT_EQ(vec::Active(), before);
    EXPECT_EQ(vec::StartError(), nullptr);
}

}  // namespace
