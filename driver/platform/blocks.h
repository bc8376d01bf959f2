// blocks.h - the table of global blocks behind 16-bit handles, for both
// backends' memory code.
//
// A block has its memory (a native buffer on POSIX, the system's handle on
// Windows), the size asked, its lock count and a selector for its whole
// life.  Handles are 1 to 65,534; 0 is no block.  The caller holds the
// table's mutex around every call and for as long as it uses a block.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "driver/platform/farptr.h"
#include "driver/platform/gate.h"

namespace plat::detail {

template <typename Mem>
class BlockTable {
  public:
    struct Block {
        Mem mem{};
        DWORD size = 0;
        WORD locks = 0;
        WORD selector = 0;
        bool used = false;
    };

    std::mutex mutex;

    Block* Find(HGLOBAL h) {
        if (h == 0 || h >= blocks_.size() || !blocks_[h].used) return nullptr;
        return &blocks_[h];
    }

    // A handle and a selector (unreachable until the first lock) for a new
    // block; 0, and mem left with the caller, when either table is full.
    HGLOBAL Add(Mem& mem, DWORD size, BYTE* base) {
        HGLOBAL h = 0;
        if (!free_.empty()) {
            h = free_.back();
            free_.pop_back();
        } else if (blocks_.size() < 0xFFFF) {
            h = static_cast<HGLOBAL>(blocks_.size());
            blocks_.emplace_back();
        } else {
            return 0;
        }
        const WORD sel = NewSelector(base, size, true, false);
        if (sel == 0) {
            free_.push_back(h);
            return 0;
        }
        blocks_[h] = {std::move(mem), size, 0, sel, true};
        NoteBlock(+1);
        return h;
    }

    // Drops the block's selector and its handle; its memory is the caller's
    // to free first.
    void Remove(HGLOBAL h) {
        DropSelector(blocks_[h].selector);
        blocks_[h] = {};
        free_.push_back(h);
        NoteBlock(-1);
    }

    static BlockTable& Instance() {
        static BlockTable* t = new BlockTable;  // never destroyed: modules may call in while the process exits
        return *t;
    }

  private:
    std::vector<Block> blocks_ = std::vector<Block>(1);  // 0 is no handle
    std::vector<WORD> free_;
};

}  // namespace plat::detail
