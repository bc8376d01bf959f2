// session.cpp - the C interface (tolvan16_colour.h) over the scanner, the
// chooser and the mapper.  Every entry checks its arguments before it
// changes anything, and no exception leaves it: each runs its whole body
// inside guarded(), which turns what is thrown into a status (or, for the
// entries without one, into their answer for an unknown value).
//
// The fault seam: built with TVC_FAULT_HOOK (the library tolvan16colour_faults,
// for the tests alone), each entry calls tvc::fault_hook, when it is set,
// with its own name where its work begins, so that a test can throw there.
#include "colour/src/session.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "colour/src/colour_internal.h"
#include "tolvan16_colour.h"

// Takes pictures through two passes behind a C handle: tvc_open builds a session with a Scanner,
// tvc_scan_rows feeds it, tvc_choose turns its counts into a palette and puts a Mapper in its
// place, and tvc_map_rows writes palette indices through that. The flag chosen divides the passes:
// until it is set the scanner is live and the mapper null, afterwards the reverse, so the entries
// test it before they touch either pointer. needs_scan is settled at open and tells whether the
// first pass matters at all. tvc_close may end a session at any stage.
struct tvc_session {
    tvc_options options{};
    std::vector<tvc::Rgb8> fixed;  // the caller's palette, copied
    uint32_t width = 0, height = 0;
    int pixel_size = 3;
    bool needs_scan = false;
    bool chosen = false;
    // The scan: every row at full size, and how many rows.
    bool scan_full_size = true;
    // Counts rows of the current picture at whatever width they came, so it can be held against
    // height only while scan_full_size is true.
    uint64_t scan_rows = 0;
    // A set of pictures (tvc_start_picture): every one before the current
    // was scanned whole at full size.
    bool set_whole = true;
    std::unique_ptr<tvc::Scanner> scanner;
    std::unique_ptr<tvc::Mapper> mapper;
    uint64_t mapped_rows = 0;
    tvc::ChooserTuning chooser_tuning;
    tvc::MapperTuning mapper_tuning;
};

namespace {

// The candidates of a fixed or named palette; empty for the others.
std::vector<tvc::Rgb8> candidates(const tvc_session& s) {
    if (s.options.palette == TVC_PALETTE_FIXED) return s.fixed;
    return tvc::named_palette(s.options.palette, static_cast<int>(s.options.colours));
}

// Accepts every value from 0 to TVC_PALETTE_MONO, so a palette numbered above that is refused
// until this bound moves.
bool known_palette(uint32_t p) { return p <= TVC_PALETTE_MONO; }

// Where an entry's work begins (the fault seam above).
inline void work_begins([[maybe_unused]] const char* entry) {
#ifdef TVC_FAULT_HOOK
    if (tvc::fault_hook) tvc::fault_hook(entry);
#endif
}

// f(), or the status of what it throws: a failed allocation (std::bad_alloc,
// or std::length_error for a size no container can hold) is out of memory,
// anything else a fault of the library's.
template <class F>
tvc_status guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return TVC_E_MEMORY;
    } catch (const std::length_error&) {
        // std::length_error derives from std::logic_error, not std::bad_alloc, so without its own
        // clause an oversized container would come out as TVC_E_INTERNAL.
        return TVC_E_MEMORY;
    } catch (...) {
        return TVC_E_INTERNAL;
    }
}

// f(), or fallback when it throws: for the entries that return a text.
template <class F>
const char* guarded_text(F&& f, const char* fallback) noexcept {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

#ifdef TVC_FAULT_HOOK
namespace tvc {
void (*fault_hook)(const char* entry) = nullptr;
}  // namespace tvc
#endif

namespace tvc {

// Takes effect through tvc_choose, which copies both tunings; a call after that leaves the built
// mapper as it is. The mapper's strength is overwritten there from the options in any case. s must
// not be null.
void set_tuning(tvc_session* s, const ChooserTuning& chooser, const MapperTuning& mapper) {
    s->chooser_tuning = chooser;
    s->mapper_tuning = mapper;
}

// Answers 0 for a null session and until tvc_choose has built the mapper.
uint64_t table_lookups(const tvc_session* s) { return s && s->mapper ? s->mapper->table_lookups() : 0; }

}  // namespace tvc

extern "C" {

void tvc_default_options(tvc_options* options) {
    (void)guarded([&]() -> tvc_status {
        // The status is dropped by the void entry, so a null pointer simply does nothing.
        if (!options) return TVC_E_NULL;
        work_begins("tvc_default_options");
        tvc_options o{};
        o.colours = 16;
        o.palette = TVC_PALETTE_AUTO;
        o.dither = TVC_DITHER_DEFAULT;
        o.format = TVC_FORMAT_RGB;
        o.dither_strength = 100;
        *options = o;
        return TVC_OK;
    });
}

// On success the caller owns the session and must give it to tvc_close. On any failure *session is
// left unwritten, so it must not be read then.
tvc_status tvc_open(const tvc_options* options, uint32_t width, uint32_t height, tvc_session** session) {
    return guarded([&]() -> tvc_status {
        if (!session || !options) return TVC_E_NULL;
        const tvc_options& o = *options;
        if (o.colours < 2 || o.colours > TVC_MAX_COLOURS) return TVC_E_COLOURS;
        if (!known_palette(o.palette)) return TVC_E_PALETTE;
        if (o.palette == TVC_PALETTE_FIXED) {
            if (!o.fixed) return TVC_E_NULL;
            if (o.fixed_count < 1 || o.fixed_count > TVC_MAX_FIXED) return TVC_E_PALETTE;
        }
        // The strength is a percentage, 0 to 100; 0 is allowed and later means no dither.
        if (o.dither > TVC_DITHER_NONE || o.dither_strength > 100) return TVC_E_DITHER;
        if (o.format > TVC_FORMAT_RGBX) return TVC_E_FORMAT;
        if (width == 0 || height == 0) return TVC_E_SIZE;
        work_begins("tvc_open");
        // Held by a unique_ptr until the last step, so that a throw while the palette is copied or
        // the scanner is made frees the half-built session.
        auto s = std::make_unique<tvc_session>();
        s->options = o;
        s->width = width;
        s->height = height;
        s->pixel_size = o.format == TVC_FORMAT_RGBX ? 4 : 3;
        if (o.palette == TVC_PALETTE_FIXED) {
            // The caller's palette is packed r, g, b bytes: entry 2 is read from bytes 6, 7 and 8.
            for (uint32_t i = 0; i < o.fixed_count; ++i)
                s->fixed.push_back({o.fixed[3 * i], o.fixed[3 * i + 1], o.fixed[3 * i + 2]});
            // The copied options would otherwise go on pointing at the caller's array, which need
            // not outlive this call; candidates() reads s->fixed instead.
            s->options.fixed = nullptr;
        }
        // An automatic or chosen palette comes from the picture's colours. A fixed or named one
        // needs the scan only when it must be cut down: with 16 colours asked for, 16 candidates
        // are used whole and 17 need a scan. candidates() reads s->options and s->fixed, so both
        // are filled in before this.
        if (o.palette == TVC_PALETTE_AUTO || o.palette == TVC_PALETTE_CHOSEN)
            s->needs_scan = true;
        else
            s->needs_scan = candidates(*s).size() > o.colours;
        // Made even when no scan is needed, because tvc_choose reads its pixel count in every
        // case.
        s->scanner = std::make_unique<tvc::Scanner>(static_cast<int>(o.colours));
        *session = s.release();
        return TVC_OK;
    });
}

tvc_status tvc_needs_scan(const tvc_session* session, uint32_t* needed) {
    return guarded([&]() -> tvc_status {
        if (!session || !needed) return TVC_E_NULL;
        work_begins("tvc_needs_scan");
        *needed = session->needs_scan ? 1 : 0;
        return TVC_OK;
    });
}

// Rows may be narrower than the picture, as from a reduced copy. Their colours are counted, but
// one such call clears scan_full_size, which rules out the exact palette.
tvc_status tvc_scan_rows(tvc_session* s, const uint8_t* pixels, uint32_t width, uint32_t rows,
                         size_t stride) {
    return guarded([&]() -> tvc_status {
        if (!s || !pixels) return TVC_E_NULL;
        if (s->chosen) return TVC_E_ORDER;
        if (width == 0 || width > s->width) return TVC_E_SIZE;
        // Dividing the stride avoids a product that could overflow. At 3 bytes a pixel and width
        // 10, a stride of 30 gives 10 and passes, while 29 gives 9 and is refused.
        if (stride / static_cast<size_t>(s->pixel_size) < width) return TVC_E_SIZE;
        const bool full = width == s->width;
        // The limit holds only while all rows so far are full size; after a narrower band the row
        // count no longer compares with height. scan_rows is 64 bits wide, so the sum cannot wrap.
        if (full && s->scan_full_size && s->scan_rows + rows > s->height) return TVC_E_SIZE;
        work_begins("tvc_scan_rows");
        // An unneeded scan is accepted and ignored, so a caller may scan without asking
        // tvc_needs_scan first; scan_rows then stays 0.
        if (!s->needs_scan) return TVC_OK;
        s->scanner->add_rows(pixels, width, rows, stride, s->pixel_size);
        s->scan_full_size = s->scan_full_size && full;
        s->scan_rows += rows;
        return TVC_OK;
    });
}

// The scanner is kept, so colours add up over all the pictures and one palette serves them; only
// the size and the per-picture counts start again.
tvc_status tvc_start_picture(tvc_session* s, uint32_t width, uint32_t height) {
    return guarded([&]() -> tvc_status {
        if (!s) return TVC_E_NULL;
        if (s->chosen) return TVC_E_ORDER;
        if (width == 0 || height == 0) return TVC_E_SIZE;
        work_begins("tvc_start_picture");
        // Judges the picture being left, so it must come before height and the counts are
        // replaced. With height 100 and 99 rows scanned, set_whole turns false and stays so for
        // the rest of the session.
        s->set_whole = s->set_whole && s->scan_full_size && s->scan_rows == s->height;
        s->width = width;
        s->height = height;
        s->scan_full_size = true;
        s->scan_rows = 0;
        return TVC_OK;
    });
}

// Succeeds once per session. The session is changed only after the mapper has been built, so a
// call that throws earlier leaves the scanner in place and can be repeated.
tvc_status tvc_choose(tvc_session* s, tvc_result* result) {
    return guarded([&]() -> tvc_status {
        if (!s || !result) return TVC_E_NULL;
        if (s->chosen) return TVC_E_ORDER;
        if (s->needs_scan && s->scanner->pixels() == 0) return TVC_E_ORDER;
        work_begins("tvc_choose");
        tvc_result r{};
        tvc::Palette palette;
        tvc::Dither dither = tvc::Dither::kDiffusion;
        const int n = static_cast<int>(s->options.colours);
        const uint32_t kind = s->options.palette;
        // The mixtures' refinement is for error diffusion: a nearest colour
        // map is best served by plain k-means.
        tvc::ChooserTuning tuning = s->chooser_tuning;
        // No strength is no dither.
        const uint32_t asked = s->options.dither_strength == 0 ? uint32_t{TVC_DITHER_NONE} : s->options.dither;
        if (asked == TVC_DITHER_NONE) tuning.mix_rounds = 0;
        // The exact palette promises an entry for every pixel, so each picture must have been
        // scanned whole at full size: a skipped row or a reduced copy could hide a colour.
        // Otherwise an automatic palette is chosen just as TVC_PALETTE_CHOSEN is.
        if (kind == TVC_PALETTE_AUTO && s->scanner->few() && s->set_whole && s->scan_full_size &&
            s->scan_rows == s->height) {
            const std::vector<tvc::Rgb8> seen = s->scanner->distinct();
            for (const tvc::Rgb8& c : seen) palette.colours[size_t(palette.count++)] = c;
            r.method = TVC_METHOD_EXACT;
            dither = tvc::Dither::kExact;
        } else if (kind == TVC_PALETTE_AUTO || kind == TVC_PALETTE_CHOSEN) {
            const std::vector<tvc::WeightedColour> hist = s->scanner->colours();
            palette = tvc::choose_palette(hist, n, tuning);
            tvc::keep_flat_colours(palette, hist, s->scanner->flats(), double(s->scanner->pixels()), tuning);
            r.method = TVC_METHOD_CHOSEN;
        } else {
            const std::vector<tvc::Rgb8> list = candidates(*s);
            // The same comparison as in tvc_open, so a list that reaches choose_subset had
            // needs_scan set, and the check above has made sure that pixels were scanned.
            if (list.size() <= size_t(n)) {
                for (const tvc::Rgb8& c : list) palette.colours[size_t(palette.count++)] = c;
                r.method = TVC_METHOD_FIXED;
            } else {
                palette = tvc::choose_subset(s->scanner->colours(), list, n);
                r.method = TVC_METHOD_SUBSET;
            }
        }
        if (dither != tvc::Dither::kExact) {
            switch (asked) {
                case TVC_DITHER_ORDERED:
                    dither = tvc::Dither::kOrdered;
                    break;
                case TVC_DITHER_NONE:
                    dither = tvc::Dither::kNone;
                    break;
                default:
                    dither = tvc::Dither::kDiffusion;
                    break;
            }
        }
        // Reports what will be applied, not what was asked: the default becomes diffusion, and
        // both a strength of 0 and an exact palette become none.
        r.dither = dither == tvc::Dither::kDiffusion ? TVC_DITHER_DIFFUSION
                   : dither == tvc::Dither::kOrdered ? TVC_DITHER_ORDERED
                                                     : TVC_DITHER_NONE;
        r.count = static_cast<uint32_t>(palette.count);
        for (int i = 0; i < palette.count; ++i) {
            r.colours[3 * i] = palette.colours[size_t(i)].r;
            r.colours[3 * i + 1] = palette.colours[size_t(i)].g;
            r.colours[3 * i + 2] = palette.colours[size_t(i)].b;
        }
        // Must be read before the scanner is released below. It covers all the pictures scanned,
        // and is 0 when no scan was needed.
        const uint64_t seen = s->scanner->pixels();
        // Split into two 32-bit halves: 2^32 + 5 pixels give hi 1 and lo 5.
        r.scan_pixels_hi = static_cast<uint32_t>(seen >> 32);
        r.scan_pixels_lo = static_cast<uint32_t>(seen);
        tvc::MapperTuning mapping = s->mapper_tuning;
        // Turns percent into 128ths, rounded, since the mapper scales by a shift of 7: 100 gives
        // 128, which passes the whole error on, 75 gives 96 and 50 gives 64.
        mapping.strength = static_cast<int>((s->options.dither_strength * 128 + 50) / 100);
        // Uses the current width, so after tvc_start_picture the mapping is for the last picture
        // started.
        s->mapper = std::make_unique<tvc::Mapper>(palette, dither, s->width, s->pixel_size, mapping);
        s->scanner.reset();
        s->chosen = true;
        *result = r;
        return TVC_OK;
    });
}

// Bands must come in order from the top, because the mapper carries its row number and diffusion
// errors from one call to the next.
tvc_status tvc_map_rows(tvc_session* s, const uint8_t* pixels, uint32_t rows, size_t stride, uint8_t* out,
                        size_t out_stride) {
    return guarded([&]() -> tvc_status {
        if (!s || !pixels || !out) return TVC_E_NULL;
        if (!s->chosen) return TVC_E_ORDER;
        // out_stride is in bytes, one index for each pixel, whatever the input format.
        if (stride / static_cast<size_t>(s->pixel_size) < s->width || out_stride < s->width)
            return TVC_E_SIZE;
        // A band that runs past the bottom is refused whole: with height 100 and 90 rows mapped,
        // 10 more pass and 11 do not.
        if (s->mapped_rows + rows > s->height) return TVC_E_SIZE;
        work_begins("tvc_map_rows");
        // Only an exact palette can fail here, and it does so before any index of the band is
        // written or a row counted, so the same band can be sent again with corrected pixels.
        if (!s->mapper->map_rows(pixels, rows, stride, out, out_stride)) return TVC_E_CHANGED;
        s->mapped_rows += rows;
        return TVC_OK;
    });
}

// A null session is fine, as delete does nothing with it.
void tvc_close(tvc_session* session) {
    (void)guarded([&]() -> tvc_status {
        work_begins("tvc_close");
        return TVC_OK;
    });
    // Whatever happened above, the session goes (its destructor throws not).
    delete session;
}

// The text is a string literal, valid for the life of the program and not to be freed; the same
// goes for the two name entries below.
const char* tvc_status_text(tvc_status status) {
    return guarded_text(
        [&]() -> const char* {
            work_begins("tvc_status_text");
            switch (status) {
                case TVC_OK:
                    return "no error";
                case TVC_E_NULL:
                    return "a required pointer is null";
                case TVC_E_COLOURS:
                    // The limits are written out here and in the palette text, so a change to
                    // TVC_MAX_COLOURS or TVC_MAX_FIXED has to be carried over by hand.
                    return "the number of colours is outside 2 to 16";
                case TVC_E_SIZE:
                    // Also the answer when a scan or a mapping would go past the picture's height.
                    return "a zero or too large size, or a stride shorter than a row";
                case TVC_E_PALETTE:
                    return "an unknown palette, or a fixed palette of no or more than 256 colours";
                case TVC_E_DITHER:
                    // Also returned by tvc_open for a strength above 100.
                    return "an unknown dither";
                case TVC_E_FORMAT:
                    return "an unknown pixel format";
                case TVC_E_ORDER:
                    return "a call out of turn";
                case TVC_E_MEMORY:
                    return "out of memory";
                case TVC_E_CHANGED:
                    return "the image has colours the scan did not see";
                case TVC_E_INTERNAL:
                    return "an unexpected failure inside the colour library";
                default:
                    return "unknown error";
            }
        },
        "unknown error");
}

const char* tvc_method_name(uint32_t method) {
    return guarded_text(
        [&]() -> const char* {
            work_begins("tvc_method_name");
            switch (method) {
                case TVC_METHOD_EXACT:
                    return "exact";
                case TVC_METHOD_CHOSEN:
                    return "chosen";
                case TVC_METHOD_FIXED:
                    return "fixed";
                case TVC_METHOD_SUBSET:
                    return "best of a palette";
                default:
                    return "unknown";
            }
        },
        "unknown");
}

const char* tvc_dither_name(uint32_t dither) {
    return guarded_text(
        [&]() -> const char* {
            work_begins("tvc_dither_name");
            switch (dither) {
                case TVC_DITHER_DEFAULT:
                    return "default";
                case TVC_DITHER_DIFFUSION:
                    return "diffusion";
                case TVC_DITHER_ORDERED:
                    return "ordered";
                case TVC_DITHER_NONE:
                    return "none";
                default:
                    return "unknown";
            }
        },
        "unknown");
}

}  // extern "C"
