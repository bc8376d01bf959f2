// reader_fuzz.h - what the image-reader targets share: bytes in, rows out,
// through the tool's own Input and the reader its first bytes call for
// (read_pnm, read_png, read_jpeg, read_gif, read_bmp, read_webp and
// read_tiff differ only in the kind they keep).
//
// Input: one byte of options, then the file.  Options: bits 0-2 the memory
// limit, 64 KiB << k (64 KiB to 8 MiB); bit 3 lenient; bit 4 the file
// comes through a pipe (so it is copied first) rather than as a regular
// file; bits 5-6, k above 0: the image is also read at 1/2^k of its size
// (Input::open_reduced, the first pass's smaller copy of a JPEG), or, for
// the kinds that hold several pictures (GIF, TIFF), picture k + 1 is read
// (ReadOptions::frame); bit 7 the stored rows are kept (no EXIF
// orientation applied).  The colour table of an indexed picture
// (indexed_palette) is read too.
//
// Invariants: every failure is a tv::Error of one line with no control
// byte in it (texts from the file are escaped); what a header claims is
// within what its file can hold (the reader's own bound for its kind); a
// reader gives positive sizes, fills exactly width x 4 bytes a row, alpha
// 255 throughout when it says it has none; reading the image a second
// time from the same Input gives the same rows; a reduced copy is there
// for a JPEG alone, of 1/2^k the size rounded up; and the work stays small
// (rows are taken while they come to at most 2^20 pixels; libFuzzer's
// -rss_limit_mb catches what the memory limit misses).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "engine/image/input.h"
#include "engine/image/readers.h"

namespace fuzz {

inline std::FILE* OpenAsFile(const uint8_t* p, size_t n) {
    const int fd = ::memfd_create("image", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(n == 0 || ::write(fd, p, n) == static_cast<ssize_t>(n));
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    return ::fdopen(fd, "rb");
}

// A pipe holds the whole input (at most 64 KB), so no writer thread is needed.
inline std::FILE* OpenAsPipe(const uint8_t* p, size_t n) {
    int fds[2];
    FUZZ_CHECK(::pipe(fds) == 0);
    FUZZ_CHECK(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 16) >= 0);
    FUZZ_CHECK(n == 0 || ::write(fds[1], p, n) == static_cast<ssize_t>(n));
    ::close(fds[1]);
    return ::fdopen(fds[0], "rb");
}

inline void CheckReason(const char* what) {
    FUZZ_CHECK(what[0] != '\0');
    for (const char* c = what; *c; ++c) FUZZ_CHECK(static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F);
}

// The rows of one reading (as many as the work bound allows), hashed.
struct Reading {
    uint32_t width = 0, height = 0, rows = 0;
    uint64_t hash = 1469598103934665603u;
};

inline Reading ReadRows(tv::RowSource& src) {
    const tv::ImageInfo& info = src.info();
    Reading r{info.width, info.height, 0};
    FUZZ_CHECK(info.width > 0 && info.height > 0);
    if (info.width > (1u << 18)) return r;  // wider than any page; the tool refuses it by its size
    const uint64_t rows = std::min<uint64_t>(info.height, std::max<uint64_t>(1, (1u << 20) / info.width));
    std::vector<uint8_t> row(size_t{info.width} * 4 + 1, 0xA5);
    for (; r.rows < rows; ++r.rows) {
        src.next_row(row.data());
        FUZZ_CHECK(row.back() == 0xA5);
        if (!info.has_alpha)
            for (size_t x = 3; x < row.size() - 1; x += 4) FUZZ_CHECK(row[x] == 255);
        for (size_t i = 0; i + 1 < row.size(); i += 61) r.hash = (r.hash ^ row[i]) * 1099511628211u;
    }
    return r;
}

// The bound each reader keeps: what its header may claim of a file of n
// bytes (the readers' own header comments give the reasons).
inline void CheckClaim(tv::FileKind kind, const tv::ImageInfo& info, size_t n) {
    const uint64_t pixels = uint64_t{info.width} * info.height;
    switch (kind) {
        case tv::FileKind::pnm:  // a plain PBM digit, the least a sample takes
            FUZZ_CHECK((pixels + 7) / 8 <= n);
            break;
        case tv::FileKind::png:  // deflate's 1,032 to 1 over a 1-bit row and its filter byte
            FUZZ_CHECK(uint64_t{info.height} * (1 + (uint64_t{info.width} + 7) / 8) / 1032 <= n);
            break;
        case tv::FileKind::jpeg:  // a bit for each 8 x 8 block (of a component subsampled 4 x 4 at most)
            if (info.kind.find("arithmetic") == std::string::npos)
                FUZZ_CHECK(((uint64_t{info.width} + 31) / 32) * ((uint64_t{info.height} + 31) / 32) / 8 <= n);
            break;
        case tv::FileKind::gif:  // LZW's 4,096 pixels in a 12-bit code
            FUZZ_CHECK(pixels / 2731 <= n);
            break;
        case tv::FileKind::bmp:  // every row of an uncompressed file is in it
            if (info.kind.find("RLE") == std::string::npos)
                FUZZ_CHECK(uint64_t{info.height} * ((uint64_t{info.width} + 31) / 32 * 4) <= n);
            break;
        default:
            break;
    }
}

inline bool HasFrames(tv::FileKind k) { return k == tv::FileKind::gif || k == tv::FileKind::tiff; }

inline int FuzzReader(const uint8_t* data, size_t size, tv::FileKind want) {
    if (size == 0 || size > 65536) return 0;
    const uint8_t options = data[0];
    const uint8_t* file = data + 1;
    const size_t n = size - 1;
    tv::ReadOptions ro;
    ro.memory_limit = uint64_t{64} << 10 << (options & 7);
    ro.lenient = options & 8;
    ro.orientation = !(options & 128);
    const bool piped = options & 16;
    if (HasFrames(want)) ro.frame = 1 + ((options >> 5) & 3);

    std::FILE* f = piped ? OpenAsPipe(file, n) : OpenAsFile(file, n);
    FUZZ_CHECK(f != nullptr);
    try {
        const tv::Input in(f, "fuzz", ro, tv::check_image_kind);
        std::fclose(f);
        f = nullptr;
        FUZZ_CHECK(in.size() == n && in.spooled() == piped);
        if (in.kind() != want) return 0;  // another reader's input
        Reading first;
        {
            std::unique_ptr<tv::RowSource> src = in.open();
            if (ro.orientation) FUZZ_CHECK(src->info().orientation == 1);
            FUZZ_CHECK(src->info().orientation >= 1 && src->info().orientation <= 8);
            // The claim is of the stored size: 5 to 8 swapped its sides.
            tv::ImageInfo stored = src->info();
            for (const char* k : {"5", "6", "7", "8"})
                if (stored.kind.find(std::string("EXIF orientation ") + k + " says") != std::string::npos)
                    std::swap(stored.width, stored.height);
            CheckClaim(want, stored, n);
            first = ReadRows(*src);
        }
        std::unique_ptr<tv::RowSource> again = in.open();
        const Reading second = ReadRows(*again);
        FUZZ_CHECK(first.width == second.width && first.height == second.height);
        FUZZ_CHECK(first.rows == second.rows && first.hash == second.hash);
        const std::vector<tv::Rgb> table = tv::indexed_palette(in);
        FUZZ_CHECK(table.size() <= 256);
        if (const uint32_t k = HasFrames(want) ? 0 : (options >> 5) & 3) {
            const uint32_t d = 1u << k;
            std::unique_ptr<tv::RowSource> small = in.open_reduced(d);
            FUZZ_CHECK((small != nullptr) == (want == tv::FileKind::jpeg));
            if (small) {
                FUZZ_CHECK(small->info().width == (first.width + d - 1) / d);
                FUZZ_CHECK(small->info().height == (first.height + d - 1) / d);
                ReadRows(*small);
            }
        }
    } catch (const tv::Error& e) {
        CheckReason(e.what());
    }
    if (f) std::fclose(f);
    return 0;
}

}  // namespace fuzz
