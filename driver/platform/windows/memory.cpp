// memory.cpp - global memory over the system's movable blocks.
//
// A block is the system's GMEM_MOVEABLE | GMEM_ZEROINIT block; its 16-bit
// handle is an index into this backend's table, which keeps the system's
// handle, the size asked and a selector for the block's whole life.  Each
// GlobalLock and GlobalUnlock is the system's too: the first lock points
// the selector at the memory the system gives and makes it reachable, the
// last unlock makes it unreachable again (the system may move the block
// then).  With MoveOnUnlock the block really moves at its last unlock: it is
// copied into a new system block and the old one is freed.
#include <cstring>
#include <mutex>

#include "driver/platform/blocks.h"
#include "driver/platform/gate.h"
#include "driver/platform/win16.h"
#include "driver/platform/windows/w32.h"

namespace plat {
namespace {

using fault::Call;
using Tables = detail::BlockTable<w32::Handle>;

Tables& T() { return Tables::Instance(); }

// Moves an unlocked block into a new system block; it stays where it is
// when no new one can be had.
void Move(Tables::Block& b) {
    const w32::Handle moved = w32::GlobalAlloc(b.size);
    if (!moved) return;
    void* to = w32::GlobalLock(moved);
    void* from = w32::GlobalLock(b.mem);
    if (to && from) {
        std::memcpy(to, from, b.size);
        std::memset(from, 0xDD, b.size);
    }
    w32::GlobalUnlock(moved);
    w32::GlobalUnlock(b.mem);
    if (!to || !from) {
        w32::GlobalFree(moved);
        return;
    }
    w32::GlobalFree(b.mem);
    b.mem = moved;
}

}  // namespace

HGLOBAL GlobalAlloc(WORD /*wFlags*/, DWORD cbBytes) {
    // Blocks are always movable and zero-filled, whatever the flags ask.
    if (detail::Gate(Call::GlobalAlloc, cbBytes)) return 0;
    if (cbBytes == 0 || cbBytes > detail::kSegmentMax) return 0;
    const w32::Handle mem = w32::GlobalAlloc(cbBytes);
    if (!mem) return 0;
    w32::Handle m = mem;
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    const HGLOBAL h = t.Add(m, cbBytes, nullptr);
    if (!h) w32::GlobalFree(mem);
    return h;
}

FARPTR GlobalLock(HGLOBAL hMem) {
    if (detail::Gate(Call::GlobalLock)) return 0;
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Tables::Block* b = t.Find(hMem);
    if (!b || b->locks == 0xFFFF) return 0;
    void* p = w32::GlobalLock(b->mem);
    if (!p) return 0;
    if (b->locks++ == 0) detail::SetSelector(b->selector, static_cast<BYTE*>(p), true);
    return MAKEFARPTR(b->selector, 0);
}

BOOL16 GlobalUnlock(HGLOBAL hMem) {
    detail::Count(Call::GlobalUnlock);
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Tables::Block* b = t.Find(hMem);
    if (!b || b->locks == 0) return 0;
    w32::GlobalUnlock(b->mem);
    if (--b->locks == 0) {
        detail::SetSelector(b->selector, nullptr, false);
        if (detail::MovingOnUnlock()) Move(*b);
    }
    return b->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    detail::Count(Call::GlobalFree);
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Tables::Block* b = t.Find(hMem);
    if (!b) return hMem;
    for (; b->locks > 0; --b->locks) w32::GlobalUnlock(b->mem);
    w32::GlobalFree(b->mem);
    t.Remove(hMem);
    return 0;
}

DWORD GlobalSize(HGLOBAL hMem) {
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    const Tables::Block* b = t.Find(hMem);
    return b ? static_cast<DWORD>(w32::GlobalSize(b->mem)) : 0;
}

}  // namespace plat
