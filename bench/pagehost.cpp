// pagehost.cpp - a small host for whole-process measurements: loads the
// driver beside it through the platform's LoadLibrary, reads a page from
// an index file and writes it through FILEPROC, as any host would.
//
//   tolvan16_pagehost PAGE.idx WIDTH HEIGHT OUT [THREADS PAGES]
//   tolvan16_pagehost --make flat|mixed|noise WIDTH HEIGHT PAGE.idx
//
// PAGE.idx holds 16 palette entries (red, green, blue) and then WIDTH x
// HEIGHT colour indices, row after row.  The page goes to OUT in bands of
// as many rows as fit 64 KB.  With THREADS and PAGES, THREADS threads write
// PAGES copies of the page between them, each to its own file (OUT.<n>, or
// OUT itself when it is /dev/null).  Prints the seconds spent reading the
// file and writing the pages: "read_s=... write_s=... pages=N".  --make
// writes the benchmarks' page of that kind (content.h) as an index file,
// with the 16 colours of the usual 16-colour palette.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/content.h"
#include "tolvan16.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string BesideMe(const char* name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

bool WritePage(LPFNFILEPROC fileproc, const std::vector<BYTE>& pixels, const BYTE* rgb, int w, int h,
               const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    IMAGEDESC desc{};
    desc.xMax = static_cast<int16_t>(w - 1);
    desc.yMax = static_cast<int16_t>(h - 1);
    desc.wRowBytes = static_cast<WORD>(w);
    desc.nHRes = desc.nVRes = 300;
    desc.nHScreen = 640;
    desc.nVScreen = 480;
    desc.nEnable = 1;
    for (int k = 0; k < 16; ++k) {  // blue, green, red in the record
        desc.rgbPalette[3 * k] = rgb[3 * k + 2];
        desc.rgbPalette[3 * k + 1] = rgb[3 * k + 1];
        desc.rgbPalette[3 * k + 2] = rgb[3 * k];
    }
    const HFILE hFile = PlatFileHandle(fd);
    bool ok = fileproc(0, FP_BEGINWRITE, 0, hFile, &desc) == 0;
    const int band = 65536 / w;
    for (int y = 0; ok && y < h; y += band) {
        const int last = std::min(h, y + band) - 1;
        const FARPTR lp = PlatMakeFarPointer(const_cast<BYTE*>(&pixels[static_cast<size_t>(y) * w]),
                                             static_cast<DWORD>(last - y + 1) * w);
        desc.nFirstRow = static_cast<int16_t>(y);
        desc.nLastRow = static_cast<int16_t>(last);
        desc.lpBits = lp;
        ok = lp != 0 && fileproc(0, FP_WRITEBLOCK, 0, hFile, &desc) == 0;
        PlatReleaseFarPointer(lp);
    }
    fileproc(0, FP_ENDWRITE, 0, hFile, &desc);
    return ::close(fd) == 0 && ok;
}

int MakePage(const char* kind, int w, int h, const char* path) {
    static const BYTE kPalette[48] = {0,   0,   0,   0,   0,   170, 0,   170, 0,   0,   170, 170, 170, 0,   0,   170,
                                      0,   170, 170, 85,  0,   170, 170, 170, 85,  85,  85,  85,  85,  255, 85,  255,
                                      85,  85,  255, 255, 255, 85,  85,  255, 85,  255, 255, 255, 85,  255, 255, 255};
    benchpage::Kind k = benchpage::Kind::kMixed;
    for (benchpage::Kind c : benchpage::kKinds)
        if (std::strcmp(kind, benchpage::Name(c)) == 0) k = c;
    const std::vector<uint8_t> px = benchpage::Pixels(k, w, h);
    FILE* f = std::fopen(path, "wb");
    const bool ok = f && std::fwrite(kPalette, 1, 48, f) == 48 && std::fwrite(px.data(), 1, px.size(), f) == px.size();
    return f && std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--make") == 0)
        return MakePage(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: %s PAGE.idx WIDTH HEIGHT OUT [THREADS PAGES]\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    const int threads = argc == 7 ? std::atoi(argv[5]) : 1, pages = argc == 7 ? std::atoi(argv[6]) : 1;
    const std::string out = argv[4];
    if (w < 1 || w > 21328 || h < 1 || h > 32767 || threads < 1 || pages < 1) {
        std::fprintf(stderr, "bad size or counts\n");
        return 2;
    }

    const auto t0 = Clock::now();
    FILE* in = std::fopen(argv[1], "rb");
    BYTE rgb[48];
    std::vector<BYTE> pixels(static_cast<size_t>(w) * h);
    if (!in || std::fread(rgb, 1, sizeof rgb, in) != sizeof rgb ||
        std::fread(pixels.data(), 1, pixels.size(), in) != pixels.size()) {
        std::fprintf(stderr, "%s: cannot read a %d x %d page\n", argv[1], w, h);
        return 1;
    }
    std::fclose(in);

    const HINSTANCE hInst = LoadLibrary(BesideMe("libtolvan16.so").c_str());
    const auto fileproc = hInst ? reinterpret_cast<LPFNFILEPROC>(GetProcAddress(hInst, MAKEINTRESOURCE(2))) : nullptr;
    if (!fileproc) {
        std::fprintf(stderr, "cannot load the driver\n");
        return 1;
    }

    const auto t1 = Clock::now();
    std::atomic<int> next{0}, failed{0};
    auto worker = [&] {
        for (int i; (i = next++) < pages;) {
            const std::string path = pages == 1 || out == "/dev/null" ? out : out + "." + std::to_string(i);
            if (!WritePage(fileproc, pixels, rgb, w, h, path)) ++failed;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    const auto t2 = Clock::now();
    FreeLibrary(hInst);

    const auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf("read_s=%.6f write_s=%.6f pages=%d\n", s(t1 - t0), s(t2 - t1), pages);
    if (failed) std::fprintf(stderr, "%d pages failed\n", failed.load());
    return failed ? 1 : 0;
}
