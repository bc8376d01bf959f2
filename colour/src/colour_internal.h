// colour_internal.h - the library's parts behind the C interface: the scan
// (distinct colours, then a reduced histogram), the palette chooser, the
// named palettes and the mapping from pixels to indices.
//
// Everything here is deterministic: integer arithmetic wherever a pixel is
// touched, and in the chooser doubles with + - * / and sqrt only, in a
// fixed order, built without contraction into fused multiply-adds
// (colour/CMakeLists.txt), so every machine gives the same palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour/src/diffuse.h"

namespace tvc {

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

inline uint32_t pack(Rgb8 c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }
inline Rgb8 unpack(uint32_t v) {
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

constexpr int kMaxColours = 16;

struct Palette {
    std::array<Rgb8, kMaxColours> colours{};
    int count = 0;
};

// A colour of the histogram: the mean of the pixels it stands for (0 to
// 255 a channel) and how many there were.
struct WeightedColour {
    double r = 0, g = 0, b = 0;
    double weight = 0;
};

// ---------------------------------------------------------------------
// Flat areas: a pixel is flat when it lies in a run of at least three
// pixels of its colour in its row, and either that run is at least eight
// long or the pixel above is of the same colour.  Only the row and the
// one above it decide, so that the scan and the mapping, which both see
// the rows top to bottom, find the same pixels whatever the bands.
constexpr uint32_t kFlatRun = 3, kFlatLongRun = 8;

// cur: a row's width colours packed (pack()); prev: the row above's, or
// null for the first row.  mask[x] becomes 1 for a flat pixel, else 0.
// Returns whether any pixel is flat.
bool flat_mask(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint8_t* mask);

// A row of pixel_size-byte pixels packed.
void pack_row(const uint8_t* src, uint32_t width, int pixel_size, uint32_t* out);

// ---------------------------------------------------------------------
// The scan.  While the image has at most kExact distinct colours it
// keeps them, in order of first appearance, with their counts; at the
// first colour more it turns them into the histogram and goes on there.
// The histogram has 32 x 32 x 32 cells (the top five bits of each
// channel); a cell keeps its count and the sums of its pixels' low three
// bits, so that its mean is exact.
class Scanner {
  public:
    // few() is whether there are at most `few` distinct colours.
    explicit Scanner(int few);
    // rows rows of width pixels, pixel_size (3 or 4) bytes each, stride
    // bytes apart.
    void add_rows(const uint8_t* pixels, uint32_t width, uint32_t rows, size_t stride, int pixel_size);
    // At most `few` distinct colours so far.
    bool few() const { return exact_ && n_ <= few_; }
    // The distinct colours in order of first appearance (while few()).
    std::vector<Rgb8> distinct() const;
    // Every colour seen with its weight: the distinct ones while there are
    // at most kExact, in order of first appearance, else the histogram's
    // occupied cells in the order of their index.
    std::vector<WeightedColour> colours() const;
    uint64_t pixels() const { return pixels_; }
    // The colours of flat areas (5 x 5 of one colour, scanner.cpp) with
    // how many pixels had them, the most first (the lower colour on a tie), of at most
    // kFlatColours distinct ones (later ones are not counted).
    std::vector<WeightedColour> flats() const;

    static constexpr int kFlatColours = 1024;
    static constexpr int kExact = 4096;
    static constexpr int kBits = 5;
    static constexpr int kCells = 1 << (3 * kBits);

  private:
    // The index of colour c among the distinct ones, added when new; -1
    // when it would be one too many.
    int find_or_add(uint32_t c);
    void start_histogram();
    void flush();
    template <int kPixelSize>
    void histogram_run(const uint8_t* p, uint32_t n);
    void count_flats(const uint8_t* row, uint32_t width, int pixel_size);

    int few_;
    bool exact_ = true;
    int n_ = 0, last_ = -1;
    std::vector<uint32_t> values_;
    std::vector<uint64_t> counts_;
    std::vector<uint32_t> slots_;  // hash of the distinct colours: index + 1, 0 for none
    // Cells: count, then the sums of the low bits of red, green, blue;
    // flushed into the 64-bit totals before any can overflow.
    std::vector<uint32_t> cells_;
    std::vector<uint64_t> totals_;
    uint64_t pending_ = 0;
    uint64_t pixels_ = 0;
    // Flat pixels: the row above (packed) and its width, the colours seen
    // flat and their counts (a hash like slots_).
    std::vector<uint32_t> flat_prev_, flat_cur_;
    std::vector<uint16_t> flat_column_;  // pixels of one colour ending here in each column, at most 5
    uint32_t flat_prev_width_ = 0;
    std::vector<uint32_t> flat_values_;
    std::vector<uint64_t> flat_counts_;
    std::vector<uint32_t> flat_slots_;
};

// ---------------------------------------------------------------------
// The chooser's knobs.  The defaults are what measured best (see
// bench/quality.md); the others stay for measuring.
enum class Space { kSrgb, kOklab };

struct ChooserTuning {
    Space space = Space::kSrgb;
    int iterations = 40;  // most rounds of k-means after the start
    // The palette spread out from the picture's mean colour by this many
    // hundredths, so that error diffusion can reach the picture's
    // extremes.
    int spread = 0;
    // k-means weighs a colour by its count to the power 1 (4), 3/4 (3) or
    // 1/2 (2) quarters.
    int weight_quarters = 4;
    // Rounds of the refinement for error diffusion after k-means (0: none),
    // and its weight of a mixture's noise against its error of colour, in
    // hundredths (mix_noise below).
    int mix_rounds = 8;
    int mix_beta = 3;
    int mix_nearest = 4;
    // Flat colours: one that covers at least flat_share ten-thousandths of
    // the picture in flat areas gets an entry of exactly its colour when
    // that lowers the error, a flat pixel's error counted flat_weight
    // times (a pattern on a flat area shows where noise in a photograph
    // does not).  flat_share 0: none.
    int flat_share = 50;
    int flat_weight = 8;
    // What a flat colour without an entry of its own costs beyond the
    // distance to its nearest entry, squared (768: 16 levels a channel).
    double flat_miss = 768;
};

// At most n colours for the histogram (n 1 to 16).  Fewer distinct
// colours than n give exactly them, in the histogram's order.
Palette choose_palette(const std::vector<WeightedColour>& hist, int n, const ChooserTuning& tuning);

// The palette with entries moved onto the flat colours (Scanner::flats)
// that cover a real share of the picture (ChooserTuning::flat_share of
// `pixels`), one at a time, the most first, each where it lowers the
// error of the histogram with the flat colours weighed more; darkest
// first again after.
void keep_flat_colours(Palette& palette, const std::vector<WeightedColour>& hist,
                       const std::vector<WeightedColour>& flats, double pixels, const ChooserTuning& tuning);

// The n entries of candidates that suit the histogram best, in the
// candidates' order (all of them when there are at most n).
Palette choose_subset(const std::vector<WeightedColour>& hist, const std::vector<Rgb8>& candidates, int n);

// The named palettes (kind is a TVC_PALETTE_ value); grey has n entries,
// the others their own size.
std::vector<Rgb8> named_palette(uint32_t kind, int n);

// Oklab of an sRGB colour (channels 0 to 255), deterministic on every
// machine.
void srgb_to_oklab(double r, double g, double b, double out[3]);

// ---------------------------------------------------------------------
// The mapping.
enum class Kernel { kFloydSteinberg, kSierra3, kSierra2, kSierraLite, kJarvis, kStucki };

struct MapperTuning {
    Kernel kernel = Kernel::kFloydSteinberg;
    bool serpentine = true;
    // Rows a direction before it turns: 2 measures as well as turning
    // every row (bench/quality.md) and lets two rows run side by side.
    int run = 2;
    // The largest error (a channel, 0 to 255 scale) a pixel passes on: the
    // larger of this and the spacing of the palette (spacing_rule).
    int error_limit = 48;
    // The spacing: each entry's distance (the largest channel's) to its
    // nearest other entry, the largest of those (1) or their median (2); 0:
    // the fixed limit alone.
    int spacing_rule = 2;
    // The ordered dither leaves a pixel of exactly an entry's colour alone
    // (flat areas of a drawing stay flat).  Measured for diffusion too,
    // where it is worse: the error of an edge is lost.
    bool ordered_snap = true;
    // Diffusion leaves a flat pixel (flat_mask) alone when its colour is
    // within this distance of an entry (a weighted distance in sRGB,
    // flat_near() below, in levels of grey): it takes that entry, and no
    // error goes into it or out of it (0: only a run of exactly an
    // entry's colour; below 0: no pixel is left alone).
    int flat_distance = 0;
    // How much of its error a pixel passes on, 0 to 128 (all of it).
    int strength = 128;
    // The reference, for the tests: Floyd-Steinberg through the general
    // kernel code, the ordered dither and the undithered mapping through
    // the scalar code, whatever the instruction set.
    bool reference = false;
};

enum class Dither { kDiffusion, kOrdered, kNone, kExact };

struct NearestTable;

class Mapper {
  public:
    Mapper(const Palette& palette, Dither dither, uint32_t width, int pixel_size, const MapperTuning& tuning);
    // rows rows, stride bytes apart, to rows of width indices.  Returns
    // false when dither is kExact and a pixel has no entry of its own.
    bool map_rows(const uint8_t* pixels, uint32_t rows, size_t stride, uint8_t* out, size_t out_stride);
    // How many pixels the scalar undithered map looked up in the nearest
    // table rather than in its cache (for the tests).
    uint64_t table_lookups() const { return lookups_; }

  private:
    static constexpr size_t kCacheSlots = size_t{1} << 14;
    static uint32_t cache_slot(uint32_t colour) { return (colour * 2654435761u) >> 18; }
    bool left_to_right(uint32_t y) const { return !tuning_.serpentine || (y / uint32_t(tuning_.run)) % 2 == 0; }
    template <int kPixelSize>
    void diffuse_row(const uint8_t* src, uint8_t* dst);
    template <int kPixelSize>
    void ordered_row(const uint8_t* src, uint8_t* dst);
    template <int kPixelSize>
    void nearest_row(const uint8_t* src, uint8_t* dst);
    // The row through the instruction set's NearestRow; false (nothing
    // done) on the scalar set and for the reference.
    bool nearest_vector(const uint8_t* src, uint8_t* dst);
    template <int kPixelSize>
    bool exact_row(const uint8_t* src, uint8_t* dst);

    Palette palette_;
    Dither dither_;
    uint32_t width_;
    int pixel_size_;
    MapperTuning tuning_;
    int limit_ = 0;  // the diffusion's error limit for this palette
    uint32_t y_ = 0;
    // Diffusion: the errors waiting for the next rows, in units of the
    // kernel's divisor, three channels a pixel, with a margin of two
    // pixels on each side.
    std::vector<int32_t> err_[3];
    // Floyd-Steinberg's errors for this row and the rows of one call
    // below it (diffuse.h), its working room and its palette.
    std::vector<int16_t> fs_[kFsMaxRows + 1];
    std::vector<int16_t> fs_work_;
    FsPalette fs_palette_{};
    // Nearest colour of recently seen pixels, for the undithered map on
    // the scalar set.
    std::vector<uint32_t> cache_;
    uint64_t lookups_ = 0;
    // Flat pixels left alone by the diffusion: the row above (packed),
    // this row's, and one mask a row of a call (1: left alone).
    std::vector<uint32_t> flat_prev_, flat_cur_;
    std::vector<uint8_t> flat_[kFsMaxRows];
    std::vector<int16_t> flat_work_;
    // The flat pixels of row y (its pixels at src) into mask; whether any.
    bool flat_row(const uint8_t* src, uint8_t* mask);
    // The ordered dither: each colour's mixture of kOrderedMix entries
    // (mapper.cpp), kept for recently seen colours.
    static constexpr int kOrderedMix = 16, kOrderedSlotBits = 12;
    void ordered_mixture(uint32_t c, uint8_t* out) const;
    std::unique_ptr<NearestTable> ordered_table_;
    std::vector<uint32_t> ordered_keys_;  // colour + 1, 0 for none
    std::vector<uint8_t> ordered_mix_;
    std::array<uint8_t, kMaxColours> luma_rank_{};
};

// Whether colour c is within `levels` of entry q: 2 dr^2 + 4 dg^2 + 3 db^2
// at most 9 levels^2 (a grey levels away from q is just inside).
inline bool flat_near(Rgb8 c, Rgb8 q, int levels) {
    const int dr = c.r - q.r, dg = c.g - q.g, db = c.b - q.b;
    return 2 * dr * dr + 4 * dg * dg + 3 * db * db <= 9 * levels * levels;
}

// The nearest entry (squared distance in sRGB, the lower index on a tie)
// among the first count of a palette padded to 16 with its entry 0.
struct NearestTable {
    explicit NearestTable(const Palette& p);
    alignas(64) float r[kMaxColours], g[kMaxColours], b[kMaxColours];
    __attribute__((noinline)) int nearest(int cr, int cg, int cb) const {
        const float fr = float(cr), fg = float(cg), fb = float(cb);
        float key[kMaxColours];
        for (int i = 0; i < kMaxColours; ++i) {
            const float dr = r[i] - fr, dg = g[i] - fg, db = b[i] - fb;
            key[i] = (dr * dr + dg * dg + db * db) * 16.0f + float(i);
        }
        // The least key, by halves: each step a min of two vectors.
        float m8[8], m4[4];
        for (int i = 0; i < 8; ++i) m8[i] = key[i + 8] < key[i] ? key[i + 8] : key[i];
        for (int i = 0; i < 4; ++i) m4[i] = m8[i + 4] < m8[i] ? m8[i + 4] : m8[i];
        const float m2a = m4[2] < m4[0] ? m4[2] : m4[0], m2b = m4[3] < m4[1] ? m4[3] : m4[1];
        return int(m2b < m2a ? m2b : m2a) & 15;
    }
};



}  // namespace tvc
