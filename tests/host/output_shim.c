/* output_shim.c - preloaded into the tool by test_output.py (LD_PRELOAD).
 *
 * Sends a signal the instant mkstemp() or mkostemp() has created a file,
 * or linkat() has given a file a name, before the caller has done anything
 * else: the moment a temporary name exists and its creator has not yet had
 * a chance to list it for removal.
 *
 *   TV_SHIM_SIGNAL      the signal's number (nothing is sent without it)
 *   TV_SHIM_TO          "thread": raise() on the creating thread (the
 *                       default); "process": kill() to the whole process,
 *                       which the kernel gives to any thread that does not
 *                       hold it off
 *   TV_SHIM_NO_TMPFILE  set: open() with O_TMPFILE fails with EOPNOTSUPP,
 *                       as on a file system that cannot make unnamed files
 *   TV_SHIM_STOP_AT_WRITE=N
 *                       the process stops itself (SIGSTOP) after its Nth
 *                       write() to a descriptor above 2: an instant in the
 *                       middle of a page, for a test to send a signal at
 *
 * Only the first file created sends it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

static int g_sent;

static void after_create(int fd) {
    const char* sig = getenv("TV_SHIM_SIGNAL");
    const char* to = getenv("TV_SHIM_TO");
    if (fd < 0 || !sig || __atomic_exchange_n(&g_sent, 1, __ATOMIC_SEQ_CST)) return;
    if (to && strcmp(to, "process") == 0)
        kill(getpid(), atoi(sig));
    else
        raise(atoi(sig));
}

EXPORTED int mkstemp(char* name) {
    int (*real)(char*) = (int (*)(char*))dlsym(RTLD_NEXT, "mkstemp");
    const int fd = real(name);
    after_create(fd);
    return fd;
}

EXPORTED int mkostemp(char* name, int flags) {
    int (*real)(char*, int) = (int (*)(char*, int))dlsym(RTLD_NEXT, "mkostemp");
    const int fd = real(name, flags);
    after_create(fd);
    return fd;
}

EXPORTED int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    const int r = real(olddirfd, oldpath, newdirfd, newpath, flags);
    after_create(r == 0 ? 0 : -1);
    return r;
}

static int open_with(const char* which, const char* path, int flags, va_list ap) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) mode = (mode_t)va_arg(ap, int);
    if ((flags & O_TMPFILE) == O_TMPFILE && getenv("TV_SHIM_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, which);
    return real(path, flags, mode);
}

EXPORTED int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int r = open_with("open", path, flags, ap);
    va_end(ap);
    return r;
}

EXPORTED int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int r = open_with("open64", path, flags, ap);
    va_end(ap);
    return r;
}

static int g_writes;

EXPORTED ssize_t write(int fd, const void* data, size_t n) {
    ssize_t (*real)(int, const void*, size_t) = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const ssize_t r = real(fd, data, n);
    const char* stop = getenv("TV_SHIM_STOP_AT_WRITE");
    if (fd > 2 && stop && __atomic_add_fetch(&g_writes, 1, __ATOMIC_SEQ_CST) == atoi(stop)) raise(SIGSTOP);
    return r;
}
