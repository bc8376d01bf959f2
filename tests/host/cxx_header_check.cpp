// Compiles the public headers alone as C++.
#include "tolvan16.h"
#include "tolvan16_pcxdecode.h"

static_assert(sizeof(IMAGEDESC) == IMAGEDESC_SIZE);

int main() { return 0; }
