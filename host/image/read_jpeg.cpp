// read_jpeg.cpp - JPEG through libjpeg-turbo, one scanline per row.
//
// Grey, YCbCr and RGB files are decoded straight to RGBA; CMYK and YCCK
// ones to CMYK and then to RGB (Adobe's files store the inks inverted).
// Decoding starts at the first row, once the tool has checked the size.
// The JFIF density gives the resolution when its unit is inches or
// centimetres.  libjpeg reports fatal errors through error_exit, which here
// jumps back to the call that started the work; a file that ends early,
// which libjpeg only warns about (it pads the image with grey), is an error
// here too.
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "host/image/readers.h"

namespace tool {
namespace {

struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void OnError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

extern "C" void OnMessage(j_common_ptr cinfo, int level) {
    // A premature end of the data is fatal here; other warnings are not.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) OnError(cinfo);
}

class JpegSource final : public RowSource {
  public:
    explicit JpegSource(std::FILE* f) {
        cinfo_.err = jpeg_std_error(&err_.pub);
        err_.pub.error_exit = OnError;
        err_.pub.emit_message = OnMessage;
        err_.message[0] = '\0';
        jpeg_create_decompress(&cinfo_);
        if (!Start(f)) {
            const std::string why = err_.message;
            jpeg_destroy_decompress(&cinfo_);
            throw Error("not a readable JPEG: " + why);
        }
        info_.width = cinfo_.output_width;
        info_.height = cinfo_.output_height;
        static const char* const kSpaces[] = {"unknown", "grey", "RGB", "YCbCr", "CMYK", "YCCK"};
        const int cs = cinfo_.jpeg_color_space;
        info_.kind = std::string("JPEG, ") + (cs >= 0 && cs <= 5 ? kSpaces[cs] : "other") +
                     (cinfo_.progressive_mode ? ", progressive" : "");
        if (cinfo_.saw_JFIF_marker && cinfo_.X_density && cinfo_.Y_density) {
            const double per_inch = cinfo_.density_unit == 1 ? 1.0 : cinfo_.density_unit == 2 ? 2.54 : 0.0;
            info_.dpi_x = cinfo_.X_density * per_inch;
            info_.dpi_y = cinfo_.Y_density * per_inch;
        }
        scan_.resize(static_cast<size_t>(info_.width) * 4);
    }
    ~JpegSource() override { jpeg_destroy_decompress(&cinfo_); }

    const ImageInfo& info() const override { return info_; }

    void next_row(uint8_t* rgba) override {
        if (!started_ && !Decompress()) throw Error("not a readable JPEG: " + std::string(err_.message));
        started_ = true;
        if (!ReadLine(cmyk_ ? scan_.data() : rgba))
            throw Error("not a readable JPEG: " + std::string(err_.message));
        if (!cmyk_) return;
        for (uint32_t x = 0; x < info_.width; ++x) {
            const uint8_t* p = &scan_[4 * x];
            // Adobe writes inverted inks, so each byte is already 255 - ink.
            const unsigned c = inverted_ ? p[0] : 255u - p[0], m = inverted_ ? p[1] : 255u - p[1],
                           y = inverted_ ? p[2] : 255u - p[2], k = inverted_ ? p[3] : 255u - p[3];
            rgba[4 * x] = static_cast<uint8_t>((c * k + 127) / 255);
            rgba[4 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
            rgba[4 * x + 2] = static_cast<uint8_t>((y * k + 127) / 255);
            rgba[4 * x + 3] = 255;
        }
    }

  private:
    bool Start(std::FILE* f) {
        if (setjmp(err_.jump)) return false;
        jpeg_stdio_src(&cinfo_, f);
        jpeg_read_header(&cinfo_, TRUE);
        cmyk_ = cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
        inverted_ = cmyk_ && cinfo_.saw_Adobe_marker;
        cinfo_.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_RGBA;
        jpeg_calc_output_dimensions(&cinfo_);
        return true;
    }

    // Started at the first row, after the tool has checked the size: a
    // progressive file's coefficients are held whole, within a bound.
    bool Decompress() {
        if (setjmp(err_.jump)) return false;
        cinfo_.mem->max_memory_to_use = 1L << 30;
        jpeg_start_decompress(&cinfo_);
        return true;
    }

    bool ReadLine(uint8_t* out) {
        if (setjmp(err_.jump)) return false;
        JSAMPROW row = out;
        if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) {
            std::snprintf(err_.message, sizeof err_.message, "the image data ends early");
            return false;
        }
        return true;
    }

    jpeg_decompress_struct cinfo_{};
    ErrorMgr err_{};
    ImageInfo info_;
    bool cmyk_ = false, inverted_ = false, started_ = false;
    std::vector<uint8_t> scan_;
};

}  // namespace

std::unique_ptr<RowSource> open_jpeg(std::FILE* f) { return std::make_unique<JpegSource>(f); }

}  // namespace tool
