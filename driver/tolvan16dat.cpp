/*
 * Defines the module's shared state; both atomics start at zero.
 */
#include "driver/tolvan16dat.h"

std::atomic<HINSTANCE> hInst{0};
std::atomic<WORD> wErrNum{0};
const char szFilter[FILTER_SIZE] = "*.PCX";
BYTE rgbDataSegment[LOCAL_HEAP_SIZE];
