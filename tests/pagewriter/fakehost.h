// fakehost.h - a host for tests: a real output file, a record, pixel memory
// behind a far pointer, and the page steps issued through FILEPROC (the
// pages and the steps themselves are in pages.h, which the Windows tests
// share).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/pagewriter/pages.h"
#include "tolvan16.h"

namespace fakehost {

using namespace pages;

inline std::vector<BYTE> ReadAll(const std::string& path) {
    std::vector<BYTE> v;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return v;
    BYTE buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) v.insert(v.end(), buf, buf + n);
    ::close(fd);
    return v;
}

// An empty output file, removed at the end.
struct OutFile {
    std::string path;
    int fd = -1;
    OutFile() {
        char name[] = "/tmp/tolvan16-page-XXXXXX";
        fd = ::mkstemp(name);
        path = name;
    }
    ~OutFile() {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    HFILE h() const { return PlatFileHandle(fd); }
    std::vector<BYTE> Bytes() const { return ReadAll(path); }
};

// What the page must look like in the file, from a model of the format
// kept apart from the driver: header, then each row's four plane lines,
// each coded by itself.
std::vector<BYTE> ExpectedFile(const Page& page);

// The model's run-length coder: appends the codes of `line` to out, runs of
// equal bytes of at most 63, a lone byte below 0xC0 as a literal.
void CodeLine(std::vector<BYTE>& out, const std::vector<BYTE>& line);

}  // namespace fakehost
