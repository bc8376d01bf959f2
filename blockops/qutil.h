// qutil.h - block memory primitives: search, move, compare, fill, combine,
// spread, gather and shift byte ranges.
//
// Ranges are a pointer and an unsigned 16-bit count (0 to 65,535, 0 valid
// everywhere); no routine tests its arguments, allocates, reports an error
// or writes outside the range it names.  Byte values are taken from the low
// 8 bits of a 16-bit argument.  The walks go in 16-bit units with a last odd
// byte; REPEATMOVE uses 32-bit units when __WinFlags reports protected mode
// on a 386 or 486, which changes the speed and never the bytes.
#pragma once

#include "tolvan16.h"

// Index of the first byte equal to the low 8 bits of bValue, or 0xFFFF.
WORD REPEATFIND(const void* lpBuf, WORD bValue, WORD cb);
// Copies cb bytes; overlapping ranges come out as if copied through a
// separate buffer.
void REPEATMOVE(void* lpDst, const void* lpSrc, WORD cb);
// 1 when both ranges hold the same cb bytes, else 0.
WORD REPEATCOMPARE(const void* lpBuf1, const void* lpBuf2, WORD cb);
void REPEATFILL(void* lpDst, WORD bValue, WORD cb);
// cw words, each stored low byte first.
void REPEATFILLWORD(void* lpDst, WORD wValue, WORD cw);
void REPEATINVERT(void* lpBuf, WORD cb);
// Destination byte i becomes itself combined with source byte i; ADD wraps
// within each byte.
void REPEATXOR(void* lpDst, const void* lpSrc, WORD cb);
void REPEATAND(void* lpDst, const void* lpSrc, WORD cb);
void REPEATOR(void* lpDst, const void* lpSrc, WORD cb);
void REPEATADD(void* lpDst, const void* lpSrc, WORD cb);
// Spread: source byte k to destination byte 3k.  Gather: source byte 3k to
// destination byte k (may run in place).
void Repeat3dMove(void* lpDst, const void* lpSrc, WORD cb);
void Repeat3sMove(void* lpDst, const void* lpSrc, WORD cb);
// Shifts cb bytes, read as one big-endian bit string, left by nBits (0 to 8
// in the driver); zero bits come in at the end.  A larger nBits shifts the
// same way, so 8 * cb or more clears the range.
void RepeatShiftLeft(void* lpBuf, WORD cb, WORD nBits);
