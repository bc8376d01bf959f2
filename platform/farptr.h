// farptr.h - the selector table behind far pointers, shared by both backends.
//
// A far pointer is a 16-bit selector and a 16-bit offset.  Each selector
// has a base address, a limit of at most 64 KB (the bytes reachable from
// offset 0) and a flag that says whether it may be reached now: a global
// block's selector is reachable only while the block is locked, a host's
// selector from PlatMakeFarPointer always.  PlatResolveFar (tolvan16.h) is
// the one conversion to native memory and refuses a range past the limit.
// The table has its own mutex; the memory code may call in while it holds
// its own lock, never the other way round.
#pragma once

#include "tolvan16.h"

namespace plat::detail {

constexpr DWORD kSegmentMax = 0x10000;  // 64 KB

// A new selector over [base, base + limit); 0 when all are taken.  A block's
// selector (forBlock) cannot be released through PlatReleaseFarPointer.
WORD NewSelector(BYTE* base, DWORD limit, bool forBlock, bool reachable);
// The block's memory moved, or it was locked or unlocked.
void SetSelector(WORD sel, BYTE* base, bool reachable);
void DropSelector(WORD sel);

}  // namespace plat::detail
