// convert.cpp - one image to one page.
#include "engine/convert.h"

#include <cstdio>
#include <optional>

#include "engine/image/readers.h"
#include "engine/output/safe_output.h"

namespace tv {
namespace {

// The rows of the input: their errors name the input, not the page.
class NamedRows final : public IndexSource {
  public:
    NamedRows(std::unique_ptr<IndexSource> inner, const std::string& name)
        : inner_(std::move(inner)), name_(name) {
        palette_ = inner_->palette();
    }
    std::string description() const override { return inner_->description(); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        named(name_, [&] { inner_->next_rows(out, rows); });
    }

  private:
    std::unique_ptr<IndexSource> inner_;
    const std::string& name_;
};

// Keying for a transparent index: alpha below the threshold becomes 0
// (the colour reduction's key), the rest is composited and opaque.
class KeyedRows final : public RowSource {
  public:
    KeyedRows(std::unique_ptr<RowSource> src, Rgb bg, int threshold)
        : src_(std::move(src)), bg_(bg), threshold_(threshold), info_(src_->info()) {
        info_.has_alpha = false;
    }
    const ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override {
        src_->next_row(rgba);
        const uint32_t w = info_.width;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = rgba + 4 * size_t{x};
            if (p[3] < threshold_) {
                p[3] = 0;
            } else {
                composite_row(p, 1, bg_);
            }
        }
    }

  private:
    std::unique_ptr<RowSource> src_;
    Rgb bg_;
    int threshold_;
    ImageInfo info_;
};

}  // namespace

ColourOptions colour_options(const WriteOptions& o, uint32_t band) {
    ColourOptions co;
    co.dither = o.dither;
    co.colours = o.colours;
    co.palette = o.palette_kind;
    co.file = &o.palette;
    co.band_rows = band;
    co.measure = o.measure;
    co.transparent_index = o.transparent_index;
    co.key_colour = o.background;
    co.shared = o.shared;
    return co;
}

std::unique_ptr<RowSource> page_rows(std::unique_ptr<RowSource> src, const WriteOptions& o) {
    if (o.transparent_index >= 0)
        return std::make_unique<KeyedRows>(std::move(src), o.background, o.alpha_threshold);
    return composite_over(std::move(src), o.background);
}

uint32_t scan_scale_for(uint32_t width, uint32_t height) {
    uint32_t d = 1;
    while (d < 8 && (uint64_t{width} / (2 * d)) * (height / (2 * d)) >= (uint64_t{1} << 20)) d *= 2;
    return d;
}

std::string convert(const RowOpener& open_raw, const std::string& in, const std::string& out,
                    const WriteOptions& o, IMAGEDESC* desc_out, const ReducedOpener& reduced,
                    int* colours) {
    bool own_indices = false;
    const ImageInfo info = named(in, [&] {
        const std::unique_ptr<RowSource> raw = open_raw();
        const ImageInfo i = raw->info();
        check_page_size(i.width, i.height);
        own_indices = keeps_indices(*raw, colour_options(o, 1));
        return i;
    });
    const uint32_t band = named(in, [&] { return band_rows_for(info.width, info.height, o.page.band_rows); });
    ColourOptions co = colour_options(o, band);
    const bool two_passes = !own_indices && named(in, [&] { return needs_scan(co); });

    std::unique_ptr<PageWatcher> progress;
    if (o.progress) progress = o.progress(in, info.width, info.height, two_passes);
    const auto watched = [&](std::unique_ptr<RowSource> rows) {
        if (progress) rows = progress->watch(std::move(rows));
        return page_rows(std::move(rows), o);
    };
    const RowOpener open = [&] { return watched(open_raw()); };
    const uint32_t scale = o.scan_scale ? o.scan_scale : scan_scale_for(info.width, info.height);
    if (reduced && scale > 1)
        co.scan = [&]() -> std::unique_ptr<RowSource> {
            std::unique_ptr<RowSource> rows = reduced(scale);
            return rows ? watched(std::move(rows)) : open();
        };

    std::optional<SafeOutput> output;
    if (o.out_fd < 0) named(out, [&] { output.emplace(out, o.force); });
    NamedRows indices(named(in, [&] { return reduce_colours(info.width, info.height, open, co); }), in);
    IMAGEDESC desc;
    named(out, [&] {
        write_page(indices, info.width, info.height, info.dpi_x, info.dpi_y, o.page,
                   output ? output->fd() : o.out_fd, desc);
        if (output) output->commit();
    });
    if (desc_out) *desc_out = desc;
    if (colours) *colours = indices.palette().count;

    char size[96];
    std::snprintf(size, sizeof size, "%u x %u, %d x %d dpi", info.width, info.height, desc.nHRes, desc.nVRes);
    return std::string(size) + ", " + info.kind + (info.has_alpha ? " (alpha over the background)" : "") +
           "; " + indices.description();
}

}  // namespace tv
