// Whole pages through FILEPROC, as a host writes them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "tolvan16.h"

namespace {

// A page of w x h pixels: flat areas with some noise, like a scanned page
// with a few pictures, or pure noise (the worst case for the coder).
struct BigPage {
    int w, h;
    std::vector<BYTE> pixels;
    IMAGEDESC desc{};
    BigPage(int width, int height, bool noise) : w(width), h(height), pixels(static_cast<size_t>(width) * height) {
        std::mt19937 rng(42);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[static_cast<size_t>(y) * w + x] =
                    noise ? static_cast<BYTE>(rng() & 15) : static_cast<BYTE>(((x / 97 + y / 61) % 5 == 0) ? rng() & 15 : (x / 300) % 16);
        desc.xMax = static_cast<int16_t>(w - 1);
        desc.yMax = static_cast<int16_t>(h - 1);
        desc.wRowBytes = static_cast<WORD>(w);
        desc.nEnable = 1;
    }
};

void WritePage(benchmark::State& state, BigPage& page, int fd, int bandRows) {
    const HFILE hFile = PlatFileHandle(fd);
    for (auto _ : state) {
        ::ftruncate(fd, 0);
        if (FILEPROC(0, FP_BEGINWRITE, 0, hFile, &page.desc) != 0) state.SkipWithError("open failed");
        for (int y = 0; y < page.h; y += bandRows) {
            const int last = std::min(page.h, y + bandRows) - 1;
            const FARPTR lp = PlatMakeFarPointer(&page.pixels[static_cast<size_t>(y) * page.w],
                                                 static_cast<DWORD>(last - y + 1) * page.w);
            page.desc.nFirstRow = static_cast<int16_t>(y);
            page.desc.nLastRow = static_cast<int16_t>(last);
            page.desc.lpBits = lp;
            if (FILEPROC(0, FP_WRITEBLOCK, 0, hFile, &page.desc) != 0) state.SkipWithError("band failed");
            PlatReleaseFarPointer(lp);
        }
        FILEPROC(0, FP_ENDWRITE, 0, hFile, &page.desc);
    }
    state.SetItemsProcessed(state.iterations() * page.w * page.h);
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * page.w * page.h,
                                                    benchmark::Counter::kIsRate);
}

// An A4 page at 300 dpi (2480 x 3508) in bands of 16 rows (a band of a
// 2480-pixel row must stay inside 64 KB).
void BM_PageToFile(benchmark::State& state) {
    BigPage page(2480, 3508, state.range(0) != 0);
    char name[] = "/tmp/tolvan16-bench-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    WritePage(state, page, fd, 16);
    ::close(fd);
}
BENCHMARK(BM_PageToFile)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

void BM_PageToNull(benchmark::State& state) {
    BigPage page(2480, 3508, state.range(0) != 0);
    const int fd = ::open("/dev/null", O_WRONLY);
    WritePage(state, page, fd, 16);
    ::close(fd);
}
BENCHMARK(BM_PageToNull)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

}  // namespace
