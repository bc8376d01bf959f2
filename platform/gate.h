// gate.h - the one place where every platform call is counted and where
// the test rules of fault.h make it fail.  The seam exists only in the test
// build of the platform library (TOLVAN_FAULTS=1); the shipped library is
// built without it.
#pragma once

#include "platform/fault.h"

namespace plat::detail {

#if TOLVAN_FAULTS

// Counts a call that can fail; true when a rule makes this one fail.
bool Gate(fault::Call c, DWORD size = 0);

// The same for _lwrite: fails, or stores at most *pcbStore bytes (which it
// lowers when a short write is due).
bool GateWrite(WORD* pcbStore);

// Counts a call that cannot fail.
void Count(fault::Call c);

// The test hook of fault::ThrowInEntries: throws what it set, if anything.
void EntryHook();

void NoteBlock(int delta);   // +1 allocated, -1 freed
void NoteModule(int delta);  // +1 registered, -1 forgotten
void NoteProcInstance(int delta);
bool MovingOnUnlock();

#else

// The shipped library has no fault seam: nothing is counted, nothing fails
// on purpose, and the calls cost nothing.
inline bool Gate(fault::Call, DWORD = 0) { return false; }
inline bool GateWrite(WORD*) { return false; }
inline void Count(fault::Call) {}
inline void NoteBlock(int) {}
inline void NoteModule(int) {}
inline void NoteProcInstance(int) {}
inline bool MovingOnUnlock() { return false; }
inline void EntryHook() {}

#endif

// The boundary of a C entry: runs its body and gives `failed`, the entry's
// documented failure value, for anything the body throws (running out of
// memory in the C++ runtime is the one way in the shipped library), so
// that no C++ exception leaves the platform layer through its C interface.
template <typename R, typename F>
R Boundary(R failed, F&& body) noexcept {
    try {
        EntryHook();
        return body();
    } catch (...) {
        return failed;
    }
}

// The same for an entry without a result: a failure does nothing.
template <typename F>
void Boundary(F&& body) noexcept {
    try {
        EntryHook();
        body();
    } catch (...) {
    }
}

}  // namespace plat::detail
