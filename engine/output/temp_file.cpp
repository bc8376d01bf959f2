// temp_file.cpp - the table of temporary files and the handler that walks it.
//
// Every named temporary file has a slot in a table that the handler reads
// without locks or allocation: a path and a state, free -> pending -> live
// -> free.  The table is a list of chunks that only grows (a chunk is never
// freed), so it never refuses a file.
//
// What holds, and why:
//
//  * A file exists under its temporary name only while its slot is live,
//    or pending.  The slot turns pending before the file is created and
//    live after; it is freed only after the file is gone from that name.
//
//  * While a slot is pending, its thread holds the handled signals off
//    (pthread_sigmask), so the handler never runs on that thread in the
//    middle; a signal for that thread waits until the slot is live (or
//    free again) and is handled then.
//
//  * A handler on any other thread first marks the process as dying, then
//    waits at each pending slot until it is live or free.  A pending
//    section does no more than copy a name, create the file and store the
//    state (no lock, no allocation), so the wait is one system call long.
//
//  * A thread that turns a slot pending then checks the dying mark, both
//    in sequentially consistent order: either the handler sees the slot
//    pending (and waits for it), or the thread sees the mark and creates
//    nothing.  So once a handler has begun, no new file appears and no
//    slot's path is rewritten under it.
//
//  * The handler unlinks every live slot's path, puts the default action
//    back and raises the signal again, which ends the process when the
//    handler returns.
//
// The one case it does not cover: a file moved into place keeps its slot
// live until move_to() has returned, so a signal in between unlinks the
// old temporary name, which by then names nothing (or, if another process
// has just made a file under that random name, that file).
//
// An unnamed file (O_TMPFILE) needs no slot until it is linked to a hidden
// name on its way over an existing destination; that name is claimed as a
// pending slot and made by linkat() like any other.
#include "engine/output/temp_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "engine/util/error.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

enum SlotState : int { kFree = 0, kPending = 1, kLive = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

struct Chunk {
    std::array<Slot, 16> slots;
    std::atomic<Chunk*> next{nullptr};
};

Chunk g_first;
std::atomic<bool> g_dying{false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
sigset_t g_handled;
std::atomic<bool> g_unnamed_allowed{true};

extern "C" void remove_temporaries_and_die(int sig) {
    g_dying.store(true);
    for (Chunk* c = &g_first; c; c = c->next.load()) {
        for (Slot& s : c->slots) {
            int state;
            while ((state = s.state.load()) == kPending) {
            }
            if (state == kLive) ::unlink(s.path);
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered, with the default action, when the handler returns
}

// The handled signals held off on this thread for the object's lifetime.
class HoldSignals {
  public:
    HoldSignals() { ::pthread_sigmask(SIG_BLOCK, &g_handled, &old_); }
    ~HoldSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

  private:
    sigset_t old_;
};

// A free slot turned pending; the caller holds the signals off.  Adds a
// chunk when every slot is taken.
Slot* claim_pending() {
    for (Chunk* c = &g_first;;) {
        for (Slot& s : c->slots) {
            int expected = kFree;
            if (s.state.compare_exchange_strong(expected, kPending)) return &s;
        }
        Chunk* next = c->next.load();
        if (!next) {
            auto* fresh = new Chunk;  // no slot of ours is pending here
            if (c->next.compare_exchange_strong(next, fresh))
                next = fresh;
            else
                delete fresh;  // another thread added one: next is that one
        }
        c = next;
    }
}

// Creates template_path's file in a pending slot that becomes live (or
// free again, for `unlink_at_once`).  Returns the descriptor, or -1 with
// errno; *slot is the live slot.
int create_listed(const std::string& template_path, bool unlink_at_once, Slot** slot) {
    if (template_path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const HoldSignals hold;
    Slot* s = claim_pending();
    if (g_dying.load()) {  // a handler has begun: the process is ending
        s->state.store(kFree);
        errno = EINTR;
        return -1;
    }
    std::memcpy(s->path, template_path.c_str(), template_path.size() + 1);
    const int fd = ::mkostemp(s->path, O_CLOEXEC);
    const int err = errno;
    if (fd >= 0 && unlink_at_once) ::unlink(s->path);
    s->state.store(fd >= 0 && !unlink_at_once ? kLive : kFree);
    *slot = s;
    errno = err;
    return fd;
}

// Six random letters and digits over the X's at the end of name.
void fill_random(char* name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
#ifdef __EMSCRIPTEN__
    // WebAssembly has getentropy (the browser's crypto), not getrandom.
    if (::getentropy(bytes, sizeof bytes) != 0) {
#else
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
#endif
        static std::atomic<unsigned> counter{0};
        const unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(1) * 40503u +
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(name));
        for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(v >> (4 * i));
    }
    char* x = name + std::strlen(name) - 6;
    for (int i = 0; i < 6; ++i) x[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// Links the open file fd to `target` (an unnamed file gets a name);
// linkat() refuses an existing entry with EEXIST.  Through /proc first,
// which needs no privilege, else by AT_EMPTY_PATH.
int link_fd(int fd, const char* target) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return -1;
    return ::linkat(fd, "", AT_FDCWD, target, AT_EMPTY_PATH);
}

// Links fd to template_path (its X's made random, again while the name is
// taken) in a pending slot that becomes live.  0, or -1 with errno.
int link_listed(int fd, const std::string& template_path, Slot** slot) {
    if (template_path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[PATH_MAX];
        std::memcpy(name, template_path.c_str(), template_path.size() + 1);
        fill_random(name);
        const HoldSignals hold;
        Slot* s = claim_pending();
        if (g_dying.load()) {
            s->state.store(kFree);
            errno = EINTR;
            return -1;
        }
        std::memcpy(s->path, name, template_path.size() + 1);
        const int r = link_fd(fd, s->path);
        const int err = errno;
        s->state.store(r == 0 ? kLive : kFree);
        if (r == 0) {
            *slot = s;
            return 0;
        }
        errno = err;
        if (err != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

void set_unnamed_temp_files_for_tests(bool allowed) { g_unnamed_allowed.store(allowed); }

void install_temp_file_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A write past a file-size limit fails (EFBIG) instead of ending
        // the process, unless someone already handles the signal.
        struct sigaction xfsz {};
        if (::sigaction(SIGXFSZ, nullptr, &xfsz) == 0 && xfsz.sa_handler == SIG_DFL &&
            !(xfsz.sa_flags & SA_SIGINFO))
            ::signal(SIGXFSZ, SIG_IGN);
        ::sigemptyset(&g_handled);
        for (int sig : kSignals) ::sigaddset(&g_handled, sig);
        for (int sig : kSignals) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            // Ignored (SIGHUP under nohup) or handled by the host: left so.
            if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
            struct sigaction sa {};
            sa.sa_handler = remove_temporaries_and_die;
            sa.sa_mask = g_handled;
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

TempFile::TempFile(const std::string& dir, const std::string& stem) : dir_(dir), stem_(stem) {
    install_temp_file_cleanup();
    std::string shown = dir.empty() ? std::string(".") : dir;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
#ifdef O_TMPFILE
    if (g_unnamed_allowed.load()) {
        const int fd = ::open(shown.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            unnamed_ = true;
            return;
        }
        // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP, EINVAL: a file
        // system without.  Any other reason is the folder's, and a named
        // file would meet it too.
        if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL)
            throw Error(reason("cannot create a file in " + shown, errno));
    }
#endif
    Slot* s = nullptr;
    const int fd = create_listed(dir + stem + "XXXXXX", false, &s);
    if (fd < 0) throw Error(reason("cannot create a file in " + shown, errno));
    fd_ = fd;
    slot_ = s;
    path_ = s->path;
}

TempFile::~TempFile() { remove(); }

int TempFile::sync() { return ::fsync(fd_); }

int TempFile::close_fd() {
    if (fd_ < 0) return 0;
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
}

void TempFile::remove() {
    close_fd();
    unnamed_ = false;  // an unnamed file is freed with its last descriptor
    if (!slot_) return;
    ::unlink(path_.c_str());  // before the slot is freed: a signal in between finds it listed
    static_cast<Slot*>(slot_)->state.store(kFree);
    slot_ = nullptr;
}

// An unnamed file under dest, which must not exist: linkat() refuses any
// existing entry, a link to nothing included.
int TempFile::link_unnamed(const std::string& dest) {
    if (link_fd(fd_, dest.c_str()) != 0) return -1;
    unnamed_ = false;
    close_fd();
    return 0;
}

// An unnamed file over dest in one step: linked to a hidden name beside it
// (listed, so that a signal removes it), then renamed over dest.
int TempFile::replace_from_unnamed(const std::string& dest) {
    Slot* s = nullptr;
    if (link_listed(fd_, dir_ + stem_ + "XXXXXX", &s) != 0) return -1;
    slot_ = s;
    path_ = s->path;
    unnamed_ = false;
    close_fd();
    if (::rename(path_.c_str(), dest.c_str()) != 0) return -1;  // still listed: remove() takes it away
    static_cast<Slot*>(slot_)->state.store(kFree);
    slot_ = nullptr;
    return 0;
}

int TempFile::move_to(const std::string& dest, bool replace) {
    if (unnamed_) return replace ? replace_from_unnamed(dest) : link_unnamed(dest);
    if (!slot_) {
        errno = ENOENT;
        return -1;
    }
    if (close_fd() != 0) return -1;  // a late write error (NFS reports some only here)
    if (replace) {
        if (::rename(path_.c_str(), dest.c_str()) != 0) return -1;
    } else {
        bool moved = false;
#ifdef RENAME_NOREPLACE
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0)
            moved = true;
        else if (errno != EINVAL && errno != ENOSYS)
            return -1;
#endif
        if (!moved) {
            // A file system without renameat2's flag: link() refuses any
            // existing entry, a link to nothing included.
            if (::link(path_.c_str(), dest.c_str()) == 0) {
                ::unlink(path_.c_str());
            } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
                // Nor hard links (FAT): the name is claimed by creating it
                // exclusively, and the page is renamed over that empty
                // file, with the signals held off in between.
                const HoldSignals hold;
                const int claim = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (claim < 0) return -1;
                ::close(claim);
                if (::rename(path_.c_str(), dest.c_str()) != 0) {
                    const int err = errno;
                    ::unlink(dest.c_str());  // the empty file just made
                    errno = err;
                    return -1;
                }
            } else {
                return -1;
            }
        }
    }
    static_cast<Slot*>(slot_)->state.store(kFree);
    slot_ = nullptr;
    return 0;
}

int open_unnamed_temp(const std::string& dir_in) {
    install_temp_file_cleanup();
    std::string dir = dir_in.empty() ? std::string(".") : dir_in;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without.
    const int err = errno;
    if (err != EISDIR && err != EOPNOTSUPP && err != EINVAL)
        throw Error(reason("cannot make a temporary file in " + dir, err));
#endif
    Slot* s = nullptr;
    const int named = create_listed(dir + (dir == "/" ? "" : "/") + ".tolvan16-spool.tmp-XXXXXX", true, &s);
    if (named < 0) {
        const int err2 = errno;
        throw Error(reason("cannot make a temporary file in " + dir, err2));
    }
    return named;
}

}  // namespace tv
