// palette_file.cpp - --palette FILE: a GIMP palette, a 16-colour PCX or a PNG.
//
// A .gpl file starts with the line "GIMP Palette"; its "Name:" and
// "Columns:" lines and '#' comments are skipped, every other line starts
// with three numbers 0 to 255 (red, green, blue).  A PCX gives the 16
// colours its indices stand for when it is a kind of at most 16 colours
// (1 bit in 1 to 4 planes, 2 or 4 bits in 1 plane), as `decode` reads
// them.  A PNG gives its PLTE when it has one of at most 16 entries, else
// its distinct colours when there are at most 16.
//
// The file is an Input: read once whatever it is (a pipe such as
// `<(cat p.gpl)` is copied as it is read, and every later look is at the
// copy), its kind known from its first bytes.
#include "engine/image/palette_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image/input.h"
#include "engine/image/pcx_file.h"
#include "engine/image/readers.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

void check_palette_kind(std::string_view head) {
    const FileKind k = sniff(head);
    if (k != FileKind::gimp_palette && k != FileKind::pcx && k != FileKind::png)
        throw Error("not a palette (a GIMP .gpl palette, a 16-colour PCX or a PNG)");
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

Palette from_list(const std::vector<Rgb>& list, const char* what) {
    if (list.empty()) throw Error(std::string(what) + " holds no colours");
    if (list.size() > 16)
        throw Error(std::string(what) + " holds " + std::to_string(list.size()) +
                    " colours; at most 16 fit a page");
    Palette p;
    p.count = static_cast<int>(list.size());
    std::copy(list.begin(), list.end(), p.colours.begin());
    return p;
}

Palette read_gpl(std::istream& in) {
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
    return from_list(list, "the GIMP palette");
}

// The text of a palette file, whole (a palette of 16 lines is small; a
// longer file is refused by its seventeenth colour anyway, so at most a
// megabyte is read).
std::string Text(const Input& input) {
    FilePtr f(input.stream(), std::fclose);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0 && text.size() < (1u << 20)) text.append(buf, n);
    if (std::ferror(f.get())) throw Error(reason("cannot read", errno));
    return text;
}

// The colours a PCX of at most 16 colours' indices stand for, as `decode` takes them.
Palette read_pcx_palette(const Input& input) {
    pcx::Reader reader(input.share());
    const pcx::Layout& l = reader.layout();
    if (l.colours < 2 || l.colours > 16)
        throw Error("a PCX of " + l.kind + ", not one of at most 16 colours");
    return from_list(reader.palette(), "the PCX's palette");
}

// The distinct colours of an image, in the order they first appear; empty
// when there are more than 16.
std::vector<Rgb> few_colours(RowSource& src) {
    const ImageInfo& info = src.info();
    std::vector<uint8_t> row(size_t{info.width} * 4);
    std::vector<Rgb> seen;
    for (uint32_t y = 0; y < info.height; ++y) {
        src.next_row(row.data());
        for (uint32_t x = 0; x < info.width; ++x) {
            const Rgb c{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
            if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
            if (seen.size() == 16) return {};
            seen.push_back(c);
        }
    }
    return seen;
}

Palette read_png_palette(const Input& input) {
    std::vector<Rgb> plte;
    {
        FilePtr f(input.stream(), std::fclose);
        plte = png_plte(f.get());
    }
    if (!plte.empty() && plte.size() <= 16) return from_list(plte, "the PNG's palette");
    std::unique_ptr<RowSource> src = composite_over(input.open(), Rgb{255, 255, 255});
    const std::vector<Rgb> colours = few_colours(*src);
    if (colours.empty()) throw Error("a PNG of more than 16 colours, which cannot serve as a palette");
    return from_list(colours, "the PNG");
}

}  // namespace

Palette read_palette_file(const std::string& path) {
    const Input input(path, {}, check_palette_kind);
    switch (input.kind()) {
        case FileKind::gimp_palette: {
            std::istringstream in(Text(input));
            return read_gpl(in);
        }
        case FileKind::pcx:
            return read_pcx_palette(input);
        default:
            return read_png_palette(input);
    }
}

}  // namespace tv
