// The per-row routines on their own: the plane splitter, the PCX coder and
// the decoder, in bytes (or pixels) per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "codecs/runcomp.h"
#include "pagewriter/azoom.h"

namespace {

std::vector<BYTE> Data(size_t n, int runny) {
    std::mt19937 rng(7);
    std::vector<BYTE> v(n);
    BYTE cur = 0;
    for (auto& b : v) {
        if (static_cast<int>(rng() % 100) >= runny) cur = static_cast<BYTE>(rng());
        b = cur;
    }
    return v;
}

void BM_Split(benchmark::State& state) {
    const WORD px = static_cast<WORD>(state.range(0));
    const auto src = Data(px, 0);
    const WORD bpl = static_cast<WORD>((px + 7) / 8);
    std::vector<BYTE> dst(4u * bpl);
    for (auto _ : state) {
        SPLITTO1BY4(dst.data(), src.data(), px, bpl);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * px);
}
BENCHMARK(BM_Split)->Arg(640)->Arg(2480)->Arg(21328);

// range(0): row bytes per plane; range(1): percent chance a byte repeats.
void BM_Code(benchmark::State& state) {
    const WORD bpl = static_cast<WORD>(state.range(0));
    const auto src = Data(4u * bpl, static_cast<int>(state.range(1)));
    std::vector<BYTE> dst(8u * bpl);
    for (auto _ : state) benchmark::DoNotOptimize(ZRUNCOMP(dst.data(), src.data(), 1, bpl, bpl, 4, bpl));
    state.SetBytesProcessed(state.iterations() * 4 * bpl);
}
BENCHMARK(BM_Code)->Args({310, 0})->Args({310, 90})->Args({310, 100})->Args({2666, 90});

void BM_Decode(benchmark::State& state) {
    const auto raw = Data(30000, static_cast<int>(state.range(0)));
    std::vector<BYTE> coded(2 * raw.size());
    const WORD cb = ZRUNCOMP(coded.data(), raw.data(), 1, static_cast<WORD>(raw.size() / 4),
                             static_cast<WORD>(raw.size() / 4), 4, static_cast<WORD>(raw.size() / 4));
    coded.resize(cb);
    std::vector<BYTE> work, out(raw.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = coded;  // the decoder may rewrite a count byte
        state.ResumeTiming();
        WORD done, used;
        UNCOMPRESSPCX(out.data(), work.data(), static_cast<WORD>(out.size()), cb, &done, &used);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(90);

}  // namespace
