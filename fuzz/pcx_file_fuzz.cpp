// pcx_file_fuzz.cpp - the whole path of `tolvan16 decode` on arbitrary files:
// the header read and checked, the rows decoded in pieces of the file, and
// each row written as PNG or PPM; then the inspection of `info` on the same
// file, which must come to the same verdict.
//
// Input: one byte of options, then the file (at most 4,096 bytes in the
// usual runs).  Option bit 0: PPM rather than PNG (PNG only for images of
// at most 65,536 pixels, to keep runs fast); bit 1: the file comes through
// a pipe rather than as a regular file; bits 2-7, when not all 0: the
// reader decodes pieces of 2 + k bytes rather than 64 KB, so that an input
// of a few hundred bytes crosses from piece to piece at every kind of
// place (inside a run, on a count byte, between rows) as a large file does.
//
// Invariants: every failure is a tv::Error of one line; a header that
// passes never claims rows that its file could not hold; the rows decode
// exactly when a model of the coded stream, kept apart from the reader,
// finds all of them within the bytes before the palette, and the reader
// then has consumed what the model says.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "engine/image/image_writer.h"
#include "engine/image/pcx_file.h"
#include "engine/image/pcx_info.h"

namespace {

// Where the model finds the rows' end: the bytes consumed by then, or
// nothing when the stream runs out first.
struct Verdict {
    bool whole = false;
    uint64_t consumed = 0;
};

Verdict Model(const uint8_t* s, uint64_t n, uint64_t want, bool coded) {
    if (!coded) return {n >= want, want};
    uint64_t produced = 0, i = 0;
    while (produced < want && i < n) {
        if (s[i] < 0xC0) {
            ++produced;
            ++i;
        } else if (i + 1 < n) {
            produced += s[i] & 0x3Fu;
            // A run that reaches past the last row is left unconsumed.
            if (produced <= want) i += 2;
        } else {
            break;
        }
    }
    return {produced >= want, i};
}

std::FILE* OpenAsFile(const uint8_t* p, size_t n) {
    const int fd = ::memfd_create("pcx", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(n == 0 || ::write(fd, p, n) == static_cast<ssize_t>(n));
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    return ::fdopen(fd, "rb");
}

// A pipe holds the whole input (at most 64 KB), so no writer thread is needed.
std::FILE* OpenAsPipe(const uint8_t* p, size_t n) {
    int fds[2];
    FUZZ_CHECK(::pipe(fds) == 0);
    FUZZ_CHECK(n == 0 || ::write(fds[1], p, n) == static_cast<ssize_t>(n));
    ::close(fds[1]);
    return ::fdopen(fds[0], "rb");
}

void CheckReason(const char* what) {
    FUZZ_CHECK(what[0] != '\0');
    FUZZ_CHECK(std::strchr(what, '\n') == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const uint8_t options = data[0];
    const uint8_t* file = data + 1;
    const size_t n = size - 1;
    const bool piped = options & 2;

    static const int devnull = ::open("/dev/null", O_WRONLY);
    FUZZ_CHECK(devnull >= 0);

    std::string failure;
    bool whole = false;
    std::FILE* f = piped ? OpenAsPipe(file, n) : OpenAsFile(file, n);
    FUZZ_CHECK(f != nullptr);
    try {
        const std::size_t piece = options >> 2 ? 2 + (options >> 2) : tv::pcx::Reader::kPieceBytes;
        tv::pcx::Reader r(tv::pcx::open_input(f), piece);
        const tv::pcx::Layout& l = r.layout();
        const tv::ImageInfo& info = r.info();
        FUZZ_CHECK(l.least_coded <= l.data_bytes && l.data_bytes + tv::pcx::kHeaderSize <= n);
        FUZZ_CHECK(info.width == l.width && info.height == l.height && l.width > 0 && l.height > 0);
        const bool ppm = (options & 1) || uint64_t{l.width} * l.height > 65536;
        auto out =
            tv::make_image_writer(ppm ? tv::ImageFormat::ppm : tv::ImageFormat::png, devnull, info);

        const Verdict v =
            Model(file + tv::pcx::kHeaderSize, l.data_bytes, l.row_bytes, r.header().encoding);
        std::vector<uint8_t> row(size_t{l.width} * 4 + 1, 0xA5);
        try {
            for (uint32_t y = 0; y < l.height; ++y) {
                r.next_row(row.data());
                FUZZ_CHECK(row.back() == 0xA5);
                if (!info.has_alpha)
                    for (size_t x = 3; x < row.size() - 1; x += 4) FUZZ_CHECK(row[x] == 255);
                out->write_row(row.data());
            }
            out->finish();
            whole = true;
        } catch (const tv::Error& e) {
            failure = e.what();
        }
        FUZZ_CHECK(whole == v.whole);
        if (whole) FUZZ_CHECK(r.coded_bytes_read() == v.consumed);
        FUZZ_CHECK(r.coded_bytes_read() <= l.data_bytes);
    } catch (const tv::Error& e) {
        failure = e.what();
    }
    std::fclose(f);
    if (!whole) CheckReason(failure.c_str());

    // info on the same bytes: the same verdict, the same reason.
    f = piped ? OpenAsPipe(file, n) : OpenAsFile(file, n);
    const tv::pcx::Inspection in = tv::pcx::inspect(f);
    std::fclose(f);
    FUZZ_CHECK(in.problem == failure);
    FUZZ_CHECK(in.layout.has_value() <= in.header.has_value());
    if (whole) FUZZ_CHECK(in.rows == in.layout->height);
    const std::string json = tv::pcx::to_json("fuzz.pcx", in).dump();
    FUZZ_CHECK(json.find(whole ? "\"ok\":true" : "\"ok\":false") != std::string::npos || !in.header);
    return 0;
}
