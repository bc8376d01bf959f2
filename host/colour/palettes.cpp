// palettes.cpp - --palette FILE: a GIMP palette, a 16-colour PCX or a PNG.
//
// A .gpl file starts with the line "GIMP Palette"; its "Name:" and
// "Columns:" lines and '#' comments are skipped, every other line starts
// with three numbers 0 to 255 (red, green, blue).  A PCX gives the 16
// colours its indices stand for when it is a kind of at most 16 colours
// (1 bit in 1 to 4 planes, 2 or 4 bits in 1 plane), as `decode` reads them.  A PNG gives its PLTE when it has
// one of at most 16 entries, else its distinct colours when there are at most 16.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/colour/colours.h"
#include "host/image/pcx_file.h"
#include "host/image/readers.h"

namespace tool {
namespace {

Palette FromList(const std::vector<Rgb>& list, const char* what) {
    if (list.empty()) throw Error(std::string(what) + " holds no colours");
    if (list.size() > 16)
        throw Error(std::string(what) + " holds " + std::to_string(list.size()) +
                    " colours; at most 16 fit a page");
    Palette p;
    p.count = static_cast<int>(list.size());
    std::copy(list.begin(), list.end(), p.colours.begin());
    return p;
}

Palette ReadGpl(std::istream& in) {
    std::vector<Rgb> list;
    std::string line;
    std::getline(in, line);  // "GIMP Palette"
    for (int n = 2; std::getline(in, line); ++n) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#' || line.compare(first, 5, "Name:") == 0 ||
            line.compare(first, 8, "Columns:") == 0)
            continue;
        std::istringstream fields(line);
        int r = -1, g = -1, b = -1;
        if (!(fields >> r >> g >> b) || r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
            throw Error("line " + std::to_string(n) +
                        " of the GIMP palette is not \"red green blue [name]\"");
        list.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    }
    return FromList(list, "the GIMP palette");
}

// The colours a PCX of at most 16 colours' indices stand for, as `decode` takes them.
Palette ReadPcxPalette(std::FILE* f) {
    pcx::Reader reader(pcx::open_input(f));
    const pcx::Layout& l = reader.layout();
    if (l.colours < 2 || l.colours > 16)
        throw Error("a PCX of " + l.kind + ", not one of at most 16 colours");
    return FromList(reader.palette(), "the PCX's palette");
}

}  // namespace

Palette read_palette_file(const std::string& path) {
    const Input input(path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw Error("cannot open");
    unsigned char head[128] = {};
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 12 && std::string(reinterpret_cast<char*>(head), 12) == "GIMP Palette") {
        std::ifstream in(path);
        return ReadGpl(in);
    }
    if (n >= 1 && head[0] == 10) {
        std::rewind(f.get());
        return ReadPcxPalette(f.get());
    }
    if (n >= 8 && std::equal(kPng, kPng + 8, head)) {
        std::rewind(f.get());
        const std::vector<Rgb> plte = png_plte(f.get());
        if (!plte.empty() && plte.size() <= 16) return FromList(plte, "the PNG's palette");
        std::unique_ptr<RowSource> src = composite_over(input.open(), Rgb{255, 255, 255});
        const std::vector<Rgb> colours = distinct_colours(*src);
        if (colours.empty()) throw Error("a PNG of more than 16 colours, which cannot serve as a palette");
        return FromList(colours, "the PNG");
    }
    throw Error("not a palette (a GIMP .gpl palette, a 16-colour PCX or a PNG)");
}

}  // namespace tool
