// memory.cpp - the memory behind global blocks on Windows: the system's
// GMEM_MOVEABLE | GMEM_ZEROINIT blocks, locked and unlocked as often as the
// host locks and unlocks its block (the system may move a block while it is
// unlocked).  The block table (blocks.cpp) does the rest.
#include "platform/blocks.h"
#include "platform/windows/w32.h"

namespace plat::detail {

SysMemory SysAllocBlock(DWORD cb) { return w32::GlobalAlloc(cb); }

BYTE* SysLockBlock(SysMemory m) { return static_cast<BYTE*>(w32::GlobalLock(m)); }

void SysUnlockBlock(SysMemory m) { w32::GlobalUnlock(m); }

void SysFreeBlock(SysMemory m) { w32::GlobalFree(m); }

}  // namespace plat::detail
