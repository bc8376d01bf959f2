// batch.h - many conversions over the processor's cores.
//
// Each item runs on one of the batch's worker threads; an item that fails
// does not stop the others.  Every failure is one line on standard error,
// "tolvan16: " and the error's text (which names the file it is about: "IN:
// reason" or "OUT: reason"), as it happens; under --verbose every success
// and every skipped item is one line too.  While items run, a bar on the
// progress line (progress.h: a terminal only, not under --quiet) shows how
// many are done, the time left and the file last begun, when there is more
// than one item.  At the end a summary names the failures and counts the
// items skipped apart ("wrote 3 pages, skipped 20").  The result is the exit
// status: 0 when no item failed (skipped ones included), else 1.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tool/progress.h"

namespace tv {

// More jobs than this many per core only wait for one another.
constexpr unsigned kJobsPerCore = 2;

struct BatchOptions {
    unsigned jobs = 0;  // -j: 0 for one per core
    bool quiet = false, verbose = false;
};

// The cores this process may run on (its CPU affinity), at least 1.
unsigned usable_cores();

// The worker threads for `items` items: `requested` (0: one per core), at
// most kJobsPerCore per core and one per item, at least 1.
unsigned batch_jobs(unsigned requested, size_t items);

// What became of one item.
struct ItemResult {
    std::string note;      // its --verbose description
    bool skipped = false;  // left alone (--skip-existing): no page written, no failure
};

// work(i) converts item i, or throws an exception whose text names the
// file and the reason.  names[i] is item i's name in messages.
int run_batch(const std::vector<std::string>& names, const BatchOptions& options, ProgressLine& line,
              const std::function<ItemResult(size_t)>& work);

}  // namespace tv
