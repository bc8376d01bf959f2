// pagewriter.cpp - the PCX header writer and the banded page writer.
#include "pagewriter/pagewriter.h"

#include <algorithm>
#include <cstring>

#include "blockops/qutil.h"
#include "codecs/runcomp.h"
#include "driver/imagedesc.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"
#include "fileio/fileutil.h"
#include "pagewriter/azoom.h"

namespace {

constexpr int kHeaderSize = 128;
constexpr LONG kFirstSize = 32000;
constexpr WORD kHeaderBytes = sizeof(WORKBLOCK);

void Put16(BYTE* p, int16_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(static_cast<WORD>(v) >> 8);
}

void SetError(WORD wErr) { wErrNum.store(wErr, std::memory_order_relaxed); }

// The worst case of one row, its plane lines and its coded bytes, fits a
// block of cbSize usable bytes.
bool RowFits(WORD bpl, DWORD cbSize) { return 12u * bpl <= cbSize; }

// A window the page can hold: at least one pixel wide and no wider than
// kMaxBpl plane bytes, its width taken in full so that a window too wide
// for a 16-bit bpl (65,529 pixels and more) is not taken for a narrow one.
static_assert(8 * kMaxBpl == TV_MAX_PAGE_WIDTH, "the public header states the widest page");
bool WindowFits(const IMAGEDESC& d) {
    const long width = static_cast<long>(d.xMax) - d.xMin + 1;
    return width >= 1 && (width + 7) / 8 <= kMaxBpl;
}

// The output area a band may use, checked against the block it is in: the
// control header comes from host-writable memory, so every field the band
// relies on must describe this block.  lpOut lies past the plane lines in
// the same segment; wCapacity is not negative (a block set up by the open
// step never has it so, and a negative one would defeat the signed flush
// test); and the furthest byte a row can reach, max(wCapacity, 8 * bpl)
// from lpOut, lies inside the block.  pBlock is the block's native address,
// its cbBlock bytes resolved as a whole; the area's address inside it, or
// nullptr when the header does not fit.
BYTE* OutputArea(const WORKBLOCK& hdr, FARPTR lpBlock, BYTE* pBlock, DWORD cbBlock, WORD bpl) {
    const DWORD cbPlanes = 4u * bpl, cbRowMax = 8u * bpl;
    if (cbBlock < kHeaderBytes || bpl < 1 || !RowFits(bpl, cbBlock - kHeaderBytes)) return nullptr;
    if (FARSELECTOR(hdr.lpOut) != FARSELECTOR(lpBlock) || FAROFFSET(hdr.lpOut) < FAROFFSET(lpBlock))
        return nullptr;
    const DWORD at = static_cast<DWORD>(FAROFFSET(hdr.lpOut) - FAROFFSET(lpBlock));
    if (at < kHeaderBytes + cbPlanes || static_cast<int16_t>(hdr.wCapacity) < 0) return nullptr;
    const DWORD cbReach = std::max<DWORD>(hdr.wCapacity, cbRowMax);
    if (at + cbReach > cbBlock) return nullptr;
    return pBlock + at;
}

}  // namespace

void BuildPcxHeader(BYTE* hdr, const IMAGEDESC& d) {
    hdr[0] = 10;  // manufacturer
    hdr[1] = 5;   // version
    hdr[2] = 1;   // run-length coded
    hdr[3] = 1;   // bits per pixel in each plane
    Put16(hdr + 4, d.xMin);
    Put16(hdr + 6, d.yMin);
    Put16(hdr + 8, d.xMax);
    Put16(hdr + 10, d.yMax);
    Put16(hdr + 12, d.nHRes);
    Put16(hdr + 14, d.nVRes);
    for (int k = 0; k < 16; ++k) {  // blue, green, red in the record; red, green, blue here
        hdr[16 + 3 * k] = d.rgbPalette[3 * k + 2];
        hdr[17 + 3 * k] = d.rgbPalette[3 * k + 1];
        hdr[18 + 3 * k] = d.rgbPalette[3 * k];
    }
    hdr[64] = 0;
    hdr[65] = 4;  // planes
    Put16(hdr + 66, static_cast<int16_t>(ImageBpl(d)));
    Put16(hdr + 68, 1);  // palette information
    Put16(hdr + 70, d.nHScreen);
    Put16(hdr + 72, d.nVScreen);
    REPEATFILL(hdr + 74, 0, kHeaderSize - 74);
}

WORD WRITEPCXHEADER(HFILE hFile, const IMAGEDESC* lpDesc) {
    BYTE hdr[kHeaderSize];
    BuildPcxHeader(hdr, LoadDesc(lpDesc));
    return WRITEFILE(hFile, hdr, kHeaderSize);
}

void FreeWorkBlock(HGLOBAL hWork, FARPTR lpHeld) {
    if (hWork == 0) return;
    if (lpHeld != 0) plat::GlobalUnlock(hWork);
    plat::GlobalFree(hWork);
}

WORD BEGINDCXWRITE(HFILE hFile, WORD /*wArg1*/, IMAGEDESC* lpDesc) {
    const IMAGEDESC d = LoadDesc(lpDesc);
    const WORD bpl = ImageBpl(d);
    const WORD cbPlanes = static_cast<WORD>(4 * bpl);

    if (d.nEnable <= 0) return ERR_BADDESC;
    if (!WindowFits(d)) return ERR_BADDESC;

    const LONG lPos = SEEKFILE(hFile, 0, 0);
    if (lPos == -1) return ERR_WRITE;
    if (const WORD wErr = WRITEPCXHEADER(hFile, lpDesc)) return wErr;

    // 32,000 bytes, halved while the half stays above the bound; a block
    // too small for one worst-case row counts as not granted.
    LONG lSize = kFirstSize;
    const LONG lBound = 4L * bpl + 4000;
    HGLOBAL hWork;
    for (;;) {
        hWork = plat::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(lSize + kHeaderBytes));
        if (hWork != 0 && !RowFits(bpl, static_cast<DWORD>(lSize))) {
            plat::GlobalFree(hWork);
            hWork = 0;
        }
        if (hWork != 0) break;
        lSize /= 2;
        if (lSize <= lBound) return ERR_NOMEMORY;
    }

    const FARPTR lpBlock = plat::GlobalLock(hWork);
    void* pBlock = lpBlock ? plat::ResolveFar(lpBlock, kHeaderBytes) : nullptr;
    if (!pBlock) {
        // A block without its control header could not be used: give it back.
        FreeWorkBlock(hWork, lpBlock);
        return ERR_NOMEMORY;
    }
    WORKBLOCK hdr{};
    hdr.wCapacity = static_cast<WORD>(lSize - cbPlanes - kHeaderBytes);
    hdr.wUsed = 0;
    hdr.lPageStart = lPos;
    hdr.lpOut = plat::FarAdd(lpBlock, static_cast<WORD>(kHeaderBytes + cbPlanes));
    std::memcpy(pBlock, &hdr, sizeof hdr);
    plat::GlobalUnlock(hWork);

    StoreWork(lpDesc, hWork);
    return 0;
}

WORD WRITEDCXBLOCK(HFILE hFile, WORD /*wArg1*/, IMAGEDESC* lpDesc) {
    const IMAGEDESC d = LoadDesc(lpDesc);
    const HGLOBAL hWork = d.hWork;
    if (hWork == 0 || d.nEnable <= 0) return 0;

    WORD wErr = 0;
    const FARPTR lpBlock = plat::GlobalLock(hWork);
    // The whole block at once: its header, plane lines and output area.
    const DWORD cbBlock = lpBlock ? plat::GlobalSize(hWork) : 0;
    auto* pBlock =
        cbBlock >= kHeaderBytes ? static_cast<BYTE*>(plat::ResolveFar(lpBlock, cbBlock)) : nullptr;
    if (!pBlock) {
        wErr = ERR_NOMEMORY;
    } else {
        WORKBLOCK hdr;
        std::memcpy(&hdr, pBlock, sizeof hdr);
        const WORD bpl = ImageBpl(d);
        const int16_t nRows = BandRows(d);
        const WORD cbRowMax = static_cast<WORD>(8 * bpl);

        // Everything this band reads or writes is resolved here, once: the
        // plane lines and output area inside this block, the rows inside
        // the segment of lpBits.  A record that no longer fits is refused
        // before any byte of the band is written.  A band of no rows reads
        // no pixels, so its row length and pixel memory do not matter.
        BYTE* const pOut = OutputArea(hdr, lpBlock, pBlock, cbBlock, bpl);
        const BYTE* pBits = nullptr;
        bool fits = pOut != nullptr;
        if (fits && nRows > 0) {
            const DWORD cbBand = static_cast<DWORD>(nRows) * d.wRowBytes;
            fits = d.wRowBytes >= 1 && d.wRowBytes <= cbRowMax && FAROFFSET(d.lpBits) + cbBand <= 0x10000 &&
                   (pBits = static_cast<const BYTE*>(plat::ResolveFar(d.lpBits, cbBand))) != nullptr;
        }

        if (!fits) {
            wErr = ERR_BADDESC;
        } else if (SEEKFILE(hFile, 0, 2) == -1) {
            wErr = ERR_DISKFULL;
        } else {
            BYTE* const pPlanes = pBlock + kHeaderBytes;
            WORD wUsed = 0;
            for (int16_t i = 0; i < nRows; ++i) {
                SPLITTO1BY4(pPlanes, pBits + static_cast<DWORD>(i) * d.wRowBytes, d.wRowBytes, bpl);
                wUsed = static_cast<WORD>(wUsed + ZRUNCOMP(pOut + wUsed, pPlanes, 1, bpl, bpl, 4, bpl));
                if (static_cast<int16_t>(hdr.wCapacity - wUsed) < static_cast<int16_t>(cbRowMax) ||
                    i == nRows - 1) {
                    if (WRITEFILE(hFile, pOut, static_cast<int16_t>(wUsed)) != 0) {
                        wErr = ERR_DISKFULL;
                        break;
                    }
                    wUsed = 0;
                }
            }
            if (wErr == 0) {
                hdr.wUsed = 0;
                std::memcpy(pBlock, &hdr, sizeof hdr);
                plat::GlobalUnlock(hWork);
                return 0;
            }
        }
    }

    // Error exit: the page is over.
    SetError(wErr);
    FreeWorkBlock(hWork, lpBlock);
    StoreWork(lpDesc, 0);
    return wErr;
}

WORD ENDDCXWRITE(HFILE /*hFile*/, WORD /*wArg1*/, IMAGEDESC* lpDesc) {
    const IMAGEDESC d = LoadDesc(lpDesc);
    if (d.hWork != 0 && d.nEnable > 0) {
        FreeWorkBlock(d.hWork, 0);
        StoreWork(lpDesc, 0);
    }
    return 0;
}
