// palette_file.cpp - --palette FILE (a GIMP, JASC, RIFF, paint.net, hex
// list or Adobe palette, a PCX or a PNG) and --write-palette FILE.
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
#include <cctype>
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
#include "engine/output/safe_output.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

constexpr const char* kKinds =
    "a GIMP .gpl, JASC or RIFF .pal, Adobe .act, paint.net .txt or hex list palette, a PCX of at most 256 "
    "colours or a PNG";

// The kinds known by their first bytes; the others (paint.net, hex list,
// .act) are known once the file is read, so that only other kinds of
// image are refused here.
void check_palette_kind(std::string_view head) {
    const FileKind k = sniff(head);
    if (k != FileKind::gimp_palette && k != FileKind::pcx && k != FileKind::png && k != FileKind::unknown)
        throw Error(std::string("not a palette (") + kKinds + ")");
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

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

// ---- JASC, RIFF, paint.net, hex lists, .act -----------------------------

// The lines of a text, each without its end ("\n" or "\r\n").
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A whole number 0 to hi, alone in `field`; -1 when it is not one.
long whole(const std::string& field, long hi) {
    if (field.empty() || field.size() > 6 || field.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const long v = std::stol(field);
    return v <= hi ? v : -1;
}

Palette read_jasc(const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    if (lines.size() < 3 || trimmed(lines[1]).empty())
        throw Error("a JASC palette without its version and count lines");
    const long count = whole(trimmed(lines[2]), kMaxFileColours);
    if (count < 1)
        throw Error("line 3 of the JASC palette is not a count of 1 to " + std::to_string(kMaxFileColours) +
                    " colours");
    std::vector<Rgb> list;
    for (size_t n = 3; n < lines.size() && list.size() < static_cast<size_t>(count); ++n) {
        std::istringstream fields(lines[n]);
        std::string r, g, b, rest;
        fields >> r >> g >> b;
        const long vr = whole(r, 255), vg = whole(g, 255), vb = whole(b, 255);
        if (vr < 0 || vg < 0 || vb < 0 || (fields >> rest))
            throw Error("line " + std::to_string(n + 1) + " of the JASC palette is not \"red green blue\"");
        list.push_back({static_cast<uint8_t>(vr), static_cast<uint8_t>(vg), static_cast<uint8_t>(vb)});
    }
    if (list.size() < static_cast<size_t>(count))
        throw Error("the JASC palette says " + std::to_string(count) + " colours and holds " +
                    std::to_string(list.size()));
    return from_list(list, "the JASC palette");
}

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t{uint8_t(s[at])} | uint32_t{uint8_t(s[at + 1])} << 8 | uint32_t{uint8_t(s[at + 2])} << 16 |
           uint32_t{uint8_t(s[at + 3])} << 24;
}

Palette read_riff(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(8, 4, "PAL ") != 0)
        throw Error("a RIFF file that is not a palette");
    // The chunks after the form's type; the palette is the "data" chunk.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = le32(bytes, at + 4);
        if (size > bytes.size() - at - 8) throw Error("a chunk of the RIFF palette runs past the file's end");
        if (bytes.compare(at, 4, "data") == 0) {
            if (size < 4) throw Error("the RIFF palette's data chunk is too short for its count");
            const size_t count = uint8_t(bytes[at + 10]) | size_t{uint8_t(bytes[at + 11])} << 8;
            if (count < 1 || count > kMaxFileColours)
                throw Error("the RIFF palette says " + std::to_string(count) + " colours; 1 to " +
                            std::to_string(kMaxFileColours) + " are read");
            if (4 + 4 * count > size)
                throw Error("the RIFF palette says " + std::to_string(count) + " colours and holds " +
                            std::to_string((size - 4) / 4));
            std::vector<Rgb> list;
            for (size_t k = 0; k < count; ++k) {
                const size_t e = at + 12 + 4 * k;
                list.push_back({uint8_t(bytes[e]), uint8_t(bytes[e + 1]), uint8_t(bytes[e + 2])});
            }
            return from_list(list, "the RIFF palette");
        }
        at += 8 + size + (size & 1);  // chunks are padded to an even size
    }
    throw Error("the RIFF palette has no data chunk");
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A paint.net palette or a hex list: every line empty, a ';' comment, or
// one colour (rrggbb or aarrggbb, '#' before it or not).  Returns false
// when a line is none of these (the file is of neither kind), with the
// line's number in bad_line; paint_net when every colour is AARRGGBB.
// Stops one colour past kMaxFileColours (from_list refuses them).
bool read_hex_lines(const std::string& text, std::vector<Rgb>& list, size_t& bad_line, bool& paint_net) {
    const std::vector<std::string> lines = lines_of(text);
    bool all_eight = true;
    for (size_t n = 0; n < lines.size() && list.size() <= kMaxFileColours; ++n) {
        std::string t = trimmed(lines[n]);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '#') t.erase(0, 1);
        uint32_t v = 0;
        bool ok = t.size() == 6 || t.size() == 8;
        for (char c : t) {
            const int d = hex_digit(c);
            ok = ok && d >= 0;
            v = v << 4 | static_cast<uint32_t>(d & 15);
        }
        if (!ok) {
            bad_line = n + 1;
            return false;
        }
        all_eight = all_eight && t.size() == 8;
        list.push_back(
            {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
    paint_net = all_eight;
    return true;
}

bool is_text(const std::string& bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && u != '\n' && u != '\r' && u != '\t';
    });
}

Palette read_act(const std::string& bytes) {
    size_t count = 256;
    if (bytes.size() == 772) {
        count = size_t{uint8_t(bytes[768])} << 8 | uint8_t(bytes[769]);
        if (count < 1 || count > 256)
            throw Error("the Adobe .act palette says " + std::to_string(count) +
                        " colours; 1 to 256 are read");
    }
    std::vector<Rgb> list;
    for (size_t k = 0; k < count; ++k)
        list.push_back({uint8_t(bytes[3 * k]), uint8_t(bytes[3 * k + 1]), uint8_t(bytes[3 * k + 2])});
    return from_list(list, "the Adobe .act palette");
}

// The kinds known once the file is read whole.
Palette read_other(const Input& input) {
    const std::string bytes = Text(input);
    if (starts_with(bytes, "JASC-PAL")) return read_jasc(bytes);
    if (starts_with(bytes, "RIFF")) return read_riff(bytes);
    const bool act_size = bytes.size() == 768 || bytes.size() == 772;
    if (is_text(bytes)) {
        std::vector<Rgb> list;
        size_t bad = 0;
        bool paint_net = false;
        if (read_hex_lines(bytes, list, bad, paint_net))
            return from_list(list, paint_net ? "the paint.net palette" : "the hex list");
        if (!act_size)
            throw Error(
                std::string("not a palette (") + kKinds + "): its line " + std::to_string(bad) +
                " is neither a colour (rrggbb, or aarrggbb in a paint.net palette) nor a ';' comment");
    }
    if (act_size) return read_act(bytes);
    throw Error(std::string("not a palette (") + kKinds + ")");
}

std::string lower_ending(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

}  // namespace

PaletteFileKind palette_kind_for_name(const std::string& path) {
    const std::string e = lower_ending(path);
    if (e == ".gpl") return PaletteFileKind::Gimp;
    if (e == ".act") return PaletteFileKind::Act;
    if (e == ".pal") return PaletteFileKind::Jasc;
    if (e == ".txt") return PaletteFileKind::PaintNet;
    if (e == ".hex") return PaletteFileKind::Hex;
    throw UsageError("--write-palette " + path +
                     ": the name ends in none of .gpl (GIMP), .act (Adobe), .pal (JASC), .txt (paint.net) or "
                     ".hex (one rrggbb a line), which say the kind to write");
}

std::string palette_file_bytes(const Palette& p, PaletteFileKind k, int transparent_index) {
    std::string out;
    char line[64];
    const auto n = static_cast<size_t>(p.count);
    switch (k) {
        case PaletteFileKind::Gimp:
            out = "GIMP Palette\nName: tolvan16 page\nColumns: 16\n#\n";
            for (size_t i = 0; i < n; ++i) {
                const Rgb c = p.colours[i];
                std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %zu\n", c.r, c.g, c.b, i);
                out += line;
            }
            break;
        case PaletteFileKind::Act:
            out.assign(772, '\0');
            for (size_t i = 0; i < n; ++i) {
                out[3 * i] = static_cast<char>(p.colours[i].r);
                out[3 * i + 1] = static_cast<char>(p.colours[i].g);
                out[3 * i + 2] = static_cast<char>(p.colours[i].b);
            }
            out[768] = static_cast<char>(n >> 8);
            out[769] = static_cast<char>(n & 0xFF);
            out[770] = static_cast<char>(transparent_index < 0 ? 0xFF : 0);
            out[771] = static_cast<char>(transparent_index < 0 ? 0xFF : transparent_index);
            break;
        case PaletteFileKind::Jasc:
            out = "JASC-PAL\r\n0100\r\n" + std::to_string(n) + "\r\n";
            for (size_t i = 0; i < n; ++i) {
                const Rgb c = p.colours[i];
                std::snprintf(line, sizeof line, "%d %d %d\r\n", c.r, c.g, c.b);
                out += line;
            }
            break;
        case PaletteFileKind::PaintNet:
            out = "; paint.net Palette File\r\n; Colors: " + std::to_string(n) + "\r\n";
            for (size_t i = 0; i < n; ++i) {
                const Rgb c = p.colours[i];
                std::snprintf(line, sizeof line, "FF%02X%02X%02X\r\n", c.r, c.g, c.b);
                out += line;
            }
            break;
        case PaletteFileKind::Hex:
            for (size_t i = 0; i < n; ++i) {
                const Rgb c = p.colours[i];
                std::snprintf(line, sizeof line, "%02x%02x%02x\n", c.r, c.g, c.b);
                out += line;
            }
            break;
    }
    return out;
}

void write_palette_file(const std::string& path, const Palette& p, bool force, int transparent_index) {
    const std::string bytes = palette_file_bytes(p, palette_kind_for_name(path), transparent_index);
    SafeOutput out(path, force);
    if (!write_all(out.fd(), bytes.data(), bytes.size())) throw Error(reason("cannot write", errno));
    out.commit();
}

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
        case FileKind::png:
            return read_png_palette(input);
        default:
            return read_other(input);
    }
}

}  // namespace tv
