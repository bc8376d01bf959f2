// backend_cases.h - checks that every backend of the platform layer must
// pass alike, since the tables behind them (global blocks, lock counts,
// modules) are shared: run by the POSIX tests (platform_test) and, under
// Wine, by the Windows test program win_faults.  Both link the test build of
// the platform library.  Plain types only, so that a Windows host that sees
// <windows.h> can run them; the cases themselves are built with the 16-bit
// platform's types.
#pragma once

#include <string>
#include <vector>

namespace backend_cases {

struct Case {
    const char* name;  // letters only: a test's name too
    void (*run)(std::vector<std::string>& failures);
};

const std::vector<Case>& Cases();

// Runs one case between two resets of the fault seam; what failed, one line
// each (nothing when it passed).
std::vector<std::string> Run(const Case& c);

}  // namespace backend_cases
