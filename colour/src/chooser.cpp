// chooser.cpp - a palette of at most 16 colours for a histogram.
//
// The start is Wu's variance-minimising cuts of the RGB cube (X. Wu,
// "Efficient statistical computations for optimal color quantization",
// Graphics Gems II, 1991) on the 32 x 32 x 32 grid of the histogram; it is
// then refined by weighted k-means over the histogram's colours: each
// colour goes to its nearest palette entry, each entry moves to the
// weighted mean of its colours, until nothing moves.  An entry left with
// no colour takes the colour that is worst served.  Distances are taken in
// the working space (ChooserTuning::space); the means are always of sRGB
// values, which is what the mapping's error diffusion reproduces on
// average.
#include <algorithm>
#include <cmath>
#include <limits>

#include "colour/src/colour_internal.h"

namespace tvc {
namespace {

// x^(1/5) and x^(1/3) for x in [0, 1] by Newton's method from above, a
// fixed number of steps: the same bits on every machine (std::pow and
// std::cbrt come from each system's own library).
double root5(double x) {
    if (x <= 0) return 0;
    double z = 1;
    for (int i = 0; i < 40; ++i) {
        const double z2 = z * z;
        z = (4 * z + x / (z2 * z2)) / 5;
    }
    return z;
}

double root3(double x) {
    if (x <= 0) return 0;
    double z = 1;
    for (int i = 0; i < 48; ++i) z = (2 * z + x / (z * z)) / 3;
    return z;
}

double srgb_to_linear(double c) {
    const double x = c / 255;
    if (x <= 0.04045) return x / 12.92;
    const double y = (x + 0.055) / 1.055;  // y^2.4 = y^2 * (y^2)^(1/5)
    const double y2 = y * y;
    return y2 * root5(y2);
}

struct Point {
    double x[3];
};

double dist2(const Point& a, const Point& b) {
    const double d0 = a.x[0] - b.x[0], d1 = a.x[1] - b.x[1], d2 = a.x[2] - b.x[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

Point to_space(double r, double g, double b, Space space) {
    if (space == Space::kOklab) {
        double lab[3];
        srgb_to_oklab(r, g, b, lab);
        // Scaled so that black to white spans 255, like the sRGB channels.
        return {{lab[0] * 255, lab[1] * 255, lab[2] * 255}};
    }
    return {{r, g, b}};
}

// ----- Wu's cuts ------------------------------------------------------
constexpr int kSide = 33;  // 32 cells a channel and a zero plane in front

struct Moments {
    std::vector<double> w, r, g, b, m2;
    Moments() : w(kSide * kSide * kSide), r(w.size()), g(w.size()), b(w.size()), m2(w.size()) {}
};

size_t at(int r, int g, int b) { return (size_t(r) * kSide + size_t(g)) * kSide + size_t(b); }

struct Box {
    int r0, r1, g0, g1, b0, b1;  // lower bounds exclusive, upper inclusive
};

double volume(const Box& c, const std::vector<double>& m) {
    return m[at(c.r1, c.g1, c.b1)] - m[at(c.r1, c.g1, c.b0)] - m[at(c.r1, c.g0, c.b1)] +
           m[at(c.r1, c.g0, c.b0)] - m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] +
           m[at(c.r0, c.g0, c.b1)] - m[at(c.r0, c.g0, c.b0)];
}

// The part of volume() that does not depend on the cut's position along
// dir, and the part at position pos.
double bottom(const Box& c, int dir, const std::vector<double>& m) {
    switch (dir) {
        case 0:
            return -m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] + m[at(c.r0, c.g0, c.b1)] -
                   m[at(c.r0, c.g0, c.b0)];
        case 1:
            return -m[at(c.r1, c.g0, c.b1)] + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g0, c.b1)] -
                   m[at(c.r0, c.g0, c.b0)];
        default:
            return -m[at(c.r1, c.g1, c.b0)] + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g1, c.b0)] -
                   m[at(c.r0, c.g0, c.b0)];
    }
}

double top(const Box& c, int dir, int pos, const std::vector<double>& m) {
    switch (dir) {
        case 0:
            return m[at(pos, c.g1, c.b1)] - m[at(pos, c.g1, c.b0)] - m[at(pos, c.g0, c.b1)] +
                   m[at(pos, c.g0, c.b0)];
        case 1:
            return m[at(c.r1, pos, c.b1)] - m[at(c.r1, pos, c.b0)] - m[at(c.r0, pos, c.b1)] +
                   m[at(c.r0, pos, c.b0)];
        default:
            return m[at(c.r1, c.g1, pos)] - m[at(c.r1, c.g0, pos)] - m[at(c.r0, c.g1, pos)] +
                   m[at(c.r0, c.g0, pos)];
    }
}

double variance(const Box& c, const Moments& mo) {
    const double w = volume(c, mo.w);
    if (w <= 0) return 0;
    const double r = volume(c, mo.r), g = volume(c, mo.g), b = volume(c, mo.b);
    return volume(c, mo.m2) - (r * r + g * g + b * b) / w;
}

// The best cut of box along dir: the position, or -1, and its score.
int maximize(const Box& c, int dir, int first, int last, const Moments& mo, const double whole[4],
             double* best) {
    const double base[4] = {bottom(c, dir, mo.r), bottom(c, dir, mo.g), bottom(c, dir, mo.b),
                            bottom(c, dir, mo.w)};
    *best = 0;
    int cut = -1;
    for (int i = first; i < last; ++i) {
        const double hr = base[0] + top(c, dir, i, mo.r), hg = base[1] + top(c, dir, i, mo.g),
                     hb = base[2] + top(c, dir, i, mo.b), hw = base[3] + top(c, dir, i, mo.w);
        if (hw <= 0) continue;
        const double or_ = whole[0] - hr, og = whole[1] - hg, ob = whole[2] - hb, ow = whole[3] - hw;
        if (ow <= 0) continue;
        const double score = (hr * hr + hg * hg + hb * hb) / hw + (or_ * or_ + og * og + ob * ob) / ow;
        if (score > *best) *best = score, cut = i;
    }
    return cut;
}

bool cut(Box& a, Box& b, const Moments& mo) {
    const double whole[4] = {volume(a, mo.r), volume(a, mo.g), volume(a, mo.b), volume(a, mo.w)};
    double score[3];
    int pos[3];
    pos[0] = maximize(a, 0, a.r0 + 1, a.r1, mo, whole, &score[0]);
    pos[1] = maximize(a, 1, a.g0 + 1, a.g1, mo, whole, &score[1]);
    pos[2] = maximize(a, 2, a.b0 + 1, a.b1, mo, whole, &score[2]);
    int dir = 0;
    if (score[1] > score[dir]) dir = 1;
    if (score[2] > score[dir]) dir = 2;
    if (pos[dir] < 0) return false;
    b = a;
    if (dir == 0) a.r1 = b.r0 = pos[0];
    if (dir == 1) a.g1 = b.g0 = pos[1];
    if (dir == 2) a.b1 = b.b0 = pos[2];
    return true;
}

// Up to n means of Wu's boxes, in sRGB.
std::vector<Point> wu_start(const std::vector<WeightedColour>& hist, int n) {
    Moments mo;
    for (const WeightedColour& c : hist) {
        const int r = std::min(int(c.r), 255) / 8 + 1, g = std::min(int(c.g), 255) / 8 + 1,
                  b = std::min(int(c.b), 255) / 8 + 1;
        const size_t i = at(r, g, b);
        mo.w[i] += c.weight;
        mo.r[i] += c.weight * c.r;
        mo.g[i] += c.weight * c.g;
        mo.b[i] += c.weight * c.b;
        mo.m2[i] += c.weight * (c.r * c.r + c.g * c.g + c.b * c.b);
    }
    // Cumulative sums in each direction, so that a box's sum is volume().
    for (std::vector<double>* m : {&mo.w, &mo.r, &mo.g, &mo.b, &mo.m2}) {
        std::vector<double>& v = *m;
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b)
                    v[at(r, g, b)] += v[at(r, g, b - 1)];
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b)
                    v[at(r, g, b)] += v[at(r, g - 1, b)];
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b)
                    v[at(r, g, b)] += v[at(r - 1, g, b)];
    }
    std::vector<Box> boxes(static_cast<size_t>(n));
    std::vector<double> vv(static_cast<size_t>(n), 0);
    boxes[0] = {0, 32, 0, 32, 0, 32};
    int count = 1;
    int next = 0;
    while (count < n) {
        if (cut(boxes[size_t(next)], boxes[size_t(count)], mo)) {
            vv[size_t(next)] = variance(boxes[size_t(next)], mo);
            vv[size_t(count)] = variance(boxes[size_t(count)], mo);
            ++count;
        } else {
            vv[size_t(next)] = 0;
        }
        next = 0;
        for (int i = 1; i < count; ++i)
            if (vv[size_t(i)] > vv[size_t(next)]) next = i;
        if (vv[size_t(next)] <= 0) break;
    }
    std::vector<Point> out;
    for (int i = 0; i < count; ++i) {
        const Box& c = boxes[size_t(i)];
        const double w = volume(c, mo.w);
        if (w <= 0) continue;
        out.push_back({{volume(c, mo.r) / w, volume(c, mo.g) / w, volume(c, mo.b) / w}});
    }
    return out;
}

// ----- the refinement for error diffusion ------------------------------
// Error diffusion shows a colour c as a mixture of palette entries, weights
// l_j >= 0 adding up to 1; the eye (and the blur of the measure) sees the
// mixture's mean q = sum l_j p_j, and some of its spread.  The cost of c is
//     |c - q|^2 + beta * sum l_j |c - p_j|^2:
// the colour's error, which no blur removes, and the mixture's noise,
// which the blur mostly does.  Large beta gives k-means back; small beta
// lets the palette reach out to the picture's extremes.  Rounds alternate:
// each colour's best mixture of its few nearest entries (projected
// gradient, a fixed number of steps), then the palette that is best for
// those mixtures (a linear system, one for each channel).

// The projection of v (n values) onto {x >= 0, sum x = 1}.
void project_simplex(double* v, int n) {
    // Sorted largest first, by insertion: n is a few, and the sorted
    // values are the same whichever way they are sorted.
    double sorted[kMaxColours];
    for (int i = 0; i < n; ++i) {
        int j = i;
        for (; j > 0 && sorted[j - 1] < v[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = v[i];
    }
    double sum = 0, theta = 0;
    for (int i = 0; i < n; ++i) {
        sum += sorted[i];
        const double t = (sum - 1) / (i + 1);
        if (sorted[i] - t > 0) theta = t;
    }
    for (int i = 0; i < n; ++i) v[i] = std::max(v[i] - theta, 0.0);
}

// Solves a x = b for the k x k matrix a (row-major), in place, by Gaussian
// elimination with partial pivoting; false when singular.
bool solve(std::vector<double>& a, std::vector<double>& b, int k, int columns) {
    for (int col = 0; col < k; ++col) {
        int piv = col;
        for (int r = col + 1; r < k; ++r)
            if (std::abs(a[size_t(r * k + col)]) > std::abs(a[size_t(piv * k + col)])) piv = r;
        if (std::abs(a[size_t(piv * k + col)]) < 1e-12) return false;
        if (piv != col) {
            for (int c = 0; c < k; ++c) std::swap(a[size_t(col * k + c)], a[size_t(piv * k + c)]);
            for (int c = 0; c < columns; ++c) std::swap(b[size_t(col * columns + c)], b[size_t(piv * columns + c)]);
        }
        for (int r = col + 1; r < k; ++r) {
            const double f = a[size_t(r * k + col)] / a[size_t(col * k + col)];
            if (f == 0) continue;
            for (int c = col; c < k; ++c) a[size_t(r * k + c)] -= f * a[size_t(col * k + c)];
            for (int c = 0; c < columns; ++c) b[size_t(r * columns + c)] -= f * b[size_t(col * columns + c)];
        }
    }
    for (int r = k - 1; r >= 0; --r)
        for (int c = 0; c < columns; ++c) {
            double v = b[size_t(r * columns + c)];
            for (int j = r + 1; j < k; ++j) v -= a[size_t(r * k + j)] * b[size_t(j * columns + c)];
            b[size_t(r * columns + c)] = v / a[size_t(r * k + r)];
        }
    return true;
}

void refine_for_mixtures(const std::vector<WeightedColour>& hist, std::vector<Point>& pal, const ChooserTuning& tuning) {
    const int k = int(pal.size());
    if (k < 2) return;
    const double beta = tuning.mix_beta / 100.0;
    const int near = std::min(tuning.mix_nearest, k);
    std::vector<double> a(size_t(k * k)), b(size_t(k * 3));
    for (int round = 0; round < tuning.mix_rounds; ++round) {
        std::fill(a.begin(), a.end(), 0.0);
        std::fill(b.begin(), b.end(), 0.0);
        std::vector<double> used(size_t(k), 0.0);
        for (const WeightedColour& c : hist) {
            // The `near` nearest entries, nearest first (the lower index on
            // a tie): each entry in index order goes in after those no
            // farther, while it is among the nearest so far.
            int idx[kMaxColours];
            double dd[kMaxColours];
            int found = 0;
            for (int j = 0; j < k; ++j) {
                const double dr = pal[size_t(j)].x[0] - c.r, dg = pal[size_t(j)].x[1] - c.g, db = pal[size_t(j)].x[2] - c.b;
                dd[j] = dr * dr + dg * dg + db * db;
                if (found == near && !(dd[j] < dd[idx[near - 1]])) continue;
                int at = found < near ? found++ : near - 1;
                for (; at > 0 && dd[idx[at - 1]] > dd[j]; --at) idx[at] = idx[at - 1];
                idx[at] = j;
            }
            double d[kMaxColours][3], h[kMaxColours], l[kMaxColours] = {};
            double scale = 0;
            for (int j = 0; j < near; ++j) {
                for (int ch = 0; ch < 3; ++ch) d[j][ch] = pal[size_t(idx[j])].x[ch] - (&c.r)[ch];
                h[j] = dd[idx[j]];
                scale += h[j];
            }
            l[0] = 1;
            if (h[0] > 0 && scale > 0) {
                const double step = 1 / (2 * scale);
                for (int it = 0; it < 24; ++it) {
                    double q[3] = {0, 0, 0};
                    for (int j = 0; j < near; ++j)
                        for (int ch = 0; ch < 3; ++ch) q[ch] += l[j] * d[j][ch];
                    double v[kMaxColours];
                    for (int j = 0; j < near; ++j)
                        v[j] = l[j] - step * (2 * (d[j][0] * q[0] + d[j][1] * q[1] + d[j][2] * q[2]) + beta * h[j]);
                    project_simplex(v, near);
                    // A step that changes nothing is a fixed point: every
                    // later step would change nothing either.
                    if (std::equal(v, v + near, l)) break;
                    std::copy(v, v + near, l);
                }
            }
            for (int x = 0; x < near; ++x) {
                if (l[x] == 0) continue;
                const int ix = idx[x];
                used[size_t(ix)] += c.weight * l[x];
                for (int y = 0; y < near; ++y) a[size_t(ix * k + idx[y])] += c.weight * l[x] * l[y];
                a[size_t(ix * k + ix)] += beta * c.weight * l[x];
                for (int ch = 0; ch < 3; ++ch) b[size_t(ix * 3 + ch)] += (1 + beta) * c.weight * l[x] * (&c.r)[ch];
            }
        }
        // Entries no colour uses stay where they are.
        for (int j = 0; j < k; ++j)
            if (used[size_t(j)] <= 0) {
                for (int y = 0; y < k; ++y) a[size_t(j * k + y)] = y == j ? 1 : 0;
                for (int ch = 0; ch < 3; ++ch) b[size_t(j * 3 + ch)] = pal[size_t(j)].x[ch];
            }
        if (!solve(a, b, k, 3)) return;
        for (int j = 0; j < k; ++j)
            for (int ch = 0; ch < 3; ++ch) pal[size_t(j)].x[ch] = std::clamp(b[size_t(j * 3 + ch)], 0.0, 255.0);
    }
}

uint8_t round_channel(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v + 0.5);
}

double luma(Rgb8 c) { return 299.0 * c.r + 587.0 * c.g + 114.0 * c.b; }

}  // namespace

void srgb_to_oklab(double r, double g, double b, double out[3]) {
    const double lr = srgb_to_linear(r), lg = srgb_to_linear(g), lb = srgb_to_linear(b);
    const double l = root3(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
    const double m = root3(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
    const double s = root3(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
    out[0] = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    out[1] = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    out[2] = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
}

namespace {
Palette refine(const std::vector<WeightedColour>& hist, int n, const ChooserTuning& tuning);
}

Palette choose_palette(const std::vector<WeightedColour>& hist, int n, const ChooserTuning& tuning) {
    Palette out;
    n = std::clamp(n, 1, kMaxColours);
    // Few enough colours: exactly them (rounded, which is exact for the
    // distinct colours of a scan).
    if (hist.size() <= size_t(n)) {
        for (const WeightedColour& c : hist) {
            const Rgb8 q{round_channel(c.r), round_channel(c.g), round_channel(c.b)};
            bool seen = false;
            for (int i = 0; i < out.count; ++i) seen = seen || out.colours[size_t(i)] == q;
            if (!seen) out.colours[size_t(out.count++)] = q;
        }
        return out;
    }

    std::vector<WeightedColour> weighted = hist;
    if (tuning.weight_quarters != 4)
        for (WeightedColour& c : weighted)
            c.weight = tuning.weight_quarters == 2 ? std::sqrt(c.weight) : std::sqrt(c.weight) * std::sqrt(std::sqrt(c.weight));
    return refine(weighted, n, tuning);
}

namespace {
Palette refine(const std::vector<WeightedColour>& hist, int n, const ChooserTuning& tuning) {
    Palette out;
    std::vector<Point> means = wu_start(hist, n);
    const size_t k = means.size();
    std::vector<Point> pts(hist.size());
    for (size_t i = 0; i < hist.size(); ++i) pts[i] = to_space(hist[i].r, hist[i].g, hist[i].b, tuning.space);
    std::vector<int> owner(hist.size(), -1);
    std::vector<Point> centre(k);
    for (int round = 0; round <= tuning.iterations; ++round) {
        for (size_t j = 0; j < k; ++j) centre[j] = to_space(means[j].x[0], means[j].x[1], means[j].x[2], tuning.space);
        bool moved = false;
        std::vector<double> sum(k * 4, 0.0);
        for (size_t i = 0; i < pts.size(); ++i) {
            int best = 0;
            double best_d = dist2(pts[i], centre[0]);
            for (size_t j = 1; j < k; ++j) {
                const double d = dist2(pts[i], centre[j]);
                if (d < best_d) best_d = d, best = int(j);
            }
            if (owner[i] != best) moved = true, owner[i] = best;
            double* s = &sum[size_t(best) * 4];
            s[0] += hist[i].weight * hist[i].r;
            s[1] += hist[i].weight * hist[i].g;
            s[2] += hist[i].weight * hist[i].b;
            s[3] += hist[i].weight;
        }
        if (!moved || round == tuning.iterations) break;
        for (size_t j = 0; j < k; ++j) {
            const double* s = &sum[j * 4];
            if (s[3] > 0) {
                means[j] = {{s[0] / s[3], s[1] / s[3], s[2] / s[3]}};
                continue;
            }
            // No colour left: the one worst served takes the entry.
            size_t worst = 0;
            double worst_e = -1;
            for (size_t i = 0; i < pts.size(); ++i) {
                const double e = hist[i].weight * dist2(pts[i], centre[size_t(owner[i])]);
                if (e > worst_e) worst_e = e, worst = i;
            }
            means[j] = {{hist[worst].r, hist[worst].g, hist[worst].b}};
            owner[worst] = int(j);
            centre[j] = pts[worst];
        }
    }

    if (tuning.mix_rounds) refine_for_mixtures(hist, means, tuning);
    if (tuning.spread) {
        double g[3] = {0, 0, 0}, total = 0;
        for (const WeightedColour& c : hist) g[0] += c.weight * c.r, g[1] += c.weight * c.g, g[2] += c.weight * c.b, total += c.weight;
        for (double& v : g) v /= total;
        for (Point& m : means)
            for (int ch = 0; ch < 3; ++ch) m.x[ch] = g[ch] + (m.x[ch] - g[ch]) * (100 + tuning.spread) / 100.0;
    }
    // Rounded, without repeats, darkest first.
    std::vector<Rgb8> list;
    for (const Point& m : means) {
        const Rgb8 q{round_channel(m.x[0]), round_channel(m.x[1]), round_channel(m.x[2])};
        if (std::find(list.begin(), list.end(), q) == list.end()) list.push_back(q);
    }
    std::sort(list.begin(), list.end(), [](Rgb8 a, Rgb8 b) {
        const double la = luma(a), lb = luma(b);
        return la != lb ? la < lb : pack(a) < pack(b);
    });
    for (const Rgb8& c : list) out.colours[size_t(out.count++)] = c;
    return out;
}
}  // namespace

namespace {

// A colour's error as seen: as far as it lies from the mixtures of its
// two nearest entries (what the diffusion makes of it), with `noise`
// times the mixture's spread (t (1 - t) times the entries' squared
// distance) for the pattern it shows.
double mixture_error(const Point& p, const std::vector<Point>& entries, double noise) {
    size_t a = 0, b = 0;
    double da = std::numeric_limits<double>::max(), db = da;
    for (size_t j = 0; j < entries.size(); ++j) {
        const double d = dist2(p, entries[j]);
        if (d < da)
            db = da, b = a, da = d, a = j;
        else if (d < db)
            db = d, b = j;
    }
    double e = da;
    if (entries.size() > 1) {
        const Point& u = entries[a];
        const Point& v = entries[b];
        const double s = dist2(u, v);
        if (s > 0) {
            double dot = 0;
            for (int ch = 0; ch < 3; ++ch) dot += (p.x[ch] - u.x[ch]) * (v.x[ch] - u.x[ch]);
            const double t = std::clamp(dot / s, 0.0, 1.0);
            Point m;
            for (int ch = 0; ch < 3; ++ch) m.x[ch] = u.x[ch] + t * (v.x[ch] - u.x[ch]);
            e = std::min(e, dist2(p, m) + noise * t * (1 - t) * s);
        }
    }
    return e;
}

// The error as seen: each colour of the histogram by mixture_error with a
// small part of the mixture's noise; a flat colour, `extra` times more:
// none when an entry is exactly its colour (the diffusion leaves it
// flat), else as far as it lies from its nearest entry and a fixed `miss`
// for the pattern or the tint that then shows on a flat area.  Without
// the miss an entry could settle between two flat colours, exact for
// neither (the test card's black bar came out (8,0,0), nearer a dark
// patch of its evening scene).
double seen_cost(const std::vector<WeightedColour>& hist, const std::vector<WeightedColour>& flats, double extra,
                 double miss, const std::vector<Point>& entries) {
    double total = 0;
    for (const WeightedColour& c : hist) total += c.weight * mixture_error({{c.r, c.g, c.b}}, entries, 0.03);
    for (const WeightedColour& c : flats) {
        const Point p{{c.r, c.g, c.b}};
        double best = std::numeric_limits<double>::max();
        for (const Point& e : entries) best = std::min(best, dist2(p, e));
        if (best > 0) total += extra * c.weight * (best + miss);
    }
    return total;
}

}  // namespace

void keep_flat_colours(Palette& palette, const std::vector<WeightedColour>& hist,
                       const std::vector<WeightedColour>& flats, double pixels, const ChooserTuning& tuning) {
    if (tuning.flat_share <= 0 || palette.count < 1) return;
    constexpr size_t kMostFlats = 64;
    // The colours that count: the histogram's, and the flat ones again,
    // flat_weight - 1 times more.
    std::vector<WeightedColour> big;
    for (const WeightedColour& f : flats)
        if (f.weight * 10000 >= pixels * tuning.flat_share && big.size() < kMostFlats) big.push_back(f);
    if (big.empty()) return;
    std::vector<Point> entries;
    for (int i = 0; i < palette.count; ++i) {
        const Rgb8 c = palette.colours[size_t(i)];
        entries.push_back({{double(c.r), double(c.g), double(c.b)}});
    }
    const size_t k = entries.size();
    std::vector<bool> pinned(k, false), done(big.size(), false);
    double cost = seen_cost(hist, big, tuning.flat_weight - 1, tuning.flat_miss, entries);
    // Each time the flat colour whose entry (its nearest one not yet
    // pinned) lowers the error most, until none lowers it.
    for (;;) {
        // Entries that are a flat colour already stay it.
        for (size_t f = 0; f < big.size(); ++f)
            for (size_t i = 0; i < k && !done[f]; ++i)
                if (entries[i].x[0] == big[f].r && entries[i].x[1] == big[f].g && entries[i].x[2] == big[f].b)
                    pinned[i] = true, done[f] = true;
        double best = cost;
        std::vector<Point> pick;
        std::vector<bool> pick_pins;
        for (size_t f = 0; f < big.size(); ++f) {
            if (done[f]) continue;
            const Point p{{big[f].r, big[f].g, big[f].b}};
            size_t j = k;
            double dj = std::numeric_limits<double>::max();
            for (size_t i = 0; i < k; ++i) {
                const double d = dist2(p, entries[i]);
                if (!pinned[i] && d < dj) dj = d, j = i;
            }
            if (j == k) continue;
            std::vector<Point> tried = entries;
            std::vector<bool> tried_pins = pinned;
            tried[j] = p, tried_pins[j] = true;
            const double c = seen_cost(hist, big, tuning.flat_weight - 1, tuning.flat_miss, tried);
            if (c < best) best = c, pick = tried, pick_pins = tried_pins;
        }
        if (pick.empty()) break;
        entries = pick, pinned = pick_pins, cost = best;
    }
    std::vector<Rgb8> list;
    for (const Point& m : entries) {
        const Rgb8 q{round_channel(m.x[0]), round_channel(m.x[1]), round_channel(m.x[2])};
        if (std::find(list.begin(), list.end(), q) == list.end()) list.push_back(q);
    }
    std::sort(list.begin(), list.end(), [](Rgb8 a, Rgb8 b) {
        const double la = luma(a), lb = luma(b);
        return la != lb ? la < lb : pack(a) < pack(b);
    });
    palette = Palette{};
    for (const Rgb8& c : list) palette.colours[size_t(palette.count++)] = c;
}

Palette choose_subset(const std::vector<WeightedColour>& hist, const std::vector<Rgb8>& candidates, int n) {
    Palette out;
    n = std::clamp(n, 1, kMaxColours);
    const size_t c = candidates.size();
    std::vector<bool> chosen(c, false);
    if (c <= size_t(n)) {
        chosen.assign(c, true);
    } else {
        auto d2 = [&](size_t i, size_t j) {
            const double dr = hist[i].r - candidates[j].r, dg = hist[i].g - candidates[j].g,
                         db = hist[i].b - candidates[j].b;
            return dr * dr + dg * dg + db * db;
        };
        // Greedy: each time the entry that lowers the error most.
        std::vector<double> best(hist.size(), std::numeric_limits<double>::max());
        for (int step = 0; step < n; ++step) {
            size_t pick = c;
            double pick_cost = 0;
            for (size_t j = 0; j < c; ++j) {
                if (chosen[j]) continue;
                double total = 0;
                for (size_t i = 0; i < hist.size(); ++i) total += hist[i].weight * std::min(best[i], d2(i, j));
                if (pick == c || total < pick_cost) pick = j, pick_cost = total;
            }
            chosen[pick] = true;
            for (size_t i = 0; i < hist.size(); ++i) best[i] = std::min(best[i], d2(i, pick));
        }
        // Then single swaps while one lowers the error: each colour's
        // nearest and second nearest chosen entry give the error of a
        // swap in one pass over the colours.
        std::vector<size_t> first(hist.size());
        std::vector<double> d_first(hist.size()), d_second(hist.size());
        auto rank = [&] {
            double total = 0;
            for (size_t i = 0; i < hist.size(); ++i) {
                d_first[i] = d_second[i] = std::numeric_limits<double>::max();
                for (size_t j = 0; j < c; ++j) {
                    if (!chosen[j]) continue;
                    const double d = d2(i, j);
                    if (d < d_first[i])
                        d_second[i] = d_first[i], d_first[i] = d, first[i] = j;
                    else if (d < d_second[i])
                        d_second[i] = d;
                }
                total += hist[i].weight * d_first[i];
            }
            return total;
        };
        double current = rank();
        for (int pass = 0; pass < 16; ++pass) {
            bool better = false;
            for (size_t out_j = 0; out_j < c; ++out_j) {
                if (!chosen[out_j]) continue;
                size_t best_in = c;
                double best_e = current;
                for (size_t in_j = 0; in_j < c; ++in_j) {
                    if (chosen[in_j]) continue;
                    double e = 0;
                    for (size_t i = 0; i < hist.size(); ++i) {
                        const double kept = first[i] == out_j ? d_second[i] : d_first[i];
                        e += hist[i].weight * std::min(kept, d2(i, in_j));
                    }
                    if (e < best_e) best_e = e, best_in = in_j;
                }
                if (best_in < c) {
                    chosen[out_j] = false, chosen[best_in] = true;
                    current = rank();
                    better = true;
                }
            }
            if (!better) break;
        }
    }
    for (size_t j = 0; j < c; ++j)
        if (chosen[j]) out.colours[size_t(out.count++)] = candidates[j];
    return out;
}

std::vector<Rgb8> named_palette(uint32_t kind, int n) {
    // Kinds as in tolvan16_colour.h.
    constexpr uint32_t kVga = 3, kEga = 4, kCga0 = 5, kCga1 = 6, kGrey = 7, kMono = 8;
    switch (kind) {
        case kVga:
            return {{0, 0, 0},      {0, 0, 170},    {0, 170, 0},     {0, 170, 170},
                    {170, 0, 0},    {170, 0, 170},  {170, 85, 0},    {170, 170, 170},
                    {85, 85, 85},   {85, 85, 255},  {85, 255, 85},   {85, 255, 255},
                    {255, 85, 85},  {255, 85, 255}, {255, 255, 85},  {255, 255, 255}};
        case kEga: {
            // The EGA's six bits rgbRGB: the capitals two thirds (170), the
            // small letters one third (85) of a channel, in index order.
            std::vector<Rgb8> out;
            for (int i = 0; i < 64; ++i) {
                auto level = [i](int major, int minor) {
                    return static_cast<uint8_t>(170 * ((i >> major) & 1) + 85 * ((i >> minor) & 1));
                };
                out.push_back({level(2, 5), level(1, 4), level(0, 3)});
            }
            return out;
        }
        case kCga0:
            return {{0, 0, 0}, {85, 255, 85}, {255, 85, 85}, {255, 255, 85}};
        case kCga1:
            return {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}};
        case kGrey: {
            std::vector<Rgb8> out;
            for (int i = 0; i < n; ++i) {
                const auto v = static_cast<uint8_t>((i * 255 + (n - 1) / 2) / (n - 1));
                out.push_back({v, v, v});
            }
            return out;
        }
        case kMono:
            return {{0, 0, 0}, {255, 255, 255}};
        default:
            return {};
    }
}

}  // namespace tvc
