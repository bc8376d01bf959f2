// orientation.h - a picture's rows turned the way its file says it is to
// be seen (EXIF orientation, as every viewer applies it).
//
//   1  as stored                 5  transposed (mirrored across the
//   2  mirrored left to right       top-left to bottom-right diagonal)
//   3  turned half a turn        6  turned a quarter turn clockwise
//   4  mirrored top to bottom    7  transversed (the other diagonal)
//                                8  turned a quarter turn anticlockwise
//
// 1 passes the source through as it is; 2 streams, one row held.  The
// others need the whole picture before their first row: it is read on the
// first row asked for and held at 3 bytes a pixel (4 when it has alpha),
// within the memory limit: a picture that needs more is refused when the
// source is made, before any row is read.  5 to 8 swap width and height,
// and exchange the resolutions.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/image/row_source.h"

namespace tv {

// src's rows as its info().orientation says (1 to 8; anything else is
// taken as 1), for a source whose info() then states orientation 1.
// Throws Error when the picture must be held and takes more than
// memory_limit bytes.
std::unique_ptr<RowSource> oriented(std::unique_ptr<RowSource> src, uint64_t memory_limit);

}  // namespace tv
