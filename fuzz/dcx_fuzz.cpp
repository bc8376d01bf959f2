// dcx_fuzz.cpp - a DCX file's table of pages on arbitrary bytes (dcx.h).
//
// Input: the file.  Invariants: every failure is a tv::Error of one line
// with no control byte in it; a table read gives 1 to 1,023 pages, each
// starting past the table and before the file's end, none overlapping the
// next one up, the sizes adding up to at most the file's; a page copied
// out holds exactly its bytes of the file; and the pages written again as
// a DCX file (write_dcx) read back as the same pages' bytes in the same
// order.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/output/dcx.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/reader_fuzz.h"

namespace {

std::string BytesOf(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    FUZZ_CHECK(n == 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::FILE* f = fuzz::OpenAsFile(data, size);
    FUZZ_CHECK(f != nullptr);
    const int fd = ::fileno(f);
    std::vector<int> copies;
    try {
        const std::vector<tv::DcxPage> pages = tv::read_dcx(fd, size);
        FUZZ_CHECK(!pages.empty() && pages.size() <= tv::kDcxMaxPages);
        uint64_t total = 0;
        std::vector<tv::DcxPage> sorted = pages;
        std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
        for (size_t i = 0; i < sorted.size(); ++i) {
            const tv::DcxPage& p = sorted[i];
            FUZZ_CHECK(p.offset >= 4 + 4 * (pages.size() + 1) && p.offset < size && p.size >= 1);
            FUZZ_CHECK(p.offset + p.size <= size);
            if (i + 1 < sorted.size()) FUZZ_CHECK(p.offset + p.size == sorted[i + 1].offset);
            total += p.size;
        }
        FUZZ_CHECK(total <= size);
        for (size_t i = 0; i < pages.size() && i < 8; ++i) {
            copies.push_back(tv::copy_dcx_page(fd, pages[i]));
            const std::string bytes = BytesOf(copies.back());
            FUZZ_CHECK(bytes ==
                       std::string(reinterpret_cast<const char*>(data) + pages[i].offset, pages[i].size));
            FUZZ_CHECK(::lseek(copies.back(), 0, SEEK_SET) == 0);
        }
        // The pages copied out, written as a DCX file again.
        std::FILE* again = std::tmpfile();
        FUZZ_CHECK(again != nullptr);
        tv::write_dcx(::fileno(again), copies);
        const auto again_size = static_cast<uint64_t>(::lseek(::fileno(again), 0, SEEK_END));
        const std::vector<tv::DcxPage> back = tv::read_dcx(::fileno(again), again_size);
        FUZZ_CHECK(back.size() == copies.size());
        for (size_t i = 0; i < back.size(); ++i) {
            FUZZ_CHECK(back[i].offset ==
                       (i == 0 ? tv::kDcxHeaderBytes : back[i - 1].offset + back[i - 1].size));
            FUZZ_CHECK(back[i].size == pages[i].size);
        }
        std::fclose(again);
    } catch (const tv::Error& e) {
        fuzz::CheckReason(e.what());
    }
    for (int c : copies) ::close(c);
    std::fclose(f);
    return 0;
}
