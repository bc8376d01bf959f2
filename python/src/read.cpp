// read.cpp - PCX files from a path or from bytes, through the tool's reader.
#include "python/src/read.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "engine/image/pcx_file.h"
#include "engine/image/pcx_info.h"

namespace pyglue {
namespace {

// Opens a PCX source as a stdio stream, then either reports its header as JSON or decodes the
// whole page into one pixel buffer. Both entry points start with open_source, turn a null stream
// into OpenFailure, and hold the stream in a File, so it is closed on a throw as well as on
// return. decode settles mode and channel count before its row loop, since the buffer size and the
// copying depend on them.
struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// The source as a stream at its first byte; null with errno set.
File open_source(const PcxSource& s) {
    if (!s.from_bytes) return File(std::fopen(s.path.c_str(), "rb"));
    const int fd = ::memfd_create("tolvan16-pcx", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each turn resumes at done. Empty input skips the
    // loop and gives an empty stream.
    while (done < s.bytes.size()) {
        const ssize_t n = ::write(fd, s.bytes.data() + done, s.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close can change errno, and the callers put errno in OpenFailure.
            const int err = errno;
            ::close(fd);
            errno = err;
            return nullptr;
        }
        done += static_cast<std::size_t>(n);
    }
    // The writes left the offset at the end; without this the reader would meet end of file at
    // once.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds.
    if (!f) ::close(fd);
    return File(f);
}

}  // namespace

std::string inspect_json(const PcxSource& s) {
    File f = open_source(s);
    if (!f) throw OpenFailure{errno, s.path};
    const tv::pcx::Inspection in = tv::pcx::inspect(f.get());
    nlohmann::ordered_json j = tv::pcx::to_json("", in);
    j.erase("file");
    return j.dump();
}

Decoded decode(const PcxSource& s) {
    File f = open_source(s);
    if (!f) throw OpenFailure{errno, s.path};
    tv::pcx::Reader reader(tv::pcx::open_input(f.get()));
    Decoded d;
    const tv::ImageInfo& info = reader.info();
    d.width = info.width;
    d.height = info.height;
    d.dpi_x = reader.header().h_dpi;
    d.dpi_y = reader.header().v_dpi;
    const std::vector<tv::Rgb>& pal = reader.palette();
    // The first entry of each colour.
    std::unordered_map<uint32_t, uint8_t> index;
    for (std::size_t k = 0; k < pal.size(); ++k) {
        // emplace keeps an existing key, so for black, white, black the colour black stays at
        // index 0. The key packs 1, 2, 3 as 0x010203, and the lookup below must pack the same way.
        index.emplace(uint32_t{pal[k].r} << 16 | uint32_t{pal[k].g} << 8 | pal[k].b, static_cast<uint8_t>(k));
        d.palette.insert(d.palette.end(), {pal[k].r, pal[k].g, pal[k].b});
    }
    d.mode = !pal.empty() ? "P" : info.has_alpha ? "RGBA" : "RGB";
    const std::size_t channels = !pal.empty() ? 1 : info.has_alpha ? 4 : 3;
    d.pixels.resize(std::size_t{d.width} * d.height * channels);
    // Rows arrive as four bytes a pixel whatever the mode; the loop keeps one, three or four
    // channels of them.
    std::vector<uint8_t> row(std::size_t{d.width} * 4);
    auto* out = reinterpret_cast<uint8_t*>(d.pixels.data());
    for (uint32_t y = 0; y < d.height; ++y) {
        reader.next_row(row.data());
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint8_t* p = &row[4 * std::size_t{x}];
            // at throws for a colour that is not in the palette, rather than adding an entry.
            if (channels == 1)
                *out++ = index.at(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            else
                for (std::size_t c = 0; c < channels; ++c) *out++ = p[c];
        }
    }
    return d;
}

}  // namespace pyglue
