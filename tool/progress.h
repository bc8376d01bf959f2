// progress.h - progress for the person at the terminal.
//
// One line on standard error, redrawn in place, and only when standard
// error is a terminal and the command is not under --quiet: nothing of it
// reaches a pipe, a file or a log.  Lines printed through the same object
// (errors, --verbose notes) appear above it, whole.
//
// Two users: the batch bar (batch.h), which names the file it is at and
// the time left; and one large page (above kLargePage pixels), whose three
// phases are shown with their percent and time left:
//
//   reading           the first pass over the image, which counts its
//                     colours and builds the histogram
//   choosing colours  the palette, between the two passes
//   writing           the second pass: mapping to the palette, coding
//
// A page with a fixed palette has only the writing pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/convert.h"
#include "engine/image/row_source.h"

namespace tv {

// "tolvan16: " and reason on standard error, on one line: every byte that
// is not printable, in a file's name or in a library's text, as \xHH
// (printable(), sysio.h); trailing line breaks and spaces dropped.  Every
// message of the tool goes through this or ProgressLine::print().
void say(const std::string& reason);

// Pages of more pixels than this show the phases of their conversion.
constexpr uint64_t kLargePage = 4'000'000;

class ProgressLine {
  public:
    // Shown when standard error is a terminal and not `quiet`.
    explicit ProgressLine(bool quiet);
    ~ProgressLine();  // clears the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool shown() const { return shown_; }
    // The line now reads text (bytes that are not printable escaped, cut to
    // the terminal's width); nothing when not shown.
    void draw(const std::string& text);
    // Removes the line (until the next draw).
    void clear();
    // A whole line on standard error, shown or not, its bytes that are not
    // printable escaped (a name's line break or terminal escape included);
    // the progress line, if any, is drawn again below it.
    void print(const std::string& line);

  private:
    void erase_line();  // under mutex_

    std::mutex mutex_;
    std::string text_;  // what the line reads now, "" when it is not drawn
    bool shown_;
};

// "about 12 s left", "about 3 min left", "about 1 h 5 min left", "under a
// second left".
std::string time_left(double seconds);

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// A WriteOptions::progress that shows a large page's phases on line (when
// the line is shown); line must outlive the pages.
WatcherFactory large_page_progress(ProgressLine& line);

// The phases of one page on a ProgressLine; the line is cleared when the
// object goes.  Single-threaded: the page's own thread calls it.
class PageProgress final : public PageWatcher {
  public:
    // rows: the image's height; two_passes: the colours are chosen from a
    // first pass over the image (no fixed palette).
    PageProgress(ProgressLine& line, std::string name, uint32_t rows, bool two_passes);
    ~PageProgress() override;
    PageProgress(const PageProgress&) = delete;
    PageProgress& operator=(const PageProgress&) = delete;

    // src, counting its rows: the first source watched is the reading pass
    // (with two passes), the next the writing pass.
    std::unique_ptr<RowSource> watch(std::unique_ptr<RowSource> src) override;

  private:
    friend class WatchedRows;
    void count_row();
    void begin_phase(const char* phase);
    void redraw();

    ProgressLine& line_;
    std::string name_;
    const char* phase_ = "";
    uint32_t rows_, done_ = 0;
    int passes_ = 0, percent_ = -1;
    bool two_passes_, counting_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tv
