// batch.cpp - the work queue, the bar and the summary.
#include "tool/batch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "engine/util/sysio.h"

namespace tv {
namespace {

// Keeps the batch's progress bar current while several workers start and finish items. started()
// and done() update the counters and redraw under one mutex, so each bar drawn shows counts that
// belong together. The names and the progress line are held by reference and must outlive the
// object.
class Reporter {
  public:
    Reporter(const std::vector<std::string>& names, ProgressLine& line, bool bar)
        : names_(names), line_(line), bar_(bar && line.shown()), start_(std::chrono::steady_clock::now()) {}

    void line(const std::string& text) { line_.print(text); }
    void started(size_t i) {
        const std::lock_guard lock(mutex_);
        current_ = i;
        redraw();
    }
    void done(bool skipped) {
        const std::lock_guard lock(mutex_);
        ++done_;
        // A failed item counts here too: it took time, so it belongs in the average behind the
        // time left.
        if (!skipped) ++converted_;
        redraw();
    }
    void finish() { line_.clear(); }

  private:
    // Call with mutex_ held.
    void redraw() {
        if (!bar_) return;
        constexpr size_t kWidth = 30;
        const size_t total = names_.size();
        // With 3 of 8 items done, 3 * 30 / 8 gives 11 '#', and the resize below adds 19 dots.
        std::string bar(total ? done_ * kWidth / total : kWidth, '#');
        bar.resize(kWidth, '.');
        std::string text = "[" + bar + "] " + std::to_string(done_) + "/" + std::to_string(total);
        // The time left from the items converted so far (skipped ones take none).
        if (converted_ > 0 && done_ < total)
            text += ", " + time_left(seconds_since(start_) / static_cast<double>(converted_) *
                                     static_cast<double>(total - done_));
        if (done_ < total) text += ": " + names_[current_];
        line_.draw(text);
    }

    std::mutex mutex_;
    const std::vector<std::string>& names_;
    ProgressLine& line_;
    const bool bar_;
    const std::chrono::steady_clock::time_point start_;
    size_t done_ = 0, converted_ = 0, current_ = 0;
};

std::string pages_text(size_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

}  // namespace

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned batch_jobs(unsigned requested, size_t items) {
    const unsigned cores = usable_cores();
    // On 4 cores a request for 16 becomes 8; with 3 items the next step lowers it to 3.
    unsigned jobs = requested ? std::min(requested, kJobsPerCore * cores) : cores;
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, items));
    // An empty batch would otherwise give 0 jobs.
    return std::max(1u, jobs);
}

int run_batch(const std::vector<std::string>& names, const BatchOptions& o, ProgressLine& line,
              const std::function<ItemResult(size_t)>& work) {
    const size_t n = names.size();
    Reporter report(names, line, n > 1);
    // char, not bool: vector<bool> packs its elements into shared words, so workers writing
    // neighbouring items would race.
    std::vector<char> failed(n, 0), skipped(n, 0);
    std::atomic<size_t> next{0};

    auto worker = [&] {
        // fetch_add hands each index to exactly one worker, so items start in order but may finish
        // in any order.
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            report.started(i);
            try {
                const ItemResult r = work(i);
                skipped[i] = r.skipped;
                if (o.verbose) report.line(printable(names[i]) + ": " + r.note);
            } catch (const std::exception& e) {
                failed[i] = 1;
                report.line(std::string("tolvan16: ") + e.what());  // escaped by print()
            }
            // Reached after a failure as well, so the bar still counts up to n.
            report.done(skipped[i]);
        }
    };
    const unsigned jobs = batch_jobs(o.jobs, n);
    if (jobs <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned j = 0; j < jobs; ++j) pool.emplace_back(worker);
        // The joins must come before the results are read below without a lock.
        for (std::thread& t : pool) t.join();
    }
    report.finish();

    size_t bad = 0, skips = 0;
    std::string list;
    for (size_t i = 0; i < n; ++i) {
        skips += skipped[i] ? 1 : 0;
        // bad++ counts the failure and also leaves out the comma before the first name.
        if (failed[i]) list += (bad++ ? ", " : "") + printable(names[i]);
    }
    const std::string skips_text = "skipped " + std::to_string(skips);
    // A single failed input gets no summary, since its error line has already said it; with more
    // inputs this one prints even under quiet.
    if (n > 1 && bad) {
        const std::string also = skips ? " (" + skips_text + " whose pages exist)" : "";
        say(std::to_string(bad) + " of " + std::to_string(n) + " inputs failed: " + list + also);
    } else if ((n > 1 || skips) && !o.quiet) {
        const std::string also = skips ? ", " + skips_text : "";
        say("wrote " + pages_text(n - bad - skips) + also);
    }
    return bad ? 1 : 0;
}

}  // namespace tv
