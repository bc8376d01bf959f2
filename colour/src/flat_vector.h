// flat_vector.h - the row passes behind pack_row and flat_mask
// (colour_internal.h), which the scan and the mapping run on every row:
// and the scan's column counts of flat areas: the scalar code (scanner.cpp), the reference, and a SIMD128
// version in WebAssembly (flat_simd128.cpp), chosen through the project's registry (vector/dispatch.h). Every
// version writes exactly what the scalar one writes and reads only what it reads.
#pragma once

#include <cstdint>

#include "vector/dispatch.h"

void TvcPackRowScalar(const uint8_t* src, uint32_t width, int pixel_size, uint32_t* out);
bool TvcFlatMaskScalar(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint8_t* mask);
// The scan's count of the pixels of one colour ending at each pixel of a
// row in its column: column[x] becomes min(column[x] + 1, 5) where the row
// above (prev, null for none) has the same colour there, else 1.
void TvcFlatColumnsScalar(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint16_t* column);

#if TOLVAN_VECTOR_WASM
void TvcPackRowSimd128(const uint8_t* src, uint32_t width, int pixel_size, uint32_t* out);
bool TvcFlatMaskSimd128(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint8_t* mask);
void TvcFlatColumnsSimd128(const uint32_t* cur, const uint32_t* prev, uint32_t width, uint16_t* column);
template <>
inline constexpr auto vec::kSimd128<&TvcPackRowScalar> = &TvcPackRowSimd128;
template <>
inline constexpr auto vec::kSimd128<&TvcFlatMaskScalar> = &TvcFlatMaskSimd128;
template <>
inline constexpr auto vec::kSimd128<&TvcFlatColumnsScalar> = &TvcFlatColumnsSimd128;
#endif

namespace tvc {

// The routines as the registry gives them: their SIMD128 versions in
// WebAssembly, the scalar code on every other set (these passes have no
// x86 versions).
inline constexpr auto kPackRow =
    ::vec::Routine<decltype(TvcPackRowScalar)>(TvcPackRowScalar, ::vec::kSimd128<&TvcPackRowScalar>);
inline constexpr auto kFlatMask =
    ::vec::Routine<decltype(TvcFlatMaskScalar)>(TvcFlatMaskScalar, ::vec::kSimd128<&TvcFlatMaskScalar>);
inline constexpr auto kFlatColumns = ::vec::Routine<decltype(TvcFlatColumnsScalar)>(
    TvcFlatColumnsScalar, ::vec::kSimd128<&TvcFlatColumnsScalar>);

}  // namespace tvc
