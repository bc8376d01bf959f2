// readers.h - the image readers of `write`, and the choice among them.
//
// open_image() looks at a file's first bytes, not at its name: PNG by its
// eight-byte signature, JPEG by FF D8 FF, netpbm by "P1" to "P7", PCX by
// the manufacturer byte 10 followed by a version of 0 to 5 and an encoding
// of 0 or 1.  Each reader is a RowSource (row_source.h): it gives its size
// and kind at once and streams rows top to bottom; only an interlaced PNG
// is held whole, since its passes cover the whole image before any row is
// complete.
//
// An Input is what `write` reads from: a path, or "-" for standard input.
// It can be opened more than once (the exact-colour path reads an image
// twice: once to count its colours, once to write it), so standard input
// is first copied to an unnamed temporary file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/image/row_source.h"

namespace tool {

std::unique_ptr<RowSource> open_png(std::FILE* f);
std::unique_ptr<RowSource> open_jpeg(std::FILE* f);
std::unique_ptr<RowSource> open_pnm(std::FILE* f);
// A palette PNG's PLTE entries; empty for the other colour types.
std::vector<Rgb> png_plte(std::FILE* f);

class Input {
  public:
    // Throws Error: missing, unreadable, a directory, empty.
    explicit Input(std::string path);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    const std::string& path() const { return path_; }
    // A reader over the image from its first byte; it owns its stream.
    std::unique_ptr<RowSource> open() const;

  private:
    std::string path_;
    int fd_ = -1;  // the file, or standard input's copy
};

// A source whose rows have alpha composited over `background` (alpha 255
// everywhere afterwards).  Keeps src's info() apart from has_alpha.
std::unique_ptr<RowSource> composite_over(std::unique_ptr<RowSource> src, Rgb background);

// 8-bit samples from deeper ones, by rounding: v * 255 / maxval.
inline uint8_t scale_to_8(uint32_t v, uint32_t maxval) {
    return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
}

}  // namespace tool
