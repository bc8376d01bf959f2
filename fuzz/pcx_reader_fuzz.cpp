// pcx_reader_fuzz.cpp - the engine's PCX reader as every face meets it: an
// Input over the file, the header read and checked, then the rows as RGBA
// through Input::open() (what `write`, the Python module and the web page
// call), and the inspection of `info` beside it.
//
// Input: one byte of options, then the file.  Option bit 0: the file comes
// through a pipe rather than as a regular file; bits 1-7, when not all 0:
// the reader decodes pieces of 2 + k bytes rather than 64 KB.
//
// Invariants: every failure is a tv::Error of one line; a header that
// passes describes a window of 1 to 65,536 by 1 to 65,536 and at most
// kMaxPixels pixels, a decoded row of planes x bytes per line, and rows
// its file can hold; the RowSource's size and resolution are the header's;
// an index kind has as many colours as its bits allow and every pixel is
// one of them; alpha is 255 throughout but for 8 bits x 4 planes; each row
// fills exactly width x 4 bytes; reading twice, or in pieces of another
// size, gives the same rows; the inspection reaches the same verdict; a
// row past the last is refused.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image/input.h"
#include "engine/image/pcx_file.h"
#include "engine/image/pcx_info.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/reader_fuzz.h"

namespace {

struct Rows {
    bool whole = false;
    uint32_t rows = 0;
    uint64_t hash = 1469598103934665603u;
};

Rows ReadAll(tv::RowSource& src, const std::vector<tv::Rgb>* palette) {
    const tv::ImageInfo& info = src.info();
    Rows r;
    std::vector<uint8_t> row(size_t{info.width} * 4 + 1, 0xA5);
    // Rows while they come to at most 2^20 pixels: the work stays small.
    const uint64_t most = std::min<uint64_t>(info.height, std::max<uint64_t>(1, (1u << 20) / info.width));
    try {
        for (; r.rows < most; ++r.rows) {
            src.next_row(row.data());
            FUZZ_CHECK(row.back() == 0xA5);
            for (size_t x = 0; x + 1 < row.size(); x += 4) {
                if (!info.has_alpha) FUZZ_CHECK(row[x + 3] == 255);
                if (palette && !palette->empty()) {
                    const tv::Rgb c{row[x], row[x + 1], row[x + 2]};
                    FUZZ_CHECK(std::find(palette->begin(), palette->end(), c) != palette->end());
                }
            }
            for (size_t i = 0; i + 1 < row.size(); i += 7) r.hash = (r.hash ^ row[i]) * 1099511628211u;
        }
        r.whole = r.rows == info.height;
    } catch (const tv::Error& e) {
        fuzz::CheckReason(e.what());
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const bool piped = data[0] & 1;
    const size_t piece = data[0] >> 1 ? 2 + (data[0] >> 1) : tv::pcx::Reader::kPieceBytes;
    const uint8_t* file = data + 1;
    const size_t n = size - 1;
    std::FILE* f = piped ? fuzz::OpenAsPipe(file, n) : fuzz::OpenAsFile(file, n);
    FUZZ_CHECK(f != nullptr);
    try {
        const tv::Input in(f, "fuzz", tv::ReadOptions{}, tv::pcx::check_pcx_head);
        std::fclose(f);
        f = nullptr;
        const tv::pcx::Header h = tv::pcx::read_header(in);
        tv::pcx::Reader reader(in.share(), piece);
        const tv::pcx::Layout& l = reader.layout();
        FUZZ_CHECK(l.width >= 1 && l.width <= 65536 && l.height >= 1 && l.height <= 65536);
        FUZZ_CHECK(uint64_t{l.width} * l.height <= tv::pcx::kMaxPixels);
        FUZZ_CHECK(l.line_bytes == uint32_t{h.planes} * h.bytes_per_line);
        FUZZ_CHECK(l.least_coded <= l.data_bytes && l.data_bytes + tv::pcx::kHeaderSize <= n);
        const tv::ImageInfo& info = reader.info();
        FUZZ_CHECK(info.width == l.width && info.height == l.height);
        FUZZ_CHECK(info.dpi_x == h.h_dpi && info.dpi_y == h.v_dpi);
        FUZZ_CHECK(reader.palette().size() == l.colours);
        const std::vector<tv::Rgb> palette = reader.palette();
        const Rows first = ReadAll(reader, &palette);

        if (in.kind() == tv::FileKind::pcx) {  // what the faces open
            std::unique_ptr<tv::RowSource> src = in.open();
            FUZZ_CHECK(src->info().width == l.width && src->info().height == l.height);
            const Rows second = ReadAll(*src, &palette);
            FUZZ_CHECK(second.whole == first.whole && second.rows == first.rows && second.hash == first.hash);
        }
        if (first.whole) {
            bool refused = false;
            std::vector<uint8_t> row(size_t{l.width} * 4);
            try {
                reader.next_row(row.data());
            } catch (const tv::Error&) {
                refused = true;
            }
            FUZZ_CHECK(refused);
        }
        std::FILE* g = fuzz::OpenAsFile(file, n);
        const tv::pcx::Inspection insp = tv::pcx::inspect(g);
        std::fclose(g);
        FUZZ_CHECK(insp.layout.has_value());
        FUZZ_CHECK(insp.layout->width == l.width && insp.layout->height == l.height);
        if (first.rows == l.height) FUZZ_CHECK(insp.problem.empty());
    } catch (const tv::Error& e) {
        fuzz::CheckReason(e.what());
    }
    if (f) std::fclose(f);
    return 0;
}
