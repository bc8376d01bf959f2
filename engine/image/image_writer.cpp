// image_writer.cpp - PNG and PPM, row by row, to a file descriptor.
#include "engine/image/image_writer.h"

#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/image/readers.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

// Buffered, complete writes to fd; the first failure is kept and thrown.
class FdSink {
  public:
    // The sink only borrows fd and has no destructor that flushes: what is still in buf_ reaches
    // the file through an explicit flush(), so a writer that is dropped without finish() loses its
    // last bytes.
    explicit FdSink(int fd) : fd_(fd) { buf_.reserve(kSize); }

    void put(const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        // The loop relies on buf_ having room at the top of each turn, which the flush at exactly
        // kSize guarantees; without it k would be 0 and the loop would not end. 100000 bytes into
        // an empty buffer go out as 65536, and 34464 wait.
        while (n > 0) {
            const std::size_t k = std::min(n, kSize - buf_.size());
            buf_.insert(buf_.end(), b, b + k);
            b += k;
            n -= k;
            if (buf_.size() == kSize) flush();
        }
    }

    void flush() {
        // The buffer is emptied only after the write succeeded, and errno is read in the same
        // expression, before another call can change it.
        if (!write_all(fd_, buf_.data(), buf_.size())) throw Error(reason("cannot write", errno));
        buf_.clear();
    }

  private:
    static constexpr std::size_t kSize = 1u << 16;
    int fd_;
    std::vector<uint8_t> buf_;
};

class PpmWriter final : public ImageWriter {
  public:
    // over_ stays empty for an opaque image, so the extra row is paid for only when there is alpha
    // to composite.
    PpmWriter(int fd, const ImageInfo& info)
        : sink_(fd), info_(info), rgb_(std::size_t{info.width} * 3), over_(info.has_alpha ? info.width * 4u : 0u) {
        const std::string head =
            "P6\n" + std::to_string(info.width) + " " + std::to_string(info.height) + "\n255\n";
        sink_.put(head.data(), head.size());
    }
    void write_row(const uint8_t* rgba) override {
        uint8_t* out = rgb_.data();
        if (!info_.has_alpha) {  // every alpha is 255: the colours as they are
            for (std::size_t x = 0; x < info_.width; ++x, out += 3, rgba += 4) std::memcpy(out, rgba, 3);
        } else {  // over black, as write composites
            // composite_row works in place and the caller's row is const, so the compositing is
            // done on a copy.
            std::memcpy(over_.data(), rgba, over_.size());
            composite_row(over_.data(), info_.width, Rgb{0, 0, 0});
            const uint8_t* p = over_.data();
            for (std::size_t x = 0; x < info_.width; ++x, out += 3, p += 4) std::memcpy(out, p, 3);
        }
        sink_.put(rgb_.data(), rgb_.size());
    }
    void finish() override { sink_.flush(); }

  private:
    FdSink sink_;
    ImageInfo info_;
    std::vector<uint8_t> rgb_;
    std::vector<uint8_t> over_;  // a row composited, when there is alpha
};

// Each colour of a palette to the first index that has it.
class ColourIndex {
  public:
    explicit ColourIndex(const std::vector<Rgb>& palette) {
        keys_.fill(kEmpty);
        // Going from the last entry to the first, an equal colour finds its own slot again and
        // overwrites the index: with the same colour at 2 and 5, 5 is stored first and then
        // replaced by 2.
        for (std::size_t k = palette.size(); k-- > 0;) {  // the first of equal entries wins
            const uint32_t key = colour_key(palette[k].r, palette[k].g, palette[k].b);
            // Open addressing: a taken slot sends the key on to the next one, wrapping at the end.
            // find() walks the same path, so the two must probe alike.
            std::size_t at = hash_key(key);
            while (keys_[at] != kEmpty && keys_[at] != key) at = (at + 1) % kSlots;
            keys_[at] = key;
            indices_[at] = static_cast<uint8_t>(k);
        }
    }

    // The index of the colour at rgba, or -1 when the palette lacks it.
    int find(const uint8_t* rgba) {
        const uint32_t key = colour_key(rgba[0], rgba[1], rgba[2]);
        // Runs of one colour are answered without a probe. last_key_ starts as kEmpty, which no
        // pixel's key can equal, so the first call cannot match by accident; a colour that is not
        // found leaves the remembered pair as it was.
        if (key == last_key_) return last_index_;
        for (std::size_t at = hash_key(key);; at = (at + 1) % kSlots) {
            // An empty slot ends the search, as the constructor would have put the key there. The
            // loop ends only because the table is never full, which holds for the 256 entries at
            // most that PngWriter lets through.
            if (keys_[at] == kEmpty) return -1;
            if (keys_[at] == key) {
                last_key_ = key;
                last_index_ = indices_[at];
                return last_index_;
            }
        }
    }

  private:
    static constexpr std::size_t kSlots = 1024;     // at most 256 used: short probes
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no colour: keys have 24 bits
    static uint32_t colour_key(uint8_t r, uint8_t g, uint8_t b) {
        return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
    }
    // The product wraps at 32 bits and the shift keeps its top 10, giving 0 to 1023. The shift is
    // tied to kSlots: changing one without the other leaves slots unused or indexes past the
    // arrays.
    static std::size_t hash_key(uint32_t key) { return (key * 2654435761u) >> 22; }
    std::array<uint32_t, kSlots> keys_;
    std::array<uint8_t, kSlots> indices_{};
    uint32_t last_key_ = kEmpty;
    int last_index_ = -1;
};

// Indexed PNGs allow only depths 1, 2, 4 and 8, so 5 colours take 4 bits although 3 would hold
// them.
int index_depth(std::size_t colours) {
    if (colours <= 2) return 1;
    if (colours <= 4) return 2;
    if (colours <= 16) return 4;
    return 8;
}

class PngWriter final : public ImageWriter {
  public:
    PngWriter(int fd, const ImageInfo& info, const std::vector<Rgb>& palette)
        : sink_(fd), ctx_(spng_ctx_new(SPNG_CTX_ENCODER)), alpha_(info.has_alpha), width_(info.width) {
        if (!ctx_) throw Error("cannot start the PNG encoder");
        // A palette that is empty, too long or paired with alpha is passed over without an error,
        // and the PNG is written in true colour. From here on, index_ being set is what marks a
        // colour-mapped image.
        if (!palette.empty() && palette.size() <= 256 && !alpha_) {
            index_ = std::make_unique<ColourIndex>(palette);
            depth_ = index_depth(palette.size());
        }
        spng_ihdr ihdr{};
        ihdr.width = info.width;
        ihdr.height = info.height;
        ihdr.bit_depth = static_cast<uint8_t>(index_ ? depth_ : 8);
        ihdr.color_type = index_   ? SPNG_COLOR_TYPE_INDEXED
                          : alpha_ ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                                   : SPNG_COLOR_TYPE_TRUECOLOR;
        // The encoder keeps `this` for its callback, so the writer must stay at this address as
        // long as ctx_ lives.
        check(spng_set_png_stream(ctx_.get(), &PngWriter::write_callback, this));
        check(spng_set_ihdr(ctx_.get(), &ihdr));
        if (index_) {
            spng_plte plte{};
            plte.n_entries = static_cast<uint32_t>(palette.size());
            for (std::size_t k = 0; k < palette.size(); ++k)
                plte.entries[k] = {palette[k].r, palette[k].g, palette[k].b, 255};
            check(spng_set_plte(ctx_.get(), &plte));
        }
        if (info.dpi_x > 0 && info.dpi_y > 0) {
            spng_phys phys{};
            // pHYs counts pixels per metre and an inch is 0.0254 m: 300 dpi gives 11811.02, stored
            // as 11811.
            phys.ppu_x = static_cast<uint32_t>(std::lround(info.dpi_x / 0.0254));
            phys.ppu_y = static_cast<uint32_t>(std::lround(info.dpi_y / 0.0254));
            phys.unit_specifier = 1;  // metres
            check(spng_set_phys(ctx_.get(), &phys));
        }
        // No pixels are handed over here: progressive mode takes them later from spng_encode_row,
        // and the finalize flag has the end of the PNG written after the last row. The header,
        // palette and resolution must all be set before this call, since they precede the pixels
        // in the file. SPNG_FMT_PNG means that rows come in the layout the header declares, which
        // is why write_row packs them itself.
        check(spng_encode_image(ctx_.get(), nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
        if (index_)
            row_.resize((std::size_t{width_} * static_cast<std::size_t>(depth_) + 7) / 8);
        else if (!alpha_)
            row_.resize(std::size_t{width_} * 3);
    }

    void write_row(const uint8_t* rgba) override {
        const uint8_t* row = rgba;
        std::size_t len = std::size_t{width_} * 4;
        if (index_) {
            pack_row(rgba);
            row = row_.data();
            len = row_.size();
        } else if (!alpha_) {
            for (std::size_t x = 0; x < width_; ++x) std::memcpy(&row_[3 * x], rgba + 4 * x, 3);
            row = row_.data();
            len = row_.size();
        }
        const int r = spng_encode_row(ctx_.get(), row, len);
        // The encoder answers the image's last row with SPNG_EOI, which here means completion and
        // not failure.
        if (r != SPNG_EOI) check(r);
    }

    void finish() override { sink_.flush(); }

  private:
    // The row's indices, packed from each byte's top bits down.
    void pack_row(const uint8_t* rgba) {
        // The indices are ORed in below, so bits left from the previous row would corrupt this
        // one; clearing also zeroes the padding after the last pixel.
        std::fill(row_.begin(), row_.end(), uint8_t{0});
        const auto depth = static_cast<unsigned>(depth_);
        for (std::size_t x = 0; x < width_; ++x) {
            const int index = index_->find(rgba + 4 * x);
            if (index < 0)
                throw Error("pixel " + std::to_string(x + 1) + " of a row has a colour the palette lacks");
            // The depth divides 8, so an index never straddles two bytes. At depth 2, pixel 5
            // starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4, so index 3 sets 0x30.
            const std::size_t bit = x * depth;
            row_[bit >> 3] |= static_cast<uint8_t>(index << (8 - depth - (bit & 7)));
        }
    }

    static int write_callback(spng_ctx*, void* user, void* data, std::size_t n) {
        auto* self = static_cast<PngWriter*>(user);
        // An exception must not unwind through the C library's frames. The message is kept in
        // failure_ and an error code returned; check() then throws it again once the library has
        // handed the code back.
        try {
            self->sink_.put(data, n);
            return 0;
        } catch (const Error& e) {
            self->failure_ = e.what();
            return SPNG_IO_ERROR;
        }
    }

    void check(int r) {
        if (r == 0) return;
        // The sink's message comes first because it carries the system's reason, where the library
        // knows only that its callback failed.
        if (!failure_.empty()) throw Error(failure_);
        throw Error(std::string("cannot write the PNG: ") + spng_strerror(r));
    }

    struct Free {
        void operator()(spng_ctx* c) const { spng_ctx_free(c); }
    };
    FdSink sink_;
    std::unique_ptr<spng_ctx, Free> ctx_;
    bool alpha_;
    uint32_t width_;
    std::unique_ptr<ColourIndex> index_;  // set for a colour-mapped PNG
    int depth_ = 8;
    std::vector<uint8_t> row_;  // the row as the PNG stores it, when not RGBA
    std::string failure_;
};

}  // namespace

std::optional<ImageFormat> parse_image_format(const std::string& word) {
    const std::string w = lower_case(word);
    if (w == "png") return ImageFormat::png;
    if (w == "ppm") return ImageFormat::ppm;
    return std::nullopt;
}

std::optional<ImageFormat> image_format_for(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    // A slash after the last dot means that the dot belongs to a directory: "out.d/page" has no
    // ending, while "a.ppm.png" counts as PNG.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
    const std::string ext = lower_case(path.substr(dot + 1));
    // "pnm" is accepted as a file's ending only; parse_image_format does not know it as a word.
    if (ext == "pnm") return ImageFormat::ppm;
    return parse_image_format(ext);
}

std::unique_ptr<ImageWriter> make_image_writer(ImageFormat format, int fd, const ImageInfo& info,
                                               const std::vector<Rgb>& palette) {
    if (format == ImageFormat::png) return std::make_unique<PngWriter>(fd, info, palette);
    return std::make_unique<PpmWriter>(fd, info);
}

}  // namespace tv
