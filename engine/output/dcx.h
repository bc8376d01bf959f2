// dcx.h - several PCX pages in one DCX file.
//
// A DCX file is its magic number (987654321, little-endian), a table of
// 1,024 little-endian 32-bit offsets from the file's start (one a page,
// in order, then a 0: at most 1,023 pages), then the pages, each a PCX
// file as the driver writes it.  write_dcx() writes one from pages already
// written (each in a file of its own, read from its start); read_dcx()
// gives the pages of one, refusing a table that cannot be right (no
// pages, an offset inside the table or past the file's end, two pages at
// one offset).  A reader of the table takes it as ending at its first 0,
// so a writer of fewer entries is read too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

constexpr uint32_t kDcxMagic = 987654321;
constexpr std::size_t kDcxMaxPages = 1023;
constexpr std::size_t kDcxTableEntries = 1024;
constexpr std::size_t kDcxHeaderBytes = 4 + 4 * kDcxTableEntries;

// True when head (a file's first bytes) starts with the magic number.
bool is_dcx(std::string_view head);

// Writes the DCX of the pages in page_fds, in order, to fd from its
// current offset; throws Error for no pages, more than kDcxMaxPages, a
// file past 4 GiB (its offsets are 32-bit) or a failed read or write.
void write_dcx(int fd, const std::vector<int>& page_fds);

struct DcxPage {
    uint64_t offset = 0, size = 0;  // size: to the next page up, or to the file's end
};

// The pages of the DCX file open at fd (size bytes from offset 0); throws
// Error naming what is wrong with its table.
std::vector<DcxPage> read_dcx(int fd, uint64_t size);

// A DCX file named on a command line: open when path is a regular file
// that starts with the magic number, else not (nothing is thrown: the
// caller then takes it for a PCX or another kind).  Closed with the object.
class DcxFile {
  public:
    explicit DcxFile(const std::string& path);
    ~DcxFile();
    DcxFile(const DcxFile&) = delete;
    DcxFile& operator=(const DcxFile&) = delete;
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Copies a page's bytes into an unnamed temporary file (temp_file.h) and
// returns it open at its start, for the PCX reader; throws Error.
int copy_dcx_page(int fd, const DcxPage& page);

}  // namespace tv
