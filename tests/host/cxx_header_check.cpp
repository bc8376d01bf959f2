// Compiles the public header alone as C++.
#include "tolvan16.h"

static_assert(sizeof(IMAGEDESC) == IMAGEDESC_SIZE);

int main() { return 0; }
