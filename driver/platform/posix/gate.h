// gate.h - the one place where every platform call is counted and where
// the test rules of fault.h make it fail.
#pragma once

#include "driver/platform/fault.h"

namespace plat::detail {

// Counts a call that can fail; true when a rule makes this one fail.
bool Gate(fault::Call c, DWORD size = 0);

// The same for _lwrite: fails, or stores at most *pcbStore bytes (which it
// lowers when a short write is due).
bool GateWrite(WORD* pcbStore);

// Counts a call that cannot fail.
void Count(fault::Call c);

void NoteBlock(int delta);  // +1 allocated, -1 freed
void NoteProcInstance(int delta);
bool MovingOnUnlock();

}  // namespace plat::detail
