// fakehost.h - a host for tests: a real output file, a record, pixel memory
// behind a far pointer, and the page steps issued through FILEPROC.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/imagedesc.h"
#include "tolvan16.h"

namespace fakehost {

inline std::vector<BYTE> ReadAll(const std::string& path) {
    std::vector<BYTE> v;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return v;
    BYTE buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) v.insert(v.end(), buf, buf + n);
    ::close(fd);
    return v;
}

// An empty output file, removed at the end.
struct OutFile {
    std::string path;
    int fd = -1;
    OutFile() {
        char name[] = "/tmp/tolvan16-page-XXXXXX";
        fd = ::mkstemp(name);
        path = name;
    }
    ~OutFile() {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    HFILE h() const { return PlatFileHandle(fd); }
    std::vector<BYTE> Bytes() const { return ReadAll(path); }
};

// A page of one-byte pixels, rows of wRowBytes bytes, and its record.
struct Page {
    int width = 0, height = 0;
    WORD wRowBytes = 0;
    std::vector<BYTE> pixels;  // height rows of wRowBytes
    IMAGEDESC desc{};

    Page(int w, int h, WORD rowBytes = 0) : width(w), height(h), wRowBytes(rowBytes ? rowBytes : WORD(w)) {
        pixels.assign(static_cast<size_t>(height) * wRowBytes, 0);
        desc.xMin = 0;
        desc.yMin = 0;
        desc.xMax = static_cast<int16_t>(w - 1);
        desc.yMax = static_cast<int16_t>(h - 1);
        desc.nPlanes = 1;
        desc.nBitsPixel = 4;
        desc.wRowBytes = wRowBytes;
        desc.nHRes = 75;
        desc.nVRes = 75;
        desc.nHScreen = 640;
        desc.nVScreen = 480;
        desc.nEnable = 1;
        for (int k = 0; k < 16; ++k) {  // blue, green, red; all distinct so swaps show
            desc.rgbPalette[3 * k] = static_cast<BYTE>(k * 16 + 1);
            desc.rgbPalette[3 * k + 1] = static_cast<BYTE>(k * 16 + 5);
            desc.rgbPalette[3 * k + 2] = static_cast<BYTE>(255 - k * 16);
        }
    }
    BYTE& at(int x, int y) { return pixels[static_cast<size_t>(y) * wRowBytes + x]; }
    WORD bpl() const { return ImageBpl(desc); }
    // Red, green, blue of colour index k.
    void Rgb(int k, BYTE rgb[3]) const {
        rgb[0] = desc.rgbPalette[3 * k + 2];
        rgb[1] = desc.rgbPalette[3 * k + 1];
        rgb[2] = desc.rgbPalette[3 * k];
    }
};

// Far pointer over a host buffer, released at the end.
struct FarBuffer {
    FARPTR lp = 0;
    FarBuffer(void* p, DWORD cb) : lp(PlatMakeFarPointer(p, cb)) {}
    ~FarBuffer() { PlatReleaseFarPointer(lp); }
    FarBuffer(const FarBuffer&) = delete;
    FarBuffer& operator=(const FarBuffer&) = delete;
};

inline LONG Begin(HFILE h, IMAGEDESC& d) { return FILEPROC(0, FP_BEGINWRITE, 0x5A5A, h, &d); }
inline LONG End(HFILE h, IMAGEDESC& d) { return FILEPROC(0, FP_ENDWRITE, 0x5A5A, h, &d); }

// Hands over rows first..last (inclusive) of the page as one band.  The
// band's far pointer covers just those rows, as a host's band buffer would.
inline LONG Band(HFILE h, Page& page, int first, int last) {
    page.desc.nFirstRow = static_cast<int16_t>(first);
    page.desc.nLastRow = static_cast<int16_t>(last);
    const int rows = last - first + 1;
    if (rows <= 0) {
        page.desc.lpBits = 0;
        return FILEPROC(0, FP_WRITEBLOCK, 0x5A5A, h, &page.desc);
    }
    FarBuffer band(&page.pixels[static_cast<size_t>(first) * page.wRowBytes],
                   static_cast<DWORD>(rows) * page.wRowBytes);
    page.desc.lpBits = band.lp;
    return FILEPROC(0, FP_WRITEBLOCK, 0x5A5A, h, &page.desc);
}

// A whole page in bands of bandRows rows (the last may be shorter); the
// first error number, or 0.  The close step is issued in any case.
inline LONG WritePage(HFILE h, Page& page, int bandRows) {
    LONG r = Begin(h, page.desc);
    for (int y = 0; r == 0 && y < page.height; y += bandRows)
        r = Band(h, page, y, std::min(page.height, y + bandRows) - 1);
    const LONG e = End(h, page.desc);
    return r ? r : e;
}

// What the page must look like in the file, from a model of the format
// kept apart from the driver: header, then each row's four plane lines,
// each coded by itself.
std::vector<BYTE> ExpectedFile(const Page& page);

// The model's run-length coder: appends the codes of `line` to out, runs of
// equal bytes of at most 63, a lone byte below 0xC0 as a literal.
void CodeLine(std::vector<BYTE>& out, const std::vector<BYTE>& line);

}  // namespace fakehost
