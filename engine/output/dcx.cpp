// dcx.cpp - the DCX container: its table written and read.
#include "engine/output/dcx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/output/temp_file.h"
#include "engine/util/error.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

// Packs page files into one DCX container and takes them out again. The table is a magic number
// and little-endian 32-bit page offsets, ended by a 0. write_dcx() works out the offsets from the
// pages' sizes, then writes header and pages front to back, without seeking. read_dcx() checks a
// table and turns it into page ranges, which copy_dcx_page() copies to temporary files. Reads name
// their offsets, so a descriptor's position does not matter to them.
void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t le32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads n bytes at offset `at`; false when the file ends first.
bool read_at(int fd, uint8_t* p, size_t n, uint64_t at) {
    // pread() may return fewer bytes than asked for, so the loop advances by what came and asks
    // again. An interrupted call is simply repeated.
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Error(reason("cannot read", errno));
        if (r == 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

// Copies `size` bytes of `from` starting at `at` to `to`.
void copy_bytes(int from, uint64_t at, uint64_t size, int to) {
    std::vector<uint8_t> buf(1 << 16);
    while (size > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buf.size()));
        // Reached when a file has become shorter since its size was taken.
        if (!read_at(from, buf.data(), n, at)) throw Error("a page ended early while it was copied");
        if (!write_all(to, buf.data(), n)) throw Error(reason("cannot write", errno));
        at += n;
        size -= n;
    }
}

}  // namespace

bool is_dcx(std::string_view head) {
    return head.size() >= 4 && le32(reinterpret_cast<const uint8_t*>(head.data())) == kDcxMagic;
}

void write_dcx(int fd, const std::vector<int>& page_fds) {
    if (page_fds.empty()) throw Error("a DCX file needs at least one page");
    if (page_fds.size() > kDcxMaxPages)
        throw Error("a DCX file holds at most " + std::to_string(kDcxMaxPages) + " pages, not " +
                    std::to_string(page_fds.size()));
    // Zero-filled, so the entries after the last page are already the 0 that read_dcx() takes as
    // the table's end.
    std::vector<uint8_t> header(kDcxHeaderBytes, 0);
    put_le32(header.data(), kDcxMagic);
    std::vector<uint64_t> sizes;
    uint64_t at = kDcxHeaderBytes;
    for (size_t i = 0; i < page_fds.size(); ++i) {
        struct stat st {};
        if (::fstat(page_fds[i], &st) != 0) throw Error(reason("cannot read a page", errno));
        // Only a page's start must fit in 32 bits, not its end. Two pages of 3 GiB pass, since the
        // second starts near 3 GiB; a third would be refused. This happens before anything is
        // written to fd.
        if (at > UINT32_MAX)
            throw Error("the pages take more than 4 GiB, past what a DCX file's offsets reach");
        put_le32(&header[4 + 4 * i], static_cast<uint32_t>(at));
        sizes.push_back(static_cast<uint64_t>(st.st_size));
        at += static_cast<uint64_t>(st.st_size);
    }
    if (!write_all(fd, header.data(), header.size())) throw Error(reason("cannot write", errno));
    // Copies the sizes recorded above, not the current ones, so that the pages land at the offsets
    // already written even if a page file has grown.
    for (size_t i = 0; i < page_fds.size(); ++i) copy_bytes(page_fds[i], 0, sizes[i], fd);
}

std::vector<DcxPage> read_dcx(int fd, uint64_t size) {
    uint8_t head[kDcxHeaderBytes];
    const size_t have = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
    // Eight bytes are the least that can hold the magic number and one entry.
    if (have < 8 || !read_at(fd, head, have, 0)) throw Error("a DCX file too short for its table of pages");
    if (le32(head) != kDcxMagic)
        throw Error("not a DCX file (its first four bytes are not the magic number)");
    std::vector<uint64_t> offsets;
    bool ended = false;
    // Reads an entry only if all four of its bytes are in the file. Leaving the loop without a 0
    // therefore means either a full table or a file cut short, which the two checks below tell
    // apart.
    for (size_t i = 0; i < kDcxTableEntries && 4 + 4 * i + 4 <= have; ++i) {
        const uint32_t off = le32(head + 4 + 4 * i);
        if (off == 0) {
            ended = true;
            break;
        }
        offsets.push_back(off);
    }
    if (!ended && offsets.size() >= kDcxTableEntries)
        throw Error("the DCX table of pages has no end (its 0)");
    if (!ended) throw Error("the DCX file ends inside its table of pages");
    if (offsets.empty()) throw Error("a DCX file of no pages");
    // Counts the closing 0 as well: with 3 pages the table ends at byte 20, and a lower offset
    // would point into it.
    const uint64_t table_end = 4 + 4 * (offsets.size() + 1);
    // Pages may be stored in another order than the table lists them, so a page's end is the next
    // higher offset, not the next entry. With offsets 5000 and 1000 in a file of 9000 bytes, both
    // pages are 4000 bytes long.
    std::vector<uint64_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    std::vector<DcxPage> pages;
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint64_t off = offsets[i];
        if (off < table_end || off >= size)
            throw Error("page " + std::to_string(i + 1) + " of the DCX file is said to start at byte " +
                        std::to_string(off) + ", " +
                        (off >= size ? "past the file's end" : "inside the table"));
        // The first offset greater than this one, so the entry just before it is this page's own;
        // an equal one before that is a duplicate.
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), off);
        if (next != sorted.begin() && next - sorted.begin() >= 2 && *(next - 2) == off)
            throw Error("two pages of the DCX file start at byte " + std::to_string(off));
        pages.push_back({off, (next == sorted.end() ? size : *next) - off});
    }
    return pages;
}

// The caller owns the descriptor returned and must close it. Copying leaves its position at the
// end, so it is rewound for a reader that starts at the current position.
int copy_dcx_page(int fd, const DcxPage& page) {
    const int out = open_unnamed_temp(temp_dir());
    try {
        copy_bytes(fd, page.offset, page.size, out);
        if (::lseek(out, 0, SEEK_SET) != 0) throw Error(reason("cannot read a page", errno));
    } catch (...) {
        ::close(out);
        throw;
    }
    return out;
}

DcxFile::DcxFile(const std::string& path) {
    if (path == "-") return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char head[4];
    struct stat st {};
    // A path that cannot be opened, is too short, has another magic number or is not a regular
    // file raises no error here: the descriptor is closed and fd_ is left unset.
    if (::pread(fd, head, 4, 0) != 4 || !is_dcx(std::string_view(head, 4)) || ::fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
}

DcxFile::~DcxFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tv
