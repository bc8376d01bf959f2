// pages.h - test pages and the page steps, for any host of the driver: the
// Linux tests and the Windows host under Wine write the same pages, and
// the files they write are compared byte for byte.
//
// Nothing here touches the system: pixel memory is reached through far
// pointers from the platform library, and the steps go through FILEPROC.
#pragma once

#include <algorithm>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "driver/imagedesc.h"
#include "tolvan16.h"

namespace pages {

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
    FarBuffer(void* p, uint32_t cb) : lp(PlatMakeFarPointer(p, cb)) {}
    ~FarBuffer() { PlatReleaseFarPointer(lp); }
    FarBuffer(const FarBuffer&) = delete;
    FarBuffer& operator=(const FarBuffer&) = delete;
};

inline int32_t Begin(HFILE16 h, IMAGEDESC& d) { return FILEPROC(0, FP_BEGINWRITE, 0x5A5A, h, &d); }
inline int32_t End(HFILE16 h, IMAGEDESC& d) { return FILEPROC(0, FP_ENDWRITE, 0x5A5A, h, &d); }

// Hands over rows first..last (inclusive) of the page as one band.  The
// band's far pointer covers just those rows, as a host's band buffer would.
inline int32_t Band(HFILE16 h, Page& page, int first, int last) {
    page.desc.nFirstRow = static_cast<int16_t>(first);
    page.desc.nLastRow = static_cast<int16_t>(last);
    const int rows = last - first + 1;
    if (rows <= 0) {
        page.desc.lpBits = 0;
        return FILEPROC(0, FP_WRITEBLOCK, 0x5A5A, h, &page.desc);
    }
    FarBuffer band(&page.pixels[static_cast<size_t>(first) * page.wRowBytes],
                   static_cast<uint32_t>(rows) * page.wRowBytes);
    page.desc.lpBits = band.lp;
    return FILEPROC(0, FP_WRITEBLOCK, 0x5A5A, h, &page.desc);
}

// A whole page in bands of bandRows rows (the last may be shorter); the
// first error number, or 0.  The close step is issued in any case.
inline int32_t WritePage(HFILE16 h, Page& page, int bandRows) {
    int32_t r = Begin(h, page.desc);
    for (int y = 0; r == 0 && y < page.height; y += bandRows)
        r = Band(h, page, y, std::min(page.height, y + bandRows) - 1);
    const int32_t e = End(h, page.desc);
    return r ? r : e;
}

// The 20 x 3 page written in two bands.
inline Page WorkedPage() {
    Page p(20, 3);
    for (int x = 0; x < 20; ++x) {
        p.at(x, 0) = static_cast<BYTE>(x % 16);
        p.at(x, 1) = 15;
        p.at(x, 2) = x < 8 ? 0 : 12;
    }
    return p;
}

enum class Content {
    Colours,  // every colour in every 16 pixels of a row, and down each column
    Worst,    // each plane byte 0xC0 or above and unlike its neighbours
    Runs,     // whole rows of one colour and long stretches, past 63 bytes a run
};

inline const char* Name(Content c) {
    switch (c) {
        case Content::Colours:
            return "Colours";
        case Content::Worst:
            return "Worst";
        case Content::Runs:
            return "Runs";
    }
    return "?";
}

inline Page MakePage(int width, int height, Content c) {
    Page p(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int v = 0;
            switch (c) {
                case Content::Colours:
                    v = x * 5 + y * 3;
                    break;
                case Content::Worst:  // pixels 0 and 1 of each group 15, the rest a colour or its complement
                    v = x % 8 < 2 ? 15 : ((x / 8) % 2 ? 15 - y % 16 : y % 16);
                    break;
                case Content::Runs:
                    v = y % 3 == 0 ? y : x / 200 + y;
                    break;
            }
            p.at(x, y) = static_cast<BYTE>(v % 16);
        }
    }
    return p;
}

struct ReaderCase {
    int width, height, bandRows;
    Content content;
};

inline std::string CaseName(const ReaderCase& c) {
    return "W" + std::to_string(c.width) + "H" + std::to_string(c.height) + "Bands" +
           std::to_string(c.bandRows) + Name(c.content);
}
inline void PrintTo(const ReaderCase& c, std::ostream* os) { *os << CaseName(c); }

// Widths 1 to 17 (plane lines of 1, 2 and 3 bytes), then wide pages with
// even (80) and odd (101) plane lines; bands from one row to the whole page.
inline std::vector<ReaderCase> ReaderCases() {
    std::vector<ReaderCase> v;
    for (int w = 1; w <= 17; ++w) {
        const int h = 16 + w % 5;
        const int bands[] = {1, 2, 5, h};
        v.push_back({w, h, bands[w % 4], w % 2 ? Content::Colours : Content::Worst});
    }
    v.push_back({640, 24, 7, Content::Colours});
    v.push_back({640, 16, 16, Content::Worst});
    v.push_back({801, 20, 1, Content::Worst});
    v.push_back({801, 12, 12, Content::Runs});
    v.push_back({801, 17, 4, Content::Colours});
    return v;
}

}  // namespace pages

namespace pages {

// The pages that every build writes and compares with the files in
// tests/pagewriter/pages/ (made by the Linux build's write_pages): the
// worked page and the readers' pages, each under its file's name.
struct NamedPage {
    std::string name;  // the file is name + ".pcx"
    Page page;
    int bandRows;
};

inline std::vector<NamedPage> PageSet() {
    std::vector<NamedPage> v;
    v.push_back({"Worked20x3", WorkedPage(), 2});
    for (const ReaderCase& c : ReaderCases())
        v.push_back({CaseName(c), MakePage(c.width, c.height, c.content), c.bandRows});
    return v;
}

}  // namespace pages
