// read_tiff.cpp - TIFF through libtiff, a strip or a row of tiles at a time.
//
// The page the options name (the first by default) is read.  Taken here,
// from the samples libtiff decodes: grey (black or white is zero) and RGB
// of 1, 2, 4, 8 and 16 bits, with an alpha sample (premultiplied alpha is
// divided out); a palette of 1 to 8 bits (the high byte of its 16-bit entries,
// or taken as they are in the old files whose entries are all below 256);
// CMYK of 8 or 16 bits, turned to RGB as the JPEG reader turns it (each
// ink's complement times black's); YCbCr inside JPEG compression, which
// libtiff gives as RGB; contiguous and separate planes; strips and tiles.
// 16-bit samples are rounded to 8 bits.  Any other kind libtiff can turn
// into RGBA (CIE L*a*b*, LogLuv, subsampled YCbCr without JPEG) is read
// through its RGBA interface, whole, within the memory limit.  The page's
// orientation tag is stated in the info, for the Input to apply; its
// resolution is taken when its unit is inches or centimetres.  A palette
// page without alpha also gives its indices as they are (index_palette(),
// next_indices()), its colour map in its order, complete (the map holds
// an entry for every index of the depth).
//
// What is held: one strip (all its planes) or one row of tiles, decoded,
// within the memory limit; a picture read through the RGBA interface, four
// bytes a pixel.  libtiff's own allocations are capped at the limit too.
//
// Bounds, checked when the file is opened: every strip or tile must lie
// within the file, and the samples the header claims must fit the bytes
// of its strips or tiles at the most its compression can code in a byte
// (1 for none, 64 for PackBits, 1,032 for deflate, 2,731 for LZW, 1,536
// for JPEG's 8 x 8 blocks, a row a bit for CCITT fax, 32,768 for the
// others, the most any of them reaches).
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/readers.h"

namespace tv {
namespace {

struct Client {
    std::FILE* f;
    int64_t base;
    uint64_t size;
    char message[256];
};

extern "C" tmsize_t client_read(thandle_t h, void* buf, tmsize_t n) {
    auto* c = static_cast<Client*>(h);
    return static_cast<tmsize_t>(std::fread(buf, 1, static_cast<size_t>(n), c->f));
}
extern "C" tmsize_t client_write(thandle_t, void*, tmsize_t) { return 0; }
extern "C" toff_t client_seek(thandle_t h, toff_t off, int whence) {
    auto* c = static_cast<Client*>(h);
    int64_t to = 0;
    if (whence == SEEK_SET) to = static_cast<int64_t>(off);
    else if (whence == SEEK_CUR) to = (::ftello(c->f) - c->base) + static_cast<int64_t>(off);
    else to = static_cast<int64_t>(c->size) + static_cast<int64_t>(off);
    if (to < 0 || ::fseeko(c->f, static_cast<off_t>(c->base + to), SEEK_SET) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(to);
}
extern "C" int client_close(thandle_t) { return 0; }
extern "C" toff_t client_size(thandle_t h) { return static_cast<Client*>(h)->size; }
extern "C" int client_map(thandle_t, void**, toff_t*) { return 0; }
extern "C" void client_unmap(thandle_t, void*, toff_t) {}

extern "C" __attribute__((format(printf, 4, 0))) int on_tiff_error(TIFF*, void* user, const char* module,
                                                                    const char* fmt, va_list ap) {
    auto* c = static_cast<Client*>(user);
    if (c->message[0] == '\0') {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(c->message, sizeof c->message, "%s%s%s", module ? module : "", module ? ": " : "", text);
        // Texts may quote the file: no control bytes in a message.
        for (char* p = c->message; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
    }
    return 1;
}
extern "C" int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The most bytes of samples a compression can code in one byte of file.
uint64_t most_per_byte(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1032;
        case COMPRESSION_LZW: return 2731;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: return 1536;
        default: return 32768;
    }
}

const char* compression_name(uint16_t c) {
    switch (c) {
        case COMPRESSION_NONE: return "uncompressed";
        case COMPRESSION_PACKBITS: return "PackBits";
        case COMPRESSION_LZW: return "LZW";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return "deflate";
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: return "JPEG";
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4: return "CCITT fax";
        default: return "compressed";
    }
}

class TiffSource final : public RowSource {
  public:
    TiffSource(std::FILE* f, const ReadOptions& options) : options_(options) {
        client_.f = f;
        client_.base = ::ftello(f);
        const int64_t left = bytes_left(f);
        if (left < 0) throw Error("not a readable TIFF: its size cannot be known");
        client_.size = static_cast<uint64_t>(left);
        client_.message[0] = '\0';
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (!opts) throw Error("out of memory");
        TIFFOpenOptionsSetErrorHandlerExtR(opts, on_tiff_error, &client_);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, on_tiff_warning, &client_);
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            opts, static_cast<tmsize_t>(std::min<uint64_t>(options.memory_limit, uint64_t{1} << 62)));
        tif_ = TIFFClientOpenExt("tiff", "rm", &client_, client_read, client_write, client_seek, client_close,
                                 client_size, client_map, client_unmap, opts);
        TIFFOpenOptionsFree(opts);
        if (!tif_) fail();
        try {
            setup();
        } catch (...) {
            TIFFClose(tif_);
            throw;
        }
    }
    ~TiffSource() override { TIFFClose(tif_); }

    const ImageInfo& info() const override { return info_; }
    const std::vector<Rgb>& palette() const { return colours_; }

    void next_row(uint8_t* rgba) override {
        if (rgba_mode_) {
            if (whole_.empty()) read_whole_rgba();
            const uint32_t* p = &whole_[static_cast<size_t>(row_) * info_.width];
            for (uint32_t x = 0; x < info_.width; ++x) {
                rgba[4 * size_t{x}] = static_cast<uint8_t>(TIFFGetR(p[x]));
                rgba[4 * size_t{x} + 1] = static_cast<uint8_t>(TIFFGetG(p[x]));
                rgba[4 * size_t{x} + 2] = static_cast<uint8_t>(TIFFGetB(p[x]));
                rgba[4 * size_t{x} + 3] = static_cast<uint8_t>(TIFFGetA(p[x]));
            }
        } else {
            if (row_ >= band_start_ + band_rows_ || row_ < band_start_) read_band(row_ / band_ * band_);
            convert(row_ - band_start_, rgba);
        }
        ++row_;
    }

    const IndexPalette* index_palette() const override {
        return index_palette_.colours.empty() ? nullptr : &index_palette_;
    }

    void next_indices(uint8_t* out) override {
        if (index_palette_.colours.empty()) throw Error("this picture's rows are not indices");
        if (row_ >= band_start_ + band_rows_ || row_ < band_start_) read_band(row_ / band_ * band_);
        const uint8_t* src = &planes_[0][static_cast<size_t>((row_ - band_start_) * row_bytes_)];
        for (uint32_t x = 0; x < info_.width; ++x)
            out[x] = static_cast<uint8_t>(sample(src, separate_ ? x : size_t{x} * spp_));
        ++row_;
    }

  private:
    [[noreturn]] void fail() const {
        throw Error(std::string("not a readable TIFF: ") +
                    (client_.message[0] ? client_.message : "libtiff cannot read it"));
    }
    [[noreturn]] static void refuse(const std::string& why) { throw Error("not a readable TIFF: " + why); }

    void setup() {
        const uint32_t want = options_.frame ? options_.frame : 1;
        if (want > 1 && !TIFFSetDirectory(tif_, static_cast<tdir_t>(want - 1))) {
            client_.message[0] = '\0';
            const unsigned pages = TIFFNumberOfDirectories(tif_);
            throw Error("--frame " + std::to_string(want) + ": the TIFF holds " + std::to_string(pages) +
                        (pages == 1 ? " page" : " pages"));
        }
        uint32_t w = 0, h = 0;
        if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h) || !w || !h)
            refuse("it has no size");
        info_.width = w;
        info_.height = h;
        uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps_);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp_);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression_);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
        if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric_))
            photometric_ = spp_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        separate_ = planar == PLANARCONFIG_SEPARATE && spp_ > 1;
        tiled_ = TIFFIsTiled(tif_);
        if (orientation >= 1 && orientation <= 8) info_.orientation = orientation;
        float xres = 0, yres = 0;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &yres) &&
            xres > 0 && yres > 0 && xres < 1e7f && yres < 1e7f && (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
            const double per_inch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
            info_.dpi_x = xres * per_inch;
            info_.dpi_y = yres * per_inch;
        }
        if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
            refuse(format == SAMPLEFORMAT_IEEEFP ? "floating-point samples are not read"
                                                 : "signed or complex samples are not read");
        if (spp_ == 0) refuse("no samples a pixel");

        // Extra samples: the first, when it is alpha, is taken.
        uint16_t extra = 0;
        uint16_t* types = nullptr;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extra, &types);
        unsigned colour = 0;
        switch (photometric_) {
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_PALETTE: colour = 1; break;
            case PHOTOMETRIC_RGB: colour = 3; break;
            case PHOTOMETRIC_SEPARATED: colour = 4; break;
            default: colour = 0; break;
        }
        uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_INKSET, &inkset);
        const bool depth_ok = bps_ == 1 || bps_ == 2 || bps_ == 4 || bps_ == 8 || bps_ == 16;
        bool native = colour != 0 && depth_ok && spp_ >= colour;
        if (photometric_ == PHOTOMETRIC_PALETTE && bps_ > 8) native = false;
        if ((photometric_ == PHOTOMETRIC_RGB || photometric_ == PHOTOMETRIC_SEPARATED) && bps_ < 8) native = false;
        if (photometric_ == PHOTOMETRIC_SEPARATED && inkset != INKSET_CMYK) native = false;
        if (photometric_ == PHOTOMETRIC_YCBCR && compression_ == COMPRESSION_JPEG && bps_ == 8 && spp_ == 3 &&
            !separate_) {
            // libtiff's JPEG codec turns YCbCr into RGB.
            TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            photometric_ = PHOTOMETRIC_RGB;
            colour = 3;
            native = true;
        }
        colour_ = colour;
        if (native && spp_ > colour && extra >= 1 && types &&
            (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA)) {
            alpha_ = true;
            premultiplied_ = types[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        info_.has_alpha = alpha_;

        check_claim();

        if (photometric_ == PHOTOMETRIC_PALETTE && native) {
            read_colour_map();
            if (!alpha_) {
                index_palette_.colours = colours_;
                index_palette_.alpha.assign(colours_.size(), 255);
            }
        }

        const char* kind = photometric_ == PHOTOMETRIC_MINISBLACK || photometric_ == PHOTOMETRIC_MINISWHITE ? "grey"
                           : photometric_ == PHOTOMETRIC_PALETTE ? "palette"
                           : photometric_ == PHOTOMETRIC_RGB ? "RGB"
                           : photometric_ == PHOTOMETRIC_SEPARATED ? "CMYK"
                           : photometric_ == PHOTOMETRIC_YCBCR ? "YCbCr"
                           : photometric_ == PHOTOMETRIC_CIELAB ? "CIE L*a*b*"
                                                                : "other colour";
        info_.kind = "TIFF, " + std::to_string(bps_) + "-bit " + kind + (alpha_ ? "+alpha" : "") + ", " +
                     compression_name(compression_) + (tiled_ ? ", tiled" : ", in strips") +
                     (separate_ ? ", planes apart" : "");
        if (want > 1) info_.kind += ", page " + std::to_string(want);

        if (!native) {
            char why[1024] = "";
            if (!TIFFRGBAImageOK(tif_, why)) {
                for (char* p = why; *p; ++p)
                    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
                refuse(std::string(why[0] ? why : "a kind of TIFF that is not read"));
            }
            // Four bytes a pixel (by division: w x h x 4 may pass 2^64).
            if (h > options_.memory_limit / 4 / w)
                throw Error(std::string("a TIFF of ") + kind + " is held whole while it is read, and this one of " +
                            std::to_string(w) + " x " + std::to_string(h) + " pixels takes " +
                            (uint64_t{w} * h > UINT64_MAX / 4 ? std::string("more than 16 EiB")
                                                               : size_text(uint64_t{w} * h * 4)) +
                            ", above the memory limit of " + size_text(options_.memory_limit) + " (" +
                            kMemoryLimitHint + ")");
            rgba_mode_ = true;
            info_.has_alpha = true;
            info_.orientation = 1;  // libtiff's RGBA interface turns the rows itself
            return;
        }

        // One band: a strip, or a row of tiles, with all its planes.
        const unsigned per_plane = separate_ ? 1 : spp_;
        row_bytes_ = (uint64_t{w} * per_plane * bps_ + 7) / 8;
        if (tiled_) {
            uint32_t tw = 0, th = 0;
            if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th) || !tw ||
                !th)
                refuse("a tiled page without its tile size");
            tile_w_ = tw;
            band_ = th;
            tile_bytes_ = static_cast<uint64_t>(TIFFTileSize64(tif_));
            if (!tile_bytes_) fail();
        } else {
            uint32_t rps = h;
            TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rps);
            band_ = std::min(std::max<uint32_t>(rps, 1), h);
        }
        const uint64_t planes = separate_ ? spp_ : 1;
        if (band_ > options_.memory_limit / planes / row_bytes_)
            throw Error(std::string("a TIFF's ") + (tiled_ ? "row of tiles" : "strip") +
                        " is held whole while it is read, and this one of " + std::to_string(w) + " x " +
                        std::to_string(band_) + " pixels is above the memory limit of " +
                        size_text(options_.memory_limit) + " (" + kMemoryLimitHint + ")");
        planes_.resize(planes);
        for (auto& p : planes_) p.resize(static_cast<size_t>(row_bytes_ * band_));
    }

    // Each strip or tile within the file, and the samples claimed within
    // what their bytes can code (the header comment).
    void check_claim() {
        const uint32_t n = TIFFIsTiled(tif_) ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
        if (n == 0) refuse("no strips or tiles");
        uint64_t coded = 0;
        for (uint32_t i = 0; i < n; ++i) {
            int err = 0;
            const uint64_t off = TIFFGetStrileOffsetWithErr(tif_, i, &err);
            const uint64_t count = err ? 0 : TIFFGetStrileByteCountWithErr(tif_, i, &err);
            if (err) fail();
            if (off > client_.size || count > client_.size - off)
                refuse("a strip or tile past the end of the file");
            coded += count;
        }
        const uint64_t samples_bytes = (uint64_t{info_.width} * spp_ * bps_ + 7) / 8;  // a row, all planes
        const std::string claim = "the header claims " + std::to_string(info_.width) + " x " +
                                  std::to_string(info_.height) + " pixels";
        const bool fax = compression_ == COMPRESSION_CCITTRLE || compression_ == COMPRESSION_CCITTFAX3 ||
                         compression_ == COMPRESSION_CCITTFAX4 || compression_ == COMPRESSION_CCITTRLEW;
        const bool over = fax ? info_.height / 8 > coded
                              : info_.height > coded * most_per_byte(compression_) / samples_bytes;
        if (over)
            throw Error(claim + ", more than its " + std::to_string(coded) + " bytes of " +
                        compression_name(compression_) + " data can hold");
    }

    void read_colour_map() {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            refuse("a palette page without its colour map");
        const size_t n = size_t{1} << bps_;
        bool eight = true;
        for (size_t i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
        // The high byte, as libtiff's own RGBA reading takes it: writers store
        // v * 257 or v * 256.
        const auto to8 = [eight](uint16_t v) { return static_cast<uint8_t>(eight ? v : v >> 8); };
        for (size_t i = 0; i < n; ++i) colours_.push_back({to8(r[i]), to8(g[i]), to8(b[i])});
    }

    void read_band(uint32_t first) {
        band_start_ = first;
        band_rows_ = std::min(band_, info_.height - first);
        for (size_t p = 0; p < planes_.size(); ++p) {
            if (!tiled_) {
                const uint32_t strip = TIFFComputeStrip(tif_, first, static_cast<uint16_t>(p));
                const tmsize_t want = static_cast<tmsize_t>(row_bytes_ * band_rows_);
                if (TIFFReadEncodedStrip(tif_, strip, planes_[p].data(), want) < want) fail_at(first);
                continue;
            }
            tile_.resize(static_cast<size_t>(tile_bytes_));
            const uint64_t tile_row = tile_bytes_ / band_;
            const unsigned per_plane = separate_ ? 1 : spp_;
            for (uint32_t x = 0; x < info_.width; x += tile_w_) {
                const uint32_t t = TIFFComputeTile(tif_, x, first, 0, static_cast<uint16_t>(p));
                if (TIFFReadEncodedTile(tif_, t, tile_.data(), static_cast<tmsize_t>(tile_bytes_)) < 0) fail_at(first);
                const uint64_t at = uint64_t{x} * per_plane * bps_ / 8;
                const uint64_t n = std::min<uint64_t>(tile_row, row_bytes_ - at);
                for (uint32_t y = 0; y < band_rows_; ++y)
                    std::memcpy(&planes_[p][static_cast<size_t>(y * row_bytes_ + at)], &tile_[static_cast<size_t>(y * tile_row)],
                                static_cast<size_t>(n));
            }
        }
    }

    [[noreturn]] void fail_at(uint32_t row) const {
        throw Error(std::string("not a readable TIFF: ") +
                    (client_.message[0] ? client_.message : "its data are damaged or cut short") + ", at row " +
                    std::to_string(row + 1) + " of " + std::to_string(info_.height));
    }

    uint32_t sample(const uint8_t* src, size_t i) const {
        switch (bps_) {
            case 8: return src[i];
            case 16: {
                uint16_t v;
                std::memcpy(&v, src + 2 * i, 2);  // libtiff gives host order
                return v;
            }
            default: {
                const size_t bit = i * bps_;
                return (src[bit >> 3] >> (8 - bps_ - (bit & 7))) & ((1u << bps_) - 1);
            }
        }
    }

    uint8_t to8(uint32_t v) const {
        return bps_ == 8 ? static_cast<uint8_t>(v) : scale_to_8(v, (bps_ == 16 ? 65535u : (1u << bps_) - 1));
    }

    void convert(uint32_t y, uint8_t* rgba) const {
        const size_t at = static_cast<size_t>(y * row_bytes_);
        for (uint32_t x = 0; x < info_.width; ++x) {
            uint32_t s[5] = {};
            const unsigned n = std::min<unsigned>(colour_ + (alpha_ ? 1 : 0), 5);
            for (unsigned c = 0; c < n; ++c)
                s[c] = separate_ ? sample(&planes_[c][at], x) : sample(&planes_[0][at], size_t{x} * spp_ + c);
            uint8_t* o = rgba + 4 * static_cast<size_t>(x);
            o[3] = alpha_ ? to8(s[colour_]) : 255;
            switch (photometric_) {
                case PHOTOMETRIC_MINISBLACK:
                case PHOTOMETRIC_MINISWHITE: {
                    const uint32_t max = bps_ == 16 ? 65535u : (1u << bps_) - 1;
                    o[0] = o[1] = o[2] = to8(photometric_ == PHOTOMETRIC_MINISWHITE ? max - s[0] : s[0]);
                    break;
                }
                case PHOTOMETRIC_PALETTE: {
                    const bool in = s[0] < colours_.size();
                    o[0] = in ? colours_[s[0]].r : 0;
                    o[1] = in ? colours_[s[0]].g : 0;
                    o[2] = in ? colours_[s[0]].b : 0;
                    break;
                }
                case PHOTOMETRIC_SEPARATED: {
                    const unsigned k = 255u - to8(s[3]);
                    for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(((255u - to8(s[c])) * k + 127) / 255);
                    break;
                }
                default:
                    for (int c = 0; c < 3; ++c) o[c] = to8(s[c]);
                    break;
            }
            if (premultiplied_) {
                const unsigned a = o[3];
                for (int c = 0; c < 3; ++c)
                    o[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (o[c] * 255u + a / 2) / a));
            }
        }
    }

    void read_whole_rgba() {
        try {
            whole_.assign(static_cast<size_t>(info_.width) * info_.height, 0);
        } catch (const std::bad_alloc&) {
            throw Error("out of memory for a TIFF of " + size_text(uint64_t{info_.width} * info_.height * 4));
        }
        if (!TIFFReadRGBAImageOriented(tif_, info_.width, info_.height, whole_.data(), ORIENTATION_TOPLEFT, 1))
            fail_at(0);
    }

    ReadOptions options_;
    Client client_{};
    TIFF* tif_ = nullptr;
    ImageInfo info_;
    uint16_t bps_ = 1, spp_ = 1, photometric_ = 0, compression_ = COMPRESSION_NONE;
    unsigned colour_ = 1;
    bool separate_ = false, tiled_ = false, alpha_ = false, premultiplied_ = false, rgba_mode_ = false;
    uint32_t band_ = 1, band_start_ = 0, band_rows_ = 0, tile_w_ = 0, row_ = 0;
    uint64_t row_bytes_ = 0, tile_bytes_ = 0;
    std::vector<std::vector<uint8_t>> planes_;
    std::vector<uint8_t> tile_;
    std::vector<uint32_t> whole_;
    std::vector<Rgb> colours_;
    IndexPalette index_palette_;
};

}  // namespace

std::unique_ptr<RowSource> open_tiff(std::FILE* f, const ReadOptions& options) {
    return std::make_unique<TiffSource>(f, options);
}

std::vector<Rgb> tiff_palette(std::FILE* f, const ReadOptions& options) {
    return TiffSource(f, options).palette();
}

}  // namespace tv
