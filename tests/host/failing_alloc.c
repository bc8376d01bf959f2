/* failing_alloc.c - preloaded into the tool by test_decode_info.py
 * (LD_PRELOAD): malloc() of exactly TV_FAIL_ALLOC_SIZE bytes fails, as if
 * the memory had run out, so that the out-of-memory exception (std::bad_alloc
 * from operator new, which takes its memory from malloc) comes up where the
 * tool allocates a buffer of that size.  Every other call is glibc's.
 */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t n);

__attribute__((visibility("default"))) void* malloc(size_t n) {
    /* Read once, without allocating; 0 fails nothing. */
    static size_t fail = (size_t)-1;
    if (fail == (size_t)-1) {
        const char* s = getenv("TV_FAIL_ALLOC_SIZE");
        fail = s ? (size_t)strtoull(s, NULL, 10) : 0;
    }
    if (fail != 0 && n == fail) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(n);
}
