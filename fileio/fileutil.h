// fileutil.h - seek, read, write, close and copy on open file handles.
//
// Each is a thin layer over one platform file call (COPYFILE over several)
// that turns what the platform reports into one of the driver's error
// numbers and leaves that number in wErrNum:
//
//   SEEKFILE   new position, or -1 (wErrNum 20002; any other result: 0)
//   READFILE   0, or 20002 when the read fails or comes back short
//   WRITEFILE  0, 20003 when the write fails, 20005 when it stores fewer
//              bytes than asked (signed comparison; cb is 0 to 32,767)
//   CLOSEFILE  the platform close's own result; wErrNum untouched
//   COPYFILE   1 or 0, the error number in wErrNum: 20001 (no buffer),
//              20006 (a read failed), 20003, 20005 (a write failed, short)
//
// COPYFILE copies at most lCount bytes through a buffer of 4,096 bytes, or
// the largest power of two below it that can be had, and stops at the first
// read that does not fill the whole buffer.  Nothing here opens a file or
// closes one on failure.
#pragma once

#include "tolvan16.h"

LONG SEEKFILE(HFILE hFile, LONG lOffset, WORD wOrigin);
WORD READFILE(HFILE hFile, void* lpBuf, WORD cb);
WORD WRITEFILE(HFILE hFile, const void* lpBuf, int16_t cb);
WORD CLOSEFILE(HFILE hFile);
WORD COPYFILE(HFILE hSrc, HFILE hDst, DWORD lCount);
