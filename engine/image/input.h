// input.h - a file the tool reads: a path, standard input or an open
// stream, that can be read from its first byte as often as needed.
//
// A regular file is read in place.  Anything else (standard input from a
// pipe, a FIFO, `<(...)`, a device) is read once: its first bytes are
// taken and their kind checked before anything is copied, so that
// /dev/zero or a stream of text is refused at once; then the stream is
// copied into a temporary file with no name in TMPDIR (open_unnamed_temp()
// of output/temp_file.h: O_TMPFILE, or where the file system has no such
// files a name removed at once, listed for the signal handler and with the
// signals held off in between, so that no signal can leave it behind).
// The copy stops at the memory limit
// (ReadOptions): a stream that does not end there is refused.  Every
// later reading, by any reader, is of that copy; nothing opens the path a
// second time.
//
// A reader opened from an Input (open()) owns a stream of its own that
// starts at the Input's first byte; readers opened one after another each
// read the whole file.  Its rows are turned as the file's EXIF orientation
// says (orientation.h) unless the options keep the stored rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "engine/image/row_source.h"

namespace tv {

// The kinds of file the tool tells apart by their first bytes (not by
// their names): PNG by its eight-byte signature, JPEG by FF D8 FF, netpbm
// by "P1" to "P7", PCX by the byte 10 followed by a version of 0 to 5 and
// an encoding of 0 or 1, GIF by "GIF87a" or "GIF89a", BMP by "BM" and a
// known size of its second header, WebP by a RIFF header of form "WEBP",
// TIFF by "II*\0", "MM\0*" (and BigTIFF's "II+\0", "MM\0+"), a GIMP
// palette by the line "GIMP Palette".
//
// The kinds after gimp_palette are pictures the tool does not read, told
// by their signatures so that a refusal can name what was found: AVIF and
// HEIF (an ISO "ftyp" box and its brand), JPEG XL (its codestream or its
// container), JPEG 2000 (its container or codestream), Photoshop (8BPS),
// Windows icons and cursors (0 0 1 0 / 0 0 2 0 and a plausible count),
// QOI, OpenEXR, DDS, GIMP's XCF, farbfeld, Radiance HDR, IFF ILBM, DCX,
// PDF, PostScript, SVG and XPM.  (TGA has no signature at its start, only
// an optional footer at its end, so it is not told apart.)
enum class FileKind {
    unknown, png, jpeg, pnm, pcx, gimp_palette, gif, bmp, webp, tiff,
    // not read
    avif, heif, jpeg_xl, jpeg_2000, psd, ico, cur, qoi, exr, dds, xcf, farbfeld, hdr, ilbm, dcx, pdf,
    postscript, svg, xpm
};

// The name of a kind for messages: "AVIF", "JPEG XL", "Photoshop (PSD)".
const char* kind_name(FileKind k);

// The longest start sniff() looks at (and Input keeps).
constexpr std::size_t kHeadBytes = 128;

FileKind sniff(std::string_view head);

// What a caller takes: it throws Error, in the caller's words, for a start
// (the first kHeadBytes of the file, or all of a shorter one) that is not
// a kind it reads.
using KindCheck = void (*)(std::string_view head);

// The image kinds of `write`: for a kind told apart but not read, "an
// AVIF file: not read by this tool (...)", else "not an image this tool
// reads (...)", each naming the kinds it reads.
void check_image_kind(std::string_view head);

// Whether the readers take this kind (PNG, JPEG, netpbm, PCX, GIF, BMP,
// WebP, TIFF).
bool is_read_kind(FileKind k);

class Input {
  public:
    // path "-" is standard input.  Throws Error: missing, unreadable, a
    // directory, empty, not a kind `check` takes, a stream longer than the
    // memory limit, or no room for its copy.
    explicit Input(std::string path, const ReadOptions& options = {}, KindCheck check = check_image_kind);
    // A stream the caller opened and has not read from, from its position
    // (f stays the caller's: it is neither closed nor read through).
    Input(std::FILE* f, std::string name, const ReadOptions& options, KindCheck check);
    ~Input();
    Input(Input&& other) noexcept;
    Input& operator=(Input&&) = delete;
    Input(const Input&) = delete;

    const std::string& path() const { return path_; }
    const ReadOptions& options() const { return options_; }
    uint64_t size() const { return size_; }          // bytes from the first to the end
    std::string_view head() const { return head_; }  // the first kHeadBytes (fewer when shorter)
    FileKind kind() const { return sniff(head_); }
    bool spooled() const { return spooled_; }  // read from a copy, not in place

    // A stream of its own at the first byte (the caller closes it).
    std::FILE* stream() const;
    // The reader the first bytes call for, over a stream of its own.
    std::unique_ptr<RowSource> open() const;
    // A reader of a smaller copy of the image, 1/denominator of its width
    // and height (rounded up), for a kind that can give one at less cost
    // than the whole (a JPEG: 2, 4 or 8, through its decoder's scaling);
    // null for other kinds.
    std::unique_ptr<RowSource> open_reduced(uint32_t denominator) const;
    // Another Input over the same bytes, for a reader that keeps one.
    Input share() const;

  private:
    Input() = default;
    void take(int fd, KindCheck check);  // fd becomes the Input's, or is closed

    std::string path_;
    ReadOptions options_;
    int fd_ = -1;        // the file, or the stream's copy
    int64_t start_ = 0;  // offset of the first byte in fd_
    uint64_t size_ = 0;
    std::string head_;
    bool spooled_ = false;
};

}  // namespace tv
