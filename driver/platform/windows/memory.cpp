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
#include <vector>

#include "driver/platform/farptr.h"
#include "driver/platform/gate.h"
#include "driver/platform/win16.h"
#include "driver/platform/windows/w32.h"

namespace plat {
namespace {

using fault::Call;
constexpr std::size_t kMaxHandles = 0xFFFF;

struct Block {
    w32::Handle mem = 0;
    DWORD size = 0;
    WORD locks = 0;
    WORD selector = 0;
    bool used = false;
};

struct Tables {
    std::mutex mutex;
    std::vector<Block> blocks = std::vector<Block>(1);  // 0 is no handle
    std::vector<WORD> freeHandles;
};

Tables& T() {
    static Tables* t = new Tables;  // never destroyed: modules may call in while the process exits
    return *t;
}

Block* FindBlock(Tables& t, HGLOBAL h) {
    if (h == 0 || h >= t.blocks.size() || !t.blocks[h].used) return nullptr;
    return &t.blocks[h];
}

// Moves an unlocked block into a new system block; it stays where it is
// when no new one can be had.
void Move(Block& b) {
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
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    HGLOBAL h = 0;
    if (!t.freeHandles.empty()) {
        h = t.freeHandles.back();
        t.freeHandles.pop_back();
    } else if (t.blocks.size() < kMaxHandles) {
        h = static_cast<HGLOBAL>(t.blocks.size());
        t.blocks.emplace_back();
    }
    const WORD sel = h ? detail::NewSelector(nullptr, cbBytes, true, false) : 0;
    if (sel == 0) {
        if (h) t.freeHandles.push_back(h);
        w32::GlobalFree(mem);
        return 0;
    }
    t.blocks[h] = {mem, cbBytes, 0, sel, true};
    detail::NoteBlock(+1);
    return h;
}

FARPTR GlobalLock(HGLOBAL hMem) {
    if (detail::Gate(Call::GlobalLock)) return 0;
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, hMem);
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
    Block* b = FindBlock(t, hMem);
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
    Block* b = FindBlock(t, hMem);
    if (!b) return hMem;
    for (; b->locks > 0; --b->locks) w32::GlobalUnlock(b->mem);
    w32::GlobalFree(b->mem);
    detail::DropSelector(b->selector);
    *b = {};
    t.freeHandles.push_back(hMem);
    detail::NoteBlock(-1);
    return 0;
}

DWORD GlobalSize(HGLOBAL hMem) {
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    const Block* b = FindBlock(t, hMem);
    return b ? static_cast<DWORD>(w32::GlobalSize(b->mem)) : 0;
}

}  // namespace plat
