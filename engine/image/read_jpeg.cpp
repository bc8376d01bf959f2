// read_jpeg.cpp - JPEG through libjpeg-turbo, one scanline per row.
//
// Grey, YCbCr and RGB files are decoded straight to RGBA; CMYK and YCCK
// ones to CMYK and then to RGB (Adobe's files store the inks inverted).
// Decoding starts at the first row, once the tool has checked the size.
// The JFIF density gives the resolution when its unit is inches or
// centimetres, else the EXIF data's resolution (exif.h); the EXIF data's
// orientation is stated in the info, for the Input to apply.
//
// libjpeg reports fatal errors through error_exit, which here jumps back
// to the call that started the work.  Damaged data it only warns about,
// and fills what it could not decode with grey: data that end early (the
// file cut short, or a marker where data should be: "premature end of data
// segment"), a bad Huffman or arithmetic code, a restart marker out of
// place, an inconsistent progression, and bytes left over after a scan
// (coded data that went out of step decode to fewer bits than the file
// has: libjpeg's fast path turns a bad code into a zero without a word, so
// that is how most damage in the middle shows).  Those warnings are
// failures here, with the row where the damage shows, unless the options
// are lenient; the file is read to its end marker after the last row so
// that leftover bytes are seen.  Warnings about the markers before the
// image (extraneous bytes between segments, an unknown JFIF revision, a
// bad ICC profile) leave the pixels whole and are ignored.
//
// Bounds, checked when the file is opened, before any row is decoded:
//   - Huffman coding spends at least one bit on each 8 x 8 block of a
//     component it codes (a sequential scan codes its DC difference and an
//     end of block, two codes of a bit or more; a progressive file's first
//     DC scan one code a block), so a file of N bytes holds at most 8 N
//     blocks of its smallest component: a header that claims more is
//     refused.  (Arithmetic coding has no such floor: a flat picture of
//     8,000 x 8,000 codes in about 125 bytes.  Such files are bounded by
//     the page limits alone.)
//   - A progressive or multi-scan file's coefficients are held whole until
//     its last scan is read (two bytes for each of a block's 64, for every
//     block of every component): more than the memory limit is refused.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "engine/image/exif.h"
#include "engine/image/readers.h"

namespace tv {
namespace {

struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 160];
    bool lenient = false;
    bool header_read = false;  // the image's size and scans are known
};

extern "C" void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// The warnings that mean the pixels are not the file's.  (A bad
// arithmetic code's number is declared only where the headers were built
// with arithmetic coding, so it is known by its text.)
bool is_damage(j_common_ptr cinfo, bool header_read) {
    const int code = cinfo->err->msg_code;
    if (code == JWRN_EXTRANEOUS_DATA) return header_read;  // after a scan, not among the first markers
    if (code >= 0 && code <= cinfo->err->last_jpeg_message && cinfo->err->jpeg_message_table[code] &&
        std::strcmp(cinfo->err->jpeg_message_table[code], "Corrupt JPEG data: bad arithmetic code") == 0)
        return true;
    switch (code) {
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            return true;
        default:
            return false;
    }
}

extern "C" void on_message(j_common_ptr cinfo, int level) {
    auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
    if (level >= 0 || e->lenient || !is_damage(cinfo, e->header_read)) return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    if (!e->header_read) {
        std::snprintf(e->message, sizeof e->message, "the data are damaged (%s; %s)", text, kLenientHint);
        std::longjmp(e->jump, 1);
    }
    // The row where the iMCU row being read begins (of the scan named,
    // when the file is held whole and read scan by scan).
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    const unsigned long rows_per = static_cast<unsigned long>(d->max_v_samp_factor) * DCTSIZE;
    char scan[40] = "";
    if (jpeg_has_multiple_scans(d)) std::snprintf(scan, sizeof scan, " in scan %d", d->input_scan_number);
    if (d->input_iMCU_row >= d->total_iMCU_rows) {
        std::snprintf(e->message, sizeof e->message, "the data are damaged%s, after the last row (%s; %s)",
                      scan, text, kLenientHint);
    } else {
        const unsigned long row = d->input_iMCU_row * rows_per + 1;
        std::snprintf(e->message, sizeof e->message,
                      "the data are damaged%s, found at row %lu of %lu (%s; %s)", scan, row,
                      static_cast<unsigned long>(d->image_height), text, kLenientHint);
    }
    std::longjmp(e->jump, 1);
}

class JpegSource final : public RowSource {
  public:
    JpegSource(std::FILE* f, const ReadOptions& options) : options_(options) {
        cinfo_.err = jpeg_std_error(&err_.pub);
        err_.pub.error_exit = on_error;
        err_.pub.emit_message = on_message;
        err_.message[0] = '\0';
        err_.lenient = options.lenient;
        jpeg_create_decompress(&cinfo_);
        const int64_t file_bytes = bytes_left(f);
        if (!start_decompress(f)) {
            const std::string why = err_.message;
            jpeg_destroy_decompress(&cinfo_);
            throw Error("not a readable JPEG: " + why);
        }
        try {
            check_bounds(file_bytes);
        } catch (...) {
            jpeg_destroy_decompress(&cinfo_);
            throw;
        }
        info_.width = cinfo_.output_width;
        info_.height = cinfo_.output_height;
        static const char* const kSpaces[] = {"unknown", "grey", "RGB", "YCbCr", "CMYK", "YCCK"};
        const int cs = cinfo_.jpeg_color_space;
        info_.kind = std::string("JPEG, ") + (cs >= 0 && cs <= 5 ? kSpaces[cs] : "other") +
                     (cinfo_.progressive_mode ? ", progressive" : "") +
                     (cinfo_.arith_code ? ", arithmetic-coded" : "");
        if (cinfo_.saw_JFIF_marker && cinfo_.X_density && cinfo_.Y_density) {
            const double per_inch = cinfo_.density_unit == 1 ? 1.0 : cinfo_.density_unit == 2 ? 2.54 : 0.0;
            info_.dpi_x = cinfo_.X_density * per_inch;
            info_.dpi_y = cinfo_.Y_density * per_inch;
        }
        // The first APP1 segment that holds EXIF data: the orientation, and
        // the resolution when the JFIF density gave none.
        for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next) {
            if (m->marker != JPEG_APP0 + 1 || !is_jpeg_exif(m->data, m->data_length)) continue;
            const ExifFacts exif = parse_jpeg_exif(m->data, m->data_length);
            info_.orientation = exif.orientation;
            if (info_.dpi_x == 0 || info_.dpi_y == 0) {
                info_.dpi_x = exif.dpi_x;
                info_.dpi_y = exif.dpi_y;
            }
            break;
        }
        scan_.resize(static_cast<size_t>(info_.width) * 4);
    }
    ~JpegSource() override { jpeg_destroy_decompress(&cinfo_); }

    const ImageInfo& info() const override { return info_; }

    void next_row(uint8_t* rgba) override {
        if (!started_ && !decompress()) throw Error("not a readable JPEG: " + std::string(err_.message));
        started_ = true;
        if (!read_line(cmyk_ ? scan_.data() : rgba))
            throw Error("not a readable JPEG: " + std::string(err_.message));
        if (cinfo_.output_scanline == cinfo_.output_height && !finish_decompress())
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
    bool start_decompress(std::FILE* f) {
        if (setjmp(err_.jump)) return false;
        jpeg_stdio_src(&cinfo_, f);
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);  // EXIF (orientation, resolution)
        jpeg_read_header(&cinfo_, TRUE);
        cmyk_ = cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
        inverted_ = cmyk_ && cinfo_.saw_Adobe_marker;
        cinfo_.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_RGBA;
        if (options_.scale_denominator > 1) {
            cinfo_.scale_num = 1;
            cinfo_.scale_denom = std::min(options_.scale_denominator, 8u);
            // A first look at the colours: the faster decoding will do.
            cinfo_.dct_method = JDCT_IFAST;
            cinfo_.do_fancy_upsampling = FALSE;
        }
        jpeg_calc_output_dimensions(&cinfo_);
        err_.header_read = true;
        return true;
    }

    // The two bounds of the header comment, from the components' blocks.
    void check_bounds(int64_t file_bytes) {
        uint64_t fewest = UINT64_MAX, coefficients = 0;
        for (int c = 0; c < cinfo_.num_components; ++c) {
            const jpeg_component_info& comp = cinfo_.comp_info[c];
            fewest = std::min<uint64_t>(fewest, uint64_t{comp.width_in_blocks} * comp.height_in_blocks);
            const uint64_t w = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor *
                               uint64_t(comp.h_samp_factor);
            const uint64_t h = (comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor *
                               uint64_t(comp.v_samp_factor);
            coefficients += w * h * DCTSIZE2 * sizeof(JCOEF);
        }
        const std::string pixels =
            std::to_string(cinfo_.image_width) + " x " + std::to_string(cinfo_.image_height) + " pixels";
        const uint64_t least = (fewest + 7) / 8;
        if (!cinfo_.arith_code && file_bytes >= 0 && least > static_cast<uint64_t>(file_bytes))
            throw Error("the header claims " + pixels + ", more than a Huffman-coded JPEG of " +
                        std::to_string(file_bytes) + " bytes can hold (it needs at least " +
                        std::to_string(least) + ")");
        if (jpeg_has_multiple_scans(&cinfo_) && coefficients > options_.memory_limit)
            throw Error(std::string("a ") + (cinfo_.progressive_mode ? "progressive" : "multi-scan") +
                        " JPEG is held whole while it is read, and this one of " + pixels + " takes " +
                        size_text(coefficients) + ", above the memory limit of " +
                        size_text(options_.memory_limit) + " (" + kMemoryLimitHint + ")");
    }

    // Started at the first row, after the tool has checked the size: a
    // progressive file's coefficients are held whole, within the limit
    // (checked above; libjpeg's own bound stops anything that gets past).
    bool decompress() {
        if (setjmp(err_.jump)) return false;
        cinfo_.mem->max_memory_to_use =
            static_cast<long>(std::min<uint64_t>(options_.memory_limit, static_cast<uint64_t>(LONG_MAX)));
        jpeg_start_decompress(&cinfo_);
        return true;
    }

    bool read_line(uint8_t* out) {
        if (setjmp(err_.jump)) return false;
        JSAMPROW row = out;
        if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) {
            std::snprintf(err_.message, sizeof err_.message, "the image data ends early");
            return false;
        }
        return true;
    }

    // After the last row: the rest of the file up to its end marker.
    bool finish_decompress() {
        if (setjmp(err_.jump)) return false;
        jpeg_finish_decompress(&cinfo_);
        return true;
    }

    ReadOptions options_;
    jpeg_decompress_struct cinfo_{};
    ErrorMgr err_{};
    ImageInfo info_;
    bool cmyk_ = false, inverted_ = false, started_ = false;
    std::vector<uint8_t> scan_;
};

}  // namespace

std::unique_ptr<RowSource> open_jpeg(std::FILE* f, const ReadOptions& options) {
    return std::make_unique<JpegSource>(f, options);
}

}  // namespace tv
