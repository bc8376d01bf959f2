// fault.h - faults on demand, for tests.
//
// Every platform call that can fail passes through one gate that counts it
// and, when a rule says so, makes it fail the way the real call fails:
//   _llseek, _lread, _lwrite, _lclose  -> -1 (0xFFFF for the 16-bit ones)
//   GlobalAlloc                        -> 0
//   GlobalLock                         -> far pointer 0
//   MakeProcInstance                   -> no instance
//   LocalInit                          -> 0
//   LoadString                         -> 0, an empty buffer
//   DialogBox, DialogBoxParam          -> -1, nothing shown
// Call::Any counts all of them together, so a test can fail "the Nth
// platform call" whatever it is.  Rules and counters are global to the
// process; tests that use them run one at a time.  Both backends pass their
// calls through the same gate (gate.h); only the test build of the platform
// library has it.  Sizes are plain fixed-width integers here, so that a
// Windows test program that sees <windows.h> links the same functions.
#pragma once

#include <cstdint>
#include <vector>

#include "tolvan16.h"

namespace plat {
#pragma GCC visibility push(default)
namespace fault {

    enum class Call : int {
        Any,
        LlSeek,
        LRead,
        LWrite,
        LClose,
        GlobalAlloc,
        GlobalLock,
        GlobalUnlock,
        GlobalFree,
        MakeProcInstance,
        FreeProcInstance,
        LocalInit,
        UnlockSegment,
        LoadString,
        DialogBox,  // DialogBox and DialogBoxParam
        Count_
    };

    TV_PLATAPI const char* CallName(Call c);

    // Clears every rule, counter and the log, and restores the default flags.
    TV_PLATAPI void Reset();

    // The Nth call of that kind from now on (1 = the next one) fails; with
    // fromThenOn, every later one fails too.
    TV_PLATAPI void FailNth(Call c, unsigned nth, bool fromThenOn = false);

    // Calls whose size argument is above cbMax fail: the size asked of
    // GlobalAlloc, the count of _lread and _lwrite.
    TV_PLATAPI void FailAbove(Call c, uint32_t cbMax);

    // The Nth _lwrite from now on stores only cbStored bytes (really, in the
    // file) and returns that count.
    TV_PLATAPI void ShortWrite(unsigned nth, WORD cbStored);

    // Blocks move to new memory at their last unlock, as movable blocks may:
    // a native pointer kept across an unlock then points at freed memory.
    TV_PLATAPI void MoveOnUnlock(bool on);

    // __WinFlags as the driver sees it.
    TV_PLATAPI void SetWinFlags(WORD wFlags);
    TV_PLATAPI WORD DefaultWinFlags();

    // C++ exceptions on demand: while set, every C entry of tolvan16.h
    // (far pointers, file handles, global memory, modules, dialogs) throws
    // one of this kind inside its boundary, where its own work begins; the
    // entry must still answer with its documented failure value.  Reset
    // sets Nothing.
    enum class Thrown : int { Nothing, BadAlloc, LengthError, RuntimeError, Int };
    TV_PLATAPI void ThrowInEntries(Thrown kind);

    // How often each kind of call was made since Reset (Call::Any: all that
    // can fail).
    TV_PLATAPI unsigned Calls(Call c);

    // Global memory: blocks allocated since Reset, and blocks alive now.
    TV_PLATAPI unsigned Allocations();
    TV_PLATAPI unsigned LiveBlocks();
    // Modules registered and not forgotten (a failed start-up is forgotten
    // at once), and procedure instances not freed.
    TV_PLATAPI unsigned LiveModules();
    TV_PLATAPI unsigned LiveProcInstances();

    // The calls since Reset, in order, with their size argument (0 where a
    // call has none), when logging is on.
    struct Entry {
        Call call;
        uint32_t size;
        bool failed;
    };
    TV_PLATAPI void Log(bool on);
    TV_PLATAPI std::vector<Entry> Logged();

}  // namespace fault
#pragma GCC visibility pop
}  // namespace plat
