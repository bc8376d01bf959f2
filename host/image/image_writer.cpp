// image_writer.cpp - PNG and PPM, row by row, to a file descriptor.
#include "host/image/image_writer.h"

#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace tool {
namespace {

// Buffered, complete writes to fd; the first failure is kept and thrown.
class FdSink {
  public:
    explicit FdSink(int fd) : fd_(fd) { buf_.reserve(kSize); }

    // Input larger than the free space is split: 100000 bytes into an empty buffer send 65536 to
    // fd and leave 34464 waiting for a later put or flush.
    void put(const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        while (n > 0) {
            const std::size_t k = std::min(n, kSize - buf_.size());
            buf_.insert(buf_.end(), b, b + k);
            b += k;
            n -= k;
            if (buf_.size() == kSize) flush();
        }
    }

    // Nothing flushes on destruction, so the tail of the output reaches fd only when a writer's
    // finish calls this.
    void flush() {
        std::size_t done = 0;
        while (done < buf_.size()) {
            const ssize_t w = ::write(fd_, buf_.data() + done, buf_.size() - done);
            // A signal arrived before any byte was written, so the same range is tried again.
            if (w < 0 && errno == EINTR) continue;
            // A return of 0 sets no errno, so it is reported as a full disk instead of looping
            // forever.
            if (w <= 0) throw Error(std::string("cannot write: ") + std::strerror(w < 0 ? errno : ENOSPC));
            done += static_cast<std::size_t>(w);
        }
        buf_.clear();
    }

  private:
    static constexpr std::size_t kSize = 1u << 16;
    // Borrowed: it is never closed here.
    int fd_;
    std::vector<uint8_t> buf_;
};

class PpmWriter final : public ImageWriter {
  public:
    PpmWriter(int fd, const ImageInfo& info) : sink_(fd), info_(info), rgb_(std::size_t{info.width} * 3) {
        const std::string head =
            "P6\n" + std::to_string(info.width) + " " + std::to_string(info.height) + "\n255\n";
        sink_.put(head.data(), head.size());
    }
    // PPM has no alpha, so each channel is scaled by it, which amounts to compositing over black:
    // 200 at alpha 128 gives 25600 / 255 = 100, and alpha 255 changes nothing.
    void write_row(const uint8_t* rgba) override {
        for (std::size_t x = 0; x < info_.width; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                rgb_[3 * x + c] = static_cast<uint8_t>(rgba[4 * x + c] * rgba[4 * x + 3] / 255);
        sink_.put(rgb_.data(), rgb_.size());
    }
    void finish() override { sink_.flush(); }

  private:
    FdSink sink_;
    ImageInfo info_;
    std::vector<uint8_t> rgb_;
};

class PngWriter final : public ImageWriter {
  public:
    // The stream, header and resolution must be set before encoding starts. The encoder keeps
    // `this` for its callback, so the object must stay at one address.
    PngWriter(int fd, const ImageInfo& info)
        : sink_(fd), ctx_(spng_ctx_new(SPNG_CTX_ENCODER)), alpha_(info.has_alpha), width_(info.width) {
        if (!ctx_) throw Error("cannot start the PNG encoder");
        spng_ihdr ihdr{};
        ihdr.width = info.width;
        ihdr.height = info.height;
        ihdr.bit_depth = 8;
        ihdr.color_type = alpha_ ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
        check(spng_set_png_stream(ctx_.get(), &PngWriter::Write, this));
        check(spng_set_ihdr(ctx_.get(), &ihdr));
        // PNG stores pixels per metre, so 300 dpi becomes 300 / 0.0254, rounded to 11811. Unless
        // both values are positive the chunk is left out.
        if (info.dpi_x > 0 && info.dpi_y > 0) {
            spng_phys phys{};
            phys.ppu_x = static_cast<uint32_t>(std::lround(info.dpi_x / 0.0254));
            phys.ppu_y = static_cast<uint32_t>(std::lround(info.dpi_y / 0.0254));
            phys.unit_specifier = 1;  // metres
            check(spng_set_phys(ctx_.get(), &phys));
        }
        // No pixels are passed yet: progressive mode takes them row by row, and finalizing ends
        // the PNG after the last row.
        check(spng_encode_image(ctx_.get(), nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
        if (!alpha_) rgb_.resize(std::size_t{width_} * 3);
    }

    // Without alpha the fourth byte is dropped and the colours stay as they are, unlike PpmWriter,
    // which scales them.
    void write_row(const uint8_t* rgba) override {
        const uint8_t* row = rgba;
        if (!alpha_) {
            for (std::size_t x = 0; x < width_; ++x) std::memcpy(&rgb_[3 * x], rgba + 4 * x, 3);
            row = rgb_.data();
        }
        const int r = spng_encode_row(ctx_.get(), row, std::size_t{width_} * (alpha_ ? 4 : 3));
        // The last row returns SPNG_EOI, which means completion here, not an error.
        if (r != SPNG_EOI) check(r);
    }

    void finish() override { sink_.flush(); }

  private:
    // Called by libspng, which is C, so an Error must not pass through it: the message is kept in
    // failure_ and a code returned, from which check throws again.
    static int Write(spng_ctx*, void* user, void* data, std::size_t n) {
        auto* self = static_cast<PngWriter*>(user);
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
        // The sink's own message comes first because it carries the system's reason, where libspng
        // knows only of an I/O error.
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
    std::vector<uint8_t> rgb_;
    std::string failure_;
};

std::string Lower(std::string s) {
    // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<ImageFormat> parse_image_format(const std::string& word) {
    const std::string w = Lower(word);
    if (w == "png") return ImageFormat::png;
    if (w == "ppm") return ImageFormat::ppm;
    return std::nullopt;
}

std::optional<ImageFormat> image_format_for(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    // A dot inside a directory name is no extension: "out.d/page" gives nullopt.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
    const std::string ext = Lower(path.substr(dot + 1));
    // Accepted as an extension only; parse_image_format refuses the word "pnm".
    if (ext == "pnm") return ImageFormat::ppm;
    return parse_image_format(ext);
}

// Construction already queues output, so info must be final by now.
std::unique_ptr<ImageWriter> make_image_writer(ImageFormat format, int fd, const ImageInfo& info) {
    if (format == ImageFormat::png) return std::make_unique<PngWriter>(fd, info);
    return std::make_unique<PpmWriter>(fd, info);
}

}  // namespace tool
