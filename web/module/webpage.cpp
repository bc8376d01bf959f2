// webpage.cpp - the module's calls for the web page (webpage.h): the driver
// loaded by its name and called through FILEPROC and its header dialog as
// any host calls them, the colour library for the indices.
#include "web/module/webpage.h"

#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tolvan16.h"
#include "tolvan16_colour.h"
#include "tolvan16_pcxdecode.h"

// The page's JavaScript shows the progress (Module.onProgress); nothing
// when it has none.
EM_JS(void, tvw_progress_hook, (double done, double total), {
    if (Module["onProgress"]) Module["onProgress"](done, total);
});

namespace {

constexpr const char* kPage = "/page.pcx";
constexpr const char* kHeaderPicture = "/header.svg";
// The most bytes one far pointer is made for here; convert cuts its bands to fit.
constexpr uint32_t kSegment = 65536;
constexpr uint32_t kScanRows = 64;  // rows a call of the colour library's scan

// What the last calls left for the page to fetch. The accessors hand out pointers into these
// buffers, so a later conversion or open that refills them makes the old pointers stale.
struct State {
    std::string message;
    std::vector<uint8_t> indices, rgba;
    tvc_result result{};
    uint32_t width = 0, height = 0;
};

State& S() {
    static State s;
    return s;
}

// Thrown by the helpers below for a failure the user should read about; run turns it into the
// message and a return of 1.
struct Failure {
    std::string what;
};

struct Driver {
    HINSTANCE hInst = 0;
    LPFNFILEPROC fileproc = nullptr;
    DLGPROC headerdlg = nullptr;
};

// Loads the driver on first use and keeps it loaded. If the loading throws, the static stays
// uninitialised, so the next call tries again.
const Driver& driver() {
    static const Driver d = [] {
        Driver r;
        r.hInst = LoadLibrary("TOLVAN16.DLL");
        // As in 16-bit Windows, LoadLibrary reports failure by a value below 32, not just by zero.
        if (r.hInst < 32) throw Failure{"cannot load the driver"};
        *reinterpret_cast<FARPROC*>(&r.fileproc) = GetProcAddress(r.hInst, MAKEINTRESOURCE(2));
        *reinterpret_cast<FARPROC*>(&r.headerdlg) = GetProcAddress(r.hInst, MAKEINTRESOURCE(4));
        if (!r.fileproc || !r.headerdlg) throw Failure{"the driver has no FILEPROC or HEADERDLG"};
        return r;
    }();
    return d;
}

std::string driver_error_text(long err) {
    switch (err) {
        case ERR_NOMEMORY:
            return "the driver has no memory for its work block";
        case ERR_WRITE:
            return "a write failed";
        case ERR_BADDESC:
            return "the driver refuses the page description";
        case ERR_DISKFULL:
            return "the disk is full (a write stopped short)";
        default:
            return "the driver failed with error " + std::to_string(err);
    }
}

// The tool's own limits and words (its page check).
void check_page_size(uint32_t width, uint32_t height) {
    // Must come before any arithmetic on the size: convert divides by the width and stores width -
    // 1 and height - 1 in signed 16-bit fields.
    if (width == 0 || height == 0) throw Failure{"an image of no pixels"};
    if (width > TV_MAX_PAGE_WIDTH)
        throw Failure{"is " + std::to_string(width) + " pixels wide; the driver writes pages at most " +
                      std::to_string(TV_MAX_PAGE_WIDTH) + " pixels wide"};
    if (height > TV_MAX_PAGE_ROWS)
        throw Failure{"is " + std::to_string(height) + " rows high; a page has at most " +
                      std::to_string(TV_MAX_PAGE_ROWS) + " rows"};
}

// Holds a selector for the length of a scope, so it is given back when a Failure passes through as
// well. Copying is barred because two owners would release the same selector twice.
struct FarPointer {
    FARPTR lp;
    FarPointer(void* p, uint32_t cb) : lp(PlatMakeFarPointer(p, cb)) {
        if (!lp) throw Failure{"no selector is free"};
    }
    ~FarPointer() { PlatReleaseFarPointer(lp); }
    FarPointer(const FarPointer&) = delete;
    FarPointer& operator=(const FarPointer&) = delete;
};

// Opening empties a file that is already there. The descriptor stays open until the scope ends,
// which must be after the driver's last call on it.
struct File {
    int fd;
    explicit File(const char* path) : fd(::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644)) {
        if (fd < 0) throw Failure{std::string("cannot open ") + path};
    }
    ~File() { ::close(fd); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// The driver's page header for desc, as a picture at kHeaderPicture.
void draw_header(const IMAGEDESC& desc) {
    // The dialog gets a copy, so the caller's record stays as it was. The old picture is removed
    // first, so that one from an earlier page cannot pass for this one.
    IMAGEDESC copy = desc;
    ::unlink(kHeaderPicture);
    DLGFRONTEND fe{};
    fe.lpszPicture = kHeaderPicture;
    PlatSetDialogFrontEnd(DLGFE_PICTURE, &fe);
    {
        // The inner scope releases the selector as soon as the dialog has returned, while the
        // record it points to still exists.
        const FarPointer lp(&copy, IMAGEDESC_SIZE);
        DialogBoxParam(driver().hInst, IDD_HEADER, 0, reinterpret_cast<FARPROC>(driver().headerdlg),
                       static_cast<LONG>(lp.lp));
    }
    PlatSetDialogFrontEnd(DLGFE_AUTO, nullptr);
}

// Finds the code for an option's name by exact, case-sensitive comparison. A null value matches
// nothing and fails like an unknown name: "blue" for the palette gives "--palette blue: not one of
// its names".
uint32_t named(const char* value, std::initializer_list<std::pair<const char*, uint32_t>> names,
               const char* what) {
    for (const auto& [name, code] : names)
        if (value && std::strcmp(value, name) == 0) return code;
    throw Failure{std::string("--") + what + " " + (value ? value : "") + ": not one of its names"};
}

void check(tvc_status s) {
    if (s != TVC_OK) throw Failure{tvc_status_text(s)};
}

// Closes the colour session however convert is left, a thrown Failure included.
struct Session {
    tvc_session* s = nullptr;
    ~Session() { tvc_close(s); }
};

// Composites the pixels, lets the colour library choose a palette, then maps and writes the page
// band by band and draws its header. The caller's rgba buffer is changed in place, so converting
// the same image again needs fresh pixels if it has transparency.
void convert(uint8_t* rgba, uint32_t width, uint32_t height, uint32_t colours, const char* palette,
             const char* dither, uint32_t background) {
    State& st = S();
    check_page_size(width, height);
    tvc_options o;
    tvc_default_options(&o);
    o.colours = colours;
    // The alpha is used up by the compositing below, so the library is given the fourth byte as
    // filler.
    o.format = TVC_FORMAT_RGBX;
    o.palette = named(palette,
                      {{"auto", TVC_PALETTE_AUTO},
                       {"vga", TVC_PALETTE_VGA},
                       {"ega", TVC_PALETTE_EGA},
                       {"cga0", TVC_PALETTE_CGA0},
                       {"cga1", TVC_PALETTE_CGA1},
                       {"grey", TVC_PALETTE_GREY},
                       {"mono", TVC_PALETTE_MONO}},
                      "palette");
    o.dither = named(dither,
                     {{"default", TVC_DITHER_DEFAULT},
                      {"fs", TVC_DITHER_DIFFUSION},
                      {"ordered", TVC_DITHER_ORDERED},
                      {"none", TVC_DITHER_NONE}},
                     "dither");
    // The page is written with 4 bits a pixel, so an index cannot go above 15.
    if (colours < 2 || colours > 16) throw Failure{"--colors " + std::to_string(colours) + ": from 2 to 16"};

    // Transparency over the background, as the tool composites it.
    const unsigned bg[3] = {(background >> 16) & 255, (background >> 8) & 255, background & 255};
    const size_t pixels = size_t(width) * height;
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = rgba + 4 * i;
        const unsigned a = p[3];
        // Adding 127 rounds to the nearest value. A channel of 200 with alpha 128 over 255 gives
        // (25600 + 32385 + 127) / 255 = 227; alpha 255 leaves the channel unchanged.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + bg[c] * (255 - a) + 127) / 255);
    }

    Session session;
    check(tvc_open(&o, width, height, &session.s));
    uint32_t needs = 0;
    check(tvc_needs_scan(session.s, &needs));
    const size_t stride = size_t(width) * 4;
    // Progress in rows: the scan (when there is one), then the mapping and writing.
    const double total = double(height) * (needs ? 2 : 1);
    // With 100 rows the scan takes 64 and then 36, reporting 64 and 100 of 200; the other half
    // belongs to the mapping.
    if (needs)
        for (uint32_t y = 0; y < height; y += kScanRows) {
            const uint32_t rows = std::min(kScanRows, height - y);
            check(tvc_scan_rows(session.s, rgba + y * stride, width, rows, stride));
            tvw_progress_hook(y + rows, total);
        }
    // The choice has to follow the scan of the whole image and precede the mapping, which uses the
    // chosen colours.
    check(tvc_choose(session.s, &st.result));
    st.indices.assign(pixels, 0);

    IMAGEDESC d{};
    // The window's limits are inclusive: a width of 640 gives xMax 639.
    d.xMax = static_cast<int16_t>(width - 1);
    d.yMax = static_cast<int16_t>(height - 1);
    d.nPlanes = 1;
    d.nBitsPixel = 4;
    // The rows handed over hold one index in each byte, so a row takes width bytes although the
    // page itself has 4 bits a pixel.
    d.wRowBytes = static_cast<WORD>(width);
    d.nHRes = d.nVRes = 75;
    d.nHScreen = 640;
    d.nVScreen = 480;
    d.nEnable = 1;
    for (uint32_t k = 0; k < st.result.count; ++k) {  // the record keeps blue, green, red
        d.rgbPalette[3 * k] = st.result.colours[3 * k + 2];
        d.rgbPalette[3 * k + 1] = st.result.colours[3 * k + 1];
        d.rgbPalette[3 * k + 2] = st.result.colours[3 * k];
    }

    // Fetched before the file is opened, so a driver that cannot be loaded leaves the previous
    // page file untouched.
    const Driver& drv = driver();
    const File out(kPage);
    const HFILE hFile = PlatFileHandle(out.fd);
    // As many whole rows as fit in one segment: at width 640 that is 102 rows, 65280 bytes. A
    // smaller page goes in one band.
    const uint32_t band = std::min(kSegment / width, height);
    // The same record goes through all three steps, since the driver keeps the handle of its work
    // block in it between calls. A failed begin leaves no page to end.
    LONG r = drv.fileproc(0, FP_BEGINWRITE, 0, hFile, &d);
    if (r != 0) throw Failure{driver_error_text(r)};
    // A failed band stops the loop through r, and the close step below still runs.
    for (uint32_t y = 0; y < height && r == 0; y += band) {
        const uint32_t rows = std::min(band, height - y);
        uint8_t* rowsOut = st.indices.data() + size_t(y) * width;
        // Maps straight into the stored indices, so the page's preview shows the same bytes the
        // driver is given.
        check(tvc_map_rows(session.s, rgba + y * stride, rows, stride, rowsOut, width));
        // Made anew for each band and released at the end of the turn, so no more than one
        // selector is held for the pixels.
        const FarPointer lp(rowsOut, rows * width);
        // First and last row are both inclusive: with bands of 102 rows the first is 0 to 101, the
        // second 102 to 203.
        d.nFirstRow = static_cast<int16_t>(y);
        d.nLastRow = static_cast<int16_t>(y + rows - 1);
        d.lpBits = lp.lp;
        r = drv.fileproc(0, FP_WRITEBLOCK, 0, hFile, &d);
        // total - height is the share the scan has already reported, or 0 without a scan, so the
        // count runs on from there up to total.
        tvw_progress_hook(total - height + y + rows, total);
    }
    const LONG e = drv.fileproc(0, FP_ENDWRITE, 0, hFile, &d);
    // The band's error wins over that of the close step, as it came first.
    if (r != 0 || e != 0) throw Failure{driver_error_text(r ? r : e)};
    draw_header(d);
}

// Puts the two bytes together by hand, so the offset need not be even: 80 02 gives 0x0280, 640.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Checks the header, decodes the rows one by one into RGBA and has the driver draw the header. The
// checks come first because the later steps index rows by the header's own numbers.
void open_pcx(const uint8_t* file, size_t size) {
    State& st = S();
    if (size < 128 || file[0] != 0x0A) throw Failure{"not a PCX file"};
    const uint8_t* h = file;
    const unsigned bits = h[3], planes = h[65], bpl = le16(h + 66);
    // Window corners are signed and inclusive, so a page may start left of 0: -10 to 9 is 20
    // pixels wide.
    const int x0 = static_cast<int16_t>(le16(h + 4)), y0 = static_cast<int16_t>(le16(h + 6));
    const int x1 = static_cast<int16_t>(le16(h + 8)), y1 = static_cast<int16_t>(le16(h + 10));
    if (x1 < x0 || y1 < y0) throw Failure{"a PCX header of no pixels"};
    const uint32_t width = uint32_t(x1 - x0 + 1), height = uint32_t(y1 - y0 + 1);
    const bool planar = bits == 1 && planes >= 1 && planes <= 4;
    const bool packed = planes == 1 && (bits == 2 || bits == 4 || bits == 8);
    const bool rgb = bits == 8 && planes == 3;
    if (!planar && !packed && !rgb)
        throw Failure{"a PCX of " + std::to_string(bits) + " bits x " + std::to_string(planes) +
                      " planes, which this page does not show"};
    // Each plane's row must cover the width, or the pixel loop would read past it: 640 pixels at 1
    // bit need 80 bytes.
    if (uint64_t(bpl) * 8 < uint64_t(width) * bits) throw Failure{"its rows are shorter than its width"};
    const uint32_t rowBytes = planes * bpl;
    // The decoder counts in 16-bit words, so all planes of a row together must fit in one: 4
    // planes of 80 bytes make 320.
    if (rowBytes > 0xFFFF) throw Failure{"its rows are too long"};

    // The colours: the header's 16, or the 256 after the data of an 8-bit page.
    uint8_t colours[256][3] = {};
    for (int k = 0; k < 16; ++k) std::memcpy(colours[k], h + 16 + 3 * k, 3);
    if (bits == 8 && planes == 1) {
        // The 256 colours are the last 768 bytes, with a 0x0C byte just before them. The size test
        // keeps that block from overlapping the header. Without the marker, index k is shown as
        // grey k.
        if (size >= 128 + 769 && file[size - 769] == 0x0C) std::memcpy(colours, file + size - 768, 768);
        else
            for (int k = 0; k < 256; ++k) colours[k][0] = colours[k][1] = colours[k][2] = static_cast<uint8_t>(k);
    }

    std::vector<uint8_t> coded(file + 128, file + size);  // the decoder rewrites a run it stops inside
    std::vector<uint8_t> row(rowBytes);
    // Filling with 255 makes every pixel opaque; the loop below writes just the three colour
    // bytes.
    st.rgba.assign(size_t(width) * height * 4, 255);
    size_t at = 0;
    for (uint32_t y = 0; y < height; ++y) {
        WORD produced = 0;
        while (produced < rowBytes) {
            WORD outDone = 0, inDone = 0;
            // No more than 65535 bytes can be offered at once, so a row may take several calls; at
            // carries the position on from call to call and row to row.
            const auto cbIn = static_cast<WORD>(std::min<size_t>(coded.size() - at, 0xFFFF));
            UNCOMPRESSPCX(row.data() + produced, coded.data() + at, static_cast<WORD>(rowBytes - produced), cbIn,
                          &outDone, &inDone);
            // A call that neither reads nor writes can get no further, and without this test the
            // loop would never end. Progress on one side alone is enough to go on.
            if (outDone == 0 && inDone == 0) throw Failure{"the file ends at row " + std::to_string(y + 1) + " of " + std::to_string(height)};
            produced = static_cast<WORD>(produced + outDone);
            at += inDone;
        }
        uint8_t* out = st.rgba.data() + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            if (rgb) {
                // The planes lie one after another in the row: with bpl 640, pixel 5 takes red
                // from byte 5, green from 645 and blue from 1285.
                for (unsigned c = 0; c < 3; ++c) out[c] = row[c * bpl + x];
                continue;
            }
            unsigned index = 0;
            if (planar)
                for (unsigned p = 0; p < planes; ++p) index |= ((row[p * bpl + (x >> 3)] >> (7 - (x & 7))) & 1u) << p;
            else if (bits == 8)
                index = row[x];
            else
                index = (row[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
            std::memcpy(out, colours[index], 3);
        }
    }
    st.width = width;
    st.height = height;

    // The header as a host states such a page to the driver: bit planes as one plane of all their bits.
    IMAGEDESC d{};
    d.xMin = static_cast<int16_t>(x0);
    d.yMin = static_cast<int16_t>(y0);
    d.xMax = static_cast<int16_t>(x1);
    d.yMax = static_cast<int16_t>(y1);
    // Four planes of 1 bit are stated as 4 bits in 1 plane, while 8 bits in 3 planes stay as they
    // are.
    d.nBitsPixel = static_cast<int16_t>(bits == 8 ? 8 : bits * planes);
    d.nPlanes = static_cast<int16_t>(bits == 8 ? planes : 1);
    d.wRowBytes = bpl;
    d.nHRes = static_cast<int16_t>(le16(h + 12));
    d.nVRes = static_cast<int16_t>(le16(h + 14));
    d.nHScreen = static_cast<int16_t>(le16(h + 70));
    d.nVScreen = static_cast<int16_t>(le16(h + 72));
    d.nEnable = 1;
    // The file keeps red, green, blue and the record the reverse, so byte 2 - c of each colour
    // goes to place c.
    for (int k = 0; k < 16; ++k)
        for (int c = 0; c < 3; ++c) d.rgbPalette[3 * k + c] = h[16 + 3 * k + 2 - c];
    draw_header(d);
}

// Wraps the calls that can fail: returns 0 with an empty message, or 1 with the reason. The
// exceptions named here end in it instead of passing through the C interface.
template <typename F>
int run(F&& f) {
    S().message.clear();
    try {
        f();
        return 0;
    } catch (const Failure& e) {
        S().message = e.what;
    } catch (const std::bad_alloc&) {
        S().message = "not enough memory";
    }
    return 1;
}

}  // namespace

extern "C" {

// rgba must be writable and hold 4 * width * height bytes. Returns 0 when the page was written,
// otherwise 1 with the reason in tvw_message.
EMSCRIPTEN_KEEPALIVE int tvw_convert(uint8_t* rgba, uint32_t width, uint32_t height, uint32_t colours,
                                     const char* palette, const char* dither, uint32_t background) {
    return run([&] { convert(rgba, width, height, colours, palette, dither, background); });
}

// One byte a pixel, row after row without padding; good until the next tvw_convert refills the
// buffer.
EMSCRIPTEN_KEEPALIVE const uint8_t* tvw_indices(void) { return S().indices.data(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* tvw_palette(void) { return S().result.colours; }
EMSCRIPTEN_KEEPALIVE uint32_t tvw_palette_count(void) { return S().result.count; }
EMSCRIPTEN_KEEPALIVE const char* tvw_method(void) { return tvc_method_name(S().result.method); }

// The file's bytes are only read; decoding works on a copy.
EMSCRIPTEN_KEEPALIVE int tvw_open(const uint8_t* pcx, size_t size) { return run([&] { open_pcx(pcx, size); }); }
EMSCRIPTEN_KEEPALIVE uint32_t tvw_width(void) { return S().width; }
EMSCRIPTEN_KEEPALIVE uint32_t tvw_height(void) { return S().height; }
EMSCRIPTEN_KEEPALIVE const uint8_t* tvw_rgba(void) { return S().rgba.data(); }

// Empty after a success. The next tvw_convert or tvw_open clears it, so the text must be copied
// before then.
EMSCRIPTEN_KEEPALIVE const char* tvw_message(void) { return S().message.c_str(); }

}  // extern "C"
