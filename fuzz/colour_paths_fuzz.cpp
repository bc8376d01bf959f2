// colour_paths_fuzz.cpp - the colour library through its C interface: every
// instruction set gives the scalar code's palette and indices, every index
// is inside the palette, and the band heights change nothing.
//
// Input: a palette byte (% 9: the TVC_PALETTE_ value; bits 4 and 5 hold
// each pixel byte for 1, 2, 4 or 8 bytes, so that runs of one colour come
// up), N (% 15 + 2), the dither (the TVC_DITHER_ value % 4, the ordered
// dither among them; the byte / 4 times two the strength, 100 from 50
// up), a format byte (bit 0: four bytes a pixel; bits 1 to 3: that many
// unused bytes at the end of every row, of the pixels and of the
// indices), the width (a 16-bit word, % 200 + 1), the
// mapping's band height (% 18 + 1, 18 meaning the whole image), the height
// (% 48 + 1), the scan's band height (likewise); for TVC_PALETTE_FIXED a
// count (% 15 + 2) and that many red, green, blue triples.  The rest, at
// most 4,096 bytes, repeated as far as needed, is the pixels (with nothing
// left, a generator seeded from the width fills them).
//
// The reference: a session on the scalar code, scanned and mapped in the
// input's bands.  Once more in one band for each pass; then, for each set
// pinned in turn through the dispatch, the mapping to the reference's
// palette in the input's bands, and the mapper's reference code
// (MapperTuning::reference: the general kernel code for diffusion, the
// scalar code for the other dithers): all must give its indices.  The indices are written
// into a block of exactly the room, the rows' padding bytes filled with a
// marker that must stay.  The bytes the library ignores (a pixel's fourth,
// a row's padding) changed must change nothing.
#include <algorithm>
#include <cstring>

#include "vector/dispatch.h"
#include "colour/src/colour_internal.h"
#include "colour/src/session.h"
#include "fuzz/fuzz_util.h"
#include "tolvan16_colour.h"

namespace {

using fuzz::Block;
using fuzz::Bytes;

constexpr BYTE kPad = 0xEE;

struct Job {
    tvc_options options{};
    Bytes fixed;
    uint32_t width = 1, height = 1;
    uint32_t band = 1, scan_band = 1;
    size_t pixel_size = 3, stride = 3, out_stride = 1;
    // height rows, stride bytes apart, the last one ending at its last
    // pixel (a read past it is the sanitizer's to report).
    Bytes pixels;
};

struct Outcome {
    tvc_status status = TVC_OK;
    tvc_result result{};
    Bytes indices;
};

// One session, the scan in bands of scan_band rows and the mapping in
// bands of band rows; reference: the mapper's general kernel code.
Outcome Run(const Job& j, uint32_t scan_band, uint32_t band, bool reference) {
    Outcome r;
    tvc_options o = j.options;
    o.fixed = j.fixed.empty() ? nullptr : j.fixed.data();
    tvc_session* s = nullptr;
    r.status = tvc_open(&o, j.width, j.height, &s);
    FUZZ_CHECK(r.status == TVC_OK);
    if (reference) {
        tvc::MapperTuning m;
        m.reference = true;
        tvc::set_tuning(s, tvc::ChooserTuning{}, m);
    }
    uint32_t needed = 2;
    FUZZ_CHECK(tvc_needs_scan(s, &needed) == TVC_OK && needed <= 1);
    for (uint32_t y = 0; needed && y < j.height; y += scan_band) {
        const uint32_t n = std::min(scan_band, j.height - y);
        FUZZ_CHECK(tvc_scan_rows(s, j.pixels.data() + y * j.stride, j.width, n, j.stride) == TVC_OK);
    }
    FUZZ_CHECK(tvc_choose(s, &r.result) == TVC_OK);
    FUZZ_CHECK(r.result.count >= 1 && r.result.count <= j.options.colours);
    Block out(j.out_stride * j.height, kPad);
    for (uint32_t y = 0; y < j.height; y += band) {
        const uint32_t n = std::min(band, j.height - y);
        // The band's own block of exactly its rows, so that a write past
        // them shows.
        Block part(j.out_stride * n, kPad);
        FUZZ_CHECK(tvc_map_rows(s, j.pixels.data() + y * j.stride, n, j.stride, part.data(), j.out_stride) ==
                   TVC_OK);
        std::memcpy(out.data() + y * j.out_stride, part.data(), part.size());
    }
    tvc_close(s);
    for (uint32_t y = 0; y < j.height; ++y) {
        const BYTE* row = out.data() + y * j.out_stride;
        for (uint32_t x = 0; x < j.width; ++x) FUZZ_CHECK(row[x] < r.result.count);
        FUZZ_CHECK(fuzz::AllAre(row + j.width, j.out_stride - j.width, kPad));
        r.indices.insert(r.indices.end(), row, row + j.width);
    }
    return r;
}

// The bytes of the pixels that are no pixel's red, green or blue, changed.
Job Scrambled(const Job& j) {
    Job k = j;
    for (size_t i = 0; i < k.pixels.size(); ++i) {
        const size_t x = i % k.stride;
        if (x >= k.width * k.pixel_size || x % k.pixel_size == 3) k.pixels[i] = static_cast<BYTE>(~k.pixels[i]);
    }
    return k;
}

bool Same(const Outcome& a, const Outcome& b) {
    return a.result.count == b.result.count && a.result.method == b.result.method &&
           a.result.dither == b.result.dither && !std::memcmp(a.result.colours, b.result.colours, 48) &&
           a.indices == b.indices;
}

Job Read(fuzz::Input& input) {
    Job j;
    const BYTE pal = input.U8();
    tvc_default_options(&j.options);
    j.options.palette = pal % 9u;
    j.options.colours = input.U8() % 15u + 2;
    const BYTE dither = input.U8();
    j.options.dither = dither % 4u;
    // The strength in the rest of the byte: 0 to 100 by twos, 100 above.
    j.options.dither_strength = std::min(uint32_t{dither} >> 2, 50u) * 2;
    const BYTE format = input.U8();
    j.options.format = format & 1 ? TVC_FORMAT_RGBX : TVC_FORMAT_RGB;
    j.pixel_size = format & 1 ? 4 : 3;
    const size_t pad = format >> 1 & 7;
    j.width = input.U16() % 200u + 1;
    const uint32_t band = input.U8() % 18u + 1;
    j.height = input.U8() % 48u + 1;
    const uint32_t scan_band = input.U8() % 18u + 1;
    j.band = band > 17 ? j.height : band;
    j.scan_band = scan_band > 17 ? j.height : scan_band;
    if (j.options.palette == TVC_PALETTE_FIXED) {
        const size_t count = input.U8() % 15u + 2;
        j.fixed = input.Rest(3 * count);
        while (j.fixed.size() < 3 * count) j.fixed.push_back(static_cast<BYTE>(j.fixed.size() * 0x5B));
        j.options.fixed_count = static_cast<uint32_t>(count);
    }
    j.stride = j.width * j.pixel_size + pad;
    j.out_stride = j.width + pad;
    const Bytes seed = input.Rest(4096);
    const unsigned hold = pal >> 4 & 3;
    fuzz::Mix mix(j.width);
    j.pixels.resize(j.stride * (j.height - 1) + j.width * j.pixel_size);
    for (size_t i = 0; i < j.pixels.size(); ++i) {
        const size_t k = i >> hold;
        j.pixels[i] = seed.empty() ? mix.Next() : seed[k % seed.size()];
    }
    return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const Job j = Read(input);
    if (!vec::Pin(vec::Isa::kScalar)) return 0;
    const Outcome want = Run(j, j.scan_band, j.band, false);
    // One band for each pass, and the ignored bytes changed: the same.
    FUZZ_CHECK(Same(Run(Scrambled(j), j.height, j.height, false), want));
    // The palette is the sets' common ground (the mapping has a version
    // for each, the chooser none): past the exact path, the sets and the
    // reference code map to it as a fixed one, and the chooser runs only
    // the twice above.
    Job mapped = j;
    if (want.result.method != TVC_METHOD_EXACT) {
        mapped.options.palette = TVC_PALETTE_FIXED;
        mapped.options.fixed_count = want.result.count;
        mapped.fixed.assign(want.result.colours, want.result.colours + 3 * want.result.count);
    }
    FUZZ_CHECK(Run(mapped, j.scan_band, j.band, true).indices == want.indices);
    for (vec::Isa isa : vec::kAllIsas) {
        if (!vec::Pin(isa)) continue;
        const Outcome got = Run(mapped, j.scan_band, j.band, false);
        FUZZ_CHECK(got.indices == want.indices);
        FUZZ_CHECK(!std::memcmp(got.result.colours, want.result.colours, 48));
    }
    vec::Unpin();
    return 0;
}
