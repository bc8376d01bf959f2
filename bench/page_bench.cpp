// Whole pages through FILEPROC, as a host writes them: the flat, mixed and
// noise pages of content.h at 4,000 x 3,000 in bands of 16 rows, to a
// file and to /dev/null, for every instruction set this machine has; and a
// memcpy of the page's pixels beside them.  Rates are of pixels (bytes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bench/content.h"
#include "codecs/vector_dispatch.h"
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

void WritePage(benchmark::State& state, Page& page, int fd) {
    const HFILE hFile = PlatFileHandle(fd);
    for (auto _ : state) {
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
    WritePage(state, page, fd);
    ::close(fd);
}

void ToNull(benchmark::State& state, Page& page) {
    const int fd = ::open("/dev/null", O_WRONLY);
    WritePage(state, page, fd);
    ::close(fd);
}

// The page's pixels copied as a whole: main memory to main memory.
void Memcpy(benchmark::State& state, Page& page) {
    std::vector<BYTE> dst(page.pixels.size());
    for (auto _ : state) {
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
            } sinks[] = {{"FILEPROC/file/", ToFile}, {"FILEPROC/null/", ToNull}};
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
            Memcpy(s, PageOf(kind));
        })->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = Register();

}  // namespace
