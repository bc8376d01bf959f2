// tolvan16 - the command-line host of the driver.
//
// It loads the driver's shared object the way any host does (dlopen, then
// FILEPROC by name) and writes a page through it: by default a built-in
// sample page.  The file appears only when the page is complete: it is
// written beside its destination under a temporary name and then moved into
// place, and an existing file is kept unless --force is given.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tolvan16.h"

namespace {

// Loads the driver, finds its single entry point and either prints its answers or has it write a
// page. main parses the arguments, then hands the function pointer to Query or WriteSample and
// unloads the library after they return. WriteSample creates a temporary file, builds a Sample and
// lets WritePage send the begin, block and end commands, all sharing the one descriptor inside the
// Sample. Only after the data are synced does the file get its final name. The exit status is 0
// for success, 1 for a failure and 2 for a bad command line.
constexpr const char* kUsage =
    "usage: tolvan16 [-o FILE] [--force] [--driver PATH]\n"
    "       tolvan16 --query [--driver PATH]\n"
    "\n"
    "Writes a 16-colour PCX page through the TOLVAN16 driver.  With no\n"
    "options it writes the built-in sample page (49 x 33 pixels, all sixteen\n"
    "colours, a letter F that shows which way is up) to sample.pcx.\n"
    "\n"
    "  -o, --output FILE  where to write the page (default: sample.pcx)\n"
    "  -f, --force        replace FILE if it exists (otherwise it is kept)\n"
    "  --query            print what the driver offers (FP_GETFILTER, FP_QUERY)\n"
    "  --driver PATH      the driver's shared object (default: " TOLVAN16_SO
    " beside this program)\n"
    "  -h, --help         this text\n"
    "\n"
    "Check the result with any PCX reader, e.g. pcxtoppm sample.pcx > sample.ppm\n";

std::string BesideSelf(const char* name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminator, hence the byte kept free above and the zero stored below. If
    // the link cannot be read, the bare name goes back and dlopen looks for it along its own
    // search path.
    if (n <= 0) return name;
    self[n] = '\0';
    std::string dir(self);
    // Keeps the last slash, so /opt/x/tolvan16 becomes /opt/x/ and the name can be appended
    // directly.
    dir.erase(dir.find_last_of('/') + 1);
    return dir + name;
}

const char* ErrorText(LONG e) {
    switch (e) {
        case 0:
            return "no error";
        case ERR_NOMEMORY:
            return "no memory for the work block";
        case ERR_SEEKREAD:
            return "a seek or read failed";
        case ERR_WRITE:
            return "a write failed";
        case ERR_BADDESC:
            return "the page description is not one the driver can write";
        case ERR_DISKFULL:
            return "the disk is full (or a write stopped short)";
        case ERR_READ:
            return "a read failed";
        case ERR_NOTSUPPORTED:
            return "the command is not supported";
        default:
            return "unknown error";
    }
}

// The sample: sixteen colour bars across the top over a grey rule, a white F
// on blue below and a red mark in the bottom right corner.  49 pixels wide
// (an odd plane line of 7 bytes), 33 rows.
struct Sample {
    static constexpr int kWidth = 49, kHeight = 33;
    // One byte per pixel, holding a palette index; whatever is not drawn over stays 1, the dark
    // blue of kRgb.
    std::vector<BYTE> pixels = std::vector<BYTE>(kWidth * kHeight, 1);
    IMAGEDESC desc{};

    Sample() {
        // Sixteen bars of three pixels fill columns 0 to 47; column 48 keeps the background.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 48; ++x) pixels[y * kWidth + x] = static_cast<BYTE>(x / 3);
        // Both corners are inclusive and nothing is clipped, so the arguments must lie inside the
        // page.
        auto fill = [&](int x0, int y0, int x1, int y1, BYTE c) {
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) pixels[y * kWidth + x] = c;
        };
        fill(0, 6, kWidth - 1, 6, 7);  // a grey rule under the bars
        fill(8, 9, 12, 29, 15);        // the stem of the F
        fill(13, 9, 28, 13, 15);       // its top bar
        fill(13, 18, 23, 21, 15);      // its middle bar
        fill(44, 29, 47, 31, 4);       // a mark in the corner
        static constexpr BYTE kRgb[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                             {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                             {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                             {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
        // The maxima are inclusive: 48 and 32 for a page of 49 x 33.
        desc.xMax = kWidth - 1;
        desc.yMax = kHeight - 1;
        desc.nPlanes = 1;
        desc.nBitsPixel = 4;
        // The stride equals the width because each pixel takes a whole byte in `pixels`, although
        // the depth above is 4 bits.
        desc.wRowBytes = kWidth;
        desc.nHRes = 75;
        desc.nVRes = 75;
        desc.nHScreen = 640;
        desc.nVScreen = 480;
        desc.nEnable = 1;
        // Entry 6, {170, 85, 0}, lands in bytes 18 to 20 as 0, 85, 170.
        for (int k = 0; k < 16; ++k) {  // the record keeps blue, green, red
            desc.rgbPalette[3 * k] = kRgb[k][2];
            desc.rgbPalette[3 * k + 1] = kRgb[k][1];
            desc.rgbPalette[3 * k + 2] = kRgb[k][0];
        }
    }
};

// Writes the page in bands of eight rows; the driver's first error, or 0.
LONG WritePage(LPFNFILEPROC fileproc, HFILE hFile, Sample& s) {
    LONG r = fileproc(0, FP_BEGINWRITE, 0, hFile, &s.desc);
    // Runs five times, for y = 0, 8, 16, 24 and 32; the last band is row 32 alone. A failed begin
    // skips the loop, and a failed block ends it.
    for (int y = 0; r == 0 && y < Sample::kHeight; y += 8) {
        const int last = std::min(Sample::kHeight, y + 8) - 1;
        const FARPTR lp = PlatMakeFarPointer(&s.pixels[y * Sample::kWidth],
                                             static_cast<DWORD>((last - y + 1) * Sample::kWidth));
        if (!lp) return ERR_NOMEMORY;
        // Row numbers count from the top of the page, while lpBits points at the band's own first
        // row.
        s.desc.nFirstRow = static_cast<int16_t>(y);
        s.desc.nLastRow = static_cast<int16_t>(last);
        s.desc.lpBits = lp;
        r = fileproc(0, FP_WRITEBLOCK, 0, hFile, &s.desc);
        // Released before r is tested, so a band the driver rejects gives up its pointer too.
        PlatReleaseFarPointer(lp);
    }
    // The end command is also sent after a failed begin or block. Its own result counts only when
    // nothing failed earlier, so the first error is the one reported.
    const LONG e = fileproc(0, FP_ENDWRITE, 0, hFile, &s.desc);
    return r ? r : e;
}

int Query(LPFNFILEPROC fileproc) {
    // Zeroed so that a driver which writes nothing still leaves a valid, empty string to print.
    char filter[8] = {};
    const LONG got = fileproc(0, FP_GETFILTER, 0, 0, filter);
    std::printf("filter  \"%s\" (FP_GETFILTER answered %ld)\n\n", filter, static_cast<long>(got));
    struct Ask {
        WORD wArg1, wArg2;
        const char* what;
    };
    // Each entry gives the command asked about and a second argument that goes along with it; the
    // text is just a label for the table.
    static constexpr Ask kAsks[] = {
        {FP_GETFILTER, 0, "file filter"},       {FP_WRITEBLOCK, 0, "writing pages"},
        {FP_WRITEBLOCK, 1212, "writing, 1212"}, {FP_WRITEBLOCK, 1213, "writing, 1213"},
        {FP_WRITEBLOCK, 1214, "writing, 1214"}, {FP_WRITEBLOCK, 1215, "writing, 1215"},
        {FP_WRITEBLOCK, 1231, "writing, 1231"}, {FP_WRITEBLOCK, 1216, "writing, 1216"},
        {FP_BEGINWRITE, 0, "command 1201"},     {FP_ENDWRITE, 0, "command 1202"},
        {FP_ABOUT, 0, "command 1000"},
    };
    std::printf("FP_QUERY  wArg1  wArg2  answer\n");
    for (const Ask& a : kAsks)
        std::printf("          %5u  %5u  %ld  %s\n", a.wArg1, a.wArg2,
                    static_cast<long>(fileproc(0, FP_QUERY, a.wArg1, a.wArg2, nullptr)), a.what);
    std::printf("\nunsupported commands: 1007 -> %ld, 1300 -> %ld\n",
                static_cast<long>(fileproc(0, 1007, 0, 0, nullptr)),
                static_cast<long>(fileproc(0, 1300, 0, 0, nullptr)));
    // The answers are printed but not judged, so the status is 0 whatever the driver says.
    return 0;
}

int WriteSample(LPFNFILEPROC fileproc, const std::string& out, bool force) {
    // An early check that spares the work of writing a page; the link call further down is what
    // settles the matter.
    if (!force && ::access(out.c_str(), F_OK) == 0) {
        std::fprintf(stderr, "tolvan16: %s exists; it is kept (use --force to replace it)\n", out.c_str());
        return 1;
    }
    // mkstemp replaces the six X's in place, so tmp then holds the real name. Staying in the
    // destination's folder matters because neither rename nor link can cross file systems.
    std::string tmp = out + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        std::fprintf(stderr, "tolvan16: cannot create a file beside %s: %s\n", out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the file gets mode 0644.
    const mode_t mask = ::umask(0);  // a new file's usual mode, which mkstemp narrows
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    Sample s;
    const LONG r = WritePage(fileproc, PlatFileHandle(fd), s);
    // The sync is skipped when the driver failed. It comes before the file gets its final name, so
    // that name should not lead to data still unwritten after a crash.
    const bool synced = r == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (r != 0 || !synced) {
        ::unlink(tmp.c_str());
        if (r != 0)
            std::fprintf(stderr, "tolvan16: the driver failed with %ld: %s\n", static_cast<long>(r),
                         ErrorText(r));
        else
            std::fprintf(stderr, "tolvan16: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    // Without --force, link refuses to replace a file that appeared meanwhile.
    const int moved = force ? ::rename(tmp.c_str(), out.c_str()) : ::link(tmp.c_str(), out.c_str());
    // Saved because the unlink below may overwrite errno before the message is printed.
    const int err = errno;
    // After a successful link the file has two names and the temporary one must go; after a
    // successful rename it is already gone. If either failed, this removes the leftover page.
    if (!force || moved != 0) ::unlink(tmp.c_str());
    if (moved != 0) {
        std::fprintf(stderr, "tolvan16: cannot put the page at %s: %s\n", out.c_str(), std::strerror(err));
        return 1;
    }
    std::printf("wrote %s: %d x %d pixels, 16 colours, 4 bit planes, run-length coded\n", out.c_str(),
                Sample::kWidth, Sample::kHeight);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string driver, out = "sample.pcx";
    bool force = false, query = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--driver" || a == "-o" || a == "--output") {
            // The option's value is the next argument, taken as it stands even if it begins with a
            // dash. When an option is repeated, the last one wins.
            if (i + 1 == argc) {
                std::fprintf(stderr, "tolvan16: %s needs a path\n", a.c_str());
                return 2;
            }
            (a == "--driver" ? driver : out) = argv[++i];
        } else if (a == "-f" || a == "--force") {
            force = true;
        } else if (a == "--query") {
            query = true;
        } else {
            std::fprintf(stderr, "tolvan16: unknown argument '%s'\n\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (driver.empty()) driver = BesideSelf(TOLVAN16_SO);

    // RTLD_NOW makes unresolved functions fail here, before any output file exists, instead of in
    // the middle of a page.
    void* lib = ::dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "tolvan16: cannot load the driver: %s\n", ::dlerror());
        return 1;
    }
    auto fileproc = reinterpret_cast<LPFNFILEPROC>(::dlsym(lib, "FILEPROC"));
    if (!fileproc) {
        std::fprintf(stderr, "tolvan16: %s exports no FILEPROC\n", driver.c_str());
        ::dlclose(lib);
        return 1;
    }
    // The result is kept so that the library can be closed first; fileproc must not be called
    // after that.
    const int rc = query ? Query(fileproc) : WriteSample(fileproc, out, force);
    ::dlclose(lib);
    return rc;
}
