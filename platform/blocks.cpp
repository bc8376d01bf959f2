// blocks.cpp - movable global memory behind 16-bit handles, for every
// backend; the system's memory comes from blocks.h.
//
// A block has its memory, the size asked for (which GlobalSize returns: the
// block's selector reaches exactly that many bytes, whatever the system
// rounds its own block up to), its lock count and a selector for its whole
// life, as a movable block keeps its selector on the original platform
// while its memory may move.  Every GlobalLock and GlobalUnlock is the
// system's too; the first lock points the selector at the memory and makes
// it reachable, the last unlock makes it unreachable again.  With
// MoveOnUnlock the memory really moves at the last unlock: it is copied
// into a new system block and the old one is spoilt and freed.  Handles are
// 1 to 65,534; 0 is no block.  The table has one mutex, so hosts may
// allocate from several threads.
#include "platform/blocks.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/farptr.h"
#include "platform/gate.h"
#include "platform/win16.h"

namespace plat::detail {
namespace {

struct Block {
    SysMemory mem = 0;
    DWORD size = 0;
    WORD locks = 0;
    WORD selector = 0;
    bool used = false;
};

struct Table {
    std::mutex mutex;
    std::vector<Block> blocks = std::vector<Block>(1);  // 0 is no handle
    std::vector<WORD> free;

    Block* Find(HGLOBAL h) {
        if (h == 0 || h >= blocks.size() || !blocks[h].used) return nullptr;
        return &blocks[h];
    }

    // A handle and a selector (unreachable until the first lock) for a new
    // block; 0 when either table is full.
    HGLOBAL Add(SysMemory mem, DWORD size) {
        HGLOBAL h = 0;
        if (!free.empty()) {
            h = free.back();
            free.pop_back();
        } else if (blocks.size() < 0xFFFF) {
            h = static_cast<HGLOBAL>(blocks.size());
            blocks.emplace_back();
        } else {
            return 0;
        }
        const WORD sel = NewSelector(nullptr, size, true, false);
        if (sel == 0) {
            free.push_back(h);
            return 0;
        }
        blocks[h] = {mem, size, 0, sel, true};
        NoteBlock(+1);
        return h;
    }

    // Drops the block's selector and its handle; its memory is the caller's
    // to free first.
    void Remove(HGLOBAL h) {
        DropSelector(blocks[h].selector);
        blocks[h] = {};
        free.push_back(h);
        NoteBlock(-1);
    }
};

Table& T() {
    static Table* t = new Table;  // never destroyed: modules may call in while the process exits
    return *t;
}

// Moves an unlocked block into new memory; it stays where it is when no new
// memory can be had.
void Move(Block& b) {
    const SysMemory moved = SysAllocBlock(b.size);
    if (!moved) return;
    BYTE* to = SysLockBlock(moved);
    BYTE* from = SysLockBlock(b.mem);
    if (to && from) {
        std::memcpy(to, from, b.size);
        std::memset(from, 0xDD, b.size);
    }
    if (to) SysUnlockBlock(moved);
    if (from) SysUnlockBlock(b.mem);
    if (!to || !from) {
        SysFreeBlock(moved);
        return;
    }
    SysFreeBlock(b.mem);
    b.mem = moved;
}

}  // namespace
}  // namespace plat::detail

using namespace plat;
using namespace plat::detail;
using fault::Call;

// A host on POSIX calls the global functions of tolvan16.h; on Windows a
// host's GlobalAlloc is the system's, and the driver's are in namespace plat
// (win16.h).
#if defined(_WIN32)
namespace plat {
#endif

HGLOBAL GlobalAlloc(WORD /*wFlags*/, DWORD cbBytes) {
    return Boundary(HGLOBAL{0}, [&]() -> HGLOBAL {
        // Blocks are always movable and zero-filled, whatever the flags ask.
        if (Gate(Call::GlobalAlloc, cbBytes)) return 0;
        if (cbBytes == 0 || cbBytes > kSegmentMax) return 0;
        const SysMemory mem = SysAllocBlock(cbBytes);  // outside the lock: zero-filling takes a while
        if (!mem) return 0;
        HGLOBAL h;
        {
            Table& t = T();
            std::lock_guard lock(t.mutex);
            h = t.Add(mem, cbBytes);
        }
        if (!h) SysFreeBlock(mem);
        return h;
    });
}

FARPTR GlobalLock(HGLOBAL hMem) {
    return Boundary(FARPTR{0}, [&]() -> FARPTR {
        if (Gate(Call::GlobalLock)) return 0;
        Table& t = T();
        std::lock_guard lock(t.mutex);
        Block* b = t.Find(hMem);
        if (!b || b->locks == 0xFFFF) return 0;
        BYTE* p = SysLockBlock(b->mem);
        if (!p) return 0;
        if (b->locks++ == 0) SetSelector(b->selector, p, true);
        return MAKEFARPTR(b->selector, 0);
    });
}

BOOL16 GlobalUnlock(HGLOBAL hMem) {
    return Boundary(BOOL16{0}, [&]() -> BOOL16 {
        Count(Call::GlobalUnlock);
        Table& t = T();
        std::lock_guard lock(t.mutex);
        Block* b = t.Find(hMem);
        if (!b || b->locks == 0) return 0;
        SysUnlockBlock(b->mem);
        if (--b->locks == 0) {
            SetSelector(b->selector, nullptr, false);
            if (MovingOnUnlock()) Move(*b);
        }
        return b->locks != 0;
    });
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    return Boundary(hMem, [&]() -> HGLOBAL {
        Count(Call::GlobalFree);
        Table& t = T();
        std::lock_guard lock(t.mutex);
        Block* b = t.Find(hMem);
        if (!b) return hMem;
        for (; b->locks > 0; --b->locks) SysUnlockBlock(b->mem);
        SysFreeBlock(b->mem);
        t.Remove(hMem);
        return 0;
    });
}

DWORD GlobalSize(HGLOBAL hMem) {
    return Boundary(DWORD{0}, [&]() -> DWORD {
        Table& t = T();
        std::lock_guard lock(t.mutex);
        const Block* b = t.Find(hMem);
        return b ? b->size : 0;
    });
}

#if defined(_WIN32)
}  // namespace plat
#endif
