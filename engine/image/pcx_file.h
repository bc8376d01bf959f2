// pcx_file.h - reading PCX files: the header, its checks, and the rows.
//
// The header is 128 bytes, little-endian:
//
//   offset size  field                 read as
//   0      1     manufacturer          10, else the file is no PCX
//   1      1     version               0, 2, 3, 4 or 5, else no PCX
//   2      1     encoding              1 run-length coded, 0 stored as is
//   3      1     bits per pixel        in each plane: 1, 2, 4 or 8
//   4      8     window                x min, y min, x max, y max (inclusive)
//   12     4     resolution            horizontal, vertical (dots per inch)
//   16     48    16-colour palette     red, green, blue for entries 0..15
//   64     1     reserved
//   65     1     planes                1 to 4
//   66     2     bytes per plane line  what one plane of one row takes
//   68     2     palette information
//   70     4     screen size           horizontal, vertical
//   74     54    filler
//
// A row is `planes` plane lines of `bytes per plane line` bytes each, one
// after another, and the rows follow the header top to bottom.  Run-length
// codes (codecs/runcomp.h) may run from one plane line, or row, into the
// next: the stream is decoded as one.  The kinds read, by bits x planes:
//
//   1 x 1         2 colours, bit 7 of a byte first (the header palette's
//                 entries 0 and 1)
//   1 x 2, 3, 4   4, 8, 16 colours: plane k holds bit k of the index
//   2 x 1, 4 x 1  4, 16 colours, packed from the byte's top bits down
//   8 x 1         256 colours; the palette is the file's last 769 bytes: the
//                 byte 12, then 256 entries of red, green, blue
//   8 x 3         red, green, blue planes
//   8 x 4         red, green, blue and alpha planes
//
// An index kind whose header palette entries in use are all one colour
// (writers that know no palette leave them black, or fill them as they
// please) has black and white for 2 colours, else the standard VGA palette.  A plane line
// of an odd length is read (this library writes them); one of 0 bytes or
// one too short for the window's width is refused.
//
// Limits, all checked before anything is allocated, in 64-bit arithmetic:
// the window's width and height are 1 to 65,536 (16-bit fields) and it
// holds at most kMaxPixels pixels (65,536 x 8,192); a decoded row takes at most 4 x
// 65,535 bytes, the only buffer sized by the header.  A run-length code of
// two bytes stands for at most 63 bytes, so the rows that a header claims
// need at least 2/63 of their decoded size in the file (all of it when
// stored as is); a header that claims more than its file can hold is
// refused at once, before any row is read.
//
// The file is an Input (input.h): a regular file is read in place, a pipe
// from its one copy, so that the size is known and the palette at the end
// can be reached.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/input.h"
#include "engine/image/row_source.h"

namespace tv::pcx {

constexpr std::size_t kHeaderSize = 128;
// The most pixels a window may hold (2^29: 2 GiB of RGBA, within reach of
// a 32-bit size_t); checked by division before any allocation.
constexpr uint64_t kMaxPixels = uint64_t{1} << 29;
constexpr std::size_t kEndPaletteSize = 769;  // the byte 12, then 256 x RGB
constexpr uint8_t kEndPaletteMark = 12;

// The 128 header bytes, field by field, as the file has them.
struct Header {
    uint8_t manufacturer = 0, version = 0, encoding = 0, bits = 0;
    uint16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    uint16_t h_dpi = 0, v_dpi = 0;
    std::array<Rgb, 16> palette{};
    uint8_t reserved = 0, planes = 0;
    uint16_t bytes_per_line = 0, palette_info = 0, h_screen = 0, v_screen = 0;
    std::array<uint8_t, 54> filler{};
};

Header parse_header(const uint8_t* bytes);  // the 128 bytes at `bytes`

// What the colours of a 4-bit page are when its header gives none: the
// standard 16-colour VGA palette, in index order.
const std::array<Rgb, 16>& default_palette();

// What a header that passed every check describes.
struct Layout {
    uint32_t width = 0, height = 0;
    uint32_t line_bytes = 0;   // planes x bytes per plane line: one decoded row
    uint64_t row_bytes = 0;    // height x line_bytes: all decoded rows
    uint64_t least_coded = 0;  // the fewest file bytes those rows can take
    uint64_t data_bytes = 0;   // the bytes after the header that may hold them
    unsigned colours = 0;      // 2 to 256 for an index kind, 0 for RGB(A)
    bool palette_at_end = false;
    std::string kind;  // "1 bit x 4 planes (16 colours), run-length coded"
};

// Every field of h against sane limits and against file_size, the bytes
// from the header's first byte to the end.  Throws Error with the reason.
Layout check_header(const Header& h, uint64_t file_size);

// The checks a PCX file's first 128 bytes (or all of a shorter file) must
// pass to be read as one: the manufacturer byte, the length, the version.
// Throws Error naming what is wrong; the Input of a stream runs it before
// anything is copied.
void check_pcx_head(std::string_view head);

// The header of an Input that starts as a PCX file; throws Error as
// check_pcx_head does.
Header read_header(const Input& in);

// An Input over f (a file or a pipe, not read from yet) whose start passes
// check_pcx_head.  Throws Error: empty, a directory, not a PCX file, or the
// read or the copy fails.  f stays the caller's.
Input open_input(std::FILE* f, const ReadOptions& options = {});

// The rows of a PCX file, decoded through UNCOMPRESSPCX in pieces of the
// file as it is read: it holds one decoded row and one piece of the file.
class Reader final : public RowSource {
  public:
    // The pieces of the file decoded at a time, unless told otherwise (the
    // fuzz target makes them small so that a short input crosses many).
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

    // Throws Error when the header fails check_header or the palette at the
    // end is missing.  piece_bytes is at least 2 (a run's two bytes).
    explicit Reader(Input in, std::size_t piece_bytes = kPieceBytes);
    ~Reader() override;

    const ImageInfo& info() const override { return info_; }
    // Throws Error when the coded rows end early or the read fails.
    void next_row(uint8_t* rgba) override;
    void skip_row();  // decodes the next row without converting it
    // The kinds of 1 to 8 bits a pixel give their indices (row_source.h).
    const IndexPalette* index_palette() const override;
    void next_indices(uint8_t* indices) override;

    const Header& header() const { return header_; }
    const Layout& layout() const { return layout_; }
    // What each index stands for; empty for the RGB(A) kinds.
    const std::vector<Rgb>& palette() const { return palette_; }
    const char* palette_source() const { return palette_source_; }
    uint32_t rows_read() const { return rows_read_; }
    uint64_t coded_bytes_read() const { return consumed_; }  // of the rows so far

  private:
    void read_row();
    void refill();
    [[noreturn]] void ends_early(const char* how) const;

    Input in_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f_;  // in_'s own stream
    int64_t base_ = 0;                                   // f_'s offset of the header's first byte
    Header header_;
    Layout layout_;
    ImageInfo info_;
    std::vector<Rgb> palette_;
    IndexPalette index_palette_;
    const char* palette_source_ = "";
    std::vector<uint8_t> row_;       // one decoded row
    std::vector<uint8_t> piece_;     // the part of the file being decoded
    std::size_t pos_ = 0, len_ = 0;  // within piece_
    uint64_t left_ = 0;              // bytes of the row data not yet in piece_
    uint64_t consumed_ = 0;
    uint32_t rows_read_ = 0;
};

}  // namespace tv::pcx
