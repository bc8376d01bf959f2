// palette_file.h - a page's palette, and --palette FILE.
//
// A page's palette is at most 16 colours, the page's header palette in
// order.  A palette file may hold up to 256 (kMaxFileColours): a page
// takes them all when they fit, else the N of them that suit the picture
// best (colours.h).  read_palette_file() takes a GIMP .gpl palette (read
// whole, up to kMaxGimpPaletteBytes), a PCX of at most 256 colours (the
// colours its indices stand for) or a PNG (its PLTE, else its distinct
// colours when there are at most 256), known by the file's first bytes,
// not its name.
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

}  // namespace tv
