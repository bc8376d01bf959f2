// tolvan16dat.h - the module's data: instance handle, last error number,
// file filter and local heap.
//
// hInst and wErrNum are shared by every caller of the loaded module; they
// are atomic so that hosts calling from several threads never race on them.
// wErrNum always holds the error number of the most recent file or band
// operation of any caller.
#pragma once

#include <atomic>

#include "tolvan16.h"

extern std::atomic<HINSTANCE> hInst;
extern std::atomic<WORD> wErrNum;

// "*.PCX" and its terminating zero.
constexpr int FILTER_SIZE = 6;
extern const char szFilter[FILTER_SIZE];

// The module's data segment holds its local heap; nothing allocates from it.
constexpr WORD LOCAL_HEAP_SIZE = 5000;
extern BYTE rgbDataSegment[LOCAL_HEAP_SIZE];
