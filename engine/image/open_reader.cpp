// open_reader.cpp - the reader an Input's first bytes call for.  Kept apart
// from input.cpp so that only a program that opens pictures links the
// readers (and their libraries): reading a page back needs none of them.
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/image/input.h"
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

  private:
    std::FILE* f_;
    std::unique_ptr<RowSource> inner_;
};

}  // namespace

std::unique_ptr<RowSource> Input::open_reduced(uint32_t denominator) const {
    if (kind() != FileKind::jpeg || denominator <= 1) return nullptr;
    std::FILE* f = stream();
    try {
        ReadOptions o = options_;
        o.scale_denominator = denominator;
        return std::make_unique<OwningSource>(f, open_jpeg(f, o));
    } catch (...) {
        std::fclose(f);
        throw;
    }
}

std::unique_ptr<RowSource> Input::open() const {
    const FileKind k = kind();
    if (k == FileKind::pcx) return std::make_unique<pcx::Reader>(share());
    if (k != FileKind::png && k != FileKind::jpeg && k != FileKind::pnm) check_image_kind(head_);
    std::FILE* f = stream();
    try {
        std::unique_ptr<RowSource> src = k == FileKind::png    ? open_png(f, options_)
                                         : k == FileKind::jpeg ? open_jpeg(f, options_)
                                                               : open_pnm(f, options_);
        return std::make_unique<OwningSource>(f, std::move(src));
    } catch (...) {
        std::fclose(f);
        throw;
    }
}

}  // namespace tv
