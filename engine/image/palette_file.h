// palette_file.h - a page's palette, and --palette FILE.
//
// A palette is at most 16 colours, the page's header palette in order.
// read_palette_file() takes a GIMP .gpl palette, a 16-colour PCX (the
// colours its indices stand for) or a PNG (its PLTE of at most 16
// entries, else its distinct colours when there are at most 16), known by
// the file's first bytes, not its name.
#pragma once

#include <array>
#include <string>

#include "engine/image/row_source.h"

namespace tv {

struct Palette {
    std::array<Rgb, 16> colours{};
    int count = 0;  // entries in use, 1 to 16
};

// The standard VGA palette, in its usual order (black, blue, green, cyan,
// red, magenta, brown, light grey, dark grey, ...).
Palette vga_palette();

// Reads --palette FILE; throws Error naming what is wrong with it.
Palette read_palette_file(const std::string& path);

}  // namespace tv
