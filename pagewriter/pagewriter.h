// pagewriter.h - the PCX header and the banded page writer.
//
// A page is written in three steps through the host's IMAGEDESC:
//   BEGINDCXWRITE  seek to 0, write the 128-byte header, allocate the work
//                  block and keep its handle in hWork
//   WRITEDCXBLOCK  once per band, top to bottom: split each row into four
//                  planes, run-length code them into the output area, write
//                  the area out when it runs low and after the band's last row
//   ENDDCXWRITE    free the work block, clear hWork
// Every step returns an error number (0, 20001, 20003, 20004, 20005) and
// acts only when nEnable is above 0.  A failed band frees the block, so
// later bands and the close step do nothing.
//
// The work block (movable, zero-filled global memory, size + 12 bytes,
// size 32,000, 16,000 or 8,000), locked only inside a call:
//
//   offset        width     field
//   0             16        wCapacity   size - 4 * bpl - 12: room for the flush test
//   2             16        wUsed       coded bytes waiting; 0 between bands
//   4             32        lPageStart  position of the header (0)
//   8             32        lpOut       far pointer to the output area
//   12            4 * bpl   the four plane lines of the row being coded
//   12 + 4 * bpl  size - 4 * bpl   output area
//
// A row codes to at most 8 * bpl bytes; the area is written out whenever
// less than that is left by wCapacity.  The limits the record must keep,
// refused with 20004 before anything is written: a window at least one
// pixel wide, bpl at most 2,666 (one worst-case row, 12 * bpl with its plane
// lines, must fit the block); for a band with rows, 1 <= wRowBytes <=
// 8 * bpl and all its rows inside the segment of lpBits.  The block lies in
// host-writable memory, so a band also refuses a control header that does
// not describe its block (lpOut outside it or over the plane lines, a
// negative wCapacity, or room by wCapacity that runs past the block's end):
// whatever the host writes there, the band never writes outside the block.
#pragma once

#include <tolvan16.h>  // the public header, not this folder's module

// Header in a work block.
struct WORKBLOCK {
    WORD wCapacity;
    WORD wUsed;
    LONG lPageStart;
    FARPTR lpOut;
};
static_assert(sizeof(WORKBLOCK) == 12);

constexpr WORD kMaxBpl = 2666;

// Writes the 128-byte header at the file's current position.
WORD WRITEPCXHEADER(HFILE hFile, const IMAGEDESC* lpDesc);
// Fills hdr[0..127] as WRITEPCXHEADER writes it.
void BuildPcxHeader(BYTE* hdr, const IMAGEDESC& d);

WORD BEGINDCXWRITE(HFILE hFile, WORD wArg1, IMAGEDESC* lpDesc);
WORD WRITEDCXBLOCK(HFILE hFile, WORD wArg1, IMAGEDESC* lpDesc);
WORD ENDDCXWRITE(HFILE hFile, WORD wArg1, IMAGEDESC* lpDesc);

// Unlocks the block when lpHeld is not 0, then frees it; nothing for 0.
void FreeWorkBlock(HGLOBAL hWork, FARPTR lpHeld);
