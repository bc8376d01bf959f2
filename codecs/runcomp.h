// runcomp.h - PCX run-length coding, both ways.
//
// The coded stream is a sequence of one- and two-byte codes; the two top
// bits of a code's first byte alone tell which:
//
//   first byte    length  meaning
//   0x00..0xBF    1       literal: the byte stands for itself
//   0xC0..0xFF    2       run: low six bits are a count n (0..63), the next
//                         byte is the value; n copies of it (n = 0: nothing)
//
// The encoder cuts each segment into runs of equal bytes of at most 63, and
// writes a run of one byte below 0xC0 as a literal, every other run as the
// pair 0xC0 + n, v.  No run reaches from one segment into the next.  Worst
// case 2 coded bytes per source byte (every byte 0xC0 or above and unlike
// its neighbours); best case 2 per 63.
//
// PackBits, the second scheme here, codes bytes into packets; the control
// byte k, taken as a signed byte, tells the packet's kind and length:
//
//   control       k            length  meaning
//   0x00..0x7F    0..127       k + 2   literal: the k + 1 bytes that follow
//   0x81..0xFF    -127..-1     2       run: the next byte, 1 - k times (128..2)
//   0x80          -128         2       run: the next byte, 129 times
//
// The encoder writes literals of 1 to 128 bytes and runs of 2 to 127 (0xFF
// down to 0x82), never 0x80 or 0x81.  Worst case cb + ceil(cb / 128) coded
// bytes (no two neighbours equal); best case 2 per 127.
//
// No routine here allocates, keeps state, or reports an error.
#pragma once

#include "tolvan16.h"
#include "tolvan16_pcxdecode.h"

// Codes nLines lines of nSegs segments of cbSeg bytes.  Segment k of line j
// starts j * cbUnit * nSegs + k * cbStep bytes after lpSrc (16-bit offsets).
// The caller guarantees the source bytes and 2 * cbSeg * nSegs * nLines
// bytes of room at lpDst (below 65,536).  Returns the bytes written; cbSeg
// 0 writes nothing.  nLines 0 or nSegs 0 code nothing either.
WORD ZRUNCOMP(BYTE* lpDst, const BYTE* lpSrc, WORD nLines, WORD cbSeg, WORD cbUnit, WORD nSegs, WORD cbStep);

// UNCOMPRESSPCX, the resumable decoder, is declared with its contract in
// the public tolvan16_pcxdecode.h: hosts that read pages link this module
// alone as the decoder library.

// Codes the cb bytes at lpSrc as PackBits packets, as one stretch; returns
// the bytes written.  From the packet's first byte: one byte left, the
// literal 00 v; the first two equal, a run of all equal bytes that follow,
// at most 127; else a literal up to the first later byte that begins three
// equal ones (or the end), at most 128.  The caller guarantees room for the
// worst case at lpDst (below 65,536).  cb 0 writes nothing.
WORD COMPPACKBITS(BYTE* lpDst, const BYTE* lpSrc, WORD cb);

// Decodes the packets in the cbSrc bytes at lpSrc; returns the bytes
// written at lpDst.  When the bytes are whole packets adding up to cbSrc,
// the result is all they decode to, and the caller gives the room (at most
// 129 bytes a packet).  Nothing past cbSrc is ever read: a literal cut short
// by the count gives the bytes that are there, a run without its value byte
// gives nothing, cbSrc 0 reads nothing.  No bound on the output is checked:
// arbitrary bytes decode to at most 129 for every two of cbSrc (counted
// modulo 65,536 in the result).
WORD UNCOMPPACKBITS(BYTE* lpDst, const BYTE* lpSrc, WORD cbSrc);

// Decodes whole packets from the cbSrc bytes at lpSrc into at most cbDst
// bytes at lpDst, in order, and stops at the first packet that is not whole
// within cbSrc or whose output does not wholly fit what is left of cbDst.
// That packet is neither read past its control byte nor consumed: stores the
// bytes produced and the bytes of the whole packets consumed, and returns
// the bytes produced.  A caller that moves on by the consumed count and
// presents the rest again with more input or more room continues exactly
// where it stopped; 129 bytes of room and the packet's whole length of
// input (at most 129) always get past the next packet.  Never reads past
// cbSrc or writes past cbDst.  Within the caller's guarantee of
// UNCOMPPACKBITS it gives the same bytes and consumes all of cbSrc.
WORD UNCOMPPACKBITSN(BYTE* lpDst, WORD cbDst, const BYTE* lpSrc, WORD cbSrc, WORD* pcbOut, WORD* pcbIn);
