// progress.cpp - the progress line, the time left, a page's phases.
#include "tool/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/util/sysio.h"

namespace tv {
namespace {

// printable(text), cut to `columns` characters.
std::string fitted(const std::string& text, size_t columns) {
    const std::string shown = printable(text);
    size_t at = 0;
    // Counts characters, not bytes, so the cut can't fall inside a multi-byte sequence; the
    // minimum of 1 keeps the loop moving even if utf8_sequence() yields 0.
    for (size_t n = 0; at < shown.size() && n < columns; ++n)
        at += std::max<size_t>(1, utf8_sequence(shown, at));
    return shown.substr(0, at);
}

size_t terminal_columns() {
    struct winsize ws {};
    // A tiny or zero width falls back to 80, which also keeps draw()'s subtraction of 1 from
    // wrapping around.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col;
    return 80;
}

}  // namespace

void say(const std::string& reason) {
    std::string s = reason;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    // Pushes out buffered normal output first, so the message follows it when both streams go to
    // one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "tolvan16: %s\n", printable(s).c_str());
}

ProgressLine::ProgressLine(bool quiet) : shown_(!quiet && ::isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::erase_line() {
    // draw() leaves text_ empty when the line is not shown, so no escape codes reach a pipe or log
    // from here.
    if (text_.empty()) return;
    std::fputs("\r\033[K", stderr);
    text_.clear();
}

void ProgressLine::draw(const std::string& text) {
    if (!shown_) return;
    const std::lock_guard lock(mutex_);
    // One column stays free so that the cursor does not wrap to the next row, where \r could no
    // longer return to this line.
    const std::string line = fitted(text, terminal_columns() - 1);
    if (line == text_) return;
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    // An empty line is remembered as a space, since "" means that nothing is drawn.
    text_ = line.empty() ? std::string(" ") : line;
}

void ProgressLine::clear() {
    const std::lock_guard lock(mutex_);
    erase_line();
    std::fflush(stderr);
}

void ProgressLine::print(const std::string& line) {
    const std::lock_guard lock(mutex_);
    // Copied first because erase_line() empties text_; the copy is already escaped and cut to
    // width.
    const std::string again = text_;
    erase_line();
    std::fprintf(stderr, "%s\n", printable(line).c_str());
    if (!again.empty()) {
        std::fprintf(stderr, "%s", again.c_str());
        text_ = again;
    }
    std::fflush(stderr);
}

std::string time_left(double s) {
    if (s < 1) return "under a second left";
    // Rounds to the nearest second, then to the nearest minute: 90 s gives "about 2 min left",
    // 3900 s gives m = 65 and "about 1 h 5 min left".
    const long t = static_cast<long>(s + 0.5);
    if (t < 60) return "about " + std::to_string(t) + " s left";
    if (t < 3600) return "about " + std::to_string((t + 30) / 60) + " min left";
    const long m = (t + 30) / 60;
    return "about " + std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min left";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rows of one pass, each counted.
class WatchedRows final : public RowSource {
  public:
    WatchedRows(std::unique_ptr<RowSource> inner, PageProgress& p) : inner_(std::move(inner)), p_(p) {}
    const ImageInfo& info() const override { return inner_->info(); }
    void next_row(uint8_t* rgba) override {
        inner_->next_row(rgba);
        // Counted after the inner read, so a row whose read throws is not counted.
        p_.count_row();
    }
    const IndexPalette* index_palette() const override { return inner_->index_palette(); }
    void next_indices(uint8_t* indices) override {
        inner_->next_indices(indices);
        p_.count_row();
    }

  private:
    std::unique_ptr<RowSource> inner_;
    // Not owned: the PageProgress must outlive the sources that watch() returns.
    PageProgress& p_;
};

// A height of 0 becomes 1 because redraw() divides by rows_.
PageProgress::PageProgress(ProgressLine& line, std::string name, uint32_t rows, bool two_passes)
    : line_(line), name_(std::move(name)), rows_(rows ? rows : 1), two_passes_(two_passes) {}

PageProgress::~PageProgress() { line_.clear(); }

std::unique_ptr<RowSource> PageProgress::watch(std::unique_ptr<RowSource> src) {
    ++passes_;
    // Each pass counts its own rows (a first pass may read a smaller copy).
    if (src->info().height) rows_ = src->info().height;
    begin_phase(two_passes_ && passes_ == 1 ? "reading" : "writing");
    return std::make_unique<WatchedRows>(std::move(src), *this);
}

void PageProgress::begin_phase(const char* phase) {
    phase_ = phase;
    done_ = 0;
    // No real percent is -1, so the redraw below always shows the new phase at 0%.
    percent_ = -1;
    counting_ = true;
    start_ = std::chrono::steady_clock::now();
    redraw();
}

void PageProgress::count_row() {
    // Rows read after the first pass is complete must not overwrite "choosing colours"; the next
    // watch() turns counting on again.
    if (!counting_) return;
    ++done_;
    redraw();
    if (done_ >= rows_ && two_passes_ && passes_ == 1) {
        // The histogram is complete: the palette is chosen before the next pass.
        counting_ = false;
        phase_ = "choosing colours";
        line_.draw(name_ + ": " + phase_);
    }
}

void PageProgress::redraw() {
    // Widened to 64 bits because done_ * 100 would overflow 32 bits beyond about 42.9 million
    // rows.
    const int percent = static_cast<int>(uint64_t{done_} * 100 / rows_);
    // Called for each counted row, but the terminal is touched only when the whole percent
    // changes.
    if (percent == percent_) return;
    percent_ = percent;
    std::string text = name_ + ": " + phase_ + " " + std::to_string(percent) + "%";
    // Assumes the remaining rows go at the average pace so far: 250 of 1000 rows in 5 s gives 5 *
    // 750 / 250 = 15 s. The bounds avoid dividing by zero and a wrapped rows_ - done_.
    if (done_ > 0 && done_ < rows_) text += ", " + time_left(seconds_since(start_) * (rows_ - done_) / done_);
    line_.draw(text);
}

WatcherFactory large_page_progress(ProgressLine& line) {
    return [&line](const std::string& name, uint32_t width, uint32_t height,
                   bool two_passes) -> std::unique_ptr<PageWatcher> {
        // The product is taken in 64 bits so huge dimensions can't wrap to a small count; a page
        // of exactly kLargePage pixels gets no watcher.
        if (!line.shown() || uint64_t{width} * height <= kLargePage) return nullptr;
        return std::make_unique<PageProgress>(line, name, height, two_passes);
    };
}

}  // namespace tv
