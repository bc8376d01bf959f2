// scanner.cpp - the first pass: distinct colours, then the histogram, and
// the colours of flat areas beside them.
#include <algorithm>

#include "colour/src/colour_internal.h"
#include "colour/src/flat_vector.h"

namespace tvc {
namespace {

// The 32-bit cells take at most this many pixels between flushes: a low
// bits sum is at most 7 a pixel, so it stays below 2^32.
constexpr uint64_t kFlushAt = uint64_t{1} << 29;

}  // namespace

constexpr size_t kSlots = 2 * Scanner::kExact;  // a power of two
constexpr size_t kFlatSlots = 2 * Scanner::kFlatColours;  // a power of two

void pack_row(const uint8_t* src, uint32_t width, int pixel_size, uint32_t* out) {
    kPackRow(src, width, pixel_size, out);
}

bool flat_mask(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint8_t* mask) {
    return kFlatMask(cur, prev, width, mask);
}

}  // namespace tvc

void TvcPackRowScalar(const uint8_t* src, uint32_t width, int pixel_size, uint32_t* out) {
    for (uint32_t x = 0; x < width; ++x, src += pixel_size) out[x] = uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
}

bool TvcFlatMaskScalar(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint8_t* mask) {
    using tvc::kFlatLongRun;
    using tvc::kFlatRun;
    bool any = false;
    for (uint32_t x0 = 0; x0 < width;) {
        uint32_t x1 = x0 + 1;
        while (x1 < width && cur[x1] == cur[x0]) ++x1;
        const uint32_t n = x1 - x0;
        if (n < kFlatRun) {
            for (uint32_t x = x0; x < x1; ++x) mask[x] = 0;
        } else if (n >= kFlatLongRun) {
            for (uint32_t x = x0; x < x1; ++x) mask[x] = 1;
            any = true;
        } else {
            for (uint32_t x = x0; x < x1; ++x) {
                mask[x] = prev && prev[x] == cur[x] ? 1 : 0;
                any = any || mask[x];
            }
        }
        x0 = x1;
    }
    return any;
}

void TvcFlatColumnsScalar(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint16_t* column) {
    for (uint32_t x = 0; x < width; ++x)
        column[x] = prev && prev[x] == cur[x] ? static_cast<uint16_t>(std::min(column[x] + 1, 5)) : 1;
}

namespace tvc {

Scanner::Scanner(int few) : few_(few), slots_(kSlots, 0), flat_slots_(kFlatSlots, 0) {}

// A pixel counts as flat colour when the five pixels centred on it in its
// row and the five ending at it in its column are all of its colour
// (stricter than flat_mask: the share of a colour in flat areas, not a
// pixel to leave alone).
void Scanner::count_flats(const uint8_t* row, uint32_t width, int pixel_size) {
    flat_cur_.resize(width);
    pack_row(row, width, pixel_size, flat_cur_.data());
    if (flat_prev_width_ != width) flat_column_.assign(width, 0);
    kFlatColumns(flat_cur_.data(), flat_prev_width_ == width ? flat_prev_.data() : nullptr, width,
                 flat_column_.data());
    constexpr uint32_t kSide = 5;
    for (uint32_t x0 = 0; x0 < width;) {
        const uint32_t c = flat_cur_[x0];
        uint32_t x1 = x0 + 1;
        while (x1 < width && flat_cur_[x1] == c) ++x1;
        uint64_t n = 0;
        if (x1 - x0 >= kSide)
            for (uint32_t x = x0 + kSide / 2; x + kSide / 2 < x1; ++x) n += flat_column_[x] >= kSide;
        x0 = x1;
        if (!n) continue;
        size_t slot = (c * 2654435761u) >> 19 & (kFlatSlots - 1);
        for (;; slot = (slot + 1) & (kFlatSlots - 1)) {
            const uint32_t s = flat_slots_[slot];
            if (s == 0 || flat_values_[s - 1] == c) break;
        }
        if (flat_slots_[slot]) {
            flat_counts_[flat_slots_[slot] - 1] += n;
        } else if (flat_values_.size() < size_t(kFlatColours)) {
            flat_values_.push_back(c);
            flat_counts_.push_back(n);
            flat_slots_[slot] = uint32_t(flat_values_.size());
        }
    }
    flat_prev_.swap(flat_cur_);
    flat_prev_width_ = width;
}

std::vector<WeightedColour> Scanner::flats() const {
    std::vector<size_t> order(flat_values_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return flat_counts_[a] != flat_counts_[b] ? flat_counts_[a] > flat_counts_[b] : flat_values_[a] < flat_values_[b];
    });
    std::vector<WeightedColour> out;
    for (size_t i : order) {
        const Rgb8 c = unpack(flat_values_[i]);
        out.push_back({double(c.r), double(c.g), double(c.b), double(flat_counts_[i])});
    }
    return out;
}

int Scanner::find_or_add(uint32_t c) {
    size_t slot = (c * 2654435761u) >> 19 & (kSlots - 1);
    for (;; slot = (slot + 1) & (kSlots - 1)) {
        const uint32_t s = slots_[slot];
        if (s == 0) break;
        if (values_[s - 1] == c) return int(s - 1);
    }
    if (n_ == kExact) return -1;
    values_.push_back(c);
    counts_.push_back(0);
    slots_[slot] = uint32_t(++n_);
    return n_ - 1;
}

void Scanner::start_histogram() {
    exact_ = false;
    cells_.assign(static_cast<size_t>(kCells) * 4, 0);
    totals_.assign(static_cast<size_t>(kCells) * 4, 0);
    // The colours so far, with their counts, straight into the totals.
    for (int i = 0; i < n_; ++i) {
        const uint32_t c = values_[size_t(i)];
        const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        uint64_t* t = &totals_[(size_t{r >> 3} << 10 | size_t{g >> 3} << 5 | size_t{b >> 3}) * 4];
        t[0] += counts_[size_t(i)];
        t[1] += counts_[size_t(i)] * (r & 7);
        t[2] += counts_[size_t(i)] * (g & 7);
        t[3] += counts_[size_t(i)] * (b & 7);
    }
    std::vector<uint32_t>().swap(slots_);
}

void Scanner::flush() {
    for (size_t i = 0; i < cells_.size(); ++i) {
        totals_[i] += cells_[i];
        cells_[i] = 0;
    }
    pending_ = 0;
}

// A run of pixels into the cells, each pixel added where it falls: no
// branch on whether a pixel falls into the same cell as the one before
// (on a photograph that is a coin toss the processor cannot predict).
template <int kPixelSize>
void Scanner::histogram_run(const uint8_t* p, uint32_t n) {
    if (n == 0) return;
    if (pending_ + n > kFlushAt) flush();
    pending_ += n;
    uint32_t* cells = cells_.data();
    for (uint32_t i = 0; i < n; ++i, p += kPixelSize) {
        const uint32_t r = p[0], g = p[1], b = p[2];
        uint32_t* c = cells + size_t{(r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)} * 4;
        c[0] += 1, c[1] += r & 7, c[2] += g & 7, c[3] += b & 7;
    }
}

void Scanner::add_rows(const uint8_t* pixels, uint32_t width, uint32_t rows, size_t stride, int pixel_size) {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* row = pixels + y * stride;
        count_flats(row, width, pixel_size);
        uint32_t x = 0;
        if (exact_) {
            uint32_t last = last_ >= 0 ? values_[size_t(last_)] : ~0u;
            for (; x < width; ++x) {
                const uint8_t* p = row + static_cast<size_t>(x) * pixel_size;
                const uint32_t c = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
                if (c != last) {
                    const int i = find_or_add(c);
                    if (i < 0) break;
                    last_ = i, last = c;
                }
                ++counts_[size_t(last_)];
            }
            pixels_ += x;
            if (x == width) continue;
            start_histogram();
        }
        const uint8_t* p = row + static_cast<size_t>(x) * pixel_size;
        if (pixel_size == 3)
            histogram_run<3>(p, width - x);
        else
            histogram_run<4>(p, width - x);
        pixels_ += width - x;
    }
}

std::vector<Rgb8> Scanner::distinct() const {
    std::vector<Rgb8> out;
    if (few())
        for (int i = 0; i < n_; ++i) out.push_back(unpack(values_[size_t(i)]));
    return out;
}

std::vector<WeightedColour> Scanner::colours() const {
    std::vector<WeightedColour> out;
    if (exact_) {
        for (int i = 0; i < n_; ++i) {
            const Rgb8 c = unpack(values_[size_t(i)]);
            out.push_back({double(c.r), double(c.g), double(c.b), double(counts_[size_t(i)])});
        }
        return out;
    }
    for (int k = 0; k < kCells; ++k) {
        const uint64_t count = totals_[size_t(k) * 4] + cells_[size_t(k) * 4];
        if (!count) continue;
        const double w = double(count);
        double sum[3];
        for (int ch = 0; ch < 3; ++ch)
            sum[ch] = double(totals_[size_t(k) * 4 + 1 + ch] + cells_[size_t(k) * 4 + 1 + ch]);
        const int r = (k >> 10) << 3, g = ((k >> 5) & 31) << 3, b = (k & 31) << 3;
        out.push_back({r + sum[0] / w, g + sum[1] / w, b + sum[2] / w, w});
    }
    return out;
}

}  // namespace tvc
