// azoom.h - one row of one-byte pixels into four bit planes.
//
// Bit k (k = 0..3) of each source byte is the pixel's bit in plane k; bits
// 4..7 are ignored.  Plane k's line starts k * cbPlane bytes after lpDst.
// Pixel j lands in bit 7 - (j mod 8) of byte j / 8 of each line: the
// leftmost pixel of every group of eight is the most significant bit.
// Only the first ceil(nPixels / 8) bytes of each line are written; a last
// partial group has its pixels in the high bits and zeros below.  Bytes of
// a line beyond those keep what they held.
//
// Bounds: nPixels 0 writes nothing; pixels beyond 8 * cbPlane are not read,
// so nothing is ever read outside the nPixels source bytes or written
// outside the 4 * cbPlane destination bytes.
#pragma once

#include <tolvan16.h>  // the public header, not this folder's module

void SPLITTO1BY4(BYTE* lpDst, const BYTE* lpSrc, WORD nPixels, WORD cbPlane);
