// write_pages DIR - writes the page set of pages.h into DIR, one file a
// page (NAME.pcx), through the driver: the expected files of the page-set
// tests on Linux and on Windows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/pagewriter/pages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_pages DIR\n");
        return 2;
    }
    for (pages::NamedPage& p : pages::PageSet()) {
        const std::string path = std::string(argv[1]) + "/" + p.name + ".pcx";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
        const int32_t r = pages::WritePage(PlatFileHandle(fd), p.page, p.bandRows);
        ::close(fd);
        if (r != 0) {
            std::fprintf(stderr, "%s: error %d\n", path.c_str(), static_cast<int>(r));
            return 1;
        }
    }
    return 0;
}
