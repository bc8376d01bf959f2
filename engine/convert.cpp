// convert.cpp - one image to one page.
#include "engine/convert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/image/readers.h"
#include "engine/output/safe_output.h"

namespace tv {
namespace {

// The rows of the input: their errors name the input, not the page.
class NamedRows final : public IndexSource {
  public:
    // Holds the name by reference, so the string must outlive this object; convert() passes its
    // own parameter `in`.
    NamedRows(std::unique_ptr<IndexSource> inner, const std::string& name)
        : inner_(std::move(inner)), name_(name) {
        // palette() is not virtual and reads the base class's member, so the inner palette is
        // copied here; without that, callers would see an empty default.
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
    // info_ is read through src_, not the moved-from parameter, which works because src_ is
    // declared before info_ and so is initialised first. Keep that order.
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
            // The comparison is strict: at a threshold of 128, alpha 127 is keyed and 128 is
            // composited. A threshold of 0 keys nothing. A keyed pixel keeps its colour bytes;
            // only its alpha changes.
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

// A fitted page's rows are kept from the first pass for the second when
// they take at most this much: the picture is then read and resampled once.
constexpr uint64_t kKeepFitted = uint64_t{16} << 20;

// The rows lie end to end without padding, 4 bytes a pixel. The count tells a finished pass from
// one that was abandoned part way.
struct KeptRows {
    std::vector<uint8_t> rgba;
    uint32_t rows = 0;
};

// Passes src's rows on, keeping a copy of each.
class Keeping final : public RowSource {
  public:
    // Starting a new pass empties the store, so rows left by an unfinished pass are never followed
    // by a second copy of the picture's top.
    Keeping(std::unique_ptr<RowSource> src, KeptRows& kept) : src_(std::move(src)), kept_(kept) {
        kept_.rgba.clear();
        kept_.rows = 0;
    }
    const ImageInfo& info() const override { return src_->info(); }
    void next_row(uint8_t* rgba) override {
        src_->next_row(rgba);
        kept_.rgba.insert(kept_.rgba.end(), rgba, rgba + size_t{src_->info().width} * 4);
        ++kept_.rows;
    }

  private:
    std::unique_ptr<RowSource> src_;
    KeptRows& kept_;
};

// The kept rows again.
class Replaying final : public RowSource {
  public:
    Replaying(const KeptRows& kept, const ImageInfo& info) : kept_(kept), info_(info) {}
    const ImageInfo& info() const override { return info_; }
    // Row y starts at byte y * width * 4. The caller must ask for no more rows than were kept, as
    // nothing here checks the end.
    void next_row(uint8_t* rgba) override {
        const size_t bytes = size_t{info_.width} * 4;
        std::memcpy(rgba, &kept_.rgba[y_++ * bytes], bytes);
    }

  private:
    const KeptRows& kept_;
    ImageInfo info_;
    size_t y_ = 0;
};

}  // namespace

// Gives 1, 2, 4 or 8: the largest halving that still leaves at least 1,048,576 pixels. For 4000 x
// 3000, half size has 2000 x 1500 = 3,000,000 pixels, so d becomes 2; a quarter has 1000 x 750 =
// 750,000, so it stops there. The product is taken in 64 bits so that large pictures don't
// overflow it.
uint32_t scan_scale_for(uint32_t width, uint32_t height) {
    uint32_t d = 1;
    while (d < 8 && (uint64_t{width} / (2 * d)) * (height / (2 * d)) >= (uint64_t{1} << 20)) d *= 2;
    return d;
}

namespace {

// Names must be in lower case, since find_target() lowers only the name it is given. The two
// resolutions follow the pixel shape: for ega, 96 * 35 / 48 = 70, and for cga, 48 * 5 / 6 = 40.
// With these shapes 640 x 350 and 320 x 200 both fill a 4:3 screen, so change size, shape and dpi
// together.
const std::vector<Target> kTargets = {
    {"ega", "EGA's 640 x 350 in 16 colours", 640, 350, 35, 48, PaletteKind::Ega, 16, 8, 640, 350, 96, 70},
    {"vga", "VGA's 640 x 480 in 16 colours chosen for the picture", 640, 480, 1, 1, PaletteKind::Auto, 16, 8,
     640, 480, 96, 96},
    {"vga-standard", "VGA's 640 x 480 in the standard 16 colours, in their usual order", 640, 480, 1, 1,
     PaletteKind::Vga, 16, 8, 640, 480, 96, 96},
    {"cga", "CGA's 320 x 200 in the 4 colours of its palette 1", 320, 200, 5, 6, PaletteKind::Cga1, 4, 8, 320,
     200, 48, 40},
    {"tandy", "the Tandy 1000's 320 x 200 in its 16 colours", 320, 200, 5, 6, PaletteKind::Vga, 16, 8, 320, 200,
     48, 40},
    {"pc98", "the PC-98's 640 x 400 in 16 colours chosen from its 4,096", 640, 400, 1, 1, PaletteKind::Auto, 16,
     4, 640, 400, 96, 96},
};

std::string number(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.4g", v);
    return b;
}

std::string palette_text(const Target& t) {
    const std::string n = std::to_string(t.colours);
    switch (t.palette) {
        case PaletteKind::Ega: return "the best " + n + " of the 64 EGA colours";
        case PaletteKind::Vga: return "the standard 16 colours";
        case PaletteKind::Cga1: return "CGA palette 1 (black, cyan, magenta, white)";
        case PaletteKind::Cga0: return "CGA palette 0 (black, green, red, yellow)";
        default:
            return n + " colours chosen for the picture" +
                   (t.palette_bits == 4 ? std::string(", each rounded to 4 bits a channel") : std::string());
    }
}

// The palette rounded to `bits` a channel (4: v * 17), its repeats left out.
Palette rounded(const Palette& p, int bits) {
    // The highest level of a channel: 15 for 4 bits. The caller must pass at least 1 bit, as 0
    // would make this a divisor of zero.
    const int most = (1 << bits) - 1;
    Palette r;
    r.count = 0;
    for (int k = 0; k < p.count; ++k) {
        const Rgb c = p.colours[static_cast<size_t>(k)];
        const auto round = [&](uint8_t v) {
            // Finds the nearest level, then spreads the levels over 0 to 255; the order of the
            // integer operations matters. With 4 bits, 100 gives (1500 + 127) / 255 = 6, then 6 *
            // 255 / 15 = 102, and 255 stays 255.
            return static_cast<uint8_t>((v * most + 127) / 255 * 255 / most);
        };
        const Rgb q{round(c.r), round(c.g), round(c.b)};
        bool seen = false;
        // Different colours can meet after rounding: 100 and 104 both become 102. The first keeps
        // its place and later ones are dropped, so the count can shrink, even to 1.
        for (int j = 0; j < r.count; ++j) seen = seen || r.colours[static_cast<size_t>(j)] == q;
        if (!seen) r.colours[static_cast<size_t>(r.count++)] = q;
    }
    return r;
}

}  // namespace

const std::vector<Target>& targets() { return kTargets; }

const Target* find_target(const std::string& name) {
    std::string n = name;
    // tolower() is undefined for negative values other than EOF, which a plain char above 127 may
    // be, hence the cast to unsigned char.
    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const Target& t : kTargets)
        if (n == t.name) return &t;
    return nullptr;
}

// Overwrites the size, pixel shape, palette kind, colour count, rounding and screen settings, so
// choices of these made by the caller must be applied afterwards to survive. Other options, such
// as the dither and the background, are left alone.
void apply_target(const Target& t, WriteOptions& o) {
    o.fit.width = t.width;
    o.fit.height = t.height;
    o.fit.fit = Fit::Contain;
    o.fit.pixel_w = t.pixel_w;
    o.fit.pixel_h = t.pixel_h;
    o.palette_kind = t.palette;
    o.colours = t.colours;
    o.palette_bits = t.palette_bits;
    o.page.screen_w = t.screen_w;
    o.page.screen_h = t.screen_h;
    o.page.dpi_x = t.dpi_x;
    o.page.dpi_y = t.dpi_y;
}

std::string target_text(const Target& t) {
    std::string shape = "square pixels";
    if (t.pixel_w != t.pixel_h)
        shape = "pixels " + number(t.pixel_w) + ":" + number(t.pixel_h) + " (1 : " + number(t.pixel_h / t.pixel_w) +
                ", taller than wide)";
    return std::to_string(t.width) + " x " + std::to_string(t.height) + ", " + shape + ", " + palette_text(t) +
           ", screen " + std::to_string(t.screen_w) + " x " + std::to_string(t.screen_h) + ", " +
           std::to_string(t.dpi_x) + " x " + std::to_string(t.dpi_y) + " dpi";
}

ColourOptions colour_options(const WriteOptions& o, uint32_t band) {
    ColourOptions co;
    co.dither = o.dither;
    co.dither_strength = o.dither_strength;
    co.colours = o.colours;
    co.palette = o.palette_kind;
    // Points into o, which must therefore outlive the returned options. The scan opener is left
    // unset here; convert() adds it when a reduced copy is worth reading.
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

std::string convert(const RowOpener& open_raw, const std::string& in, const std::string& out,
                    const WriteOptions& o, IMAGEDESC* desc_out, const ReducedOpener& reduced,
                    int* colours) {
    bool own_indices = false;
    const ImageInfo info = named(in, [&] {
        const std::unique_ptr<RowSource> raw = open_raw();
        // The band height depends on the page size, which is not known yet, so 1 stands in. This
        // reader is closed at the end of the block, and later passes open the picture afresh.
        own_indices = keeps_indices(*raw, colour_options(o, 1));
        return raw->info();
    });
    // The page: the picture, or the picture fitted to the size asked for.
    FitPlan plan;
    // The plan is filled in only when a fit was asked for, and one that changes nothing counts as
    // no fit. Read plan only where fitting is true.
    const bool fitting = o.fit.any() && !(plan = named(in, [&] { return plan_fit(info.width, info.height, o.fit); }))
                                              .identity();
    const uint32_t width = fitting ? plan.out_w : info.width, height = fitting ? plan.out_h : info.height;
    double dpi_x = info.dpi_x, dpi_y = info.dpi_y;
    if (fitting) {  // the stated resolution follows the picture's scale
        dpi_x *= plan.dst_w / plan.crop_w;
        dpi_y *= plan.dst_h / plan.crop_h;
    }
    named(in, [&] { check_page_size(width, height); });
    // Resampling mixes neighbours: indices are not kept, and a keyed
    // pixel would blend into its neighbours.
    if (fitting) own_indices = false;
    if (fitting && o.transparent_index >= 0)
        throw NamedError(in + ": a transparent index is not kept through resampling (--size, --pixel-aspect, "
                              "--target): give the picture at its page size");
    const uint32_t band = named(in, [&] { return band_rows_for(width, height, o.page.band_rows); });
    ColourOptions co = colour_options(o, band);
    const bool two_passes = !own_indices && named(in, [&] { return needs_scan(co); });

    std::unique_ptr<PageWatcher> progress;
    if (o.progress) progress = o.progress(in, info.width, info.height, two_passes);
    // The order matters: pixels are composited before resampling, so neighbours are mixed as
    // opaque colours, and the progress watcher comes last, around the finished rows.
    const auto watched = [&](std::unique_ptr<RowSource> rows) {
        rows = page_rows(std::move(rows), o);
        if (fitting) rows = resampled(std::move(rows), plan, o.background);
        if (progress) rows = progress->watch(std::move(rows));
        return rows;
    };
    // A JPEG to shrink is read reduced by as much as the page allows, in
    // both passes; otherwise the first pass may read a smaller copy.
    const uint32_t fit_scale = fitting && reduced ? reduction_for(plan) : 1;
    bool read_reduced = false;
    // The reduced opener may return null; the picture is then read at full size, and read_reduced
    // stays false so that the closing text claims no reduced decoding.
    const auto read = [&] {
        if (fit_scale > 1)
            if (std::unique_ptr<RowSource> rows = reduced(fit_scale)) {
                read_reduced = true;
                return watched(std::move(rows));
            }
        return watched(open_raw());
    };
    // A small fitted page is kept from its first pass for the second.
    KeptRows kept;
    ImageInfo kept_info;
    // Computed in 64 bits. A 640 x 480 page takes 1,228,800 bytes and is kept; the limit is
    // reached at 4,194,304 pixels.
    const bool keep = fitting && uint64_t{width} * height * 4 <= kKeepFitted;
    const RowOpener open = [&]() -> std::unique_ptr<RowSource> {
        // Only a complete pass is replayed; after a partial one the picture is read again from the
        // top. The kept rows are already composited and resampled, so they skip watched() and get
        // just the progress watcher, which the copy was taken outside of.
        if (keep && kept.rows == height) {
            std::unique_ptr<RowSource> rows = std::make_unique<Replaying>(kept, kept_info);
            return progress ? progress->watch(std::move(rows)) : std::move(rows);
        }
        std::unique_ptr<RowSource> rows = read();
        if (!keep) return rows;
        kept_info = rows->info();
        return std::make_unique<Keeping>(std::move(rows), kept);
    };
    const uint32_t scale = o.scan_scale ? o.scan_scale : scan_scale_for(info.width, info.height);
    if (reduced && scale > 1 && !fitting)
        co.scan = [&]() -> std::unique_ptr<RowSource> {
            std::unique_ptr<RowSource> rows = reduced(scale);
            return rows ? watched(std::move(rows)) : open();
        };

    std::optional<SafeOutput> output;
    // Set up before the colour work, so an error raised here comes before the slow passes. With a
    // descriptor from the caller there is no SafeOutput and nothing to commit.
    if (o.out_fd < 0) named(out, [&] { output.emplace(out, o.force); });
    // The source returned may still use open, kept and progress while the page is written. They
    // are declared above it and so are destroyed after it.
    std::unique_ptr<IndexSource> chosen = named(in, [&] { return reduce_colours(width, height, open, co); });
    std::string rounding;
    Palette rounded_palette;
    if (o.palette_bits < 8) {  // the colours found, rounded; the picture mapped to those
        rounded_palette = rounded(chosen->palette(), o.palette_bits);
        // Taken now because chosen is about to be released.
        rounding = chosen->description() + ", each entry rounded to " + std::to_string(o.palette_bits) +
                   " bits a channel";
        chosen.reset();
        ColourOptions fixed = co;
        fixed.palette = PaletteKind::File;
        fixed.file = &rounded_palette;
        // reduce_colours() refuses fewer than 2 colours, yet rounding can leave a single entry.
        // Otherwise the limit equals the count, so no entry is dropped.
        fixed.colours = std::max(2, rounded_palette.count);
        chosen = named(in, [&] { return reduce_colours(width, height, open, fixed); });
    }
    // write_page() pulls these rows from inside named(out), so the wrapper is what ties a reading
    // error to the input.
    NamedRows indices(std::move(chosen), in);
    IMAGEDESC desc;
    named(out, [&] {
        write_page(indices, width, height, dpi_x, dpi_y, o.page, output ? output->fd() : o.out_fd, desc);
        // Reached only when the whole page was written; an exception from write_page() skips it.
        if (output) output->commit();
    });
    if (desc_out) *desc_out = desc;
    if (colours) *colours = indices.palette().count;

    char size[160];
    std::snprintf(size, sizeof size, "%u x %u, %d x %d dpi", width, height, desc.nHRes, desc.nVRes);
    std::string text = size;
    if (fitting) {
        // The temporary string behind c_str() lives until the end of this full expression, long
        // enough for snprintf.
        std::snprintf(size, sizeof size, " (resampled from %u x %u%s)", info.width, info.height,
                      read_reduced ? (", decoded at 1/" + std::to_string(fit_scale)).c_str() : "");
        text += size;
    }
    // The description is asked for after the page is written, because a measured mean error exists
    // only once bands have been read.
    return text + ", " + info.kind + (info.has_alpha ? " (alpha over the background)" : "") + "; " +
           (rounding.empty() ? indices.description() : rounding);
}

}  // namespace tv
