// colours.cpp - the tool's side of the colour library: options in, bands of
// RGBA rows through the scan and the mapping, index rows out.
#include "engine/colour/colours.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "engine/colour/error_meter.h"
#include "tolvan16_colour.h"

namespace tv {
namespace {

struct SessionDelete {
    void operator()(tvc_session* s) const { tvc_close(s); }
};
using Session = std::unique_ptr<tvc_session, SessionDelete>;

// A library call that failed: out of memory as the rest of the tool says
// it, the image changed between the passes in the tool's words, anything
// else (the tool's own mistake) with the library's text.
void check(tvc_status status) {
    switch (status) {
        case TVC_OK: return;
        case TVC_E_MEMORY: throw std::bad_alloc();
        case TVC_E_CHANGED: throw Error("the image changed while it was read");
        default: throw Error(std::string("the colour library refused: ") + tvc_status_text(status));
    }
}

uint32_t library_palette(PaletteKind k) {
    switch (k) {
        case PaletteKind::Auto: return TVC_PALETTE_AUTO;
        case PaletteKind::File: return TVC_PALETTE_FIXED;
        case PaletteKind::Vga: return TVC_PALETTE_VGA;
        case PaletteKind::Ega: return TVC_PALETTE_EGA;
        case PaletteKind::Cga0: return TVC_PALETTE_CGA0;
        case PaletteKind::Cga1: return TVC_PALETTE_CGA1;
        case PaletteKind::Grey: return TVC_PALETTE_GREY;
        case PaletteKind::Mono: return TVC_PALETTE_MONO;
    }
    return TVC_PALETTE_AUTO;
}

uint32_t library_dither(Dither d) {
    switch (d) {
        case Dither::FloydSteinberg: return TVC_DITHER_DIFFUSION;
        case Dither::Ordered: return TVC_DITHER_ORDERED;
        case Dither::None: return TVC_DITHER_NONE;
        default: return TVC_DITHER_DEFAULT;
    }
}

const char* palette_name(PaletteKind k) {
    switch (k) {
        case PaletteKind::Vga: return "vga";
        case PaletteKind::Ega: return "ega";
        case PaletteKind::Cga0: return "cga0";
        case PaletteKind::Cga1: return "cga1";
        case PaletteKind::Grey: return "grey";
        case PaletteKind::Mono: return "mono";
        default: return nullptr;
    }
}

// The library's options for o; `fixed` holds a file's colours as the
// library takes them (it must outlive tvc_open, which copies them).
tvc_options library_options(const ColourOptions& o, std::vector<uint8_t>& fixed) {
    if (o.colours < 2 || o.colours > 16)
        throw Error("a page has 2 to 16 colours, not " + std::to_string(o.colours));
    if (o.dither_strength < 0 || o.dither_strength > 100)
        throw Error("a dither's strength is 0 to 100, not " + std::to_string(o.dither_strength));
    tvc_options to;
    tvc_default_options(&to);
    to.colours = static_cast<uint32_t>(o.colours);
    to.palette = library_palette(o.palette);
    to.dither = library_dither(o.dither);
    to.dither_strength = static_cast<uint32_t>(o.dither_strength);
    to.format = TVC_FORMAT_RGBX;
    if (o.palette == PaletteKind::File) {
        if (!o.file || o.file->count < 1) throw Error("a palette file's palette holds no colours");
        for (int i = 0; i < o.file->count; ++i) {
            const Rgb& c = o.file->colours[static_cast<size_t>(i)];
            fixed.insert(fixed.end(), {c.r, c.g, c.b});
        }
        to.fixed = fixed.data();
        to.fixed_count = static_cast<uint32_t>(o.file->count);
    }
    return to;
}

Session open_session(const ColourOptions& o, uint32_t width, uint32_t height) {
    std::vector<uint8_t> fixed;
    const tvc_options to = library_options(o, fixed);
    tvc_session* s = nullptr;
    check(tvc_open(&to, width, height, &s));
    return Session(s);
}

std::string plural(uint32_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// "16 colours chosen for the picture, Floyd-Steinberg dithering (the
// default)" and the like.
std::string how_found(const tvc_result& r, const ColourOptions& o, const std::string& scan_note) {
    const char* name = palette_name(o.palette);
    const std::string of = name ? std::string("the ") + name + " palette" : std::string("the palette file");
    std::string how;
    switch (r.method) {
        case TVC_METHOD_EXACT: return "exact, " + plural(r.count, "colour");
        case TVC_METHOD_CHOSEN: how = plural(r.count, "colour") + " chosen for the picture"; break;
        case TVC_METHOD_FIXED: how = of + ", " + plural(r.count, "colour"); break;
        default: how = "the best " + std::to_string(r.count) + " colours of " + of; break;
    }
    how += scan_note;
    switch (r.dither) {
        case TVC_DITHER_DIFFUSION: how += ", Floyd-Steinberg dithering"; break;
        case TVC_DITHER_ORDERED: how += ", ordered dithering"; break;
        default: how += ", no dithering"; break;
    }
    if (r.dither != TVC_DITHER_NONE && o.dither_strength != 100)
        how += " at strength " + std::to_string(o.dither_strength);
    if (o.dither == Dither::Default && (o.dither_strength != 0 || r.dither != TVC_DITHER_NONE))
        how += " (the default)";
    return how;
}

// The library's mapping, band by band; the session has chosen its palette.
class MappedSource final : public IndexSource {
  public:
    MappedSource(std::unique_ptr<RowSource> src, Session session, const tvc_result& r, std::string how,
                 bool measure)
        : src_(std::move(src)), session_(std::move(session)), width_(src_->info().width), how_(std::move(how)) {
        palette_.count = static_cast<int>(r.count);
        for (uint32_t i = 0; i < r.count; ++i)
            palette_.colours[i] = {r.colours[3 * i], r.colours[3 * i + 1], r.colours[3 * i + 2]};
        if (measure) meter_.emplace(width_, src_->info().height, r.method != TVC_METHOD_EXACT);
    }
    std::string description() const override { return how_ + (meter_ ? meter_->text() : std::string()); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        const size_t row_bytes = static_cast<size_t>(width_) * 4;
        rgba_.resize(row_bytes * rows);
        for (uint32_t r = 0; r < rows; ++r) src_->next_row(&rgba_[r * row_bytes]);
        check(tvc_map_rows(session_.get(), rgba_.data(), rows, row_bytes, out, width_));
        if (meter_)
            for (uint32_t r = 0; r < rows; ++r)
                meter_->add_row(&rgba_[r * row_bytes], out + static_cast<size_t>(r) * width_, palette_);
    }

  private:
    std::unique_ptr<RowSource> src_;
    Session session_;
    uint32_t width_;
    std::string how_;
    std::vector<uint8_t> rgba_;
    std::optional<ErrorMeter> meter_;
};

// The first pass: every row of src through the scan, in bands.  Returns
// ", chosen from a 1/4-size copy" and the like when src is a smaller copy.
std::string scan(tvc_session* s, RowSource& src, uint32_t full_width, uint32_t band_rows) {
    const uint32_t w = src.info().width, h = src.info().height;
    const uint32_t band = std::max<uint32_t>(1, band_rows);
    const size_t row_bytes = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> rgba(row_bytes * std::min(band, h));
    for (uint32_t y = 0; y < h;) {
        const uint32_t rows = std::min(band, h - y);
        for (uint32_t r = 0; r < rows; ++r) src.next_row(&rgba[r * row_bytes]);
        check(tvc_scan_rows(s, rgba.data(), w, rows, row_bytes));
        y += rows;
    }
    if (w == full_width) return "";
    return ", from a 1/" + std::to_string((full_width + w / 2) / w) + "-scale copy";
}

}  // namespace

bool needs_scan(const ColourOptions& o) {
    const Session s = open_session(o, 1, 1);
    uint32_t needed = 0;
    check(tvc_needs_scan(s.get(), &needed));
    return needed != 0;
}

std::unique_ptr<IndexSource> reduce_colours(uint32_t width, uint32_t height, const RowOpener& open,
                                            const ColourOptions& o) {
    Session s = open_session(o, width, height);
    uint32_t needed = 0;
    check(tvc_needs_scan(s.get(), &needed));
    std::string scan_note;
    if (needed) {
        const std::unique_ptr<RowSource> src = o.scan ? o.scan() : open();
        scan_note = scan(s.get(), *src, width, o.band_rows);
    }
    tvc_result r{};
    check(tvc_choose(s.get(), &r));
    std::unique_ptr<RowSource> src = open();
    if (src->info().width != width || src->info().height != height)
        throw Error("the image changed while it was read");
    std::string how = how_found(r, o, scan_note);
    return std::make_unique<MappedSource>(std::move(src), std::move(s), r, std::move(how), o.measure);
}

}  // namespace tv
