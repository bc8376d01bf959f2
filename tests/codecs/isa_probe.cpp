// isa_probe.cpp - prints the name of the instruction set that the dispatch's
// first choice makes in a fresh process (the set every routine then runs
// on), for the tests of the TOLVAN16_ISA variable (vector_paths_test.cpp).
#include <cstdio>

#include "codecs/vector_dispatch.h"

int main() {
    std::printf("%s\n", vec::Name(vec::Active()));
    return 0;
}
