// palette_file.h - a page's palette, and --palette FILE.
//
// A page's palette is at most 16 colours, the page's header palette in
// order.  A palette file may hold up to 256 (kMaxFileColours): a page
// takes them all when they fit, else the N of them that suit the picture
// best (colours.h).
//
// read_palette_file() takes, known by the file's contents, not its name:
//   GIMP .gpl     "GIMP Palette", then "red green blue [name]" lines
//   JASC .pal     "JASC-PAL", a version, the count, "red green blue" lines
//   RIFF .pal     "RIFF" ... "PAL ", its "data" chunk of red, green, blue,
//                 flags entries
//   paint.net     one AARRGGBB a line (the alpha is dropped), ';' comments
//   hex list      one rrggbb (or #rrggbb) a line, as palette sites give them
//   Adobe .act    a file of 768 bytes (256 red, green, blue triples) or 772
//                 (then a big-endian count and transparent index)
//   PCX           of at most 256 colours: the colours its indices stand for
//   PNG           its PLTE, else its distinct colours when at most 256
// The text and RIFF kinds are read whole, up to kMaxGimpPaletteBytes.  A
// file of none of these kinds, or one that breaks its kind's form, is
// refused with what is wrong with it.
//
// write_palette_file() writes a page's palette in the kind a name's
// ending gives (palette_kind_for_name): .gpl, .act, .pal (JASC), .txt
// (paint.net) or .hex; each reads back as the same colours in the same
// order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/image/row_source.h"

namespace tv {

constexpr int kMaxFileColours = 256;
constexpr uint64_t kMaxGimpPaletteBytes = uint64_t{16} << 20;  // 16 MiB

struct Palette {
    std::array<Rgb, kMaxFileColours> colours{};
    int count = 0;  // entries in use: 1 to 16 for a page, to 256 for a file
};

// The standard VGA palette, in its usual order (black, blue, green, cyan,
// red, magenta, brown, light grey, dark grey, ...).
Palette vga_palette();

// Reads --palette FILE; throws Error naming what is wrong with it.
Palette read_palette_file(const std::string& path);

// The same for a file already open as an Input (what read_palette_file
// opens; the fuzz target hands it arbitrary bytes).
class Input;
Palette read_palette_input(const Input& input);

enum class PaletteFileKind { Gimp, Act, Jasc, PaintNet, Hex };

// The kind a palette file's name gives by its ending (any case); throws
// UsageError for any other name.
PaletteFileKind palette_kind_for_name(const std::string& path);

// The bytes of a palette file of kind k holding p.  An .act holds
// transparent_index as its transparent entry (-1: none).
std::string palette_file_bytes(const Palette& p, PaletteFileKind k, int transparent_index = -1);

// Writes p to path in the kind its name gives, safely (safe_output.h: an
// existing file is kept unless force); throws Error.
void write_palette_file(const std::string& path, const Palette& p, bool force, int transparent_index = -1);

}  // namespace tv
