// blocks.h - what a backend supplies to the shared table of global blocks
// (blocks.cpp): the system's own movable, zero-filled memory.
//
// The table (handles, the size asked, lock counts, selectors, moving at the
// last unlock) is the same on every backend; only these calls differ.  A
// block's memory travels as a number: a native buffer's address on POSIX,
// the system's HGLOBAL on Windows.  SysAllocBlock may be called from several
// threads at once; the table calls the others with its mutex held.
#pragma once

#include <cstdint>

#include "tolvan16.h"

namespace plat::detail {

using SysMemory = std::uintptr_t;  // 0 is none

// cb zero-filled bytes (1 to 64 KB); 0 when the system has none.
SysMemory SysAllocBlock(DWORD cb);
// The block's bytes, for one more lock; nullptr when it cannot be locked.
// The table locks and unlocks as often as the host does, in pairs.
BYTE* SysLockBlock(SysMemory m);
void SysUnlockBlock(SysMemory m);
// Frees an unlocked block.
void SysFreeBlock(SysMemory m);

}  // namespace plat::detail
