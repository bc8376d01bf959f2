// wasm_bench.cpp - whole pages through FILEPROC in WebAssembly under node,
// scalar against SIMD128: the flat, mixed and noise pages of content.h at
// 4,000 x 3,000 in bands of 16 rows, written to /dev/null (the module's
// own file system), the best of several passes for each.  Prints one line
// a page and set: megapixels a second, and the bytes of the page's codes
// (the same for every set, or the line says so).
//
// Then the colour library's passes on a photograph-like picture of the
// same size (smooth ramps of every channel under a little noise, as
// bench/colour_bench.cpp's), through its C interface in bands of 64 rows:
// the scan, the mapping to a fixed 16-colour palette by Floyd-Steinberg
// and undithered, and a whole session (scan, choice of 16 colours, the
// default diffusion), one line a pass and set with a checksum of the
// indices, or of the palette after the scan (the same for every set, or
// the line says so).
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
#include "tolvan16.h"
#include "tolvan16_colour.h"
#include "vector/dispatch.h"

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

constexpr uint32_t kColourBand = 64;

std::vector<uint8_t> Photo() {
    std::vector<uint8_t> p(size_t{kWidth} * kHeight * 3);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int n = int((seed >> 16) % 17) - 8;
            const int v[3] = {int(x * 255 / kWidth), int(y * 255 / kHeight),
                              int((x + y) * 255 / (kWidth + kHeight))};
            for (int c = 0; c < 3; ++c)
                p[(size_t{y} * kWidth + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v[c] + n, 0, 255));
        }
    return p;
}

enum class Pass { kScan, kDiffusion, kNone, kWhole };
constexpr Pass kPasses[] = {Pass::kScan, Pass::kDiffusion, Pass::kNone, Pass::kWhole};
const char* PassName(Pass p) {
    return p == Pass::kScan        ? "scan"
           : p == Pass::kDiffusion ? "diffused"
           : p == Pass::kNone      ? "nearest"
                                   : "session";
}

// The seconds one pass takes; *sum: a checksum of the indices (after the
// scan alone, of the palette chosen from it, outside the time).
double ColourPass(Pass pass, const std::vector<uint8_t>& rgb, uint64_t* sum) {
    std::vector<uint8_t> pal;
    for (int i = 0; i < 16; ++i)
        pal.insert(pal.end(),
                   {uint8_t((i & 3) * 85), uint8_t(((i >> 2) & 3) * 85), uint8_t(((i * 7) & 15) * 17)});
    tvc_options o;
    tvc_default_options(&o);
    if (pass == Pass::kDiffusion || pass == Pass::kNone) {
        o.palette = TVC_PALETTE_FIXED;
        o.fixed = pal.data();
        o.fixed_count = 16;
        o.dither = pass == Pass::kNone ? TVC_DITHER_NONE : TVC_DITHER_DIFFUSION;
    }
    std::vector<uint8_t> out(size_t{kWidth} * kColourBand);
    const size_t stride = size_t{kWidth} * 3;
    const auto start = std::chrono::steady_clock::now();
    tvc_session* s = nullptr;
    if (tvc_open(&o, kWidth, kHeight, &s) != TVC_OK) std::exit(1);
    if (pass == Pass::kScan || pass == Pass::kWhole)
        for (uint32_t y = 0; y < kHeight; y += kColourBand)
            tvc_scan_rows(s, rgb.data() + y * stride, kWidth, std::min(kColourBand, kHeight - y), stride);
    tvc_result r;
    if (pass == Pass::kScan) {
        // The scan's time alone; its checksum the palette chosen from it.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (tvc_choose(s, &r) != TVC_OK) std::exit(1);
        uint64_t h = 0;
        for (uint32_t i = 0; i < 3 * r.count; ++i) h = h * 31 + r.colours[i];
        *sum = h;
        tvc_close(s);
        return seconds;
    }
    if (tvc_choose(s, &r) != TVC_OK) std::exit(1);
    uint64_t h = 0;
    for (uint32_t y = 0; y < kHeight; y += kColourBand) {
        const uint32_t n = std::min(kColourBand, kHeight - y);
        if (tvc_map_rows(s, rgb.data() + y * stride, n, stride, out.data(), kWidth) != TVC_OK) std::exit(1);
        for (size_t i = 0; i < size_t{n} * kWidth; ++i) h = h * 31 + out[i];
    }
    *sum = h;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tvc_close(s);
    return seconds;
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
                        kWidth * double(kHeight) / best / 1e6, bytes,
                        bytes == scalarBytes ? "" : "  (differs from scalar!)");
        }
        vec::Unpin();
    }
    const std::vector<uint8_t> photo = Photo();
    for (const Pass pass : kPasses) {
        uint64_t scalarSum = 0;
        for (const vec::Isa isa : vec::kAllIsas) {
            if (!vec::Pin(isa)) continue;
            double best = 1e9;
            uint64_t sum = 0;
            for (int i = 0; i < passes; ++i) best = std::min(best, ColourPass(pass, photo, &sum));
            if (isa == vec::Isa::kScalar) scalarSum = sum;
            std::printf("%-8s %-8s %8.1f MP/s  %016llx%s\n", PassName(pass), vec::Name(isa),
                        kWidth * double(kHeight) / best / 1e6, static_cast<unsigned long long>(sum),
                        sum == scalarSum ? "" : "  (differs from scalar!)");
        }
        vec::Unpin();
    }
    return 0;
}
