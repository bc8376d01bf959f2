// page.cpp - the colour library's session as the page writer's source of
// index rows.
#include "python/src/page.h"

#include <algorithm>
#include <cstring>

#include "engine/driver/page.h"

namespace pyglue {
namespace {

void check(tvc_status s) {
    if (s != TVC_OK) throw ColourFailure(s, tvc_status_text(s));
}

class Indices final : public tv::IndexSource {
  public:
    explicit Indices(const PageRequest& q) : q_(q) {
        if (q.indices) {
            set_palette(q.fixed.data(), q.fixed.size() / 3);
            result_ = {TVC_METHOD_FIXED, TVC_DITHER_NONE, q.fixed};
            return;
        }
        tvc_options o = q.colour;
        o.format = TVC_FORMAT_RGBX;
        o.fixed = q.fixed.empty() ? nullptr : q.fixed.data();
        check(tvc_open(&o, q.width, q.height, &s_));
        uint32_t needed = 0;
        check(tvc_needs_scan(s_, &needed));
        band_.resize(std::size_t{4} * q.width * std::min<uint32_t>(kBandRows, q.height));
        if (needed) {
            const std::unique_ptr<tv::RowSource> scan = q.rows();
            for (uint32_t y = 0; y < q.height;) {
                const uint32_t n = std::min(kBandRows, q.height - y);
                fill(*scan, n);
                check(tvc_scan_rows(s_, band_.data(), q.width, n, std::size_t{4} * q.width));
                y += n;
            }
        }
        rows_ = q.rows();
        tvc_result r{};
        check(tvc_choose(s_, &r));
        set_palette(r.colours, r.count);
        result_ = {r.method, r.dither, {r.colours, r.colours + 3 * r.count}};
    }
    ~Indices() override { tvc_close(s_); }

    std::string description() const override { return tvc_method_name(result_.method); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        if (q_.indices)
            for (uint32_t i = 0; i < rows; ++i)
                std::memcpy(out + std::size_t{i} * q_.width,
                            q_.pixels + (std::size_t{y_} + i) * q_.stride, q_.width);
        else
            for (uint32_t done = 0; done < rows;) {
                const uint32_t n = std::min(kBandRows, rows - done);
                fill(*rows_, n);
                check(tvc_map_rows(s_, band_.data(), n, std::size_t{4} * q_.width, out + std::size_t{done} * q_.width,
                                   q_.width));
                done += n;
            }
        y_ += rows;
    }
    const PageResult& result() const { return result_; }

  private:
    // Rows of the image at a time: the band the colour library is handed.
    static constexpr uint32_t kBandRows = 64;

    // The next n rows of `rows`, composited, into band_ (four bytes a pixel,
    // the fourth 255).
    void fill(tv::RowSource& rows, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) rows.next_row(band_.data() + std::size_t{4} * q_.width * i);
    }

    void set_palette(const uint8_t* c, std::size_t n) {
        palette_.count = static_cast<int>(n);
        for (std::size_t k = 0; k < n && k < palette_.colours.size(); ++k)
            palette_.colours[k] = {c[3 * k], c[3 * k + 1], c[3 * k + 2]};
    }

    const PageRequest& q_;
    tvc_session* s_ = nullptr;
    std::unique_ptr<tv::RowSource> rows_;  // the mapping pass's
    std::vector<uint8_t> band_;
    PageResult result_;
    uint32_t y_ = 0;
};

}  // namespace

PageResult write_page(const PageRequest& q, int fd) {
    tv::check_page_size(q.width, q.height);
    Indices src(q);
    tv::PageOptions o;
    o.dpi_x = q.dpi_x;
    o.dpi_y = q.dpi_y;
    o.screen_w = q.screen_w;
    o.screen_h = q.screen_h;
    IMAGEDESC desc;
    tv::write_page(src, q.width, q.height, 0, 0, o, fd, desc);
    return src.result();
}

}  // namespace pyglue
