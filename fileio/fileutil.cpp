// fileutil.cpp - the file helpers over the platform's file calls.
#include "fileio/fileutil.h"

#include "platform/win16.h"
#include "driver/tolvan16dat.h"

namespace {

// Each helper passes an open handle to the platform; all but CLOSEFILE record the outcome through
// SetError in the shared wErrNum. COPYFILE calls the platform directly instead of going through
// READFILE, for which a short read is an error, while in a copy it is the normal end.
constexpr WORD kFailed = 0xFFFF;  // -1 from a 16-bit platform call
constexpr int16_t kCopyBufferSize = 4096;

WORD SetError(WORD wErr) {
    wErrNum.store(wErr, std::memory_order_relaxed);
    return wErr;
}

}  // namespace

LONG SEEKFILE(HFILE hFile, LONG lOffset, WORD wOrigin) {
    const LONG lPos = plat::_llseek(hFile, lOffset, wOrigin);
    SetError(lPos == -1 ? ERR_SEEKREAD : 0);
    return lPos;
}

WORD READFILE(HFILE hFile, void* lpBuf, WORD cb) {
    const WORD n = plat::_lread(hFile, lpBuf, cb);
    // The test for kFailed is needed on its own: with cb 0xFFFF a failed read would equal cb and
    // pass for a full one.
    return SetError(n == kFailed || n != cb ? ERR_SEEKREAD : 0);
}

WORD WRITEFILE(HFILE hFile, const void* lpBuf, int16_t cb) {
    const WORD n = plat::_lwrite(hFile, lpBuf, static_cast<WORD>(cb));
    // Must come before the signed comparison, where 0xFFFF turns into -1 and would be reported as
    // ERR_DISKFULL.
    if (n == kFailed) return SetError(ERR_WRITE);
    return SetError(static_cast<int16_t>(n) < cb ? ERR_DISKFULL : 0);
}

WORD CLOSEFILE(HFILE hFile) { return plat::_lclose(hFile); }

WORD COPYFILE(HFILE hSrc, HFILE hDst, DWORD lCount) {
    SetError(0);

    int16_t s = kCopyBufferSize;
    HGLOBAL hBuf = 0;
    // Halves the request after each refusal, 4096, 2048 and so on down to 1; then 1 / 2 gives 0
    // and the loop ends with hBuf still 0.
    while (s > 0 && (hBuf = plat::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(s))) == 0)
        s = static_cast<int16_t>(s / 2);
    if (hBuf == 0) {
        SetError(ERR_NOMEMORY);
        return 0;
    }
    const FARPTR lpBuf = plat::GlobalLock(hBuf);
    BYTE* pBuf = lpBuf ? static_cast<BYTE*>(plat::ResolveFar(lpBuf, static_cast<DWORD>(s))) : nullptr;
    if (!pBuf) {
        if (lpBuf) plat::GlobalUnlock(hBuf);
        plat::GlobalFree(hBuf);
        SetError(ERR_NOMEMORY);
        return 0;
    }

    // The copy's result comes from its own error, not from wErrNum, which
    // another caller may change while this copy runs.
    const WORD wSize = static_cast<WORD>(s);
    WORD wErr = 0;
    DWORD r = lCount;
    for (;;) {
        // Compared as DWORD, so a large r is not truncated; r is narrowed only once it is below
        // wSize.
        const WORD chunk = static_cast<DWORD>(wSize) <= r ? wSize : static_cast<WORD>(r);
        const WORD n = plat::_lread(hSrc, pBuf, chunk);
        if (n == kFailed) {
            wErr = ERR_READ;
            break;
        }
        const WORD m = plat::_lwrite(hDst, pBuf, n);
        if (m == kFailed) {
            wErr = ERR_WRITE;
            break;
        }
        if (m != n) {
            wErr = ERR_DISKFULL;
            break;
        }
        r -= n;
        // With a 4,096-byte buffer, 10,000 bytes go as 4096, 4096 and 1808, which ends the loop;
        // 8,192 take two full rounds and one of zero bytes.
        if (n != wSize) break;
    }

    plat::GlobalUnlock(hBuf);
    plat::GlobalFree(hBuf);
    if (wErr != 0) SetError(wErr);
    return wErr == 0 ? 1 : 0;
}
