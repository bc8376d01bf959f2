// files.cpp - file handles over POSIX descriptors.
//
// A handle is the descriptor itself, carried in 16 bits.  OS quirks are
// settled here once: reads and writes are retried when interrupted or
// partial, and a write that stops at a full medium (ENOSPC, EDQUOT, EFBIG)
// reports the bytes stored so far instead of a failure.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/gate.h"
#include "platform/win16.h"

namespace plat {
namespace {

constexpr WORD kError = 0xFFFF;

bool MediumFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// Waits until a non-blocking descriptor can take or give bytes again.
bool WaitReady(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

LONG _llseek(HFILE hFile, LONG lOffset, int nOrigin) {
    if (detail::Gate(fault::Call::LlSeek)) return -1;
    int whence;
    switch (nOrigin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            return -1;
    }
    const off_t r = ::lseek(hFile, static_cast<off_t>(lOffset), whence);
    if (r < 0 || r > static_cast<off_t>(INT32_MAX)) return -1;  // not a 32-bit position
    return static_cast<LONG>(r);
}

WORD _lread(HFILE hFile, void* lpBuffer, WORD cbBuffer) {
    if (detail::Gate(fault::Call::LRead, cbBuffer)) return kError;
    auto* p = static_cast<BYTE*>(lpBuffer);
    WORD done = 0;
    do {
        const ssize_t r = ::read(hFile, p + done, static_cast<size_t>(cbBuffer - done));
        if (r > 0) {
            done = static_cast<WORD>(done + r);
        } else if (r == 0) {
            break;  // end of file
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(hFile, POLLIN)) return kError;
        } else if (errno != EINTR) {
            return kError;
        }
    } while (done < cbBuffer);
    return done;
}

WORD _lwrite(HFILE hFile, const void* lpBuffer, WORD cbBuffer) {
    WORD cbStore = cbBuffer;
    if (detail::GateWrite(&cbStore)) return kError;
    const auto* p = static_cast<const BYTE*>(lpBuffer);
    if (cbBuffer == 0) return ::write(hFile, p, 0) < 0 ? kError : 0;
    WORD done = 0;
    while (done < cbStore) {
        const ssize_t r = ::write(hFile, p + done, static_cast<size_t>(cbStore - done));
        if (r > 0) {
            done = static_cast<WORD>(done + r);
        } else if (r == 0 || MediumFull(errno)) {
            return done;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(hFile, POLLOUT)) return kError;
        } else if (errno != EINTR) {
            return kError;
        }
    }
    return done;
}

WORD _lclose(HFILE hFile) {
    // A failing close still releases the descriptor, as on this OS.
    const bool failNow = detail::Gate(fault::Call::LClose);
    const int r = ::close(hFile);
    if (failNow) return kError;
    return r == 0 || errno == EINTR ? 0 : kError;
}

}  // namespace plat
