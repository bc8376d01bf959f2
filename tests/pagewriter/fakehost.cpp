// The model of a written page: plain loops over bits and runs.
#include "tests/pagewriter/fakehost.h"

#include <algorithm>

namespace fakehost {

namespace {

void Put16(std::vector<BYTE>& v, int value) {
    v.push_back(static_cast<BYTE>(value));
    // The shift works on the unsigned value, so a negative field keeps its 16-bit pattern, low
    // byte first: -9 gives F7 FF.
    v.push_back(static_cast<BYTE>(static_cast<unsigned>(value) >> 8));
}

}  // namespace

void CodeLine(std::vector<BYTE>& out, const std::vector<BYTE>& line) {
    size_t i = 0;
    while (i < line.size()) {
        size_t n = 1;
        while (i + n < line.size() && line[i + n] == line[i] && n < 63) ++n;
        // A byte from 0xC0 up would read as a count, so even a lone FF takes two bytes, C1 FF,
        // while a lone 55 stays as it is.
        if (n == 1 && line[i] < 0xC0) {
            out.push_back(line[i]);
        } else {
            out.push_back(static_cast<BYTE>(0xC0 + n));
            out.push_back(line[i]);
        }
        i += n;
    }
}

std::vector<BYTE> ExpectedFile(const Page& page) {
    const IMAGEDESC& d = page.desc;
    std::vector<BYTE> f = {10, 5, 1, 1};
    for (int v : {d.xMin, d.yMin, d.xMax, d.yMax, d.nHRes, d.nVRes}) Put16(f, v);
    for (int k = 0; k < 16; ++k) {
        BYTE rgb[3];
        page.Rgb(k, rgb);
        f.insert(f.end(), rgb, rgb + 3);
    }
    f.push_back(0);
    f.push_back(4);
    const int bpl = ImageBpl(d);
    Put16(f, bpl);
    Put16(f, 1);
    Put16(f, d.nHScreen);
    Put16(f, d.nVScreen);
    // The fields above fill 74 bytes; zeros bring the header to 128.
    f.resize(128, 0);

    // Plane lines carry over between rows where a row is shorter than the line.
    std::vector<std::vector<BYTE>> planes(4, std::vector<BYTE>(static_cast<size_t>(bpl), 0));
    // Pixels past the plane line are dropped: with bpl 3, a row of 30 gives 24.
    const int pixels = std::min<int>(page.wRowBytes, 8 * bpl);
    for (int y = 0; y < page.height; ++y) {
        for (int g = 0; g < (pixels + 7) / 8; ++g) {
            for (int k = 0; k < 4; ++k) {
                BYTE b = 0;
                for (int j = 0; j < 8; ++j) {
                    const int x = g * 8 + j;
                    // Pixels missing from the last group count as 0: 20 pixels of 15 end in F0 on
                    // each plane. Groups beyond it are not visited and keep the previous row's
                    // bytes.
                    const int bit =
                        x < pixels ? (page.pixels[static_cast<size_t>(y) * page.wRowBytes + x] >> k) & 1 : 0;
                    b = static_cast<BYTE>(b | (bit << (7 - j)));
                }
                planes[k][g] = b;
            }
        }
        for (int k = 0; k < 4; ++k) CodeLine(f, planes[k]);
    }
    return f;
}

}  // namespace fakehost
