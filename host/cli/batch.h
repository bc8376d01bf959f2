// batch.h - many conversions over the processor's cores.
//
// Each item runs on one of `jobs` worker threads (all cores when 0); an
// item that fails does not stop the others.  Every failure is one line on
// standard error, "tolvan16: " and the error's text (which names the file
// it is about: "IN: reason" or "OUT: reason"), as it happens; under --verbose
// every success is one line too.  While items run, a progress bar is drawn
// on standard error when it is a terminal (not under --quiet) and there is
// more than one item.  At the end a summary names the failures.  The
// result is the exit status: 0 when every item succeeded, else 1.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tool {

struct BatchOptions {
    unsigned jobs = 0;
    bool quiet = false, verbose = false;
};

// work(i) converts item i and returns its --verbose description, or
// throws an exception whose text names the file and the reason.
int run_batch(const std::vector<std::string>& names, const BatchOptions& options,
              const std::function<std::string(size_t)>& work);

}  // namespace tool
