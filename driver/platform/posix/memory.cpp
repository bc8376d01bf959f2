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
#include <vector>

#include "driver/platform/farptr.h"
#include "driver/platform/gate.h"
#include "driver/platform/win16.h"

namespace plat {
namespace {

using fault::Call;
constexpr std::size_t kMaxHandles = 0xFFFF;

struct Block {
    std::unique_ptr<BYTE[]> mem;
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
    HGLOBAL h;
    if (!t.freeHandles.empty()) {
        h = t.freeHandles.back();
        t.freeHandles.pop_back();
    } else if (t.blocks.size() < kMaxHandles) {
        h = static_cast<HGLOBAL>(t.blocks.size());
        t.blocks.emplace_back();
    } else {
        return 0;
    }
    const WORD sel = detail::NewSelector(mem.get(), cbBytes, true, false);
    if (sel == 0) {
        t.freeHandles.push_back(h);
        return 0;
    }
    t.blocks[h] = {std::move(mem), cbBytes, 0, sel, true};
    detail::NoteBlock(+1);
    return h;
}

FARPTR GlobalLock(HGLOBAL hMem) {
    if (detail::Gate(Call::GlobalLock)) return 0;
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, hMem);
    if (!b || b->locks == 0xFFFF) return 0;
    if (b->locks++ == 0) detail::SetSelector(b->selector, b->mem.get(), true);
    return MAKEFARPTR(b->selector, 0);
}

BOOL16 GlobalUnlock(HGLOBAL hMem) {
    detail::Count(Call::GlobalUnlock);
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, hMem);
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
    Block* b = FindBlock(t, hMem);
    if (!b) return hMem;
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
    return b ? b->size : 0;
}
