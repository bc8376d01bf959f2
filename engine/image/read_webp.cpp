// read_webp.cpp - still WebP (lossy and lossless) through libwebp.
//
// libwebp decodes from memory, so the file is read whole and decoded to
// RGBA whole on the first row; both, together, must be within the memory
// limit, which is checked from the header before either is allocated.
// (Neither coding gives a floor of bytes a pixel: a flat lossless picture
// of 16,383 x 16,383 pixels codes in a few dozen bytes, so the memory
// limit, and WebP's own bound of 16,383 a side, are what bound a claim.)
// An animated file is refused: it is a sequence of frames to compose, not
// a picture.  Alpha is kept as the file has it.  An EXIF chunk gives the
// resolution and the orientation (exif.h), stated in the info for the
// Input to apply, as a JPEG's do.
#include <webp/decode.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/exif.h"
#include "engine/image/readers.h"

namespace tv {
namespace {

const char* status_text(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "an invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "damaged data";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "a feature libwebp does not support";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends early";
        default: return "damaged data";
    }
}

// The EXIF chunk of an extended (VP8X) file: its TIFF bytes, some writers
// putting "Exif\0\0" in front; every chunk's size checked against the
// file.
ExifFacts webp_exif(const std::vector<uint8_t>& f) {
    const auto le32 = [&](size_t i) {
        return f[i] | uint32_t{f[i + 1]} << 8 | uint32_t{f[i + 2]} << 16 | uint32_t{f[i + 3]} << 24;
    };
    for (size_t at = 12; f.size() >= 8 && at <= f.size() - 8;) {
        const uint32_t size = le32(at + 4);
        if (size > f.size() - at - 8) break;
        if (std::memcmp(&f[at], "EXIF", 4) == 0) {
            const uint8_t* d = &f[at + 8];
            if (is_jpeg_exif(d, size)) return parse_jpeg_exif(d, size);
            return parse_exif(d, size);
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

class WebpSource final : public RowSource {
  public:
    WebpSource(std::FILE* f, const ReadOptions& options) {
        const int64_t left = bytes_left(f);
        if (left < 0) throw Error("not a readable WebP: its size cannot be known");
        const uint64_t bytes = static_cast<uint64_t>(left);
        if (bytes > options.memory_limit)
            throw Error("a WebP is held whole while it is read, and this file of " + size_text(bytes) +
                        " is above the memory limit of " + size_text(options.memory_limit) + " (" +
                        kMemoryLimitHint + ")");
        file_.resize(static_cast<size_t>(bytes));
        if (!file_.empty() && std::fread(file_.data(), 1, file_.size(), f) != file_.size())
            throw Error("not a readable WebP: the file cannot be read");
        WebPBitstreamFeatures features{};
        const VP8StatusCode s = WebPGetFeatures(file_.data(), file_.size(), &features);
        if (s != VP8_STATUS_OK) throw Error(std::string("not a readable WebP: ") + status_text(s));
        if (features.has_animation) throw Error("an animated WebP: not read by this tool (only still ones)");
        if (features.width <= 0 || features.height <= 0) throw Error("not a readable WebP: it has no pixels");
        info_.width = static_cast<uint32_t>(features.width);
        info_.height = static_cast<uint32_t>(features.height);
        info_.has_alpha = features.has_alpha;
        const char* coding = features.format == 2 ? "lossless" : features.format == 1 ? "lossy" : "mixed";
        info_.kind = std::string("WebP, ") + coding + (features.has_alpha ? ", with alpha" : "");
        const ExifFacts exif = webp_exif(file_);
        info_.orientation = exif.orientation;
        info_.dpi_x = exif.dpi_x;
        info_.dpi_y = exif.dpi_y;
        const uint64_t rgba = uint64_t{info_.width} * info_.height * 4;
        if (rgba > options.memory_limit - bytes)
            throw Error("a WebP is decoded whole while it is read, and this one of " + std::to_string(info_.width) +
                        " x " + std::to_string(info_.height) + " pixels takes " + size_text(rgba + bytes) +
                        ", above the memory limit of " + size_text(options.memory_limit) + " (" +
                        kMemoryLimitHint + ")");
    }

    const ImageInfo& info() const override { return info_; }

    void next_row(uint8_t* rgba) override {
        const size_t row_bytes = static_cast<size_t>(info_.width) * 4;
        if (pixels_.empty()) {
            try {
                pixels_.resize(row_bytes * info_.height);
            } catch (const std::bad_alloc&) {
                throw Error("out of memory for a WebP of " + size_text(uint64_t{row_bytes} * info_.height));
            }
            if (!WebPDecodeRGBAInto(file_.data(), file_.size(), pixels_.data(), pixels_.size(),
                                    static_cast<int>(row_bytes)))
                throw Error("not a readable WebP: its data are damaged or cut short");
            std::vector<uint8_t>().swap(file_);
        }
        std::memcpy(rgba, &pixels_[static_cast<size_t>(row_) * row_bytes], row_bytes);
        // A file whose header says it has no alpha may still code some (a
        // lossless stream ignores its own hint): its header is taken.
        if (!info_.has_alpha)
            for (size_t i = 3; i < row_bytes; i += 4) rgba[i] = 255;
        ++row_;
    }

  private:
    ImageInfo info_;
    std::vector<uint8_t> file_, pixels_;
    uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> open_webp(std::FILE* f, const ReadOptions& options) {
    return std::make_unique<WebpSource>(f, options);
}

}  // namespace tv
