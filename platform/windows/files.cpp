// files.cpp - file handles over the system's HFILEs.
//
// A handle is the HFILE that the host got from OpenFile or _lopen, carried
// in 16 bits; the calls are the system's _llseek, _lread, _lwrite and
// _lclose.  As on POSIX, reads and writes are repeated while they come back
// partial, and a write that stops at a full medium reports the bytes stored
// so far instead of a failure.  A write of no bytes stores nothing and
// returns 0 (the system's _lwrite would cut the file at its position).
#include "platform/gate.h"
#include "platform/win16.h"
#include "platform/windows/w32.h"

namespace plat {
namespace {

constexpr WORD kError = 0xFFFF;

}  // namespace

LONG _llseek(HFILE hFile, LONG lOffset, int nOrigin) {
    if (detail::Gate(fault::Call::LlSeek)) return -1;
    if (nOrigin < 0 || nOrigin > 2) return -1;
    return w32::LlSeek(hFile, lOffset, nOrigin);
}

WORD _lread(HFILE hFile, void* lpBuffer, WORD cbBuffer) {
    if (detail::Gate(fault::Call::LRead, cbBuffer)) return kError;
    auto* p = static_cast<BYTE*>(lpBuffer);
    WORD done = 0;
    while (done < cbBuffer) {
        const std::uint32_t r = w32::LRead(hFile, p + done, static_cast<WORD>(cbBuffer - done));
        if (r == w32::kFileError) return kError;
        if (r == 0) break;  // end of file
        done = static_cast<WORD>(done + r);
    }
    return done;
}

WORD _lwrite(HFILE hFile, const void* lpBuffer, WORD cbBuffer) {
    WORD cbStore = cbBuffer;
    if (detail::GateWrite(&cbStore)) return kError;
    const auto* p = static_cast<const BYTE*>(lpBuffer);
    WORD done = 0;
    while (done < cbStore) {
        const std::uint32_t r = w32::LWrite(hFile, p + done, static_cast<WORD>(cbStore - done));
        if (r == w32::kFileError) return w32::DiskFull() ? done : kError;
        if (r == 0) break;
        done = static_cast<WORD>(done + r);
    }
    return done;
}

WORD _lclose(HFILE hFile) {
    const bool failNow = detail::Gate(fault::Call::LClose);
    const int r = w32::LClose(hFile);
    if (failNow) return kError;
    return r == 0 ? 0 : kError;
}

}  // namespace plat
