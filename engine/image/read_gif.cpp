// read_gif.cpp - GIF through giflib: one frame, its own rows.
//
// The frame the options name (the first by default) is read as the file
// stores it, at its own size, with its own colour table or else the
// file's: what later frames would draw over it (their offsets, disposal)
// is not composed, as netpbm's giftopnm gives a frame.  The transparent
// index of the frame's graphic control block gives alpha 0.  An index past
// the colour table is opaque black.  The frames before the one wanted are
// skipped code block by code block, not decoded.
//
// Its indices are given as they are (index_palette(), next_indices()),
// the colour table in its order with alpha 0 for the transparent index.
// LZW may code any index below 256, whatever the table's size, so a
// table of fewer entries is not complete.
//
// A sequential frame is decoded a row per call.  An interlaced one gives
// its rows in four passes, so it is decoded whole on the first call, one
// byte a pixel, within the memory limit.
//
// Bounds, checked when the file is opened: LZW codes at most 4,096 pixels
// with one code of 12 bits, so a frame needs at least one byte for each
// 2,731 of its pixels: a descriptor that claims more than the rest of the
// file can hold is refused before anything is allocated for it.
#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/readers.h"

namespace tv {
namespace {

constexpr uint64_t kPixelsPerByte = 2731;

extern "C" int read_from_file(GifFileType* gif, GifByteType* buf, int n) {
    return static_cast<int>(std::fread(buf, 1, static_cast<size_t>(n), static_cast<std::FILE*>(gif->UserData)));
}

class GifSource final : public RowSource {
  public:
    GifSource(std::FILE* f, const ReadOptions& options) : f_(f), options_(options) {
        const int64_t file_bytes = bytes_left(f);
        int err = 0;
        gif_ = DGifOpen(f, read_from_file, &err);
        if (!gif_) fail(err);
        try {
            find_frame(file_bytes);
        } catch (...) {
            close();
            throw;
        }
    }
    ~GifSource() override { close(); }

    const ImageInfo& info() const override { return info_; }
    const std::vector<Rgb>& palette() const { return colours_; }

    void next_row(uint8_t* rgba) override {
        const uint32_t w = info_.width;
        if (interlaced_) {
            if (whole_.empty()) decode_whole();
            to_rgba(&whole_[static_cast<size_t>(row_) * w], rgba);
        } else {
            line_.resize(w);
            if (DGifGetLine(gif_, line_.data(), static_cast<int>(w)) != GIF_OK) fail_row();
            to_rgba(line_.data(), rgba);
        }
        ++row_;
    }

    const IndexPalette* index_palette() const override {
        return index_palette_.colours.empty() ? nullptr : &index_palette_;
    }

    void next_indices(uint8_t* out) override {
        if (index_palette_.colours.empty()) throw Error("this picture's rows are not indices");
        const uint32_t w = info_.width;
        if (interlaced_) {
            if (whole_.empty()) decode_whole();
            std::memcpy(out, &whole_[static_cast<size_t>(row_) * w], w);
        } else if (DGifGetLine(gif_, out, static_cast<int>(w)) != GIF_OK) {
            fail_row();
        }
        ++row_;
    }

  private:
    [[noreturn]] static void fail(int code) {
        const char* why = GifErrorString(code);
        throw Error(std::string("not a readable GIF: ") + (why ? why : "damaged data"));
    }

    [[noreturn]] void fail_row() const {
        const char* why = GifErrorString(gif_->Error);
        throw Error("not a readable GIF: " + std::string(why ? why : "damaged data") + ", at row " +
                    std::to_string(row_ + 1) + " of " + std::to_string(info_.height));
    }

    void close() {
        if (gif_) DGifCloseFile(gif_, nullptr);
        gif_ = nullptr;
    }

    // Reads records up to the descriptor of the frame wanted, keeping the
    // transparent index of the graphic control block just before it.
    void find_frame(int64_t file_bytes) {
        const uint32_t want = options_.frame ? options_.frame : 1;
        uint32_t seen = 0;
        int transparent = -1;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) != GIF_OK) fail(gif_->Error);
            if (type == TERMINATE_RECORD_TYPE)
                throw Error(seen == 0 ? std::string("not a readable GIF: it holds no frame")
                                      : "--frame " + std::to_string(want) + ": the GIF holds " +
                                            std::to_string(seen) + (seen == 1 ? " frame" : " frames"));
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) != GIF_OK) fail(gif_->Error);
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                    transparent = (block[1] & 1) ? block[4] : -1;
                while (block) {
                    if (DGifGetExtensionNext(gif_, &block) != GIF_OK) fail(gif_->Error);
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) continue;
            if (DGifGetImageDesc(gif_) != GIF_OK) fail(gif_->Error);
            ++seen;
            const GifImageDesc& d = gif_->Image;
            if (d.Width <= 0 || d.Height <= 0)
                throw Error("not a readable GIF: frame " + std::to_string(seen) + " has no pixels");
            if (seen < want) {
                skip_frame();
                transparent = -1;
                continue;
            }
            take_frame(d, transparent, file_bytes);
            return;
        }
    }

    void skip_frame() {
        int size = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif_, &size, &block) != GIF_OK) fail(gif_->Error);
        while (block) {
            if (DGifGetCodeNext(gif_, &block) != GIF_OK) fail(gif_->Error);
        }
    }

    void take_frame(const GifImageDesc& d, int transparent, int64_t file_bytes) {
        info_.width = static_cast<uint32_t>(d.Width);
        info_.height = static_cast<uint32_t>(d.Height);
        const uint64_t pixels = uint64_t{info_.width} * info_.height;
        if (file_bytes >= 0) {
            const int64_t left = bytes_left(f_);
            const uint64_t room = static_cast<uint64_t>(left < 0 ? file_bytes : left);
            if (pixels / kPixelsPerByte > room)
                throw Error("the header claims " + std::to_string(info_.width) + " x " +
                            std::to_string(info_.height) + " pixels, more than a GIF of " +
                            std::to_string(file_bytes) + " bytes can hold");
        }
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
        if (map && map->Colors)
            for (int i = 0; i < map->ColorCount; ++i)
                colours_.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        transparent_ = transparent;
        index_palette_.colours = colours_;
        index_palette_.alpha.assign(colours_.size(), 255);
        if (transparent >= 0 && static_cast<size_t>(transparent) < colours_.size())
            index_palette_.alpha[transparent] = 0;
        index_palette_.complete = colours_.size() >= 256;
        interlaced_ = d.Interlace;
        info_.has_alpha = transparent >= 0;
        info_.kind = "GIF, " + std::to_string(colours_.size()) + "-colour palette" +
                     (transparent >= 0 ? " with transparency" : "") + (interlaced_ ? ", interlaced" : "") +
                     ", frame " + std::to_string(options_.frame ? options_.frame : 1);
        if (interlaced_ && pixels > options_.memory_limit)
            throw Error("an interlaced GIF is held whole while it is read, and this one of " +
                        std::to_string(info_.width) + " x " + std::to_string(info_.height) + " pixels takes " +
                        size_text(pixels) + ", above the memory limit of " + size_text(options_.memory_limit) +
                        " (" + kMemoryLimitHint + ")");
    }

    void decode_whole() {
        const uint32_t w = info_.width, h = info_.height;
        try {
            whole_.assign(static_cast<size_t>(w) * h, 0);
        } catch (const std::bad_alloc&) {
            throw Error("out of memory for an interlaced GIF of " + size_text(uint64_t{w} * h));
        }
        static constexpr uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t y = kStart[pass]; y < h; y += kStep[pass])
                if (DGifGetLine(gif_, &whole_[static_cast<size_t>(y) * w], static_cast<int>(w)) != GIF_OK)
                    fail_row();
    }

    void to_rgba(const GifPixelType* idx, uint8_t* rgba) const {
        for (uint32_t x = 0; x < info_.width; ++x) {
            const unsigned i = idx[x];
            uint8_t* o = rgba + 4 * static_cast<size_t>(x);
            const bool in = i < colours_.size();
            o[0] = in ? colours_[i].r : 0;
            o[1] = in ? colours_[i].g : 0;
            o[2] = in ? colours_[i].b : 0;
            o[3] = static_cast<int>(i) == transparent_ ? 0 : 255;
        }
    }

    std::FILE* f_;
    ReadOptions options_;
    GifFileType* gif_ = nullptr;
    ImageInfo info_;
    std::vector<Rgb> colours_;
    IndexPalette index_palette_;
    int transparent_ = -1;
    bool interlaced_ = false;
    uint32_t row_ = 0;
    std::vector<GifPixelType> line_, whole_;
};

}  // namespace

std::unique_ptr<RowSource> open_gif(std::FILE* f, const ReadOptions& options) {
    return std::make_unique<GifSource>(f, options);
}

std::vector<Rgb> gif_palette(std::FILE* f, const ReadOptions& options) {
    return GifSource(f, options).palette();
}

}  // namespace tv
