// Whole pages through FILEPROC, as a host writes them: the flat, mixed and
// noise pages of content.h at 4,000 x 3,000 in bands of 16 rows, to a
// file and to /dev/null, for every instruction set this machine has; and a
// memcpy of the page's pixels beside them.  Rates are of pixels (bytes).
// The -cold runs push the page out of every cache before each pass (not
// timed), so that it is read from main memory, as a page much larger than
// the last-level cache would be; the others find it wherever the last pass
// left it (a 12 MB page stays in a 32 MB cache).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bench/content.h"
#include "vector/dispatch.h"
#include "tolvan16.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kBand = 16;

struct Page {
    std::vector<BYTE> pixels;
    IMAGEDESC desc{};
    explicit Page(benchpage::Kind kind) : pixels(benchpage::Pixels(kind, kWidth, kHeight)) {
        desc.xMax = kWidth - 1;
        desc.yMax = kHeight - 1;
        desc.wRowBytes = kWidth;
        desc.nEnable = 1;
    }
};

Page& PageOf(benchpage::Kind kind) {
    static Page flat(benchpage::Kind::kFlat), mixed(benchpage::Kind::kMixed), noise(benchpage::Kind::kNoise);
    return kind == benchpage::Kind::kFlat ? flat : kind == benchpage::Kind::kMixed ? mixed : noise;
}

// Writes over a buffer twice the size of the last-level cache (64 MB when
// the system does not say), which leaves none of the page in any cache.
void Evict(benchmark::State& state) {
    static std::vector<BYTE> sweep = [] {
        const long llc = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
        return std::vector<BYTE>(std::max<size_t>(64u << 20, llc > 0 ? 2 * static_cast<size_t>(llc) : 0));
    }();
    state.PauseTiming();
    for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<BYTE>(sweep[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
}

void WritePage(benchmark::State& state, Page& page, int fd, bool cold) {
    const HFILE hFile = PlatFileHandle(fd);
    for (auto _ : state) {
        if (cold) Evict(state);
        if (::ftruncate(fd, 0) != 0 && errno != EINVAL) state.SkipWithError("truncate failed");
        if (FILEPROC(0, FP_BEGINWRITE, 0, hFile, &page.desc) != 0) state.SkipWithError("open failed");
        for (int y = 0; y < kHeight; y += kBand) {
            const int last = std::min(kHeight, y + kBand) - 1;
            const FARPTR lp = PlatMakeFarPointer(&page.pixels[static_cast<size_t>(y) * kWidth],
                                                 static_cast<DWORD>(last - y + 1) * kWidth);
            page.desc.nFirstRow = static_cast<int16_t>(y);
            page.desc.nLastRow = static_cast<int16_t>(last);
            page.desc.lpBits = lp;
            if (FILEPROC(0, FP_WRITEBLOCK, 0, hFile, &page.desc) != 0) state.SkipWithError("band failed");
            PlatReleaseFarPointer(lp);
        }
        FILEPROC(0, FP_ENDWRITE, 0, hFile, &page.desc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.pixels.size()));
}

void ToFile(benchmark::State& state, Page& page) {
    char name[] = "/tmp/tolvan16-bench-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    WritePage(state, page, fd, false);
    ::close(fd);
}

void ToNullWith(benchmark::State& state, Page& page, bool cold) {
    const int fd = ::open("/dev/null", O_WRONLY);
    WritePage(state, page, fd, cold);
    ::close(fd);
}
void ToNull(benchmark::State& state, Page& page) { ToNullWith(state, page, false); }
void ToNullCold(benchmark::State& state, Page& page) { ToNullWith(state, page, true); }

// The page's pixels copied as a whole.
void Memcpy(benchmark::State& state, Page& page, bool cold) {
    std::vector<BYTE> dst(page.pixels.size());
    for (auto _ : state) {
        if (cold) Evict(state);
        std::memcpy(dst.data(), page.pixels.data(), page.pixels.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.pixels.size()));
}

int Register() {
    for (benchpage::Kind kind : benchpage::kKinds) {
        const std::string k = benchpage::Name(kind);
        for (vec::Isa isa : vec::kAllIsas) {
            if (!vec::Available(isa)) continue;
            const struct {
                const char* what;
                void (*fn)(benchmark::State&, Page&);
            } sinks[] = {{"FILEPROC/file/", ToFile}, {"FILEPROC/null/", ToNull}, {"FILEPROC/null-cold/", ToNullCold}};
            for (const auto& sink : sinks) {
                benchmark::RegisterBenchmark((sink.what + k + "/" + vec::Name(isa)).c_str(),
                                             [kind, isa, fn = sink.fn](benchmark::State& s) {
                                                 Page& page = PageOf(kind);
                                                 vec::Pin(isa);
                                                 fn(s, page);
                                                 vec::Unpin();
                                             })
                    ->Unit(benchmark::kMillisecond);
            }
        }
        benchmark::RegisterBenchmark(("memcpy/page/" + k).c_str(), [kind](benchmark::State& s) {
            Memcpy(s, PageOf(kind), false);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memcpy/page-cold/" + k).c_str(), [kind](benchmark::State& s) {
            Memcpy(s, PageOf(kind), true);
        })->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = Register();

}  // namespace
