/* output_shim.c - preloaded into the tool by test_output.py (LD_PRELOAD).
 *
 * Sends a signal the instant mkstemp() or mkostemp() has created a file,
 * before the caller has done anything else: the moment a temporary file
 * exists and its creator has not yet had a chance to list it for removal.
 *
 *   TV_SHIM_SIGNAL  the signal's number (nothing is sent without it)
 *   TV_SHIM_TO      "thread": raise() on the creating thread (the default);
 *                   "process": kill() to the whole process, which the
 *                   kernel gives to any thread that does not hold it off
 *
 * Only the first file created sends it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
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
