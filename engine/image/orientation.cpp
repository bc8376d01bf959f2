// orientation.cpp - the eight EXIF orientations over a row source.
#include "engine/image/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace tv {
namespace {

// Wraps a row source in another that hands out the same pixels rearranged, so the caller still
// pulls rows from top to bottom. oriented() picks the wrapper from the source's info(): Mirrored
// reverses each row as it passes, while Turned drains its source on the first next_row() and then
// looks each pixel up in that copy. Both edit their own copy of the info, and neither checks how
// many rows are asked for: the caller stops at info().height.
class Mirrored final : public RowSource {
  public:
    explicit Mirrored(std::unique_ptr<RowSource> src) : src_(std::move(src)), info_(src_->info()) {
        info_.orientation = 1;
        info_.kind += ", mirrored as its EXIF orientation says";
        row_.resize(std::size_t{info_.width} * 4);
    }
    const ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override {
        src_->next_row(row_.data());
        const uint32_t w = info_.width;
        // Whole 4-byte pixels move, so the channels keep their order: with w = 3, output pixel 0
        // comes from bytes 8 to 11.
        for (uint32_t x = 0; x < w; ++x) std::memcpy(rgba + 4 * std::size_t{x}, &row_[4 * std::size_t{w - 1 - x}], 4);
    }
    const IndexPalette* index_palette() const override { return src_->index_palette(); }
    void next_indices(uint8_t* indices) override {
        // row_ is sized for RGBA, so a row of one-byte indices fits in its first quarter.
        src_->next_indices(row_.data());
        const uint32_t w = info_.width;
        for (uint32_t x = 0; x < w; ++x) indices[x] = row_[w - 1 - x];
    }

  private:
    // Declared before info_, whose initialiser reads through src_: members are initialised in
    // declaration order.
    std::unique_ptr<RowSource> src_;
    ImageInfo info_;
    std::vector<uint8_t> row_;
};

// The picture held whole, then handed out turned.
class Turned final : public RowSource {
  public:
    Turned(std::unique_ptr<RowSource> src, int orientation, uint64_t memory_limit)
        : src_(std::move(src)), o_(orientation), info_(src_->info()) {
        const ImageInfo& in = src_->info();
        w_ = in.width;
        h_ = in.height;
        bpp_ = in.has_alpha ? 4 : 3;
        const uint64_t bytes = uint64_t{w_} * h_ * bpp_;
        if (bytes > memory_limit)
            throw Error("turning the picture upright (EXIF orientation " + std::to_string(o_) +
                        ") holds it whole, and this one of " + std::to_string(w_) + " x " + std::to_string(h_) +
                        " pixels takes " + size_text(bytes) + ", above the memory limit of " +
                        size_text(memory_limit) + " (" + kMemoryLimitHint + ", or keep the stored rows)");
        // Only info_ is swapped; w_ and h_ stay the stored size, which next_row() and load() index
        // by.
        if (o_ >= 5) {
            std::swap(info_.width, info_.height);
            std::swap(info_.dpi_x, info_.dpi_y);
        }
        info_.orientation = 1;
        info_.kind += ", turned as its EXIF orientation " + std::to_string(o_) + " says";
    }
    const ImageInfo& info() const override { return info_; }

    void next_row(uint8_t* rgba) override {
        if (!loaded_) load();
        const uint32_t w = info_.width, y = y_++;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sx = 0, sy = 0;
            // Finds the stored pixel (sx, sy) shown at output (x, y). For 6 and a stored 3 x 2
            // picture, output (0, 0) takes sx = 0, sy = 1: the bottom left corner comes to the top
            // left.
            switch (o_) {
                case 3: sx = w_ - 1 - x, sy = h_ - 1 - y; break;
                case 4: sx = x, sy = h_ - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h_ - 1 - x; break;
                case 7: sx = w_ - 1 - y, sy = h_ - 1 - x; break;
                default: sx = w_ - 1 - y, sy = x; break;  // 8
            }
            const uint8_t* p = &pixels_[(uint64_t{sy} * w_ + sx) * bpp_];
            uint8_t* o = rgba + 4 * std::size_t{x};
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
            o[3] = bpp_ == 4 ? p[3] : 255;
        }
    }

  private:
    void load() {
        pixels_.resize(static_cast<std::size_t>(uint64_t{w_} * h_ * bpp_));
        std::vector<uint8_t> row(std::size_t{w_} * 4);
        for (uint32_t y = 0; y < h_; ++y) {
            src_->next_row(row.data());
            uint8_t* to = &pixels_[uint64_t{y} * w_ * bpp_];
            if (bpp_ == 4) {
                std::memcpy(to, row.data(), row.size());
            } else {
                for (uint32_t x = 0; x < w_; ++x) std::memcpy(to + 3 * std::size_t{x}, &row[4 * std::size_t{x}], 3);
            }
        }
        src_.reset();  // the file is read: its reader's memory goes
        // Keeps load() from running again, when src_ is null.
        loaded_ = true;
    }

    std::unique_ptr<RowSource> src_;
    int o_;
    ImageInfo info_;
    uint32_t w_ = 0, h_ = 0, bpp_ = 3, y_ = 0;
    bool loaded_ = false;
    std::vector<uint8_t> pixels_;
};

}  // namespace

std::unique_ptr<RowSource> oriented(std::unique_ptr<RowSource> src, uint64_t memory_limit) {
    // Read before src is moved into a wrapper.
    const int o = src->info().orientation;
    if (o == 2) return std::make_unique<Mirrored>(std::move(src));
    if (o >= 3 && o <= 8) return std::make_unique<Turned>(std::move(src), o, memory_limit);
    return src;  // 1, or a value no reader gives: as stored
}

}  // namespace tv
