// read_bmp.cpp - Windows and OS/2 bitmaps, read here.
//
// Debian has no library that reads BMP on its own (the image suites that
// read it, ImageMagick and GDK-Pixbuf among them, bring a whole toolkit
// with them), and the format is a header, a colour table and rows, so it
// is read here, every field checked against the file before it is used.
//
// Taken: the core header of OS/2 1.x (12 bytes) and Windows' headers of
// 40, 52, 56, 108 and 124 bytes (and OS/2 2.x's 16 and 64 when they use
// Windows' compressions); 1, 4 and 8 bits through the colour table, 16
// and 32 bits through their bit fields (5-5-5 and 8-8-8 with the fourth
// byte unused when none are given), 24 bits as blue, green, red; RLE8 and
// RLE4; rows bottom-up (a positive height) or top-down (a negative one).
// The alpha of a 32-bit file is taken when its header has an alpha mask
// (a header of 56 bytes or more, or ALPHABITFIELDS); the fourth byte of a
// plain 32-bit file is padding, as Windows treats it.  A field narrower
// than 8 bits is widened by repeating its bits (Field, below).  The resolution is
// the header's pixels per metre.
//
// Uncompressed rows stream: each is read where it lies (the stream is a
// regular file, or the Input's copy of one), so bottom-up files need no
// more than a row.  RLE data are decoded whole on the first row, one byte
// a pixel, within the memory limit (its deltas and early ends may skip
// any part of the picture; what they skip is index 0, as Windows leaves
// it).  An index past the colour table is opaque black.
//
// A file of 1, 4 or 8 bits (RLE too) also gives its indices as they are
// (index_palette(), next_indices()), the colour table in its order; a
// table shorter than the depth reaches is not complete.
//
// Bounds, checked when the file is opened: an uncompressed file must hold
// all its rows (the row size, by division, against the bytes after the
// pixel data's offset).  An RLE file may end its picture with one code
// (the rest index 0), so no file size bounds its claim: it is held whole,
// a byte a pixel and its coded data, within the memory limit.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/readers.h"

namespace tv {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// One channel of a bit-field pixel: its mask's shift and width.  A field
// is widened to 8 bits by repeating its bits (5 bits abcde give abcdeabc),
// as ImageMagick and Pillow read such files; a wider one keeps its top 8.
struct Field {
    uint32_t mask = 0;
    int shift = 0, width = 0;
    static Field of(uint32_t mask) {
        Field f;
        f.mask = mask;
        if (!mask) return f;
        while (!((mask >> f.shift) & 1)) ++f.shift;
        while (f.shift + f.width < 32 && ((mask >> (f.shift + f.width)) & 1)) ++f.width;
        return f;
    }
    uint8_t get(uint32_t px) const {
        if (!mask) return 0;
        const uint64_t v = (px & mask) >> shift;
        if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
        uint64_t out = 0;
        int filled = 0;
        for (; filled < 8; filled += width) out = out << width | v;
        return static_cast<uint8_t>(out >> (filled - 8));
    }
};

class BmpSource final : public RowSource {
  public:
    BmpSource(std::FILE* f, const ReadOptions& options) : f_(f), options_(options) {
        base_ = ::ftello(f);
        const int64_t left = bytes_left(f);
        size_ = left < 0 ? 0 : static_cast<uint64_t>(left);
        uint8_t head[14 + 124 + 12] = {};
        const size_t got = std::fread(head, 1, sizeof head, f);
        if (got < 14 + 12) refuse("its headers are cut short");
        const uint32_t dib = le32(head + 14);
        if (dib != 12 && dib != 16 && dib != 40 && dib != 52 && dib != 56 && dib != 64 && dib != 108 && dib != 124)
            refuse("an unknown header size of " + std::to_string(dib));
        if (got < 14 + dib) refuse("its headers are cut short");
        const uint8_t* h = head + 14;
        const uint32_t offset = le32(head + 10);
        int64_t width = 0, height = 0;
        uint32_t planes = 0, colours_used = 0;
        if (dib == 12) {
            width = le16(h + 4);
            height = static_cast<int16_t>(le16(h + 6));
            planes = le16(h + 8);
            bpp_ = le16(h + 10);
            entry_bytes_ = 3;
        } else {
            width = static_cast<int32_t>(le32(h + 4));
            height = static_cast<int32_t>(le32(h + 8));
            planes = le16(h + 12);
            bpp_ = le16(h + 14);
            if (dib >= 20) compression_ = le32(h + 16);
            if (dib >= 32) {
                const uint32_t xppm = le32(h + 24), yppm = le32(h + 28);
                if (xppm && yppm) {
                    info_.dpi_x = xppm * 0.0254;
                    info_.dpi_y = yppm * 0.0254;
                }
            }
            if (dib >= 36) colours_used = le32(h + 32);
        }
        if (planes != 1) refuse("a plane count of " + std::to_string(planes) + " (1 is the only one)");
        if (width <= 0 || height == 0 || height == INT32_MIN)
            refuse("a size of " + std::to_string(width) + " x " + std::to_string(height));
        top_down_ = height < 0;
        info_.width = static_cast<uint32_t>(width);
        info_.height = static_cast<uint32_t>(height < 0 ? -height : height);
        if (dib == 16 || dib == 64) {
            if (compression_ > kRle4) refuse("an OS/2 2.x compression (" + std::to_string(compression_) + ")");
        }
        const bool rle = compression_ == kRle8 || compression_ == kRle4;
        if (compression_ == kRle8 && bpp_ != 8) refuse("RLE8 of " + std::to_string(bpp_) + " bits a pixel");
        if (compression_ == kRle4 && bpp_ != 4) refuse("RLE4 of " + std::to_string(bpp_) + " bits a pixel");
        if ((compression_ == kBitfields || compression_ == kAlphaBitfields) && bpp_ != 16 && bpp_ != 32)
            refuse("bit fields of " + std::to_string(bpp_) + " bits a pixel");
        if (compression_ != kRgb && !rle && compression_ != kBitfields && compression_ != kAlphaBitfields)
            refuse(compression_ == 4 ? std::string("a JPEG inside a BMP is not read")
                   : compression_ == 5 ? std::string("a PNG inside a BMP is not read")
                                       : "an unknown compression (" + std::to_string(compression_) + ")");
        if (bpp_ != 1 && bpp_ != 4 && bpp_ != 8 && bpp_ != 16 && bpp_ != 24 && bpp_ != 32)
            refuse(std::to_string(bpp_) + " bits a pixel (1, 4, 8, 16, 24 and 32 are read)");
        if (rle && top_down_) refuse("a compressed picture stored top-down");

        // The bit fields: after a 40-byte header, or within a longer one.
        size_t table_at = 14 + dib;
        if (bpp_ == 16 || bpp_ == 32) {
            uint32_t r = bpp_ == 16 ? 0x7C00 : 0xFF0000, g = bpp_ == 16 ? 0x03E0 : 0xFF00, b = bpp_ == 16 ? 0x1F : 0xFF,
                     a = 0;
            if (compression_ == kBitfields || compression_ == kAlphaBitfields) {
                const bool inside = dib >= 52;
                const size_t n = compression_ == kAlphaBitfields ? 4 : 3;
                uint8_t masks[16] = {};
                if (inside) {
                    std::memcpy(masks, h + 40, dib >= 56 ? 16 : 12);
                } else {
                    if (!read_at(14 + dib, masks, 4 * n)) refuse("its bit fields are cut short");
                    table_at += 4 * n;
                }
                r = le32(masks);
                g = le32(masks + 4);
                b = le32(masks + 8);
                if (n == 4 || dib >= 56) a = le32(masks + 12);
            }
            if (bpp_ == 16 && ((r | g | b | a) >> 16))
                refuse("a bit field past a 16-bit pixel");
            if (!r && !g && !b) refuse("no colour in its bit fields");
            for (uint32_t m : {r, g, b, a}) {
                // Each field one run of bits: 0b0111000, not 0b0101.
                const uint32_t low = m & (~m + 1);
                if (m && ((m + low) & m)) refuse("a bit field that is not one run of bits");
            }
            fields_[0] = Field::of(r);
            fields_[1] = Field::of(g);
            fields_[2] = Field::of(b);
            fields_[3] = Field::of(a);
            info_.has_alpha = a != 0;
        }

        // The colour table, between the headers and the pixels.
        if (bpp_ <= 8) {
            const uint32_t most = 1u << bpp_;
            uint32_t n = colours_used ? colours_used : most;
            if (n > most) n = most;
            if (offset < table_at) refuse("its pixels start inside its headers");
            const uint64_t room = (offset - table_at) / entry_bytes_;
            if (n > room) n = static_cast<uint32_t>(room);  // files that count more entries than they hold
            std::vector<uint8_t> table(size_t{n} * entry_bytes_);
            if (n && !read_at(table_at, table.data(), table.size())) refuse("its colour table is cut short");
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t* e = &table[size_t{i} * entry_bytes_];
                colours_.push_back({e[2], e[1], e[0]});
            }
            index_palette_.colours = colours_;
            index_palette_.alpha.assign(colours_.size(), 255);
            index_palette_.complete = colours_.size() >= most;
        }

        if (offset > size_) refuse("its pixels start past its end");
        pixels_at_ = offset;
        const uint64_t data = size_ - offset;
        stride_ = (uint64_t{info_.width} * bpp_ + 31) / 32 * 4;
        const std::string claim = "the header claims " + std::to_string(info_.width) + " x " +
                                  std::to_string(info_.height) + " pixels";
        if (!rle) {
            if (info_.height > data / stride_)
                throw Error(claim + ", more than a BMP of " + std::to_string(size_) + " bytes can hold");
        } else {
            // Held whole: the picture, a byte a pixel, and the coded data.
            const uint64_t whole = uint64_t{info_.width} * info_.height + data;
            if (whole > options_.memory_limit)
                throw Error("an RLE BMP is held whole while it is read, and this one of " +
                            std::to_string(info_.width) + " x " + std::to_string(info_.height) +
                            " pixels takes " + size_text(whole) + ", above the memory limit of " +
                            size_text(options_.memory_limit) + " (" + kMemoryLimitHint + ")");
        }
        info_.kind = "BMP, " + std::to_string(bpp_) + "-bit" +
                     (bpp_ <= 8 ? " palette" : bpp_ == 24 ? " RGB" : info_.has_alpha ? " RGBA" : " RGB") +
                     (compression_ == kRle8 ? ", RLE8" : compression_ == kRle4 ? ", RLE4" : "") +
                     (top_down_ ? ", top-down" : "");
        row_.resize(stride_);
    }

    const ImageInfo& info() const override { return info_; }
    const std::vector<Rgb>& palette() const { return colours_; }

    void next_row(uint8_t* rgba) override {
        if (compression_ == kRle8 || compression_ == kRle4) {
            if (whole_.empty()) decode_rle();
            indices_to_rgba(&whole_[static_cast<size_t>(y_) * info_.width], rgba);
        } else {
            const uint32_t stored = top_down_ ? y_ : info_.height - 1 - y_;
            if (!read_at(pixels_at_ + uint64_t{stored} * stride_, row_.data(), stride_))
                throw Error("not a readable BMP: the pixel data end early, at row " + std::to_string(y_ + 1));
            convert(row_.data(), rgba);
        }
        ++y_;
    }

    const IndexPalette* index_palette() const override {
        return index_palette_.colours.empty() ? nullptr : &index_palette_;
    }

    void next_indices(uint8_t* out) override {
        if (index_palette_.colours.empty()) throw Error("this picture's rows are not indices");
        const uint32_t w = info_.width;
        if (compression_ == kRle8 || compression_ == kRle4) {
            if (whole_.empty()) decode_rle();
            std::memcpy(out, &whole_[static_cast<size_t>(y_) * w], w);
        } else {
            const uint32_t stored = top_down_ ? y_ : info_.height - 1 - y_;
            if (!read_at(pixels_at_ + uint64_t{stored} * stride_, row_.data(), stride_))
                throw Error("not a readable BMP: the pixel data end early, at row " + std::to_string(y_ + 1));
            const uint8_t* src = row_.data();
            for (uint32_t x = 0; x < w; ++x)
                out[x] = bpp_ == 8   ? src[x]
                         : bpp_ == 4 ? static_cast<uint8_t>((src[x >> 1] >> (x & 1 ? 0 : 4)) & 15)
                                     : static_cast<uint8_t>((src[x >> 3] >> (7 - (x & 7))) & 1);
        }
        ++y_;
    }

  private:
    [[noreturn]] static void refuse(const std::string& why) { throw Error("not a readable BMP: " + why); }

    bool read_at(uint64_t at, uint8_t* out, size_t n) {
        if (::fseeko(f_, static_cast<off_t>(base_ + static_cast<int64_t>(at)), SEEK_SET) != 0) return false;
        return std::fread(out, 1, n, f_) == n;
    }

    void indices_to_rgba(const uint8_t* idx, uint8_t* rgba) const {
        for (uint32_t x = 0; x < info_.width; ++x) put_index(idx[x], rgba + 4 * static_cast<size_t>(x));
    }

    void put_index(unsigned i, uint8_t* o) const {
        const bool in = i < colours_.size();
        o[0] = in ? colours_[i].r : 0;
        o[1] = in ? colours_[i].g : 0;
        o[2] = in ? colours_[i].b : 0;
        o[3] = 255;
    }

    void convert(const uint8_t* src, uint8_t* rgba) const {
        const uint32_t w = info_.width;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* o = rgba + 4 * static_cast<size_t>(x);
            switch (bpp_) {
                case 1:
                    put_index((src[x >> 3] >> (7 - (x & 7))) & 1, o);
                    break;
                case 4:
                    put_index((src[x >> 1] >> (x & 1 ? 0 : 4)) & 15, o);
                    break;
                case 8:
                    put_index(src[x], o);
                    break;
                case 24:
                    o[0] = src[3 * size_t{x} + 2];
                    o[1] = src[3 * size_t{x} + 1];
                    o[2] = src[3 * size_t{x}];
                    o[3] = 255;
                    break;
                default: {
                    const uint32_t px = bpp_ == 16 ? le16(src + 2 * size_t{x}) : le32(src + 4 * size_t{x});
                    for (int c = 0; c < 3; ++c) o[c] = fields_[c].get(px);
                    o[3] = fields_[3].mask ? fields_[3].get(px) : 255;
                    break;
                }
            }
        }
    }

    // RLE8 and RLE4 into one index a pixel, rows top to bottom.
    void decode_rle() {
        const uint32_t w = info_.width, h = info_.height;
        try {
            whole_.assign(static_cast<size_t>(w) * h, 0);
        } catch (const std::bad_alloc&) {
            throw Error("out of memory for an RLE BMP of " + size_text(uint64_t{w} * h));
        }
        std::vector<uint8_t> data(static_cast<size_t>(size_ - pixels_at_));
        if (!data.empty() && !read_at(pixels_at_, data.data(), data.size()))
            throw Error("not a readable BMP: its RLE data cannot be read");
        const bool four = compression_ == kRle4;
        size_t p = 0;
        uint32_t x = 0, y = 0;  // y counts stored rows, from the bottom
        auto put = [&](uint8_t v) {
            if (x < w && y < h) whole_[static_cast<size_t>(h - 1 - y) * w + x] = v;
            ++x;
        };
        const auto need = [&](size_t n) {
            if (data.size() - p < n)
                throw Error("not a readable BMP: its RLE data end early, at row " + std::to_string(h - y));
        };
        while (y < h) {
            need(2);
            const uint8_t n = data[p], v = data[p + 1];
            p += 2;
            if (n > 0) {
                for (unsigned i = 0; i < n; ++i) put(four ? (i & 1 ? v & 15 : v >> 4) : v);
                continue;
            }
            if (v == 0) {  // end of line
                x = 0;
                ++y;
            } else if (v == 1) {  // end of picture
                break;
            } else if (v == 2) {  // delta
                need(2);
                x += data[p];
                y += data[p + 1];
                p += 2;
            } else {  // v literal pixels, padded to a whole word
                const size_t bytes = four ? (v + 1u) / 2 : v;
                need(bytes);
                for (unsigned i = 0; i < v; ++i) {
                    const uint8_t b = data[p + (four ? i / 2 : i)];
                    put(four ? (i & 1 ? b & 15 : b >> 4) : b);
                }
                p += bytes + (bytes & 1);
                if (p > data.size()) p = data.size();
            }
        }
    }

    std::FILE* f_;
    ReadOptions options_;
    int64_t base_ = 0;
    uint64_t size_ = 0, pixels_at_ = 0, stride_ = 0;
    uint32_t bpp_ = 0, compression_ = kRgb, entry_bytes_ = 4, y_ = 0;
    bool top_down_ = false;
    ImageInfo info_;
    Field fields_[4];
    std::vector<Rgb> colours_;
    IndexPalette index_palette_;
    std::vector<uint8_t> row_, whole_;
};

}  // namespace

std::unique_ptr<RowSource> open_bmp(std::FILE* f, const ReadOptions& options) {
    return std::make_unique<BmpSource>(f, options);
}

std::vector<Rgb> bmp_palette(std::FILE* f) { return BmpSource(f, {}).palette(); }

}  // namespace tv
