// isa_probe.cpp - prints the name of the instruction set that the dispatch's
// first choice makes in a fresh process (the set every routine then runs
// on), and the refusal of an unknown value on the next line, for the tests
// of the TOLVAN16_ISA variable (vector_paths_test.cpp).
#include <cstdio>

#include "vector/dispatch.h"

int main() {
    std::printf("%s\n", vec::Name(vec::Active()));
    if (const char* refused = vec::StartError()) std::printf("%s\n", refused);
    return 0;
}
