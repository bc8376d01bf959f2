// colourbench.cpp - the colour library alone, from a picture to its
// 16-colour version, for bench/quality.py.
//
//   tolvan16_colourbench [options] IN OUT.ppm
//
// IN is a PNG (any kind: 16-bit channels are rounded to 8, transparency is
// composited over white) or a binary PPM.  OUT is the picture in its
// palette's colours.  The rows go through the library in bands
// (--band-rows, 64 unless told), both passes, as a host would hand them
// over; only the library's calls are timed.  On standard error: the
// method, the palette's size and the time of the scan, the choice and
// the mapping, in milliseconds, as one line of key=value pairs.
//
// Options: --colours N, --palette auto|chosen|vga|ega|cga0|cga1|grey|mono,
// --dither default|diffusion|ordered|none, --band-rows N, and the knobs
// that bench/quality.py compares: --kernel fs|sierra3|sierra2|lite|jarvis|stucki,
// --limit N (the diffusion's error clamp), --no-serpentine,
// --space srgb|oklab, --iterations N.
#include <spng.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "colour/src/session.h"
#include "tolvan16_colour.h"

namespace {

// Pixels are three bytes each, red first, row after row with no padding, so a row is always width
// * 3 bytes. Both readers fill it this way, and the band loops in main rely on it.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Ends the process with status 1. Being noreturn, it lets kind_of and the value lambda end without
// a return on their failing path.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "colourbench: %s\n", what.c_str());
    std::exit(1);
}

std::vector<uint8_t> slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(std::string("cannot open ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Asks the decoder for 16-bit RGBA whatever the file holds, so grey, palette and 8-bit pictures
// all go through the one compositing loop below. Any non-zero status from the decoder ends the
// program.
Image read_png(const std::vector<uint8_t>& data) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, data.data(), data.size());
    spng_set_image_limits(ctx, 1u << 20, 1u << 20);
    spng_set_chunk_limits(ctx, 1u << 30, 1u << 30);
    spng_ihdr ihdr;
    if (spng_get_ihdr(ctx, &ihdr)) fail("not a PNG it can read");
    size_t size = 0;
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &size)) fail("PNG too large");
    // The decoder gives the size in bytes, and a sample takes two, so this holds four samples a
    // pixel.
    std::vector<uint16_t> rgba(size / 2);
    if (spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS)) fail("PNG does not decode");
    spng_ctx_free(ctx);
    Image im;
    im.width = ihdr.width, im.height = ihdr.height;
    im.rgb.resize(size_t(im.width) * im.height * 3);
    const size_t n = size_t(im.width) * im.height;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = rgba[4 * i + 3];
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = rgba[4 * i + c];
            // Over white, then to 8 bits, rounded: (v a + 65535 (65535 - a)) / 65535 / 257.
            const uint64_t over = uint64_t(v) * a + uint64_t(65535) * (65535 - a);
            // Adding half the divisor rounds to nearest: an opaque 32768 gives 128, where plain
            // division would give 127. A fully transparent pixel gives 255 whatever its colour.
            // The sum needs 64 bits, as 65535 * 65535 plus that half no longer fits in 32.
            im.rgb[3 * i + c] = static_cast<uint8_t>((over + 65535ull * 257 / 2) / (65535ull * 257));
        }
    }
    return im;
}

// Expects the caller to have seen "P6" already and starts just after it. Width, height and maximum
// are then read in that order, each call of number moving pos on.
Image read_ppm(const std::vector<uint8_t>& data) {
    size_t pos = 2;
    auto number = [&] {
        // Skips white space and comments, which run from # to the end of the line, in any mixture
        // before a number.
        while (pos < data.size() && (std::isspace(data[pos]) || data[pos] == '#')) {
            if (data[pos] == '#')
                while (pos < data.size() && data[pos] != '\n') ++pos;
            else
                ++pos;
        }
        // Stays 0 when no digit follows, so a header cut short before its maximum fails the test
        // for 255.
        uint32_t v = 0;
        while (pos < data.size() && std::isdigit(data[pos])) v = v * 10 + uint32_t(data[pos++] - '0');
        return v;
    };
    Image im;
    im.width = number(), im.height = number();
    if (number() != 255) fail("only 8-bit PPM");
    // Exactly one byte separates the header from the pixels. Skipping more white space here would
    // eat pixels whose values happen to look like it.
    ++pos;
    const size_t n = size_t(im.width) * im.height * 3;
    // Checked before the copy, which would otherwise run past the end of the data. Bytes after the
    // last pixel are ignored.
    if (data.size() < pos + n) fail("PPM too short");
    im.rgb.assign(data.begin() + long(pos), data.begin() + long(pos + n));
    return im;
}

// The position in the list is itself the value stored in options.palette, "vga" giving 3, so the
// order of the names must stay that of the library's palette constants.
uint32_t kind_of(const std::string& s) {
    const char* names[] = {"auto", "chosen", "fixed", "vga", "ega", "cga0", "cga1", "grey", "mono"};
    for (uint32_t i = 0; i < 9; ++i)
        if (s == names[i]) return i;
    fail("unknown palette " + s);
}

// Uses the steady clock, so a change of the system time cannot distort a measurement.
double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void check(tvc_status s, const char* what) {
    if (s != TVC_OK) fail(std::string(what) + ": " + tvc_status_text(s));
}

}  // namespace

int main(int argc, char** argv) {
    tvc_options options;
    tvc_default_options(&options);
    tvc::ChooserTuning chooser;
    tvc::MapperTuning mapper;
    uint32_t band = 64;
    // Lives outside the option loop because options.fixed points into its storage after the loop
    // has ended.
    std::vector<uint8_t> fixed;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i past the value it returns, so that the loop does not take the value for a file
        // name.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--colours") {
            options.colours = uint32_t(std::stoul(value()));
        } else if (a == "--palette") {
            options.palette = kind_of(value());
        } else if (a == "--dither") {
            const std::string d = value();
            options.dither = d == "diffusion" ? TVC_DITHER_DIFFUSION
                             : d == "ordered" ? TVC_DITHER_ORDERED
                             : d == "none"    ? TVC_DITHER_NONE
                                              : TVC_DITHER_DEFAULT;
        } else if (a == "--band-rows") {
            band = uint32_t(std::stoul(value()));
        } else if (a == "--kernel") {
            const std::string k = value();
            const char* names[] = {"fs", "sierra3", "sierra2", "lite", "jarvis", "stucki"};
            // As in kind_of, the position is cast straight to the enum, so the names must keep the
            // order of tvc::Kernel.
            int found = -1;
            for (int j = 0; j < 6; ++j)
                if (k == names[j]) found = j;
            if (found < 0) fail("unknown kernel " + k);
            mapper.kernel = static_cast<tvc::Kernel>(found);
        } else if (a == "--limit") {
            mapper.error_limit = std::stoi(value());
        } else if (a == "--fixed-from") {
            // The distinct colours of another picture (at most 256) as a fixed palette.
            const std::vector<uint8_t> d = slurp(value().c_str());
            const Image p = d.size() > 2 && d[0] == 'P' && d[1] == '6' ? read_ppm(d) : read_png(d);
            // Keeps colours in order of first appearance, so the first pixel's colour becomes
            // index 0. The search is linear, but the list stops at 256 colours.
            for (size_t k = 0; k + 2 < p.rgb.size(); k += 3) {
                bool seen = false;
                for (size_t j = 0; j < fixed.size() && !seen; j += 3)
                    seen = std::memcmp(&fixed[j], &p.rgb[k], 3) == 0;
                if (!seen) fixed.insert(fixed.end(), p.rgb.begin() + long(k), p.rgb.begin() + long(k) + 3);
                if (fixed.size() > 3 * 256) fail("more than 256 colours in the palette's picture");
            }
            options.palette = TVC_PALETTE_FIXED;
            // Taken only after the last insert, since growing the vector may move its storage.
            // Repeating the option adds to the same list and takes the pointer again.
            options.fixed = fixed.data();
            options.fixed_count = uint32_t(fixed.size() / 3);
        } else if (a == "--run") {
            mapper.run = std::stoi(value());
        } else if (a == "--no-serpentine") {
            mapper.serpentine = false;
        } else if (a == "--space") {
            chooser.space = value() == "oklab" ? tvc::Space::kOklab : tvc::Space::kSrgb;
        } else if (a == "--spread") {
            chooser.spread = std::stoi(value());
        } else if (a == "--weight-quarters") {
            chooser.weight_quarters = std::stoi(value());
        } else if (a == "--spacing") {
            mapper.spacing_rule = std::stoi(value());
        } else if (a == "--no-ordered-snap") {
            mapper.ordered_snap = false;
        } else if (a == "--mix-rounds") {
            chooser.mix_rounds = std::stoi(value());
        } else if (a == "--mix-beta") {
            chooser.mix_beta = std::stoi(value());
        } else if (a == "--mix-nearest") {
            chooser.mix_nearest = std::stoi(value());
        } else if (a == "--iterations") {
            chooser.iterations = std::stoi(value());
        } else {
            // Whatever matches no option counts as a file, so a mistyped option beside the two
            // names makes three and brings up the usage line.
            files.push_back(argv[i]);
        }
    }
    // A band of 0 rows would leave y standing still in the loops below.
    if (files.size() != 2 || band == 0) fail("usage: tolvan16_colourbench [options] IN OUT.ppm");
    const std::vector<uint8_t> data = slurp(files[0]);
    const Image im = data.size() > 2 && data[0] == 'P' && data[1] == '6' ? read_ppm(data) : read_png(data);
    const size_t stride = size_t(im.width) * 3;

    tvc_session* s = nullptr;
    check(tvc_open(&options, im.width, im.height, &s), "open");
    // Needs the open session, and comes before any rows so that every pass runs with the same
    // knobs.
    tvc::set_tuning(s, chooser, mapper);
    uint32_t needed = 0;
    check(tvc_needs_scan(s, &needed), "needs_scan");
    auto t = std::chrono::steady_clock::now();
    // When the library needs no scan, the loop is skipped and scan_ms comes out near zero.
    if (needed)
        for (uint32_t y = 0; y < im.height; y += band) {
            // The last band may be shorter: 150 rows in bands of 64 go as 64, 64 and 22.
            const uint32_t rows = std::min(band, im.height - y);
            check(tvc_scan_rows(s, im.rgb.data() + y * stride, im.width, rows, stride), "scan");
        }
    const double scan_ms = ms_since(t);
    t = std::chrono::steady_clock::now();
    tvc_result result;
    check(tvc_choose(s, &result), "choose");
    const double choose_ms = ms_since(t);
    // One palette index a pixel for the whole picture, allocated before the clock restarts so that
    // map_ms leaves it out.
    std::vector<uint8_t> idx(size_t(im.width) * im.height);
    t = std::chrono::steady_clock::now();
    for (uint32_t y = 0; y < im.height; y += band) {
        const uint32_t rows = std::min(band, im.height - y);
        check(tvc_map_rows(s, im.rgb.data() + y * stride, rows, stride, idx.data() + size_t(y) * im.width,
                           im.width),
              "map");
    }
    const double map_ms = ms_since(t);
    tvc_close(s);

    std::FILE* out = std::fopen(files[1], "wb");
    if (!out) fail(std::string("cannot write ") + files[1]);
    std::fprintf(out, "P6\n%u %u\n255\n", im.width, im.height);
    std::vector<uint8_t> row(stride);
    // Turns indices back into colours: index 5 copies bytes 15 to 17 of the palette.
    for (uint32_t y = 0; y < im.height; ++y) {
        for (uint32_t x = 0; x < im.width; ++x)
            std::memcpy(&row[3 * x], &result.colours[3 * idx[size_t(y) * im.width + x]], 3);
        std::fwrite(row.data(), 1, row.size(), out);
    }
    // Buffered bytes may reach the disk only on closing, so a write error can first show here.
    if (std::fclose(out) != 0) fail("write failed");
    std::fprintf(stderr, "method=%s dither=%s colours=%u scan_ms=%.2f choose_ms=%.2f map_ms=%.2f\n",
                 tvc_method_name(result.method), tvc_dither_name(result.dither), result.count, scan_ms, choose_ms,
                 map_ms);
    return 0;
}
