// colour_bench.cpp - the colour library's passes in megapixels a second
// (Google Benchmark): the scan (distinct colours, then the histogram), the
// choice of a palette, and the mapping to a given 16-colour palette with
// each dither, through the C interface in bands of 64 rows, as a host
// calls it.  The picture is 2048 x 1024, photograph-like: smooth ramps of
// every channel under a little noise, so that neighbouring pixels differ.
// Run on one core: taskset -c 2 build/bench/bin/tolvan16_colour_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tolvan16_colour.h"

namespace {

constexpr uint32_t kWidth = 2048, kHeight = 1024, kBand = 64;

const std::vector<uint8_t>& picture() {
    static const std::vector<uint8_t> rgb = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        uint32_t seed = 1;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int n = int((seed >> 16) % 17) - 8;
                const int v[3] = {int(x * 255 / kWidth), int(y * 255 / kHeight), int((x + y) * 255 / (kWidth + kHeight))};
                for (int c = 0; c < 3; ++c)
                    p[(size_t(y) * kWidth + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v[c] + n, 0, 255));
            }
        return p;
    }();
    return rgb;
}

// Sixteen colours spread over the picture's range.
std::vector<uint8_t> palette16() {
    std::vector<uint8_t> p;
    for (int i = 0; i < 16; ++i)
        p.insert(p.end(), {uint8_t((i & 3) * 85), uint8_t(((i >> 2) & 3) * 85), uint8_t(((i * 7) & 15) * 17)});
    return p;
}

void map_to_fixed(benchmark::State& state, uint32_t dither) {
    const std::vector<uint8_t>& rgb = picture();
    const std::vector<uint8_t> pal = palette16();
    std::vector<uint8_t> out(size_t(kWidth) * kBand);
    tvc_options o;
    tvc_default_options(&o);
    o.palette = TVC_PALETTE_FIXED;
    o.fixed = pal.data();
    o.fixed_count = 16;
    o.dither = dither;
    for (auto _ : state) {
        tvc_session* s = nullptr;
        tvc_open(&o, kWidth, kHeight, &s);
        tvc_result r;
        tvc_choose(s, &r);
        for (uint32_t y = 0; y < kHeight; y += kBand)
            tvc_map_rows(s, rgb.data() + size_t(y) * kWidth * 3, kBand, kWidth * 3, out.data(), kWidth);
        benchmark::DoNotOptimize(out.data());
        tvc_close(s);
    }
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_MapDiffusion(benchmark::State& state) { map_to_fixed(state, TVC_DITHER_DIFFUSION); }
void BM_MapOrdered(benchmark::State& state) { map_to_fixed(state, TVC_DITHER_ORDERED); }
void BM_MapNone(benchmark::State& state) { map_to_fixed(state, TVC_DITHER_NONE); }

void BM_Scan(benchmark::State& state) {
    const std::vector<uint8_t>& rgb = picture();
    tvc_options o;
    tvc_default_options(&o);
    for (auto _ : state) {
        tvc_session* s = nullptr;
        tvc_open(&o, kWidth, kHeight, &s);
        for (uint32_t y = 0; y < kHeight; y += kBand)
            tvc_scan_rows(s, rgb.data() + size_t(y) * kWidth * 3, kWidth, kBand, kWidth * 3);
        benchmark::ClobberMemory();
        tvc_close(s);
    }
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// The scan and the choice of 16 colours together (the choice alone is this
// less BM_Scan).
void BM_ScanAndChoose(benchmark::State& state) {
    const std::vector<uint8_t>& rgb = picture();
    tvc_options o;
    tvc_default_options(&o);
    for (auto _ : state) {
        tvc_session* s = nullptr;
        tvc_open(&o, kWidth, kHeight, &s);
        for (uint32_t y = 0; y < kHeight; y += kBand)
            tvc_scan_rows(s, rgb.data() + size_t(y) * kWidth * 3, kWidth, kBand, kWidth * 3);
        tvc_result r;
        tvc_choose(s, &r);
        benchmark::DoNotOptimize(r.colours);
        tvc_close(s);
    }
}

BENCHMARK(BM_MapDiffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAndChoose)->Unit(benchmark::kMillisecond);

}  // namespace
