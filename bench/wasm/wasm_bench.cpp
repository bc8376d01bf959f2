// wasm_bench.cpp - whole pages through FILEPROC in WebAssembly under node,
// scalar against SIMD128: the flat, mixed and noise pages of content.h at
// 4,000 x 3,000 in bands of 16 rows, written to /dev/null (the module's
// own file system), the best of several passes for each.  Prints one line
// a page and set: megapixels a second, and the bytes of the page's codes
// (the same for every set, or the line says so).
//
//   node --no-experimental-fetch build/wasm/bin/tolvan16_wasm_bench.js [passes]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/content.h"
#include "vector/dispatch.h"
#include "tolvan16.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kBand = 16;

// The seconds one page takes; the page goes to fd.
double WritePage(std::vector<BYTE>& pixels, int fd) {
    IMAGEDESC desc{};
    desc.xMax = kWidth - 1;
    desc.yMax = kHeight - 1;
    desc.wRowBytes = kWidth;
    desc.nEnable = 1;
    const HFILE hFile = PlatFileHandle(fd);
    const auto start = std::chrono::steady_clock::now();
    if (FILEPROC(0, FP_BEGINWRITE, 0, hFile, &desc) != 0) std::exit(1);
    for (int y = 0; y < kHeight; y += kBand) {
        const int last = std::min(kHeight, y + kBand) - 1;
        const FARPTR lp = PlatMakeFarPointer(&pixels[static_cast<size_t>(y) * kWidth],
                                             static_cast<DWORD>(last - y + 1) * kWidth);
        desc.nFirstRow = static_cast<int16_t>(y);
        desc.nLastRow = static_cast<int16_t>(last);
        desc.lpBits = lp;
        if (FILEPROC(0, FP_WRITEBLOCK, 0, hFile, &desc) != 0) std::exit(1);
        PlatReleaseFarPointer(lp);
    }
    FILEPROC(0, FP_ENDWRITE, 0, hFile, &desc);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 5;
    for (const benchpage::Kind kind : benchpage::kKinds) {
        std::vector<BYTE> pixels = benchpage::Pixels(kind, kWidth, kHeight);
        long scalarBytes = -1;
        for (const vec::Isa isa : vec::kAllIsas) {
            if (!vec::Pin(isa)) continue;
            const int fd = ::open("/page.pcx", O_RDWR | O_CREAT | O_TRUNC, 0644);
            double best = 1e9;
            for (int i = 0; i < passes; ++i) {
                ::ftruncate(fd, 0);
                best = std::min(best, WritePage(pixels, fd));
            }
            const long bytes = static_cast<long>(::lseek(fd, 0, SEEK_END));
            ::close(fd);
            if (scalarBytes < 0) scalarBytes = bytes;
            std::printf("%-6s %-8s %8.1f MP/s  %ld bytes%s\n", benchpage::Name(kind), vec::Name(isa),
                        kWidth * double(kHeight) / best / 1e6, bytes, bytes == scalarBytes ? "" : "  (differs from scalar!)");
        }
        vec::Unpin();
    }
    return 0;
}
