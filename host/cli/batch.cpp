// batch.cpp - the work queue, the progress bar and the summary.
#include "host/cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace tool {
namespace {

// Runs one job per name on threads that draw indices from a shared atomic counter, so a slow item
// holds up only its own worker. A worker marks a failure in its item's own slot and reports
// through Reporter, whose mutex keeps lines and bar from mixing on standard error. Once the
// workers are done the bar is erased, and the slots give the summary and exit status.
class Reporter {
  public:
    Reporter(size_t total, bool bar) : total_(total), bar_(bar) {}

    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (bar_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", text.c_str());
        Draw();
    }
    void done() {
        std::lock_guard lock(mutex_);
        ++done_;
        Draw();
    }
    void finish() {
        std::lock_guard lock(mutex_);
        if (bar_) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

  private:
    // The caller must hold mutex_; it is not recursive, so this must not lock it again.
    void Draw() {
        if (!bar_) return;
        constexpr size_t kWidth = 40;
        // With 3 of 8 done, 3 * 40 / 8 gives 15 marks; a total of 0 draws a full bar instead of
        // dividing by zero.
        const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
        std::string bar(filled, '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    size_t total_, done_ = 0;
    bool bar_;
};

}  // namespace

int run_batch(const std::vector<std::string>& names, const BatchOptions& o,
              const std::function<std::string(size_t)>& work) {
    const size_t n = names.size();
    Reporter report(n, n > 1 && !o.quiet && ::isatty(STDERR_FILENO));
    // char, not bool: vector<bool> packs its bits, so workers marking neighbouring items would
    // race.
    std::vector<char> failed(n, 0);
    std::atomic<size_t> next{0};

    auto worker = [&] {
        // fetch_add gives each index to one worker; a result of n or more ends that worker's loop.
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            try {
                const std::string note = work(i);
                if (o.verbose) report.line(names[i] + ": " + note);
            } catch (const std::exception& e) {
                failed[i] = 1;
                report.line(std::string("tolvan16: ") + e.what());
            }
            report.done();
        }
    };
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, n));
    if (jobs <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned j = 0; j < jobs; ++j) pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
    }
    report.finish();

    size_t bad = 0;
    std::string list;
    // Walking the slots lists the names in input order, whatever order they failed in.
    for (size_t i = 0; i < n; ++i)
        if (failed[i]) list += (bad++ ? ", " : "") + names[i];
    if (n > 1 && bad)
        std::fprintf(stderr, "tolvan16: %zu of %zu inputs failed: %s\n", bad, n, list.c_str());
    else if (n > 1 && !o.quiet)
        std::fprintf(stderr, "tolvan16: wrote %zu pages\n", n);
    return bad ? 1 : 0;
}

}  // namespace tool
