/*
 * tolvan16_pcxdecode.h - the driver's resumable PCX run-length decoder, as a
 * library of its own for hosts that read pages (libtolvan16pcxdecode.a).
 *
 * It is the same code the driver carries, built without the driver, its
 * module start-up or the platform layer: linking it loads nothing and
 * registers nothing.  The coded stream is a sequence of one- and two-byte
 * codes: a first byte 0x00..0xBF is a literal that stands for itself; a
 * first byte 0xC0..0xFF is a run, its low six bits a count n (0..63) of the
 * next byte (n = 0: nothing).
 *
 * Valid C99 and C++; uses the fixed-width types of tolvan16.h.
 */
#ifndef TOLVAN16_PCXDECODE_H
#define TOLVAN16_PCXDECODE_H

#include "tolvan16.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes at most cbOut bytes from the cbIn coded bytes at pSrc, stopping
 * when the output is full or the input used up; stores the bytes produced
 * and consumed and returns the bytes produced.  Never reads past cbIn bytes
 * or writes past cbOut bytes.  A run cut short by the output has its count
 * byte rewritten in place to what remains, unconsumed, so that the caller,
 * moving on by the consumed count, continues exactly where it stopped.  A
 * count byte that is the last available byte is left unconsumed.  cbOut 0
 * produces and consumes nothing. */
WORD UNCOMPRESSPCX(BYTE *lpDst, BYTE *pSrc, WORD cbOut, WORD cbIn, WORD *pcbOutDone, WORD *pcbInDone);

#ifdef __cplusplus
}
#endif

#endif /* TOLVAN16_PCXDECODE_H */
