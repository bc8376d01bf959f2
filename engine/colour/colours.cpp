// colours.cpp - the tool's side of the colour library: options in, bands of
// RGBA rows through the scan and the mapping, index rows out.
#include "engine/colour/colours.h"

#include <algorithm>
#include <cstring>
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
    const bool keyed = o.transparent_index >= 0;
    if (keyed && o.transparent_index >= o.colours)
        throw Error("the transparent index " + std::to_string(o.transparent_index) +
                    " is not below the page's " + std::to_string(o.colours) + " colours");
    if (keyed && o.colours < 3)
        throw Error("a transparent index takes one of the page's colours, and leaves too few of " +
                    std::to_string(o.colours) + " (--colors 3 at least)");
    tvc_options to;
    tvc_default_options(&to);
    to.colours = static_cast<uint32_t>(o.colours - (keyed ? 1 : 0));
    to.palette = library_palette(o.palette);
    to.dither = library_dither(o.dither);
    to.dither_strength = static_cast<uint32_t>(o.dither_strength);
    to.format = TVC_FORMAT_RGBX;
    if (o.shared) {
        if (o.shared->count < 1) throw Error("the shared palette holds no colours");
        for (int i = 0; i < o.shared->count; ++i) {
            const Rgb& c = o.shared->colours[static_cast<size_t>(i)];
            fixed.insert(fixed.end(), {c.r, c.g, c.b});
        }
        to.palette = TVC_PALETTE_FIXED;
        to.fixed = fixed.data();
        to.fixed_count = static_cast<uint32_t>(o.shared->count);
    } else if (o.palette == PaletteKind::File) {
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
    const std::string w = what;
    if (n == 1) return "1 " + w;
    if (w.back() == 'y') return std::to_string(n) + " " + w.substr(0, w.size() - 1) + "ies";
    return std::to_string(n) + " " + w + "s";
}

// "16 colours chosen for the picture, Floyd-Steinberg dithering (the
// default)" and the like.
std::string how_found(const tvc_result& r, const ColourOptions& o, const std::string& scan_note) {
    const char* name = palette_name(o.palette);
    const std::string of = o.shared ? std::string("the set's shared palette")
                           : name   ? std::string("the ") + name + " palette"
                                    : std::string("the palette file");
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
    if (o.transparent_index >= 0) how += ", transparent pixels index " + std::to_string(o.transparent_index);
    return how;
}

// The colour a keyed pixel (alpha 0) takes on its way through the
// library: the next unkeyed pixel's before the row's first one, else the
// last one's before it; a row keyed whole takes the last colour of the
// rows before, or `fallback` when none was seen.
class KeyFill {
  public:
    explicit KeyFill(Rgb fallback) : fallback_(fallback) {}
    // False when the whole row is keyed.
    bool fill(uint8_t* rgba, uint32_t width) {
        uint32_t first = 0;
        while (first < width && rgba[4 * size_t{first} + 3] == 0) ++first;
        if (first == width) {
            const Rgb c = seen_ ? last_ : fallback_;
            for (uint32_t x = 0; x < width; ++x) set(rgba + 4 * size_t{x}, c);
            return false;
        }
        Rgb cur{rgba[4 * size_t{first}], rgba[4 * size_t{first} + 1], rgba[4 * size_t{first} + 2]};
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = rgba + 4 * size_t{x};
            if (p[3] == 0)
                set(p, cur);
            else
                cur = {p[0], p[1], p[2]};
        }
        last_ = cur;
        seen_ = true;
        return true;
    }
    bool seen() const { return seen_; }

  private:
    static void set(uint8_t* p, Rgb c) {
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    Rgb fallback_, last_{};
    bool seen_ = false;
};

// The page's palette with a transparent index: the library's colours
// around entry k, which is `key`.
Palette keyed_palette(const tvc_result& r, int k, Rgb key) {
    Palette p;
    const int count = static_cast<int>(r.count);
    p.count = std::max(count + 1, k + 1);
    for (int j = 0, i = 0; j < p.count; ++j) {
        if (j == k) {
            p.colours[size_t(j)] = key;
        } else if (i < count) {
            p.colours[size_t(j)] = {r.colours[3 * i], r.colours[3 * i + 1], r.colours[3 * i + 2]};
            ++i;
        }
    }
    return p;
}

// The picture's own palette and indices (keeps_indices()).
class IndexedSource final : public IndexSource {
  public:
    explicit IndexedSource(std::unique_ptr<RowSource> src)
        : src_(std::move(src)), width_(src_->info().width) {
        const RowSource::IndexPalette& p = *src_->index_palette();
        palette_.count = static_cast<int>(p.colours.size());
        std::copy(p.colours.begin(), p.colours.end(), palette_.colours.begin());
    }
    std::string description() const override {
        return "the picture's own palette of " + plural(static_cast<uint32_t>(palette_.count), "entry") +
               " and its indices, as they are";
    }
    void next_rows(uint8_t* out, uint32_t rows) override {
        for (uint32_t r = 0; r < rows; ++r) src_->next_indices(out + static_cast<size_t>(r) * width_);
        const auto count = static_cast<uint8_t>(palette_.count);
        for (size_t i = 0; i < static_cast<size_t>(rows) * width_; ++i)
            if (out[i] >= count) throw Error("the image changed while it was read");
    }

  private:
    std::unique_ptr<RowSource> src_;
    uint32_t width_;
};

// True when every index of src's rows is below its palette's size (a
// pass over them); src is used up.
bool indices_fit(RowSource& src) {
    const uint32_t w = src.info().width;
    const size_t count = src.index_palette()->colours.size();
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < src.info().height; ++y) {
        src.next_indices(row.data());
        if (std::any_of(row.begin(), row.end(), [&](uint8_t i) { return i >= count; })) return false;
    }
    return true;
}

// The library's mapping, band by band; the session has chosen its palette.
class MappedSource final : public IndexSource {
  public:
    // key: the transparent index, -1 for none; fill: the colour a keyed
    // row takes before the first unkeyed pixel.
    MappedSource(std::unique_ptr<RowSource> src, Session session, const tvc_result& r, std::string how,
                 bool measure, int key = -1, Rgb key_colour = {}, Rgb fill = {})
        : src_(std::move(src)),
          session_(std::move(session)),
          width_(src_->info().width),
          how_(std::move(how)),
          key_(key),
          key_colour_(key_colour),
          fill_(fill) {
        if (key_ >= 0) {
            palette_ = keyed_palette(r, key_, key_colour_);
        } else {
            palette_.count = static_cast<int>(r.count);
            for (uint32_t i = 0; i < r.count; ++i)
                palette_.colours[i] = {r.colours[3 * i], r.colours[3 * i + 1], r.colours[3 * i + 2]};
        }
        if (measure) meter_.emplace(width_, src_->info().height, r.method != TVC_METHOD_EXACT);
    }
    std::string description() const override { return how_ + (meter_ ? meter_->text() : std::string()); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        const size_t row_bytes = static_cast<size_t>(width_) * 4;
        rgba_.resize(row_bytes * rows);
        for (uint32_t r = 0; r < rows; ++r) src_->next_row(&rgba_[r * row_bytes]);
        if (key_ >= 0) {
            keyed_.resize(static_cast<size_t>(width_) * rows);
            for (size_t i = 0; i < keyed_.size(); ++i) keyed_[i] = rgba_[4 * i + 3] == 0;
            for (uint32_t r = 0; r < rows; ++r) fill_.fill(&rgba_[r * row_bytes], width_);
        }
        check(tvc_map_rows(session_.get(), rgba_.data(), rows, row_bytes, out, width_));
        if (key_ >= 0) {
            const auto k = static_cast<uint8_t>(key_);
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t x = 0; x < width_; ++x) {
                    const size_t i = static_cast<size_t>(r) * width_ + x;
                    uint8_t& v = out[static_cast<size_t>(r) * width_ + x];
                    if (keyed_[i]) {
                        v = k;
                        uint8_t* p = &rgba_[4 * i];
                        p[0] = key_colour_.r;
                        p[1] = key_colour_.g;
                        p[2] = key_colour_.b;
                    } else if (v >= k) {
                        ++v;
                    }
                }
        }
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
    int key_;
    Rgb key_colour_;
    KeyFill fill_;
    std::vector<uint8_t> keyed_;
};

// The first pass: every row of src through the scan, in bands.  Returns
// ", chosen from a 1/4-size copy" and the like when src is a smaller copy.
//
// keyed: pixels of alpha 0 are keyed (KeyFill); the rows keyed whole
// before the first unkeyed pixel are scanned once that pixel is known, in
// its colour (all of them in key_colour when none is), which *first
// receives for the mapping.
std::string scan(tvc_session* s, RowSource& src, uint32_t full_width, uint32_t band_rows, bool keyed = false,
                 Rgb key_colour = {}, Rgb* first = nullptr) {
    const uint32_t w = src.info().width, h = src.info().height;
    const uint32_t band = std::max<uint32_t>(1, band_rows);
    const size_t row_bytes = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> rgba(row_bytes * std::min(band, h));
    KeyFill fill(key_colour);
    uint32_t pending = 0;  // rows keyed whole before any unkeyed pixel
    const auto flush_pending = [&](Rgb c) {
        std::vector<uint8_t> row(row_bytes);
        for (uint32_t x = 0; x < w; ++x) {
            row[4 * size_t{x}] = c.r;
            row[4 * size_t{x} + 1] = c.g;
            row[4 * size_t{x} + 2] = c.b;
            row[4 * size_t{x} + 3] = 255;
        }
        for (; pending > 0; --pending) check(tvc_scan_rows(s, row.data(), w, 1, row_bytes));
    };
    for (uint32_t y = 0; y < h;) {
        const uint32_t rows = std::min(band, h - y);
        uint32_t kept = 0;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* row = &rgba[kept * row_bytes];
            src.next_row(row);
            if (!keyed) {
                ++kept;
                continue;
            }
            const bool was_seen = fill.seen();
            if (!fill.fill(row, w) && !was_seen) {
                ++pending;
                continue;
            }
            if (!was_seen) {
                const Rgb c{row[0], row[1], row[2]};
                if (first) *first = c;
                if (kept) check(tvc_scan_rows(s, rgba.data(), w, kept, row_bytes));
                flush_pending(c);
                std::memmove(rgba.data(), row, row_bytes);
                kept = 0;
            }
            ++kept;
        }
        if (kept) check(tvc_scan_rows(s, rgba.data(), w, kept, row_bytes));
        y += rows;
    }
    if (pending) {
        if (first) *first = key_colour;
        flush_pending(key_colour);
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

bool keeps_indices(const RowSource& src, const ColourOptions& o) {
    const RowSource::IndexPalette* p = src.index_palette();
    return p && o.palette == PaletteKind::Auto && o.transparent_index < 0 && !o.shared &&
           !p->colours.empty() && p->colours.size() <= static_cast<size_t>(o.colours);
}

std::unique_ptr<IndexSource> reduce_colours(uint32_t width, uint32_t height, const RowOpener& open,
                                            const ColourOptions& o) {
    Session s = open_session(o, width, height);
    const auto same_size = [&](const RowSource& src) {
        if (src.info().width != width || src.info().height != height)
            throw Error("the image changed while it was read");
    };
    // The rows opened first serve the first pass, or the mapping when there
    // is none (a reader of a smaller copy is never indexed).
    std::unique_ptr<RowSource> src;
    if (!o.scan) {
        src = open();
        bool keep = keeps_indices(*src, o);
        // A palette shorter than its indices may reach: kept when no index
        // of the rows goes past it (a pass to find out).
        if (keep && !src->index_palette()->complete) {
            keep = indices_fit(*src);
            src = open();
        }
        if (keep) {
            same_size(*src);
            return std::make_unique<IndexedSource>(std::move(src));
        }
    }
    const bool keyed = o.transparent_index >= 0;
    uint32_t needed = 0;
    check(tvc_needs_scan(s.get(), &needed));
    std::string scan_note;
    Rgb first = o.key_colour;
    if (needed) {
        const std::unique_ptr<RowSource> rows = o.scan ? o.scan() : std::move(src);
        scan_note = scan(s.get(), *rows, width, o.band_rows, keyed, o.key_colour, &first);
    }
    tvc_result r{};
    check(tvc_choose(s.get(), &r));
    if (!src) src = open();
    same_size(*src);
    std::string how = how_found(r, o, scan_note);
    return std::make_unique<MappedSource>(std::move(src), std::move(s), r, std::move(how), o.measure,
                                          o.transparent_index, o.key_colour, first);
}

SharedPalette choose_shared(const std::vector<RowOpener>& pictures, const ColourOptions& o) {
    if (pictures.empty()) throw Error("a shared palette needs at least one picture");
    ColourOptions co = o;
    co.shared = nullptr;
    co.scan = nullptr;
    const bool keyed = o.transparent_index >= 0;
    Session s;
    uint32_t needed = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::unique_ptr<RowSource> src = pictures[i]();
        const uint32_t w = src->info().width, h = src->info().height;
        if (i == 0) {
            s = open_session(co, w, h);
            check(tvc_needs_scan(s.get(), &needed));
            if (!needed) break;
        } else {
            check(tvc_start_picture(s.get(), w, h));
        }
        scan(s.get(), *src, w, o.band_rows, keyed, o.key_colour);
    }
    tvc_result r{};
    check(tvc_choose(s.get(), &r));
    SharedPalette out;
    out.palette.count = static_cast<int>(r.count);
    for (uint32_t i = 0; i < r.count; ++i)
        out.palette.colours[i] = {r.colours[3 * i], r.colours[3 * i + 1], r.colours[3 * i + 2]};
    out.exact = r.method == TVC_METHOD_EXACT;
    const std::string set = " for the " + plural(static_cast<uint32_t>(pictures.size()), "picture");
    switch (r.method) {
        case TVC_METHOD_EXACT:
            out.how = "exact" + set + ", " + plural(r.count, "colour");
            break;
        case TVC_METHOD_CHOSEN:
            out.how = plural(r.count, "colour") + " chosen" + set;
            break;
        default:
            out.how = plural(r.count, "colour") + " of the palette chosen" + set;
            break;
    }
    return out;
}

}  // namespace tv
