// FILEPROC's command table and capability table.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/filedll.h"
#include "driver/tolvan16dat.h"

namespace {

// Each test calls FILEPROC directly and checks its return value or the bytes it writes. Query rows
// feed two arguments and the expected answer to one parameterized test, while the plain tests
// cover other commands, the filter buffer and the About command. wErrNum is shared by the whole
// process, so a test that sets it stores 0 again at its end.
struct Query {
    WORD wArg1, wArg2;
    LONG want;
};

void PrintTo(const Query& q, std::ostream* os) { *os << q.wArg1 << "_" << q.wArg2; }

class CapabilityTest : public ::testing::TestWithParam<Query> {};

TEST_P(CapabilityTest, AnswersAsTabled) {
    const Query q = GetParam();
    EXPECT_EQ(FILEPROC(0, FP_QUERY, q.wArg1, q.wArg2, nullptr), q.want)
        << "FP_QUERY(" << q.wArg1 << ", " << q.wArg2 << ")";
}

// Neighbours pin the edges of the accepted sub-codes: 1211 and 1216 answer 0 around 1212 to 1215,
// as do 1230 and 1232 around 1231. Acceptance under 1200 does not carry over: 1202 with 1212 still
// answers 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityTest,
    ::testing::Values(Query{1008, 0, 1}, Query{1008, 1, 1},
                      Query{1008, 0xFFFF, 1},  // the filter, any sub-code
                      Query{1200, 0, 1}, Query{1200, 1212, 1}, Query{1200, 1213, 1}, Query{1200, 1214, 1},
                      Query{1200, 1215, 1}, Query{1200, 1231, 1},  // writing
                      Query{1200, 1, 0}, Query{1200, 1211, 0}, Query{1200, 1216, 0}, Query{1200, 1230, 0},
                      Query{1200, 1232, 0}, Query{1200, 0xFFFF, 0},                // other sub-codes
                      Query{1201, 0, 0}, Query{1202, 0, 0}, Query{1202, 1212, 0},  // served, not offered
                      Query{1000, 0, 0}, Query{1001, 0, 0}, Query{1007, 0, 0}, Query{1300, 0, 0},
                      Query{0, 0, 0}, Query{0xFFFF, 1231, 0}));

TEST(FileProc, UnsupportedAndUnknownCommands) {
    wErrNum.store(ERR_DISKFULL);  // a stray error must not leak into these answers
    for (WORD cmd : {1007, 1300}) EXPECT_EQ(FILEPROC(0, cmd, 1, 2, nullptr), ERR_NOTSUPPORTED) << cmd;
    for (WORD cmd : {0, 999, 1002, 1006, 1009, 1199, 1203, 1299, 1301, 0xFFFF})
        EXPECT_EQ(FILEPROC(0, cmd, 1, 2, nullptr), 0) << cmd;
    wErrNum.store(0);
}

TEST(FileProc, GetFilterWritesExactlySixBytes) {
    for (WORD arg : {0, 1, 1234, 0xFFFF}) {
        char buf[10];
        // Five characters and their terminator make six bytes; the 0x7E fill exposes a write to
        // the last four.
        std::memset(buf, 0x7E, sizeof buf);
        EXPECT_EQ(FILEPROC(0, FP_GETFILTER, arg, static_cast<WORD>(~arg), buf), 1);
        EXPECT_EQ(std::memcmp(buf, "*.PCX\0", 6), 0);
        for (int i = 6; i < 10; ++i) EXPECT_EQ(buf[i], 0x7E) << "byte " << i << " touched";
    }
}

TEST(FileProc, AboutReportsTheLastError) {
    // An assertion, so that FP_ABOUT is not reached when the front end cannot be set.
    ASSERT_TRUE(PlatSetDialogFrontEnd(DLGFE_DEFAULTBUTTON, nullptr));
    wErrNum.store(0);
    EXPECT_EQ(FILEPROC(0, FP_ABOUT, 0, 0, nullptr), 0);
    wErrNum.store(ERR_DISKFULL);
    EXPECT_EQ(FILEPROC(0, FP_ABOUT, 0, 0, nullptr), ERR_DISKFULL);
    wErrNum.store(0);
}

}  // namespace
