// The per-row routines on their own, on rows of the flat, mixed and noise
// pages (content.h) 4,000 pixels wide, once for every instruction set this
// machine has (pinned through the dispatch), with a memcpy of the same
// bytes beside each: SPLITTO1BY4 and memcpy over the pixels, ZRUNCOMP,
// COMPPACKBITS and their memcpy over the plane bytes, the decoders and
// their memcpy over what they produce.  Rates are of those bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/content.h"
#include "codecs/runcomp.h"
#include "vector/dispatch.h"
#include "pagewriter/azoom.h"

namespace {

constexpr int kWidth = 4000, kRows = 64;
constexpr WORD kBpl = kWidth / 8;

struct Rows {
    std::vector<BYTE> pixels, planes, pcx, packbits;
    explicit Rows(benchpage::Kind kind) : pixels(benchpage::Pixels(kind, kWidth, kRows)) {
        vec::Pin(vec::Isa::kScalar);
        planes.resize(4u * kBpl * kRows);
        std::vector<BYTE> out(8u * kBpl);
        for (int y = 0; y < kRows; ++y) {
            BYTE* pl = planes.data() + 4u * kBpl * y;
            SPLITTO1BY4(pl, pixels.data() + static_cast<size_t>(kWidth) * y, kWidth, kBpl);
            pcx.insert(pcx.end(), out.begin(), out.begin() + ZRUNCOMP(out.data(), pl, 1, kBpl, kBpl, 4, kBpl));
            std::vector<BYTE> packets(2u * 4 * kBpl);
            const WORD n = COMPPACKBITS(packets.data(), pl, 4 * kBpl);
            packbits.insert(packbits.end(), packets.begin(), packets.begin() + n);
        }
        vec::Unpin();
    }
};

const Rows& RowsOf(benchpage::Kind kind) {
    static const Rows flat(benchpage::Kind::kFlat), mixed(benchpage::Kind::kMixed), noise(benchpage::Kind::kNoise);
    return kind == benchpage::Kind::kFlat ? flat : kind == benchpage::Kind::kMixed ? mixed : noise;
}

void Split(benchmark::State& state, const Rows& r) {
    std::vector<BYTE> dst(4u * kBpl);
    size_t y = 0;
    for (auto _ : state) {
        SPLITTO1BY4(dst.data(), r.pixels.data() + kWidth * (y++ % kRows), kWidth, kBpl);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * kWidth);
}

void Code(benchmark::State& state, const Rows& r) {
    std::vector<BYTE> dst(8u * kBpl);
    size_t y = 0;
    for (auto _ : state) {
        const BYTE* pl = r.planes.data() + 4u * kBpl * (y++ % kRows);
        benchmark::DoNotOptimize(ZRUNCOMP(dst.data(), pl, 1, kBpl, kBpl, 4, kBpl));
    }
    state.SetBytesProcessed(state.iterations() * 4 * kBpl);
}

// The coded rows decoded in pieces of at most 64 KB, each time from a fresh
// copy (counted in the time), since a cut run rewrites its count byte.
void Decode(benchmark::State& state, const Rows& r) {
    std::vector<BYTE> out(r.planes.size()), work(r.pcx.size());
    for (auto _ : state) {
        std::memcpy(work.data(), r.pcx.data(), r.pcx.size());  // the decoder may rewrite a count byte
        size_t in = 0, at = 0;
        while (in < work.size()) {  // in pieces of at most 64 KB either way
            WORD done, used;
            const auto cbIn = static_cast<WORD>(std::min<size_t>(work.size() - in, 0xFFFF));
            const auto cbOut = static_cast<WORD>(std::min<size_t>(out.size() - at, 0xFFFF));
            UNCOMPRESSPCX(out.data() + at, work.data() + in, cbOut, cbIn, &done, &used);
            in += used;
            at += done;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(r.planes.size()));
}

void PackBits(benchmark::State& state, const Rows& r) {
    std::vector<BYTE> dst(2u * 4 * kBpl);
    size_t y = 0;
    for (auto _ : state) {
        const BYTE* pl = r.planes.data() + 4u * kBpl * (y++ % kRows);
        benchmark::DoNotOptimize(COMPPACKBITS(dst.data(), pl, 4 * kBpl));
    }
    state.SetBytesProcessed(state.iterations() * 4 * kBpl);
}

void UnpackBits(benchmark::State& state, const Rows& r) {
    std::vector<BYTE> out(r.planes.size() + 129);
    for (auto _ : state) {
        size_t in = 0, at = 0;
        while (in < r.packbits.size()) {  // a row's packets at a time
            WORD used, done;
            const auto cbIn = static_cast<WORD>(std::min<size_t>(r.packbits.size() - in, 0xFFFF));
            UNCOMPPACKBITSN(out.data() + at, static_cast<WORD>(std::min<size_t>(out.size() - at, 0xFFFF)),
                            r.packbits.data() + in, cbIn, &done, &used);
            in += used;
            at += done;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(r.planes.size()));
}

// memcpy of n bytes from rows that cycle as the routine's do.
void Memcpy(benchmark::State& state, const std::vector<BYTE>& from, size_t n) {
    std::vector<BYTE> dst(n);
    size_t y = 0, rows = from.size() / n;
    for (auto _ : state) {
        std::memcpy(dst.data(), from.data() + n * (y++ % rows), n);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

using Routine = void (*)(benchmark::State&, const Rows&);

// NAME/content/set for each routine that has vector versions, NAME/content
// for the others, memcpy/NAME/content beside.
int Register() {
    const struct {
        const char* name;
        Routine fn;
        bool perIsa;
    } routines[] = {{"SPLITTO1BY4", Split, true},       {"ZRUNCOMP", Code, true},
                    {"UNCOMPRESSPCX", Decode, false},   {"COMPPACKBITS", PackBits, false},
                    {"UNCOMPPACKBITS", UnpackBits, false}};
    for (benchpage::Kind kind : benchpage::kKinds) {
        const std::string k = benchpage::Name(kind);
        for (const auto& r : routines) {
            for (vec::Isa isa : vec::kAllIsas) {
                if (!vec::Available(isa) || (!r.perIsa && isa != vec::Isa::kScalar)) continue;
                const std::string name = std::string(r.name) + "/" + k + (r.perIsa ? std::string("/") + vec::Name(isa) : "");
                benchmark::RegisterBenchmark(name.c_str(), [kind, isa, fn = r.fn](benchmark::State& s) {
                    const Rows& rows = RowsOf(kind);
                    vec::Pin(isa);
                    fn(s, rows);
                    vec::Unpin();
                });
            }
        }
        benchmark::RegisterBenchmark(("memcpy/pixels/" + k).c_str(), [kind](benchmark::State& s) {
            Memcpy(s, RowsOf(kind).pixels, kWidth);
        });
        benchmark::RegisterBenchmark(("memcpy/planes/" + k).c_str(), [kind](benchmark::State& s) {
            Memcpy(s, RowsOf(kind).planes, 4u * kBpl);
        });
        benchmark::RegisterBenchmark(("memcpy/decoded/" + k).c_str(), [kind](benchmark::State& s) {
            Memcpy(s, RowsOf(kind).planes, RowsOf(kind).planes.size());
        });
    }
    return 0;
}
const int registered = Register();

}  // namespace
