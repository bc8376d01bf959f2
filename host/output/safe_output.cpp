// safe_output.cpp - outputs that appear whole or not at all.
//
// Every temporary file still open is listed in a fixed table that a signal
// handler can walk without locks or allocation: a slot holds a path and a
// state (free, being filled, live).  The handler unlinks the live ones,
// puts the signal's default action back and raises it again, so the
// process ends as the signal meant it to.
#include "host/output/safe_output.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/image/row_source.h"

namespace tool {
namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

// One slot per output open at once: a batch writes at most one output per
// worker, so this is far above any real count.
std::array<Slot, 512> g_slots;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTemporariesAndDie(int sig) {
    for (Slot& s : g_slots)
        if (s.state.load(std::memory_order_acquire) == kLive) ::unlink(s.path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

mode_t g_mode = 0666;  // a new file's mode under the process's umask

void InstallOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        g_mode = 0666 & ~mask;
        for (int sig : kSignals) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            if (old.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup stays ignored
            struct sigaction sa {};
            sa.sa_handler = RemoveTemporariesAndDie;
            ::sigemptyset(&sa.sa_mask);
            for (int other : kSignals) ::sigaddset(&sa.sa_mask, other);
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

Slot* Claim(const std::string& path) {
    if (path.size() >= PATH_MAX) throw Error("the path is too long");
    for (Slot& s : g_slots) {
        int expected = kFree;
        if (s.state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
            std::memcpy(s.path, path.c_str(), path.size() + 1);
            return &s;
        }
    }
    throw Error("too many outputs open at once");
}

void Release(Slot* s) {
    if (s) s->state.store(kFree, std::memory_order_release);
}

std::string Reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// The folder part of a path ("." for a bare name), with its last slash.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string TempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : P_tmpdir;
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Copies the whole of fd from its start to out; errno when a read or write fails.
bool CopyOut(int fd, int out) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            if (w == 0) {
                errno = ENOSPC;
                return false;
            }
            done += w;
        }
    }
}

// Moves tmp to path; without force it refuses to replace anything there.
int MoveIntoPlace(const std::string& tmp, const std::string& path, bool force) {
    if (force) return ::rename(tmp.c_str(), path.c_str());
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // A file system without renameat2's flag: link refuses an existing name.
    if (::link(tmp.c_str(), path.c_str()) != 0) return -1;
    ::unlink(tmp.c_str());
    return 0;
}

}  // namespace

SafeOutput::SafeOutput(std::string path, bool force) : path_(std::move(path)), force_(force) {
    InstallOnce();
    if (path_.empty()) throw Error("an empty output name");
    struct stat st {};
    std::string dir;
    if (path_ == "-") {
        stream_fd_ = STDOUT_FILENO;
        dir = TempDir();
    } else if (::stat(path_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Error("is a directory");
        if (S_ISREG(st.st_mode)) {
            if (!force_) throw Error("exists; it is kept (use --force to replace it)");
            dir = FolderOf(path_);
        } else {
            // A device or a pipe takes the bytes as a stream: nothing there can be lost.
            stream_fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (stream_fd_ < 0) throw Error(Reason("cannot open", errno));
            owns_stream_ = true;
            dir = TempDir();
        }
    } else if (errno != ENOENT) {
        throw Error(Reason("cannot reach", errno));
    } else {
        dir = FolderOf(path_);
    }

    const std::string base =
        path_ == "-" || stream_fd_ >= 0 ? std::string("stdout") : path_.substr(dir.size());
    std::string tmp = dir + "." + base + ".tmp-XXXXXX";
    Slot* slot = Claim(tmp);
    // The slot goes live before the file exists, so a signal between the
    // two cannot leave the file behind (unlinking a missing name is harmless).
    const int fd = ::mkstemp(slot->path);
    const int err = errno;
    if (fd < 0) {
        Release(slot);
        closeStream();
        const std::string where = dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1);
        throw Error(Reason(("cannot create a file in " + where).c_str(), err));
    }
    slot->state.store(kLive, std::memory_order_release);
    slot_ = static_cast<int>(slot - g_slots.data());
    tmp_ = slot->path;
    fd_ = fd;
    ::fchmod(fd_, g_mode);
}

void SafeOutput::closeStream() {
    if (owns_stream_ && stream_fd_ >= 0) ::close(stream_fd_);
    stream_fd_ = -1;
    owns_stream_ = false;
}

void SafeOutput::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tmp_.empty()) {
        ::unlink(tmp_.c_str());
        tmp_.clear();
    }
    if (slot_ >= 0) {
        Release(&g_slots[static_cast<size_t>(slot_)]);
        slot_ = -1;
    }
    closeStream();
}

SafeOutput::~SafeOutput() {
    if (!committed_) discard();
}

void SafeOutput::commit() {
    if (committed_ || fd_ < 0) throw Error("the output was already finished");
    if (stream_fd_ >= 0) {
        if (!CopyOut(fd_, stream_fd_)) {
            const int err = errno;
            discard();
            throw Error(Reason("cannot write", err));
        }
        discard();
        committed_ = true;
        return;
    }
    if (::fsync(fd_) != 0) {
        const int err = errno;
        discard();
        throw Error(Reason("cannot write", err));
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        const int err = errno;
        discard();
        throw Error(Reason("cannot write", err));
    }
    if (MoveIntoPlace(tmp_, path_, force_) != 0) {
        const int err = errno;
        discard();
        if (err == EEXIST)
            throw Error("appeared while it was written; it is kept (use --force to replace it)");
        throw Error(Reason("cannot put the file in place", err));
    }
    Release(&g_slots[static_cast<size_t>(slot_)]);
    slot_ = -1;
    tmp_.clear();
    committed_ = true;
    // Make the new name itself durable (best effort: not every file system can).
    const std::string dir = FolderOf(path_);
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace tool
