// convert.cpp - one image to one page.
#include "host/cli/convert.h"

#include <cstdio>

#include "host/image/readers.h"
#include "host/output/safe_output.h"

namespace tool {
namespace {

// The rows of the input: their errors name the input, not the page.
class NamedRows final : public IndexSource {
  public:
    // name is kept as a reference and must outlive this object. The palette is copied once, so
    // inner must have it complete by now.
    NamedRows(std::unique_ptr<IndexSource> inner, const std::string& name)
        : inner_(std::move(inner)), name_(name) {
        palette_ = inner_->palette();
    }
    std::string description() const override { return inner_->description(); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        // The NamedError thrown here passes unchanged through the named(out, ...) around
        // write_page, so a read error still names the input.
        named(name_, [&] { inner_->next_rows(out, rows); });
    }

  private:
    std::unique_ptr<IndexSource> inner_;
    const std::string& name_;
};

}  // namespace

std::string convert(const RowOpener& open_raw, const std::string& in, const std::string& out,
                    const WriteOptions& o, IMAGEDESC* desc_out) {
    // A first opening just for the image's facts, so an unsuitable size is refused before the
    // output is touched.
    const ImageInfo info = named(in, [&] {
        const ImageInfo i = open_raw()->info();
        check_page_size(i.width, i.height);
        return i;
    });
    const uint32_t band = named(in, [&] { return band_rows_for(info.width, info.height, o.page.band_rows); });
    std::unique_ptr<PageProgress> progress;
    // The product is taken in 64 bits, since two 32-bit sides could wrap. Without a fixed palette
    // reduce_colours opens the image twice, hence the last argument.
    if (o.progress && o.progress->shown() && uint64_t{info.width} * info.height > kLargePage)
        progress = std::make_unique<PageProgress>(*o.progress, in, info.height, !o.has_palette);
    const RowOpener open = [&] {
        std::unique_ptr<RowSource> rows = open_raw();
        if (progress) rows = progress->watch(std::move(rows));
        return composite_over(std::move(rows), o.background);
    };

    // Made before the colour reduction, so an output that is refused costs no pass over the
    // pixels.
    SafeOutput output = named(out, [&] { return SafeOutput(out, o.force); });
    ColourOptions co;
    co.dither = o.dither;
    co.colours = o.colours;
    co.threads = o.colour_threads;
    co.fixed = o.has_palette ? &o.palette : nullptr;
    co.band_rows = band;
    NamedRows indices(named(in, [&] { return reduce_colours(open, co); }), in);
    IMAGEDESC desc;
    named(out, [&] {
        write_page(indices, info.width, info.height, info.dpi_x, info.dpi_y, o.page, output.fd(), desc);
        // Reached only after write_page returns; an exception on the way skips it.
        output.commit();
    });
    if (desc_out) *desc_out = desc;

    char size[96];
    std::snprintf(size, sizeof size, "%u x %u, %d x %d dpi", info.width, info.height, desc.nHRes, desc.nVRes);
    // indices.description() must come after write_page, because its mean error builds up as the
    // rows are mapped.
    return std::string(size) + ", " + info.kind + (info.has_alpha ? " (alpha over the background)" : "") +
           "; " + indices.description();
}

}  // namespace tool
