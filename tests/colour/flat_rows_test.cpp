// flat_rows_test.cpp - the flat areas' row passes (pack_row, flat_mask and
// the scan's column counts) on every instruction set against their scalar
// code: rows of runs of
// every length about the rules' bounds (3 and 8) and the vector steps
// (4 and 16 pixels), the row above the same in places or missing, widths
// about the steps, and nothing written past a row's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "colour/src/colour_internal.h"
#include "colour/src/flat_vector.h"
#include "tests/vector_isas.h"

namespace {

struct Rows {
    std::vector<uint8_t> pixels;  // width pixels of pixel_size bytes, then 16 bytes of room
    std::vector<uint32_t> above;
};

// Runs of random lengths (1 to max_run) of a few colours, so that runs of
// one colour also meet; the row above copies this row in stretches.
Rows make_rows(uint32_t width, int pixel_size, uint32_t max_run, uint32_t& seed) {
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    Rows r;
    r.pixels.assign(size_t{width} * pixel_size + 16, 0xA5);
    std::vector<uint32_t> packed(width);
    for (uint32_t x = 0; x < width;) {
        const uint32_t n = 1 + next() % max_run;
        const uint32_t c = next() % 3 == 0 ? 0xFFFFFF : next() % 5 * 0x102030;
        for (uint32_t i = 0; i < n && x < width; ++i, ++x) {
            uint8_t* p = &r.pixels[size_t{x} * pixel_size];
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
            if (pixel_size == 4) p[3] = uint8_t(next());
            packed[x] = c;
        }
    }
    r.above = packed;
    for (uint32_t x = 0; x < width; ++x)
        if (next() % 4 == 0) r.above[x] ^= 1 + next() % 7;
    return r;
}

TEST(ColourFlatRows, EverySetPacksMasksAndCountsAsTheScalarCode) {
    uint32_t seed = 5;
    size_t flat = 0, not_flat = 0;
    for (uint32_t width : {1u, 2u, 3u, 5u, 7u, 8u, 15u, 16u, 17u, 18u, 31u, 33u, 47u, 64u, 100u, 257u})
        for (int pixel_size : {3, 4})
            for (uint32_t max_run : {1u, 2u, 4u, 10u, 20u})
                for (bool with_above : {true, false}) {
                    const Rows r = make_rows(width, pixel_size, max_run, seed);
                    std::vector<uint32_t> want(width + 4, 0xDEADBEEF);
                    TvcPackRowScalar(r.pixels.data(), width, pixel_size, want.data());
                    std::vector<uint8_t> want_mask(width + 16, 0xEE);
                    const uint32_t* above = with_above ? r.above.data() : nullptr;
                    const bool want_any = TvcFlatMaskScalar(want.data(), above, width, want_mask.data());
                    for (uint32_t x = 0; x < width; ++x) ++(want_mask[x] ? flat : not_flat);
                    // Counts from 0 (a new width) to 5 (the most kept).
                    std::vector<uint16_t> start(width + 8, 0xBEEF);
                    for (uint32_t x = 0; x < width; ++x) start[x] = uint16_t(seed >> (x % 24) & 7) % 6;
                    std::vector<uint16_t> want_columns = start;
                    TvcFlatColumnsScalar(want.data(), above, width, want_columns.data());
                    for (vec::Isa isa : testisa::Available()) {
                        testisa::Pinned pin(isa);
                        std::vector<uint32_t> got(width + 4, 0xDEADBEEF);
                        tvc::pack_row(r.pixels.data(), width, pixel_size, got.data());
                        EXPECT_EQ(got, want)
                            << vec::Name(isa) << " width " << width << " pixel size " << pixel_size;
                        std::vector<uint8_t> mask(width + 16, 0xEE);
                        EXPECT_EQ(tvc::flat_mask(want.data(), above, width, mask.data()), want_any)
                            << vec::Name(isa) << " width " << width << " runs to " << max_run;
                        EXPECT_EQ(mask, want_mask) << vec::Name(isa) << " width " << width << " runs to "
                                                   << max_run << " above " << with_above;
                        std::vector<uint16_t> columns = start;
                        tvc::kFlatColumns(want.data(), above, width, columns.data());
                        EXPECT_EQ(columns, want_columns)
                            << vec::Name(isa) << " width " << width << " above " << with_above;
                    }
                }
    // Flat pixels and pixels that are not were both among the cases.
    EXPECT_GT(flat, 1000u);
    EXPECT_GT(not_flat, 1000u);
}

}  // namespace
