// open_reader.cpp - the reader an Input's first bytes call for.  Kept apart
// from input.cpp so that only a program that opens pictures links the
// readers (and their libraries): reading a page back needs none of them.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "engine/image/input.h"
#include "engine/image/orientation.h"
#include "engine/image/pcx_file.h"
#include "engine/image/readers.h"

namespace tv {
namespace {

// A reader together with the stream it reads, closed after the reader.
class OwningSource final : public RowSource {
  public:
    OwningSource(std::FILE* f, std::unique_ptr<RowSource> inner) : f_(f), inner_(std::move(inner)) {}
    ~OwningSource() override {
        inner_.reset();
        std::fclose(f_);
    }
    const ImageInfo& info() const override { return inner_->info(); }
    void next_row(uint8_t* rgba) override { inner_->next_row(rgba); }
    const IndexPalette* index_palette() const override { return inner_->index_palette(); }
    void next_indices(uint8_t* indices) override { inner_->next_indices(indices); }

  private:
    std::FILE* f_;
    std::unique_ptr<RowSource> inner_;
};

// The rows turned as the file's orientation says, unless the options keep
// them as stored.
std::unique_ptr<RowSource> upright(std::unique_ptr<RowSource> src, const ReadOptions& o) {
    return o.orientation ? oriented(std::move(src), o.memory_limit) : std::move(src);
}

}  // namespace

std::unique_ptr<RowSource> Input::open_reduced(uint32_t denominator) const {
    if (kind() != FileKind::jpeg || denominator <= 1) return nullptr;
    ReadOptions o = options_;
    o.scale_denominator = denominator;
    std::unique_ptr<RowSource> src;
    std::FILE* f = stream();
    try {
        src = open_jpeg(f, o);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    return upright(std::make_unique<OwningSource>(f, std::move(src)), o);
}

namespace {

// The reader for a kind (a kind check_image_kind() has taken), or an
// Error for one this build was made without.
std::unique_ptr<RowSource> open_kind(FileKind k, std::FILE* f, const ReadOptions& o) {
    switch (k) {
        case FileKind::png: return open_png(f, o);
        case FileKind::jpeg: return open_jpeg(f, o);
        case FileKind::pnm: return open_pnm(f, o);
        case FileKind::bmp: return open_bmp(f, o);
#ifdef TV_HAVE_GIF
        case FileKind::gif: return open_gif(f, o);
#endif
#ifdef TV_HAVE_WEBP
        case FileKind::webp: return open_webp(f, o);
#endif
#ifdef TV_HAVE_TIFF
        case FileKind::tiff: return open_tiff(f, o);
#endif
        default: {
            const char* lib = k == FileKind::gif ? "giflib" : k == FileKind::webp ? "libwebp" : "libtiff";
            throw Error(std::string("a ") + kind_name(k) + " file: not read by this build of the tool (made without " +
                        lib + ")");
        }
    }
}

// A frame past the first is only in the kinds that hold several.
void check_frame(FileKind k, const ReadOptions& o) {
    if (o.frame > 1 && k != FileKind::gif && k != FileKind::tiff)
        throw Error("--frame " + std::to_string(o.frame) + ": a " + kind_name(k) +
                    " file holds one picture (frames are GIF's and pages TIFF's)");
}

}  // namespace

bool built_kind(FileKind k) {
    switch (k) {
        case FileKind::png:
        case FileKind::jpeg:
        case FileKind::pnm:
        case FileKind::bmp:
        case FileKind::pcx:
            return true;
#ifdef TV_HAVE_GIF
        case FileKind::gif:
            return true;
#endif
#ifdef TV_HAVE_WEBP
        case FileKind::webp:
            return true;
#endif
#ifdef TV_HAVE_TIFF
        case FileKind::tiff:
            return true;
#endif
        default:
            return false;
    }
}

std::unique_ptr<RowSource> Input::open() const {
    const FileKind k = kind();
    check_image_kind(head_);
    check_frame(k, options_);
    if (k == FileKind::pcx) return std::make_unique<pcx::Reader>(share());
    std::unique_ptr<RowSource> src;
    std::FILE* f = stream();
    try {
        src = open_kind(k, f, options_);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    // The stream is the source's from here on, closed with it.
    return upright(std::make_unique<OwningSource>(f, std::move(src)), options_);
}

std::vector<Rgb> indexed_palette(const Input& input) {
    std::FILE* f = input.stream();
    std::vector<Rgb> out;
    try {
        switch (input.kind()) {
            case FileKind::png: out = png_plte(f); break;
            case FileKind::bmp: out = bmp_palette(f); break;
#ifdef TV_HAVE_GIF
            case FileKind::gif: out = gif_palette(f, input.options()); break;
#endif
#ifdef TV_HAVE_TIFF
            case FileKind::tiff: out = tiff_palette(f, input.options()); break;
#endif
            default: break;
        }
    } catch (...) {
        std::fclose(f);
        throw;
    }
    std::fclose(f);
    return out;
}

}  // namespace tv
