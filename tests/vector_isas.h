// vector_isas.h - runs a check once for every instruction set the build and
// the processor offer, pinned through the dispatch, and restores the
// dispatch's own choice afterwards.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "vector/dispatch.h"

namespace testisa {

// The sets this machine runs, the scalar reference first.
inline std::vector<vec::Isa> Available() {
    std::vector<vec::Isa> out;
    for (vec::Isa isa : vec::kAllIsas)
        if (vec::Available(isa)) out.push_back(isa);
    return out;
}

// Pins isa for the lifetime of the object.
class Pinned {
  public:
    explicit Pinned(vec::Isa isa) { EXPECT_TRUE(vec::Pin(isa)) << vec::Name(isa); }
    ~Pinned() { vec::Unpin(); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
};

}  // namespace testisa
