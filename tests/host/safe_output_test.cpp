// safe_output_test.cpp - the safe output inside one process: the table of
// temporary files never refuses one, and a failure leaves no descriptor open.
#include "engine/output/safe_output.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/util/error.h"

namespace {

int OpenDescriptors() {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n;
}

class SafeOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/safe-output-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        DIR* d = ::opendir(dir_.c_str());
        std::vector<std::string> left;
        while (const dirent* e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.push_back(e->d_name);
        if (d) ::closedir(d);
        for (const std::string& f : left) ::unlink((dir_ + "/" + f).c_str());
        ::rmdir(dir_.c_str());
        EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();
    }
    std::string dir_;
};

// More outputs open at once than any fixed table would hold: none is refused.
TEST_F(SafeOutputTest, ManyOutputsOpenAtOnce) {
    std::vector<std::unique_ptr<tv::SafeOutput>> open;
    for (int i = 0; i < 700; ++i) {
        const std::string path = dir_ + "/page" + std::to_string(i) + ".pcx";
        ASSERT_NO_THROW(open.push_back(std::make_unique<tv::SafeOutput>(path, false))) << "output " << i;
    }
    // Half of them committed, the rest discarded: only the committed ones stay.
    for (size_t i = 0; i < open.size(); i += 2) open[i]->commit();
    open.clear();
    for (int i = 0; i < 700; ++i) {
        const std::string path = dir_ + "/page" + std::to_string(i) + ".pcx";
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, i % 2 == 0) << path;
        ::unlink(path.c_str());
    }
}

// A device opened as the stream, then no temporary file can be made (its
// folder's name is too long): the device's descriptor is closed too.
TEST_F(SafeOutputTest, DeviceClosedWhenNoTemporaryFile) {
    const char* before = ::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", ("/" + std::string(5000, 'a')).c_str(), 1);
    const int open_before = OpenDescriptors();
    EXPECT_THROW(tv::SafeOutput("/dev/null", false), tv::Error);
    EXPECT_EQ(OpenDescriptors(), open_before);
    if (before)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
