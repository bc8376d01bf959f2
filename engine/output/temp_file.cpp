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
#include "engine/output/temp_file.h"

#include <fcntl.h>
#include <pthread.h>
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

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
sigset_t g_handled;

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

}  // namespace

void install_temp_file_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::sigemptyset(&g_handled);
        for (int sig : kSignals) ::sigaddset(&g_handled, sig);
        for (int sig : kSignals) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            if (old.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup stays ignored
            struct sigaction sa {};
            sa.sa_handler = remove_temporaries_and_die;
            sa.sa_mask = g_handled;
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

TempFile::TempFile(const std::string& stem) {
    install_temp_file_cleanup();
    Slot* s = nullptr;
    const int fd = create_listed(stem + "XXXXXX", false, &s);
    if (fd < 0) {
        const int err = errno;
        const auto slash = stem.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : stem.substr(0, slash);
        throw Error(reason("cannot create a file in " + dir, err));
    }
    fd_ = fd;
    slot_ = s;
    path_ = s->path;
}

TempFile::~TempFile() { remove(); }

int TempFile::close_fd() {
    if (fd_ < 0) return 0;
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
}

void TempFile::remove() {
    close_fd();
    if (!slot_) return;
    ::unlink(path_.c_str());  // before the slot is freed: a signal in between finds it listed
    static_cast<Slot*>(slot_)->state.store(kFree);
    slot_ = nullptr;
}

int TempFile::move_to(const std::string& dest, bool replace) {
    if (!slot_) {
        errno = ENOENT;
        return -1;
    }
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
            if (::link(path_.c_str(), dest.c_str()) != 0) return -1;
            ::unlink(path_.c_str());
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
