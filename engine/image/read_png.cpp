// read_png.cpp - PNG through libspng, row by row.
//
// Every colour type and bit depth (1 to 16) is decoded to RGBA: 8-bit
// images straight to RGBA8, 16-bit ones to RGBA16 and then rounded to 8
// bits.  tRNS transparency is applied; gamma is not (the samples are taken
// as they are stored, as most viewers show them).  A non-interlaced image
// is decoded one row per call.  An interlaced one is decoded whole on the
// first call, since Adam7's passes reach every row before any row is
// complete: it is held at its own depth (one bit a pixel for a 1-bit grey
// image, not four bytes), within the memory limit, and each row is turned
// into RGBA as it is handed out, as libspng turns the rows of the others.
// An eXIf chunk's orientation is stated in the info, for the Input to
// apply.  A damaged file is refused in libspng's words.
#include <spng.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/image/exif.h"
#include "engine/image/readers.h"

namespace tv {
namespace {

const char* colour_type_name(uint8_t t) {
    switch (t) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            return "grey";
        case SPNG_COLOR_TYPE_TRUECOLOR:
            return "truecolour";
        case SPNG_COLOR_TYPE_INDEXED:
            return "palette";
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return "grey+alpha";
        default:
            return "truecolour+alpha";
    }
}

class PngSource final : public RowSource {
  public:
    PngSource(std::FILE* f, const ReadOptions& options)
        : owner_(spng_ctx_new(0), spng_ctx_free), ctx_(owner_.get()) {
        if (!ctx_) throw Error("out of memory");
        // No limits beyond the driver's own are needed here: the tool checks
        // the size before it asks for any row.  Chunks are capped so that a
        // crafted file cannot make the decoder cache gigabytes of metadata.
        spng_set_chunk_limits(ctx_, 64u << 20, 64u << 20);
#ifdef TOLVAN_FUZZ_PNG_IGNORE_CRC
        // The fuzz target's build: its mutations do not mend the checksums.
        spng_set_crc_action(ctx_, SPNG_CRC_USE, SPNG_CRC_USE);
#else
        spng_set_crc_action(ctx_, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
#endif
        check_spng(spng_set_png_file(ctx_, f));
        spng_ihdr ihdr{};
        check_spng(spng_get_ihdr(ctx_, &ihdr));
        info_.width = ihdr.width;
        info_.height = ihdr.height;
        check_size_against_file(f, ihdr);
        interlaced_ = ihdr.interlace_method != SPNG_INTERLACE_NONE;
        deep_ = ihdr.bit_depth == 16;
        ihdr_ = ihdr;
        // Each optional chunk is there or not; any other answer is damage
        // (a bad checksum, a palette image without PLTE, an unknown
        // critical chunk, no IDAT), in libspng's words.
        const bool has_trns = chunk(spng_get_trns(ctx_, &trns_));
        has_trns_ = has_trns;
        info_.has_alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                          ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
        info_.kind = "PNG, " + std::to_string(ihdr.bit_depth) + "-bit " + colour_type_name(ihdr.color_type) +
                     (has_trns ? " with transparency" : "") + (interlaced_ ? ", interlaced" : "");
        spng_phys phys{};
        if (chunk(spng_get_phys(ctx_, &phys)) && phys.unit_specifier == 1 && phys.ppu_x && phys.ppu_y) {
            info_.dpi_x = phys.ppu_x * 0.0254;
            info_.dpi_y = phys.ppu_y * 0.0254;
        }
        spng_exif exif{};
        if (chunk(spng_get_exif(ctx_, &exif)))
            info_.orientation = parse_exif(reinterpret_cast<const uint8_t*>(exif.data), exif.length).orientation;
        if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && !chunk(spng_get_plte(ctx_, &plte_)))
            throw Error("not a readable PNG: a palette image without its palette (PLTE)");
        indexed_ = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
        if (indexed_) {
            for (uint32_t i = 0; i < plte_.n_entries; ++i) {
                index_palette_.colours.push_back(
                    {plte_.entries[i].red, plte_.entries[i].green, plte_.entries[i].blue});
                index_palette_.alpha.push_back(has_trns_ && i < trns_.n_type3_entries ? trns_.type3_alpha[i]
                                                                                      : 255);
            }
            index_palette_.complete = plte_.n_entries >= (1u << ihdr.bit_depth);
        }
        if (interlaced_) {
            // Held whole at the file's own depth: its size, against the limit.
            size_t whole = 0;
            check_spng(spng_decoded_image_size(ctx_, SPNG_FMT_PNG, &whole));
            if (whole > options.memory_limit)
                throw Error("an interlaced PNG is held whole while it is read, and this one of " +
                            std::to_string(info_.width) + " x " + std::to_string(info_.height) +
                            " pixels takes " + size_text(whole) + ", above the memory limit of " +
                            size_text(options.memory_limit) + " (" + kMemoryLimitHint + ")");
            whole_bytes_ = whole;
            row_bytes_ = whole / ihdr.height;
            fmt_ = SPNG_FMT_PNG;
            check_spng(spng_decode_image(ctx_, nullptr, 0, fmt_, SPNG_DECODE_PROGRESSIVE));
        } else if (indexed_) {
            // Decoded at the file's own depth, for its indices.
            size_t whole = 0;
            check_spng(spng_decoded_image_size(ctx_, SPNG_FMT_PNG, &whole));
            row_bytes_ = whole / ihdr.height;
            fmt_ = SPNG_FMT_PNG;
            check_spng(spng_decode_image(ctx_, nullptr, 0, fmt_, SPNG_DECODE_PROGRESSIVE));
        } else {
            fmt_ = deep_ ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
            check_spng(spng_decode_image(ctx_, nullptr, 0, fmt_, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
            row_bytes_ = static_cast<size_t>(info_.width) * (deep_ ? 8 : 4);
        }
    }

    const ImageInfo& info() const override { return info_; }

    void next_row(uint8_t* rgba) override {
        if (interlaced_) {
            if (whole_.empty()) decode_whole();
            own_to_rgba(whole_.data() + static_cast<size_t>(row_) * row_bytes_, rgba);
        } else if (indexed_) {
            row16_.resize(row_bytes_);
            decode_row(row16_.data());
            own_to_rgba(row16_.data(), rgba);
        } else if (deep_) {
            row16_.resize(row_bytes_);
            decode_row(row16_.data());
            emit(row16_.data(), rgba);
        } else {
            decode_row(rgba);
        }
        ++row_;
    }

    const IndexPalette* index_palette() const override { return indexed_ ? &index_palette_ : nullptr; }

    // An index past the palette (which libspng lets through) is given as
    // it is: the palette is not complete then.
    void next_indices(uint8_t* out) override {
        const uint8_t* src;
        if (interlaced_) {
            if (whole_.empty()) decode_whole();
            src = whole_.data() + static_cast<size_t>(row_) * row_bytes_;
        } else {
            row16_.resize(row_bytes_);
            decode_row(row16_.data());
            src = row16_.data();
        }
        const unsigned depth = ihdr_.bit_depth, mask = (1u << depth) - 1;
        for (uint32_t x = 0; x < info_.width; ++x) {
            const size_t bit = size_t{x} * depth;
            out[x] =
                depth == 8 ? src[x] : static_cast<uint8_t>((src[bit >> 3] >> (8 - depth - (bit & 7))) & mask);
        }
        ++row_;
    }

  private:
    // Deflate codes at most about 1,032 bytes from one, so a file must hold
    // at least that share of its filtered rows: a header that claims more
    // is refused before anything is allocated for it.
    static void check_size_against_file(std::FILE* f, const spng_ihdr& h) {
        const int64_t size = bytes_left(f);
        if (size < 0) return;
        static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
        const uint64_t bits = uint64_t{h.width} * kChannels[h.color_type % 7] * h.bit_depth;
        const uint64_t filtered = uint64_t{h.height} * (1 + (bits + 7) / 8);
        if (filtered / 1032 > static_cast<uint64_t>(size))
            throw Error("the header claims " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                        " pixels, more than a file of " + std::to_string(size) + " bytes can hold");
    }

    static void check_spng(int r) {
        if (r != 0) throw Error(std::string("not a readable PNG: ") + spng_strerror(r));
    }

    static bool chunk(int r) {
        if (r == SPNG_ECHUNKAVAIL) return false;
        check_spng(r);
        return true;
    }

    // The last row gives SPNG_EOI: the image is complete, which is no error.
    void decode_row(uint8_t* out) {
        const int r = spng_decode_row(ctx_, out, row_bytes_);
        if (r != 0 && r != SPNG_EOI) check_spng(r);
    }

    void decode_whole() {
        try {
            whole_.assign(whole_bytes_, 0);
        } catch (const std::bad_alloc&) {
            throw Error("out of memory for an interlaced image of " + size_text(whole_bytes_));
        }
        // The last row may end the image (SPNG_EOI), or leave that to the
        // next call for the row's place (small images whose last pass is
        // empty).
        for (;;) {
            spng_row_info ri{};
            const int where = spng_get_row_info(ctx_, &ri);
            if (where == SPNG_EOI) break;
            check_spng(where);
            const int r = spng_decode_row(ctx_, whole_.data() + static_cast<size_t>(ri.row_num) * row_bytes_,
                                          row_bytes_);
            if (r == SPNG_EOI) break;
            check_spng(r);
        }
    }

    // One row at the file's own depth (samples packed from a byte's top
    // bits down, 16-bit ones in host order) to RGBA, tRNS applied.
    void own_to_rgba(const uint8_t* src, uint8_t* rgba) const {
        const unsigned depth = ihdr_.bit_depth, maxval = (1u << depth) - 1;
        auto sample = [&](size_t i) -> uint32_t {
            if (depth == 16) {
                uint16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                return v;
            }
            if (depth == 8) return src[i];
            const size_t bit = i * depth;
            return (src[bit >> 3] >> (8 - depth - (bit & 7))) & maxval;
        };
        auto scale = [&](uint32_t v) { return depth == 8 ? static_cast<uint8_t>(v) : scale_to_8(v, maxval); };
        for (uint32_t x = 0; x < info_.width; ++x) {
            uint8_t* o = rgba + 4 * static_cast<size_t>(x);
            switch (ihdr_.color_type) {
                case SPNG_COLOR_TYPE_GRAYSCALE: {
                    const uint32_t g = sample(x);
                    o[0] = o[1] = o[2] = scale(g);
                    o[3] = has_trns_ && g == trns_.gray ? 0 : 255;
                    break;
                }
                case SPNG_COLOR_TYPE_TRUECOLOR: {
                    const uint32_t r = sample(3 * size_t{x}), g = sample(3 * size_t{x} + 1),
                                   b = sample(3 * size_t{x} + 2);
                    o[0] = scale(r);
                    o[1] = scale(g);
                    o[2] = scale(b);
                    o[3] = has_trns_ && r == trns_.red && g == trns_.green && b == trns_.blue ? 0 : 255;
                    break;
                }
                case SPNG_COLOR_TYPE_INDEXED: {
                    // An index past the palette is opaque black, as libspng gives it.
                    const uint32_t i = sample(x);
                    const bool in = i < plte_.n_entries;
                    o[0] = in ? plte_.entries[i].red : 0;
                    o[1] = in ? plte_.entries[i].green : 0;
                    o[2] = in ? plte_.entries[i].blue : 0;
                    o[3] = has_trns_ && i < trns_.n_type3_entries ? trns_.type3_alpha[i] : 255;
                    break;
                }
                case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
                    o[0] = o[1] = o[2] = scale(sample(2 * size_t{x}));
                    o[3] = scale(sample(2 * size_t{x} + 1));
                    break;
                default:
                    for (int c = 0; c < 4; ++c) o[c] = scale(sample(4 * size_t{x} + c));
                    break;
            }
        }
    }

    void emit(const uint8_t* src, uint8_t* rgba) const {
        if (!deep_) {
            std::memcpy(rgba, src, row_bytes_);
            return;
        }
        for (size_t i = 0; i < static_cast<size_t>(info_.width) * 4; ++i) {
            uint16_t v;
            std::memcpy(&v, src + 2 * i, 2);  // host order in RGBA16
            rgba[i] = scale_to_8(v, 65535);
        }
    }

    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> owner_;  // freed even when the constructor throws
    spng_ctx* ctx_;
    ImageInfo info_;
    int fmt_ = SPNG_FMT_RGBA8;
    bool interlaced_ = false, deep_ = false, has_trns_ = false, indexed_ = false;
    IndexPalette index_palette_;
    spng_ihdr ihdr_{};
    spng_trns trns_{};
    spng_plte plte_{};
    size_t row_bytes_ = 0, whole_bytes_ = 0;
    uint32_t row_ = 0;
    std::vector<uint8_t> row16_, whole_;
};

}  // namespace

std::unique_ptr<RowSource> open_png(std::FILE* f, const ReadOptions& options) {
    return std::make_unique<PngSource>(f, options);
}

}  // namespace tv

namespace tv {

std::vector<Rgb> png_plte(std::FILE* f) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) throw Error("out of memory");
    std::vector<Rgb> out;
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> owner(ctx, spng_ctx_free);
#ifdef TOLVAN_FUZZ_PNG_IGNORE_CRC
    spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
#else
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
#endif
    spng_plte plte{};
    spng_ihdr ihdr{};
    int r = spng_set_png_file(ctx, f);
    if (r == 0) r = spng_get_ihdr(ctx, &ihdr);
    if (r == 0 && ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        r = spng_get_plte(ctx, &plte);
        if (r == SPNG_ECHUNKAVAIL)
            throw Error("not a readable PNG: a palette image without its palette (PLTE)");
        for (uint32_t i = 0; r == 0 && i < plte.n_entries; ++i)
            out.push_back({plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue});
    }
    if (r != 0) throw Error(std::string("not a readable PNG: ") + spng_strerror(r));
    return out;
}

}  // namespace tv
