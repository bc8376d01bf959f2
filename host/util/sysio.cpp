// sysio.cpp - reasons, whole writes and the temporary folder.
#include "host/util/sysio.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {

// Turns error numbers into text, writes buffers whole and picks the temporary folder; write_all
// leaves its cause in errno, which a caller can pass to reason.
std::string reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            // A return of 0 sets no errno, so one is supplied here.
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : P_tmpdir;
    // Lets callers append a bare file name.
    if (dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace tool
