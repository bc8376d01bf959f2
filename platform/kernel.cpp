// kernel.cpp - the KERNEL calls that are the same on every backend:
// procedure instances (a procedure is its own instance, as on a 32-bit
// system, but each one is counted and may fail on demand), the local heap
// (which must lie inside the segment it is set up in), UnlockSegment, and
// the host's file handles, which are the system's own carried in 16 bits.
#include "platform/gate.h"
#include "platform/win16.h"

namespace plat {

using fault::Call;

FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE /*hInst*/) {
    if (detail::Gate(Call::MakeProcInstance) || !lpProc) return nullptr;
    detail::NoteProcInstance(+1);
    return lpProc;
}

void FreeProcInstance(FARPROC lpProc) {
    detail::Count(Call::FreeProcInstance);
    if (lpProc) detail::NoteProcInstance(-1);
}

BOOL16 LocalInit(WORD wSegment, WORD wStart, WORD wEnd) {
    if (detail::Gate(Call::LocalInit, wEnd)) return 0;
    if (wEnd <= wStart) return 0;
    // The heap must lie inside the segment it is set up in.
    return PlatResolveFar(MAKEFARPTR(wSegment, wStart), static_cast<DWORD>(wEnd - wStart)) ? 1 : 0;
}

void UnlockSegment(WORD /*wSegment*/) { detail::Count(Call::UnlockSegment); }

}  // namespace plat

HFILE PlatFileHandle(int fd) {
    return plat::detail::Boundary(HFILE{HFILE_ERROR}, [&]() -> HFILE {
        if (fd < 0 || fd >= HFILE_ERROR) return HFILE_ERROR;
        return static_cast<HFILE>(fd);
    });
}
