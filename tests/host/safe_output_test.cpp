// safe_output_test.cpp - the safe output inside one process: the table of
// temporary files never refuses one, and a failure leaves no descriptor open.
#include "engine/output/safe_output.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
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

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A protected input stays protected for the rest of the process: it is
// kept (in a folder of its own, removed at exit), so that no later file of
// these tests takes its inode number.
struct KeptInput {
    std::string dir, path;
    explicit KeptInput(const std::string& bytes) {
        char name[] = "/tmp/safe-output-input-XXXXXX";
        if (::mkdtemp(name)) dir = name;
        path = dir + "/in.pcx";
        WriteFile(path, bytes);
        tv::protect_input(path);
    }
    ~KeptInput() {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
};

// Where inode numbers cannot be trusted (the seam stands for FAT through
// FUSE), an existing destination is taken for an input when it holds the
// same bytes, and refused with --force; one that differs is replaced.
TEST_F(SafeOutputTest, WithoutTrustworthyIdentityTheBytesDecide) {
    struct Case {
        const char* name;
        std::string dest_bytes;
        bool refused;
    } cases[] = {
        {"same bytes", "input bytes", true},
        {"same size, other bytes", "input bytez", false},
        {"other size", "input", false},
    };
    static const KeptInput input("input bytes");
    const std::string out = dir_ + "/OUT.PCX";
    tv::set_identity_untrusted_for_tests(true);
    for (const Case& c : cases) {
        WriteFile(out, c.dest_bytes);
        bool threw = false;
        try {
            tv::SafeOutput o(out, true);
            ASSERT_EQ(::write(o.fd(), "page", 4), 4);
            o.commit();
        } catch (const tv::Error& e) {
            threw = true;
            EXPECT_NE(std::string(e.what()).find("the same file as the input"), std::string::npos) << e.what();
        }
        EXPECT_EQ(threw, c.refused) << c.name;
        EXPECT_EQ(ReadFile(out), c.refused ? c.dest_bytes : "page") << c.name;
    }
    tv::set_identity_untrusted_for_tests(false);
    // With trust, a copy holding the same bytes is another file.
    WriteFile(out, "input bytes");
    {
        tv::SafeOutput o(out, true);
        o.commit();
    }
    EXPECT_EQ(ReadFile(out), "");
    ::unlink(out.c_str());
}

// The page is made the same way with and without unnamed files: without
// --force it never replaces an entry, with --force it does, and nothing
// else is left in the folder either way.
TEST_F(SafeOutputTest, UnnamedAndNamedTemporariesPlaceThePage) {
    for (const bool unnamed : {true, false}) {
        tv::set_unnamed_temp_files_for_tests(unnamed);
        const std::string page = dir_ + "/page.pcx";
        {
            tv::SafeOutput o(page, false);
            ASSERT_EQ(::write(o.fd(), "one", 3), 3);
            WriteFile(page, "appeared");  // while the page was written
            EXPECT_THROW(o.commit(), tv::Error) << unnamed;
        }
        EXPECT_EQ(ReadFile(page), "appeared") << unnamed;
        {
            tv::SafeOutput o(page, true);
            ASSERT_EQ(::write(o.fd(), "two", 3), 3);
            o.commit();
        }
        EXPECT_EQ(ReadFile(page), "two") << unnamed;
        ::unlink(page.c_str());
        {
            tv::SafeOutput o(page, false);
            ASSERT_EQ(::write(o.fd(), "three", 5), 5);
            o.commit();
        }
        EXPECT_EQ(ReadFile(page), "three") << unnamed;
        ::unlink(page.c_str());
    }
    tv::set_unnamed_temp_files_for_tests(true);
}

}  // namespace
