// diffuse.cpp - the scalar version of diffuse.h, the reference.
#include "colour/src/diffuse.h"

namespace {

// Must precede the include below: fs_step and fs_rows name this type directly, not as a template
// parameter.
struct Nearest {
    explicit Nearest(const tvc::FsPalette& p) : pal(p) {}
    int operator()(int r, int g, int b) const {
        int32_t best = 0x7FFFFFFF;
        for (int i = 0; i < 16; ++i) {
            const int32_t dr = pal.rgb0[i][0] - r, dg = pal.rgb0[i][1] - g, db = pal.rgb0[i][2] - b;
            const int32_t key = (dr * dr + dg * dg + db * db) * 16 + i;
            best = key < best ? key : best;
        }
        // The factor 16 leaves the low four bits to the index: distance 5 at entry 3 gives key 83,
        // and 83 & 15 is 3.
        return best & 15;
    }
    // Not a copy: the palette must outlive this object.
    const tvc::FsPalette& pal;
};

#include "colour/src/diffuse-inl.h"

}  // namespace

void TvcFsRowsScalar(const tvc::FsRows& rows) { fs_rows_any(rows); }

bool TvcNearestRowScalar(const tvc::NearestRow&) { return false; }
