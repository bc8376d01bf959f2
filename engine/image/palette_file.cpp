// palette_file.cpp - --palette FILE: a GIMP palette, a PCX or a PNG.
//
// A .gpl file starts with the line "GIMP Palette"; its "Name:" and
// "Columns:" lines and '#' comments are skipped, every other line starts
// with three numbers 0 to 255 (red, green, blue).  It is read whole (a
// file above kMaxGimpPaletteBytes is refused), so that no line is cut.  A
// PCX gives the colours its indices stand for (2 to 256), as `decode` reads
// them.  A PNG gives its PLTE when it has one, else its distinct colours
// when there are at most 256.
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
#include <unordered_set>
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
        throw Error("not a palette (a GIMP .gpl palette, a PCX of at most 256 colours or a PNG)");
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

Palette from_list(const std::vector<Rgb>& list, const char* what) {
    if (list.empty()) throw Error(std::string(what) + " holds no colours");
    if (list.size() > kMaxFileColours)
        throw Error(std::string(what) + " holds " + std::to_string(list.size()) + " colours; at most " +
                    std::to_string(kMaxFileColours) + " are read");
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

[[noreturn]] void too_long(uint64_t bytes) {
    throw Error("a GIMP palette of " + size_text(bytes) + "; at most " + size_text(kMaxGimpPaletteBytes) +
                " are read");
}

// The text of a palette file, whole, or refused when it is above the
// limit (the size is known before anything is read; a file that grows
// while it is read is stopped at the limit and refused too).
std::string Text(const Input& input) {
    if (input.size() > kMaxGimpPaletteBytes) too_long(input.size());
    FilePtr f(input.stream(), std::fclose);
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        if (text.size() + n > kMaxGimpPaletteBytes) too_long(text.size() + n);
        text.append(buf, n);
    }
    if (std::ferror(f.get())) throw Error(reason("cannot read", errno));
    return text;
}

// The colours a PCX's indices stand for, as `decode` takes them.
Palette read_pcx_palette(const Input& input) {
    pcx::Reader reader(input.share());
    const pcx::Layout& l = reader.layout();
    if (l.colours < 2 || l.colours > static_cast<unsigned>(kMaxFileColours))
        throw Error("a PCX of " + l.kind + ", not one of at most 256 colours");
    return from_list(reader.palette(), "the PCX's palette");
}

// The distinct colours of an image, in the order they first appear; empty
// when there are more than kMaxFileColours.
std::vector<Rgb> few_colours(RowSource& src) {
    const ImageInfo& info = src.info();
    std::vector<uint8_t> row(size_t{info.width} * 4);
    std::vector<Rgb> seen;
    std::unordered_set<uint32_t> known;
    for (uint32_t y = 0; y < info.height; ++y) {
        src.next_row(row.data());
        for (uint32_t x = 0; x < info.width; ++x) {
            const uint8_t* p = &row[4 * size_t{x}];
            if (!known.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]).second) continue;
            if (seen.size() == kMaxFileColours) return {};
            seen.push_back({p[0], p[1], p[2]});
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
    if (!plte.empty()) return from_list(plte, "the PNG's palette");
    std::unique_ptr<RowSource> src = composite_over(input.open(), Rgb{255, 255, 255});
    const std::vector<Rgb> colours = few_colours(*src);
    if (colours.empty()) throw Error("a PNG of more than 256 colours, which cannot serve as a palette");
    return from_list(colours, "the PNG");
}

}  // namespace

Palette read_palette_file(const std::string& path) { return read_palette_input(Input(path, {}, check_palette_kind)); }

Palette read_palette_input(const Input& input) {
    check_palette_kind(input.head());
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
