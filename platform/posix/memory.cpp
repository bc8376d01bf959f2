// memory.cpp - the memory behind global blocks on POSIX: zero-filled native
// buffers.  A native buffer stays where it is while it is unlocked, so
// locking and unlocking need nothing of the system; the block table
// (blocks.cpp) does the rest.
#include <new>

#include "platform/blocks.h"

namespace plat::detail {

SysMemory SysAllocBlock(DWORD cb) { return reinterpret_cast<SysMemory>(new (std::nothrow) BYTE[cb]()); }

BYTE* SysLockBlock(SysMemory m) { return reinterpret_cast<BYTE*>(m); }

void SysUnlockBlock(SysMemory /*m*/) {}

void SysFreeBlock(SysMemory m) { delete[] reinterpret_cast<BYTE*>(m); }

}  // namespace plat::detail
