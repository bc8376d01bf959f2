// The descriptor's byte layout and the quantities derived from it.
#include "driver/imagedesc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Descriptors are built by hand, from raw bytes or field by field, and the tests check what the
// fields, ImageBpl and BandRows then give. The first test ties fields to byte offsets; the others
// zero a descriptor and set just the two limits the derived value needs. They share no state, so
// they can run in any order.
TEST(ImageDesc, FieldsSitAtTheirByteOffsetsLittleEndian) {
    BYTE raw[IMAGEDESC_SIZE] = {};
    raw[4] = 0x7F;  // xMax = 639
    raw[5] = 0x02;
    raw[12] = 0x34;  // wRowBytes = 0x1234
    raw[13] = 0x12;
    raw[24] = 0xFF;  // nEnable = -1
    raw[25] = 0xFF;
    raw[28] = 0x10;   // palette entry 0, blue first
    raw[850] = 7;     // nFirstRow
    raw[854] = 9;     // nLastRow
    raw[856] = 0x20;  // lpBits offset word
    raw[857] = 0x01;
    raw[858] = 0x05;  // lpBits selector word
    raw[859] = 0x00;
    raw[860] = 0xCD;  // hWork
    raw[861] = 0xAB;
    IMAGEDESC d;
    // The copy length is the struct's own size, so IMAGEDESC must not outgrow IMAGEDESC_SIZE, or
    // this would read past raw.
    std::memcpy(&d, raw, sizeof d);
    EXPECT_EQ(d.xMax, 639);
    EXPECT_EQ(d.wRowBytes, 0x1234);
    EXPECT_EQ(d.nEnable, -1);
    EXPECT_EQ(d.rgbPalette[0], 0x10);
    EXPECT_EQ(d.nFirstRow, 7);
    EXPECT_EQ(d.nLastRow, 9);
    EXPECT_EQ(FAROFFSET(d.lpBits), 0x0120);
    EXPECT_EQ(FARSELECTOR(d.lpBits), 0x0005);
    EXPECT_EQ(d.hWork, 0xABCD);
    EXPECT_EQ(BandRows(d), 3);
}

struct BplCase {
    int16_t xMin, xMax;
    WORD want;
};

void PrintTo(const BplCase& c, std::ostream* os) { *os << c.xMin << "_" << c.xMax; }

class BplTest : public ::testing::TestWithParam<BplCase> {};

TEST_P(BplTest, IsTheWidthInBytesWithTheUnsignedWrap) {
    const BplCase c = GetParam();
    IMAGEDESC d{};
    d.xMin = c.xMin;
    d.xMax = c.xMax;
    EXPECT_EQ(ImageBpl(d), c.want) << "xMin " << c.xMin << " xMax " << c.xMax;
}

// The wanted values follow (xMax - xMin + 8) / 8 with the sum kept to 16 unsigned bits. For 0 to
// 639 that is 647 / 8 = 80; for 9 to 0 the sum is -1, which wraps to 65535 and gives 8191.
INSTANTIATE_TEST_SUITE_P(Table, BplTest,
                         ::testing::Values(BplCase{0, 0, 1}, BplCase{0, 7, 1}, BplCase{0, 8, 2},
                                           BplCase{0, 639, 80}, BplCase{100, 100, 1},
                                           BplCase{-5, 10, 2},           // 16 pixels
                                           BplCase{5, 4, 0},             // xMax = xMin - 1
                                           BplCase{9, 0, 8191},          // xMax = xMin - 9
                                           BplCase{-32768, 32767, 0}));  // the sum wraps to 7

TEST(ImageDesc, BandRowsAreSigned16Bit) {
    IMAGEDESC d{};
    d.nFirstRow = 10;
    d.nLastRow = 9;
    EXPECT_EQ(BandRows(d), 0);
    d.nLastRow = 10;
    EXPECT_EQ(BandRows(d), 1);
    d.nFirstRow = -5;
    d.nLastRow = -3;
    EXPECT_EQ(BandRows(d), 3);
    d.nFirstRow = 5;
    d.nLastRow = 2;
    // 2 - 5 + 1 is -2; an unsigned result would be 65534 and fail here.
    EXPECT_LT(BandRows(d), 0);
}

}  // namespace
