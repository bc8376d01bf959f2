// The page set (pages.h) written here is byte for byte the files in
// pages/, which the Windows build's host compares its own pages with too.
// write_pages makes those files again when the page writer's output is
// meant to change.
#include <gtest/gtest.h>

#include "tests/pagewriter/fakehost.h"

namespace {

using namespace fakehost;

TEST(PageSet, EveryPageIsTheCommittedFile) {
    for (NamedPage& p : PageSet()) {
        SCOPED_TRACE(p.name);
        const std::vector<BYTE> want = ReadAll(TEST_SOURCE_DIR "/pages/" + p.name + ".pcx");
        ASSERT_FALSE(want.empty()) << "no file " << p.name << ".pcx (write_pages makes it)";
        OutFile out;
        ASSERT_EQ(WritePage(out.h(), p.page, p.bandRows), 0);
        EXPECT_TRUE(out.Bytes() == want) << "the page differs from " << p.name << ".pcx";
        EXPECT_TRUE(out.Bytes() == ExpectedFile(p.page)) << "the test model disagrees";
    }
}

}  // namespace
