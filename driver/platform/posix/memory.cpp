// memory.cpp - movable global memory behind 16-bit handles.
//
// Every block gets a selector for its whole life (base = its memory, limit =
// its size), as a movable block keeps its selector on the original platform
// while its memory may move.  A far pointer into a block resolves only while
// the block is locked; with MoveOnUnlock the memory really moves at the last
// unlock.  The block table has one mutex, so hosts may allocate from several
// threads.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "driver/platform/blocks.h"
#include "driver/platform/gate.h"
#include "driver/platform/win16.h"

namespace plat {
namespace {

using fault::Call;
using Tables = detail::BlockTable<std::unique_ptr<BYTE[]>>;

Tables& T() { return Tables::Instance(); }

}  // namespace
}  // namespace plat

using namespace plat;

HGLOBAL GlobalAlloc(WORD /*wFlags*/, DWORD cbBytes) {
    // Blocks are always movable and zero-filled, whatever the flags ask.
    if (detail::Gate(Call::GlobalAlloc, cbBytes)) return 0;
    if (cbBytes == 0 || cbBytes > detail::kSegmentMax) return 0;
    std::unique_ptr<BYTE[]> mem(new (std::nothrow) BYTE[cbBytes]());
    if (!mem) return 0;
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    BYTE* const base = mem.get();
    return t.Add(mem, cbBytes, base);  // the memory goes with the block, or is freed here
}

FARPTR GlobalLock(HGLOBAL hMem) {
    if (detail::Gate(Call::GlobalLock)) return 0;
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Tables::Block* b = t.Find(hMem);
    if (!b || b->locks == 0xFFFF) return 0;
    if (b->locks++ == 0) detail::SetSelector(b->selector, b->mem.get(), true);
    return MAKEFARPTR(b->selector, 0);
}

BOOL16 GlobalUnlock(HGLOBAL hMem) {
    detail::Count(Call::GlobalUnlock);
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Tables::Block* b = t.Find(hMem);
    if (!b || b->locks == 0) return 0;
    if (--b->locks == 0) {
        if (detail::MovingOnUnlock()) {
            std::unique_ptr<BYTE[]> moved(new (std::nothrow) BYTE[b->size]);
            if (moved) {
                std::memcpy(moved.get(), b->mem.get(), b->size);
                std::memset(b->mem.get(), 0xDD, b->size);
                b->mem = std::move(moved);
            }
        }
        detail::SetSelector(b->selector, b->mem.get(), false);
    }
    return b->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    detail::Count(Call::GlobalFree);
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Tables::Block* b = t.Find(hMem);
    if (!b) return hMem;
    t.Remove(hMem);
    return 0;
}

DWORD GlobalSize(HGLOBAL hMem) {
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    const Tables::Block* b = t.Find(hMem);
    return b ? b->size : 0;
}
