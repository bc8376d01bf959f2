/* A host written apart from the driver: it knows only the public header,
 * loads the shared object with dlopen and checks what FILEPROC answers. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tolvan16.h"
#include "tolvan16_pcxdecode.h" /* valid C99 too */

/* Counts mismatches across the whole run; main turns any non-zero count into exit status 1. */
static int failures = 0;

/* Records a mismatch and carries on, so one run reports every wrong answer. The casts to long make
   the arguments fit %ld whatever the width of LONG. */
static void expect(LONG have, LONG want, const char *what) {
    if (have != want) {
        fprintf(stderr, "%s: have %ld, want %ld\n", what, (long)have, (long)want);
        ++failures;
    }
}

int main(int argc, char **argv) {
    void *lib;
    /* C defines no conversion from dlsym's void * to a function pointer, so the result is stored
       through a void ** aimed at this variable. */
    LPFNFILEPROC fileproc;
    char filter[8];
    char what[64];
    size_t i;
    /* The 1200 rows probe both sides of each accepted value: 1212 to 1215 answer 1 while 1211 and
       1216 answer 0, and 1231 answers 1 while 1230 answers 0. */
    static const struct {
        WORD wArg1, wArg2;
        LONG want;
    } table[] = {
        {1008, 0, 1},    {1008, 777, 1},  {1200, 0, 1},    {1200, 1212, 1}, {1200, 1213, 1},
        {1200, 1214, 1}, {1200, 1215, 1}, {1200, 1231, 1}, {1200, 1211, 0}, {1200, 1216, 0},
        {1200, 1230, 0}, {1201, 0, 0},    {1202, 0, 0},    {1000, 0, 0},    {1001, 0, 0},
    };
    static const WORD unknown[] = {0, 999, 1002, 1301, 0xFFFF};

    if (argc != 2) {
        fprintf(stderr, "usage: c_host path-to-driver.so\n");
        return 2;
    }
    /* RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
       instead of a later call. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void **)(&fileproc) = dlsym(lib, "FILEPROC");
    if (!fileproc || !dlsym(lib, "WEP")) {
        fprintf(stderr, "the driver lacks FILEPROC or WEP\n");
        return 1;
    }

    for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
        snprintf(what, sizeof what, "FP_QUERY(%u, %u)", table[i].wArg1, table[i].wArg2);
        expect(fileproc(0, FP_QUERY, table[i].wArg1, table[i].wArg2, NULL), table[i].want, what);
    }
    /* The fill exposes a write past the terminator: five characters and a NUL take bytes 0 to 5,
       and bytes 6 and 7 must still be 'x'. */
    memset(filter, 'x', sizeof filter);
    expect(fileproc(0, FP_GETFILTER, 0, 0, filter), 1, "FP_GETFILTER");
    if (memcmp(filter, "*.PCX\0xx", 8) != 0) {
        fprintf(stderr, "FP_GETFILTER wrote the wrong bytes\n");
        ++failures;
    }
    expect(fileproc(0, 1007, 0, 0, NULL), ERR_NOTSUPPORTED, "command 1007");
    expect(fileproc(0, 1300, 0, 0, NULL), ERR_NOTSUPPORTED, "command 1300");
    for (i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
        snprintf(what, sizeof what, "command %u", unknown[i]);
        expect(fileproc(0, unknown[i], 0, 0, NULL), 0, what);
    }
    /* The About box ends at once, as its OK button would: this host has no user. */
    {
        BOOL16 (*setFrontEnd)(WORD, const DLGFRONTEND *);
        *(void **)(&setFrontEnd) = dlsym(lib, "PlatSetDialogFrontEnd");
        if (!setFrontEnd || !setFrontEnd(DLGFE_DEFAULTBUTTON, NULL)) {
            fprintf(stderr, "the platform layer offers no dialog front ends\n");
            ++failures;
        }
    }
    expect(fileproc(0, FP_ABOUT, 0, 0, NULL), 0, "FP_ABOUT right after loading");

    /* fileproc points into the library, so this has to follow the last call. */
    dlclose(lib);
    if (failures == 0) printf("c_host: all answers as expected\n");
    return failures == 0 ? 0 : 1;
}
