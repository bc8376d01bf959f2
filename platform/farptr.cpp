// farptr.cpp - the selector table and the host's far pointers.
#include "platform/farptr.h"

#include "platform/gate.h"

#include <mutex>
#include <vector>

namespace plat::detail {
namespace {

// Keeps the table that turns a 16-bit selector and an offset into a native address. Freed numbers
// are reused before the vector grows, and every access to the table happens under its one mutex. A
// selector is created with a fixed limit, may have its base and reachability changed later, and
// answers lookups until it is dropped. Slot 0 counts towards the size bound, so selectors run from
// 1 to 65,534.
constexpr std::size_t kMaxSelectors = 0xFFFF;

struct Selector {
    BYTE* base = nullptr;
    DWORD limit = 0;
    bool forBlock = false;
    bool reachable = false;
    bool used = false;
};

struct Table {
    std::mutex mutex;
    std::vector<Selector> selectors = std::vector<Selector>(1);  // 0 is the null selector
    std::vector<WORD> free;
};

Table& T() {
    static Table* t = new Table;  // never destroyed: modules may call in while the process exits
    return *t;
}

// Caller holds the mutex.
Selector* Find(Table& t, WORD sel) {
    if (sel == 0 || sel >= t.selectors.size() || !t.selectors[sel].used) return nullptr;
    return &t.selectors[sel];
}

void Drop(Table& t, WORD sel) {
    // Clearing the entry resets its used flag, so far pointers that still carry this selector stop
    // resolving until the number is handed out again.
    t.selectors[sel] = {};
    t.free.push_back(sel);
}

}  // namespace

WORD NewSelector(BYTE* base, DWORD limit, bool forBlock, bool reachable) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    WORD sel;
    if (!t.free.empty()) {
        sel = t.free.back();
        t.free.pop_back();
    } else if (t.selectors.size() < kMaxSelectors) {
        sel = static_cast<WORD>(t.selectors.size());
        t.selectors.emplace_back();
    } else {
        return 0;
    }
    t.selectors[sel] = {base, limit, forBlock, reachable, true};
    return sel;
}

void SetSelector(WORD sel, BYTE* base, bool reachable) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    if (Selector* s = Find(t, sel)) {
        s->base = base;
        s->reachable = reachable;
    }
}

void DropSelector(WORD sel) {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    if (Find(t, sel)) Drop(t, sel);
}

}  // namespace plat::detail

using namespace plat::detail;

FARPTR PlatMakeFarPointer(void* p, uint32_t cb) {
    return Boundary(FARPTR{0}, [&]() -> FARPTR {
        if (!p || cb == 0 || cb > kSegmentMax) return 0;
        return MAKEFARPTR(NewSelector(static_cast<BYTE*>(p), cb, false, true), 0);
    });
}

void PlatReleaseFarPointer(FARPTR lp) {
    Boundary([&] {
        Table& t = T();
        std::lock_guard lock(t.mutex);
        const WORD sel = FARSELECTOR(lp);
        const Selector* s = Find(t, sel);
        // A block's selector stays, since the table of global blocks drops it when the block is
        // freed.
        if (s && !s->forBlock) Drop(t, sel);
    });
}

void* PlatResolveFar(FARPTR lp, uint32_t cb) {
    return Boundary(static_cast<void*>(nullptr), [&]() -> void* {
        const DWORD off = FAROFFSET(lp);
        Table& t = T();
        std::lock_guard lock(t.mutex);
        const Selector* s = Find(t, FARSELECTOR(lp));
        if (!s || !s->reachable) return nullptr;
        // The offset is tested first so that the subtraction cannot wrap. With limit 100 and
        // offset 90, cb 10 passes and cb 11 is refused; offset 100 passes only with cb 0.
        if (off > s->limit || cb > s->limit - off) return nullptr;
        return s->base + off;
    });
}
