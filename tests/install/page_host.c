/* A host built apart from the project, against an installed copy: it
 * links the platform layer, loads the driver through it (on Windows, through
 * the system's LoadLibrary), writes a small 16-colour page through FILEPROC
 * and checks the driver's answers.
 *
 *   page_host OUT.pcx [DRIVER]
 *
 * DRIVER defaults to TOLVAN16_DRIVER, the driver's path as the build found
 * it (the CMake package's tolvan16::tolvan16, or pkg-config's "driver"), or
 * TOLVAN16.DLL beside the program on Windows.  There the page is opened with
 * _lcreat, which takes a path of any length the system allows (OpenFile's
 * is limited to 128 characters). */
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tolvan16.h"

#if defined(_WIN32)
#ifndef TOLVAN16_DRIVER
#define TOLVAN16_DRIVER "TOLVAN16.DLL"
#endif
typedef HMODULE Module;
static int loaded(Module m) { return m != NULL; }
static int create_page(const char *path) {
    const HFILE f = _lcreat(path, 0);
    return f == HFILE_ERROR ? -1 : (int)f;
}
static void close_page(int f) { _lclose((HFILE)f); }
#else
#ifndef TOLVAN16_DRIVER
#define TOLVAN16_DRIVER "libtolvan16.so.1"
#endif
typedef HINSTANCE Module;
static int loaded(Module m) { return m >= 32; }
static int create_page(const char *path) { return open(path, O_RDWR | O_CREAT | O_TRUNC, 0644); }
static void close_page(int f) { close(f); }
#endif

enum { kWidth = 37, kHeight = 5 };

int main(int argc, char **argv) {
    static BYTE pixels[kHeight][kWidth];
    IMAGEDESC desc;
    Module driver;
    LPFNFILEPROC fileproc;
    FARPTR lpBits;
    LONG err;
    int fd, x, y, k;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: page_host OUT.pcx [DRIVER]\n");
        return 2;
    }
    driver = LoadLibrary(argc == 3 ? argv[2] : TOLVAN16_DRIVER);
    if (!loaded(driver)) {
        fprintf(stderr, "page_host: cannot load the driver %s\n", argc == 3 ? argv[2] : TOLVAN16_DRIVER);
        return 1;
    }
    *(FARPROC *)&fileproc = GetProcAddress(driver, MAKEINTRESOURCE(2));
    if (!fileproc || fileproc(0, FP_QUERY, FP_WRITEBLOCK, 0, NULL) != 1) {
        fprintf(stderr, "page_host: the driver offers no page writing\n");
        return 1;
    }

    for (y = 0; y < kHeight; ++y)
        for (x = 0; x < kWidth; ++x) pixels[y][x] = (BYTE)((x + 3 * y) % 16);
    memset(&desc, 0, sizeof desc);
    desc.xMax = kWidth - 1;
    desc.yMax = kHeight - 1;
    desc.nPlanes = 1;
    desc.nBitsPixel = 4;
    desc.wRowBytes = kWidth;
    desc.nHRes = desc.nVRes = 75;
    desc.nHScreen = 640;
    desc.nVScreen = 480;
    desc.nEnable = 1;
    for (k = 0; k < 16; ++k) { /* blue, green, red: a grey ramp */
        desc.rgbPalette[3 * k] = desc.rgbPalette[3 * k + 1] = desc.rgbPalette[3 * k + 2] = (BYTE)(k * 17);
    }

    fd = create_page(argv[1]);
    lpBits = PlatMakeFarPointer(pixels, sizeof pixels);
    if (fd < 0 || !lpBits) {
        fprintf(stderr, "page_host: cannot open %s\n", argv[1]);
        return 1;
    }
    err = fileproc(0, FP_BEGINWRITE, 0, PlatFileHandle(fd), &desc);
    desc.nFirstRow = 0;
    desc.nLastRow = kHeight - 1;
    desc.lpBits = lpBits;
    if (!err) err = fileproc(0, FP_WRITEBLOCK, 0, PlatFileHandle(fd), &desc);
    if (!err) err = fileproc(0, FP_ENDWRITE, 0, PlatFileHandle(fd), &desc);
    PlatReleaseFarPointer(lpBits);
    close_page(fd);
    FreeLibrary(driver);
    if (err) {
        fprintf(stderr, "page_host: the driver failed with %ld\n", (long)err);
        return 1;
    }
    printf("page_host: wrote %s, %d x %d\n", argv[1], kWidth, kHeight);
    return 0;
}
