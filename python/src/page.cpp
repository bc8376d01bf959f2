// page.cpp - the colour library's session as the page writer's source of
// index rows.
#include "python/src/page.h"

#include <algorithm>
#include <cstring>

#include "engine/driver/page.h"

namespace pyglue {
namespace {

// The status travels in the exception, so translate() in module.cpp can tell a lack of memory from
// other failures.
void check(tvc_status s) {
    if (s != TVC_OK) throw ColourFailure(s, tvc_status_text(s));
}

// Feeds the page writer in one of two ways: given indices are copied through, with no colour
// session at all, or pixels go through a session that is scanned and has chosen its palette by the
// end of the constructor. next_rows() then only maps, strictly from top to bottom.
class Indices final : public tv::IndexSource {
  public:
    Indices(const PageRequest& q, const tv::RowOpener& rows, uint32_t width, uint32_t height)
        : q_(q), open_(rows), width_(width), height_(height) {
        if (q.indices) {
            set_palette(q.fixed.data(), q.fixed.size() / 3);
            result_ = {TVC_METHOD_FIXED, TVC_DITHER_NONE, q.fixed};
            return;
        }
        tvc_options o = q.colour;
        o.format = TVC_FORMAT_RGBX;
        // The session options point into the request here, so q must outlive this object, as it
        // does in write_page().
        o.fixed = q.fixed.empty() ? nullptr : q.fixed.data();
        check(tvc_open(&o, width_, height_, &s_));
        uint32_t needed = 0;
        check(tvc_needs_scan(s_, &needed));
        // Room for one band: a picture 640 wide and at least 64 high needs 4 * 640 * 64 = 163840
        // bytes. Starting from a size_t keeps the product out of 32-bit arithmetic.
        band_.resize(std::size_t{4} * width_ * std::min<uint32_t>(kBandRows, height_));
        // The scan is a full pass with a source of its own, gone before the mapping pass opens
        // another. 200 rows go in bands of 64, 64, 64 and 8.
        if (needed) {
            const std::unique_ptr<tv::RowSource> scan = open_();
            for (uint32_t y = 0; y < height_;) {
                const uint32_t n = std::min(kBandRows, height_ - y);
                fill(*scan, n);
                check(tvc_scan_rows(s_, band_.data(), width_, n, std::size_t{4} * width_));
                y += n;
            }
        }
        rows_ = open_();
        tvc_result r{};
        check(tvc_choose(s_, &r));
        if (q.palette_bits < 8) {  // the colours rounded, the image mapped to those
            // The colours are copied out of the first session's result before that session is
            // closed. The second session takes them as a fixed palette, so it maps and dithers
            // against the colours that will really be written, and r is replaced by its result.
            rounded_ = rounded(r.colours, r.count, q.palette_bits);
            tvc_close(s_);
            s_ = nullptr;
            o.palette = TVC_PALETTE_FIXED;
            o.fixed = rounded_.data();
            o.fixed_count = static_cast<uint32_t>(rounded_.size() / 3);
            // At least 2 is asked for even when rounding has merged everything into one colour.
            o.colours = std::max<uint32_t>(2, o.fixed_count);
            check(tvc_open(&o, width_, height_, &s_));
            check(tvc_choose(s_, &r));
        }
        set_palette(r.colours, r.count);
        // The colours are copied, so the result does not depend on the session staying open.
        result_ = {r.method, r.dither, {r.colours, r.colours + 3 * r.count}};
    }
    ~Indices() override { tvc_close(s_); }

    std::string description() const override { return tvc_method_name(result_.method); }
    void next_rows(uint8_t* out, uint32_t rows) override {
        if (q_.indices)
            for (uint32_t i = 0; i < rows; ++i)
                std::memcpy(out + std::size_t{i} * width_,
                            q_.pixels + (std::size_t{y_} + i) * q_.stride, width_);
        else
            for (uint32_t done = 0; done < rows;) {
                // The writer may ask for more rows than band_ holds, so they are mapped in pieces,
                // each packed at width_ bytes a row in out.
                const uint32_t n = std::min(kBandRows, rows - done);
                fill(*rows_, n);
                check(tvc_map_rows(s_, band_.data(), n, std::size_t{4} * width_, out + std::size_t{done} * width_,
                                   width_));
                done += n;
            }
        // Needed by the indices branch, which computes its position; rows_ keeps its own.
        y_ += rows;
    }
    const PageResult& result() const { return result_; }

  private:
    // Rows of the image at a time: the band the colour library is handed.
    static constexpr uint32_t kBandRows = 64;

    // The next n rows of `rows`, composited, into band_ (four bytes a pixel,
    // the fourth 255).
    void fill(tv::RowSource& rows, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) rows.next_row(band_.data() + std::size_t{4} * width_ * i);
    }

    void set_palette(const uint8_t* c, std::size_t n) {
        palette_.count = static_cast<int>(n);
        for (std::size_t k = 0; k < n && k < palette_.colours.size(); ++k)
            palette_.colours[k] = {c[3 * k], c[3 * k + 1], c[3 * k + 2]};
    }

    // Each entry rounded to `bits` a channel, repeats left out.
    static std::vector<uint8_t> rounded(const uint8_t* c, uint32_t n, int bits) {
        // The divisor below, so bits must be at least 1.
        const int most = (1 << bits) - 1;
        std::vector<uint8_t> out;
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t q[3];
            // Rounds to the nearest of the levels, then spreads it back over 0 to 255. With 6
            // bits, 200 gives (200 * 63 + 127) / 255 = 49, then 49 * 255 / 63 = 198. The divisions
            // are whole-number ones, so their order matters.
            for (int j = 0; j < 3; ++j) q[j] = static_cast<uint8_t>((c[3 * k + j] * most + 127) / 255 * 255 / most);
            bool seen = false;
            for (std::size_t i = 0; i + 2 < out.size(); i += 3)
                seen = seen || (out[i] == q[0] && out[i + 1] == q[1] && out[i + 2] == q[2]);
            // First appearances keep their order, so the list may be shorter than n but is never
            // rearranged.
            if (!seen) out.insert(out.end(), q, q + 3);
        }
        return out;
    }

    const PageRequest& q_;
    tv::RowOpener open_;
    uint32_t width_, height_;
    // A member, not a local, because the second session's options point into it.
    std::vector<uint8_t> rounded_;
    tvc_session* s_ = nullptr;
    std::unique_ptr<tv::RowSource> rows_;  // the mapping pass's
    std::vector<uint8_t> band_;
    PageResult result_;
    uint32_t y_ = 0;
};

}  // namespace

PageResult write_page(const PageRequest& q, int fd) {
    uint32_t width = q.width, height = q.height;
    tv::RowOpener rows = q.rows;
    double dpi_x = q.dpi_x, dpi_y = q.dpi_y;
    // Without a fit, or when the plan changes nothing, the rows are used as they come and the page
    // has the picture's own size.
    if (!q.indices && q.fit.any()) {
        const tv::FitPlan plan = tv::plan_fit(q.width, q.height, q.fit);
        if (!plan.identity()) {
            width = plan.out_w;
            height = plan.out_h;
            if (q.own_dpi) {  // the stated resolution follows the picture's scale
                // Twice the pixels need twice the resolution to keep the printed size: 500 columns
                // drawn as 1000 turn 72 dpi into 144. A resolution the caller asked for is left
                // alone.
                dpi_x *= plan.dst_w / plan.crop_w;
                dpi_y *= plan.dst_h / plan.crop_h;
            }
            const tv::Rgb bg = q.background;
            // q is captured by reference, which holds because src, the opener's user, ends with
            // this function. Each opening calls q.rows() anew, so every pass resamples from the
            // first row.
            rows = [plan, bg, &q] { return tv::resampled(q.rows(), plan, bg); };
        }
    }
    // Tests the size after fitting, since a large picture may shrink to a valid page, and does so
    // before a colour session is opened for it.
    tv::check_page_size(width, height);
    // The scan and the choice of palette happen in this constructor, so a failure there comes
    // before the page writer is given fd.
    Indices src(q, rows, width, height);
    tv::PageOptions o;
    // An image's own resolution is handed over as a file's is (the page
    // writer rounds and bounds it the same way); one asked for as --dpi.
    const double own_x = q.own_dpi ? dpi_x : 0, own_y = q.own_dpi ? dpi_y : 0;
    o.dpi_x = q.own_dpi ? 0 : dpi_x;
    o.dpi_y = q.own_dpi ? 0 : dpi_y;
    o.screen_w = q.screen_w;
    o.screen_h = q.screen_h;
    o.origin_x = q.origin_x;
    o.origin_y = q.origin_y;
    IMAGEDESC desc;
    tv::write_page(src, width, height, own_x, own_y, o, fd, desc);
    return src.result();
}

}  // namespace pyglue
