// open_reader.cpp - the reader an Input's first bytes call for.  Kept apart
// from input.cpp so that only a program that opens pictures links the
// readers (and their libraries): reading a page back needs none of them.
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/image/input.h"
#include "engine/image/orientation.h"
#include "engine/image/pcx_file.h"
#include "engine/image/readers.h"

namespace tv {
namespace {

// A reader together with the stream it reads, closed after the reader.
class OwningSource final : public RowSource {
  public:
    OwningSource(std::FILE* f, std::unique_ptr<RowSource> inner) : f_(f), inner_(std::move(inner)) {}
    ~OwningSource() override {
        inner_.reset();
        std::fclose(f_);
    }
    const ImageInfo& info() const override { return inner_->info(); }
    void next_row(uint8_t* rgba) override { inner_->next_row(rgba); }
    const IndexPalette* index_palette() const override { return inner_->index_palette(); }
    void next_indices(uint8_t* indices) override { inner_->next_indices(indices); }

  private:
    std::FILE* f_;
    std::unique_ptr<RowSource> inner_;
};

// The rows turned as the file's orientation says, unless the options keep
// them as stored.
std::unique_ptr<RowSource> upright(std::unique_ptr<RowSource> src, const ReadOptions& o) {
    return o.orientation ? oriented(std::move(src), o.memory_limit) : std::move(src);
}

}  // namespace

std::unique_ptr<RowSource> Input::open_reduced(uint32_t denominator) const {
    if (kind() != FileKind::jpeg || denominator <= 1) return nullptr;
    ReadOptions o = options_;
    o.scale_denominator = denominator;
    std::unique_ptr<RowSource> src;
    std::FILE* f = stream();
    try {
        src = open_jpeg(f, o);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    return upright(std::make_unique<OwningSource>(f, std::move(src)), o);
}

std::unique_ptr<RowSource> Input::open() const {
    const FileKind k = kind();
    if (k == FileKind::pcx) return std::make_unique<pcx::Reader>(share());
    if (k != FileKind::png && k != FileKind::jpeg && k != FileKind::pnm) check_image_kind(head_);
    std::unique_ptr<RowSource> src;
    std::FILE* f = stream();
    try {
        src = k == FileKind::png ? open_png(f, options_) : k == FileKind::jpeg ? open_jpeg(f, options_) : open_pnm(f, options_);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    // The stream is the source's from here on, closed with it.
    return upright(std::make_unique<OwningSource>(f, std::move(src)), options_);
}

}  // namespace tv
