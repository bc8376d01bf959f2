// diffuse.h - Floyd-Steinberg error diffusion, a row or two at a time, and
// the nearest entries of a row's pixels for the mappings without
// diffusion, with a version for each instruction set behind the project's
// dispatch (vector/dispatch.h).
//
// The nearest entry is the one at the least squared distance in sRGB, the
// lower index on a tie: the least key (distance * 16 + index) of the 16
// entries of a palette padded with copies of its entry 0 (a copy never
// wins: its key is its entry 0's plus a larger index).  Every version
// computes exactly these keys, so every version gives the same indices as
// the scalar one, which is the reference.
//
// A row's pixel takes its own value plus the error the row above left for
// it (in sixteenths) plus 7/16 of the error of the pixel before it,
// rounded down after adding 8/16, clamped to 0..255.  Its error (value
// less entry) is clamped to +-limit and shared out: 7/16 to the pixel
// after it, 3/16, 5/16 and 1/16 to the pixels below behind, below and
// below ahead; what would fall outside the row is dropped.  With a
// strength below 128 the error shared out is (error * strength + 64) >> 7
// (an arithmetic shift).  A pixel of a row's flat mask is left alone: its
// value is its own, with no error added, and the error it shares out is 0.
//
// Rows in the same direction go in one call: a row's pixel t needs only
// the row above's pixels up to t + 1, so the chains of pixels, each
// waiting on the one before, run side by side, each a pixel behind the
// one above.
#pragma once

#include <cstdint>

#include "vector/dispatch.h"

namespace tvc {

struct FsPalette {
    // Entry i's red and green at 2i and 2i + 1; blue at 2i and 0 at 2i + 1.
    alignas(64) int16_t rg[32];
    alignas(64) int16_t b0[32];
    // Entry i as red, green, blue, 0.
    alignas(64) int16_t rgb0[16][4];
};

// The errors for a row: four 16-bit lanes a pixel (red, green, blue, 0),
// in sixteenths.  Every value stays within +-(9 * 255).
constexpr int kFsMaxRows = 4;

struct FsRows {
    const uint8_t* src[kFsMaxRows];  // the rows' pixels, pixel_size bytes each
    uint8_t* dst[kFsMaxRows];        // their indices
    const int16_t* cur;              // errors the row above left for the first row
    int16_t* out[kFsMaxRows];        // row i's errors for the row below it (every pixel's written)
    int16_t* work;                   // room for kFsMaxRows * 4 * width values
    const FsPalette* palette;
    int32_t width;
    int32_t dir;  // 1: left to right, -1: right to left
    int32_t limit;
    int32_t pixel_size;  // 3 or 4
    int32_t rows;        // 1 to kFsMaxRows, all running the same way
    // Row i's flat mask, width bytes of 0 or 1 (1: left alone), or null for
    // none; and room for kFsMaxRows * 4 * width values more for them.
    const uint8_t* flat[kFsMaxRows];
    int16_t* flat_work;
    int32_t strength;  // 0 to 128
};

// The mappings without diffusion, many pixels at a time: each pixel's
// nearest entry (the same keys as above), of the pixel itself or, with
// the ordered dither, of the pixel with threshold[x % 8] added to each
// channel and clamped to 0..255.  There is no chain from pixel to pixel.
struct NearestRow {
    const uint8_t* src;  // width pixels, pixel_size bytes each
    uint8_t* dst;        // their indices
    const FsPalette* palette;
    const int8_t* threshold;  // null: no dither; else 8 offsets, -31 to 31
    int32_t width;
    int32_t pixel_size;  // 3 or 4
    int32_t count;       // the palette's entries, 1 to 16 (the copies after them never win)
    bool snap;           // with the dither: a pixel of exactly an entry's colour takes that entry
};

}  // namespace tvc

// The versions, by instruction set (global names, as the dispatch and the
// check of the vector objects want them).
void TvcFsRowsScalar(const tvc::FsRows& rows);
void TvcFsRowsSse2(const tvc::FsRows& rows);
void TvcFsRowsAvx2(const tvc::FsRows& rows);
void TvcFsRowsAvx512(const tvc::FsRows& rows);
// The scalar one maps nothing and returns false: the mapper's own code
// (colour_internal.h), with its cache of recent colours, is the scalar
// version and the reference.  The others map the row and return true.
bool TvcNearestRowScalar(const tvc::NearestRow& row);
bool TvcNearestRowSse2(const tvc::NearestRow& row);
bool TvcNearestRowAvx2(const tvc::NearestRow& row);
bool TvcNearestRowAvx512(const tvc::NearestRow& row);

#if TOLVAN_VECTOR_WASM
void TvcFsRowsSimd128(const tvc::FsRows& rows);
bool TvcNearestRowSimd128(const tvc::NearestRow& row);
template <>
inline constexpr auto vec::kSimd128<&TvcFsRowsScalar> = &TvcFsRowsSimd128;
template <>
inline constexpr auto vec::kSimd128<&TvcNearestRowScalar> = &TvcNearestRowSimd128;
#endif
