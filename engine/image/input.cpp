// input.cpp - an input file read in place or from its one copy, and
// transparency composited over the background.  The reader its first bytes
// call for is chosen in open_reader.cpp, which brings the readers with it.
#include "engine/image/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/image/readers.h"
#include "engine/output/temp_file.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

// Hands on another source's picture as opaque, along either route a caller may take: next_row
// composites each pixel as it passes, while next_indices leaves the indices alone and
// index_palette gives colours composited once, in the constructor. Both routes use composite_row,
// so they agree on every colour.
class Composited final : public RowSource {
  public:
    // info_ is read through the member src_, as the parameter is empty once moved from; this needs
    // src_ to stay declared before info_.
    Composited(std::unique_ptr<RowSource> src, Rgb bg) : src_(std::move(src)), bg_(bg), info_(src_->info()) {
        info_.has_alpha = false;
        // An indexed picture's entries are composited in its place.
        if (const IndexPalette* p = src_->index_palette()) {
            palette_ = *p;
            for (size_t i = 0; i < palette_.colours.size(); ++i) {
                Rgb& c = palette_.colours[i];
                // Each entry is treated as a row one pixel wide. The source's palette must have an
                // alpha for each colour, as both are read at the same i.
                uint8_t px[4] = {c.r, c.g, c.b, palette_.alpha[i]};
                composite_row(px, 1, bg_);
                c = {px[0], px[1], px[2]};
                palette_.alpha[i] = 255;
            }
            indexed_ = true;
        }
    }
    const ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override {
        src_->next_row(rgba);
        composite_row(rgba, info_.width, bg_);
    }
    const IndexPalette* index_palette() const override { return indexed_ ? &palette_ : nullptr; }
    // The indices stay valid because the entries keep their places, even where two of them become
    // the same colour over the background.
    void next_indices(uint8_t* indices) override { src_->next_indices(indices); }

  private:
    std::unique_ptr<RowSource> src_;
    Rgb bg_;
    ImageInfo info_;
    IndexPalette palette_;
    bool indexed_ = false;
};

// A descriptor closed on every way out unless released.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, the second time perhaps closing a file that was
    // opened in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Reads until n bytes are in or the stream ends; the count, or -1 with errno.
ssize_t read_full(int fd, char* p, size_t n) {
    size_t got = 0;
    // A pipe may give fewer bytes than asked for while more are to come, so a short read is no
    // end. Only a read of 0 is, and hence a count below n tells the caller that the stream has
    // ended.
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// The copy of a stream: `head` (already read from it) and all that
// follows, up to `limit` bytes in all.  Returns the copy at offset 0.
int spool_stream(int in, const std::string& head, uint64_t limit, uint64_t& size) {
    const std::string dir = temp_dir();
    // Held in an Fd so that each throw below closes the copy, which has no name and so vanishes
    // with its descriptor.
    Fd out(open_unnamed_temp(dir));
    auto write_or_throw = [&](const char* p, size_t n) {
        if (!write_all(out.get(), p, n))
            throw Error(reason(
                "cannot make a temporary copy of the input in " + dir.substr(0, dir.size() - 1), errno));
    };
    // The bytes in head are gone from the stream and cannot be read again, so they must go into
    // the copy first.
    write_or_throw(head.data(), head.size());
    size = head.size();
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = read_full(in, buf.data(), buf.size());
        if (n < 0) throw Error(reason("cannot read", errno));
        if (n == 0) break;
        size += static_cast<uint64_t>(n);
        // Tested before the block is written, so the copy itself does not grow past the limit; a
        // stream of exactly `limit` bytes is accepted.
        if (size > limit)
            throw Error("the stream goes on past " + size_text(limit) +
                        ", the most that is copied of a stream (the memory limit)");
        write_or_throw(buf.data(), static_cast<size_t>(n));
        // read_full stops short only at the end of the stream. Leaving now saves another read,
        // which on a terminal would wait for a second end of input.
        if (static_cast<size_t>(n) < buf.size()) break;
    }
    if (::lseek(out.get(), 0, SEEK_SET) != 0) throw Error(reason("cannot read the copy of the input", errno));
    return out.release();
}

}  // namespace

namespace {

bool starts(std::string_view h, std::string_view sig, size_t at = 0) {
    // The length is compared first because substr throws when `at` lies past the end.
    return h.size() >= at + sig.size() && h.substr(at, sig.size()) == sig;
}

// An ISO base media file (HEIF, AVIF): "ftyp" at 4 and a brand among the
// major and compatible ones within the box.
FileKind iso_kind(std::string_view h) {
    if (!starts(h, "ftyp", 4) || h.size() < 12) return FileKind::unknown;
    const auto at = [&](size_t i) { return static_cast<unsigned char>(h[i]); };
    // The box's length is big-endian in its first four bytes, cut to what h holds, so brands
    // beyond the head are not seen. A box of 24 bytes has brands looked for at 8, 16 and 20.
    const size_t box = std::min<size_t>(h.size(), uint32_t{at(0)} << 24 | uint32_t{at(1)} << 16 |
                                                      uint32_t{at(2)} << 8 | at(3));
    bool heif = false;
    for (size_t i = 8; i + 4 <= box; i += 4) {
        // This field is a number, whose bytes could spell a brand by chance.
        if (i == 12) continue;  // the minor version
        const std::string_view brand = h.substr(i, 4);
        // An AVIF brand settles the matter at once, while a HEIF one is only noted: AVIF files
        // commonly list the general brand mif1 too, perhaps ahead of their own.
        if (brand == "avif" || brand == "avis") return FileKind::avif;
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "heim" ||
            brand == "heis" || brand == "mif1" || brand == "msf1")
            heif = true;
    }
    return heif ? FileKind::heif : FileKind::unknown;
}

}  // namespace

// The first match wins, and every test checks the length it needs, so a short or empty head gives
// unknown and no read past its end.
FileKind sniff(std::string_view h) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(h[i]); };
    static constexpr std::string_view kPng("\x89PNG\r\n\x1A\n", 8);
    if (h.substr(0, 8) == kPng) return FileKind::png;
    if (h.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return FileKind::jpeg;
    if (h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return FileKind::pnm;
    if (h.size() >= 3 && at(0) == 10 && at(1) <= 5 && at(2) <= 1) return FileKind::pcx;
    if (h.substr(0, 12) == "GIMP Palette") return FileKind::gimp_palette;
    if (starts(h, "GIF87a") || starts(h, "GIF89a")) return FileKind::gif;
    // Two letters are too weak a sign, as text may start with them too, so the little-endian size
    // of the second header must also be a known one: 28 00 00 00 is 40. That field ends at byte
    // 18, hence the minimum length.
    if (starts(h, "BM") && h.size() >= 18) {
        const uint32_t dib = at(14) | uint32_t{at(15)} << 8 | uint32_t{at(16)} << 16 | uint32_t{at(17)} << 24;
        if (dib == 12 || dib == 16 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 ||
            dib == 124)
            return FileKind::bmp;
    }
    if (starts(h, "RIFF") && starts(h, "WEBP", 8)) return FileKind::webp;
    // Signatures with a zero byte need their length spelled out: taken as a plain C string,
    // "MM\0*" would end after "MM" and match far too much.
    if (starts(h, std::string_view("II*\0", 4)) || starts(h, std::string_view("MM\0*", 4)) ||
        starts(h, std::string_view("II+\0", 4)) || starts(h, std::string_view("MM\0+", 4)))
        return FileKind::tiff;
    // The kinds told apart only to be named.
    if (const FileKind k = iso_kind(h); k != FileKind::unknown) return k;
    if (starts(h, "\xFF\x0A") || starts(h, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)))
        return FileKind::jpeg_xl;
    if (starts(h, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) || starts(h, "\xFF\x4F\xFF\x51"))
        return FileKind::jpeg_2000;
    if (starts(h, "8BPS")) return FileKind::psd;
    // The four fixed bytes are mostly zeros, so the little-endian image count must be nonzero as
    // well: 00 00 01 00 03 00 is an icon file with 3 images.
    if (h.size() >= 6 && at(0) == 0 && at(1) == 0 && (at(2) == 1 || at(2) == 2) && at(3) == 0 &&
        (at(4) | at(5) << 8) != 0)
        return at(2) == 1 ? FileKind::ico : FileKind::cur;
    if (starts(h, "qoif")) return FileKind::qoi;
    if (starts(h, "\x76\x2F\x31\x01")) return FileKind::exr;
    if (starts(h, "DDS ")) return FileKind::dds;
    if (starts(h, "gimp xcf")) return FileKind::xcf;
    if (starts(h, "farbfeld")) return FileKind::farbfeld;
    if (starts(h, "#?RADIANCE") || starts(h, "#?RGBE")) return FileKind::hdr;
    if (starts(h, "FORM") && (starts(h, "ILBM", 8) || starts(h, "PBM ", 8))) return FileKind::ilbm;
    if (starts(h, "\xB1\x68\xDE\x3A")) return FileKind::dcx;
    if (starts(h, "%PDF-")) return FileKind::pdf;
    if (starts(h, "%!PS") || starts(h, "\xC5\xD0\xD3\xC6")) return FileKind::postscript;
    if (starts(h, "/* XPM */")) return FileKind::xpm;
    // An XML declaration alone could open any XML file, so "<svg" must follow somewhere in h.
    // Behind a prolog longer than the head it is not found, and the file counts as unknown.
    if (starts(h, "<svg") || ((starts(h, "<?xml") || starts(h, "\xEF\xBB\xBF<?xml")) &&
                              h.find("<svg") != std::string_view::npos))
        return FileKind::svg;
    return FileKind::unknown;
}

const char* kind_name(FileKind k) {
    // Without a default, compilers can warn when a new kind has no name here; the return after the
    // switch serves values outside the enumeration.
    switch (k) {
        case FileKind::unknown: return "unknown";
        case FileKind::png: return "PNG";
        case FileKind::jpeg: return "JPEG";
        case FileKind::pnm: return "netpbm";
        case FileKind::pcx: return "PCX";
        case FileKind::gimp_palette: return "GIMP palette";
        case FileKind::gif: return "GIF";
        case FileKind::bmp: return "BMP";
        case FileKind::webp: return "WebP";
        case FileKind::tiff: return "TIFF";
        case FileKind::avif: return "AVIF";
        case FileKind::heif: return "HEIF";
        case FileKind::jpeg_xl: return "JPEG XL";
        case FileKind::jpeg_2000: return "JPEG 2000";
        case FileKind::psd: return "Photoshop (PSD)";
        case FileKind::ico: return "Windows icon (ICO)";
        case FileKind::cur: return "Windows cursor (CUR)";
        case FileKind::qoi: return "QOI";
        case FileKind::exr: return "OpenEXR";
        case FileKind::dds: return "DirectDraw surface (DDS)";
        case FileKind::xcf: return "GIMP image (XCF)";
        case FileKind::farbfeld: return "farbfeld";
        case FileKind::hdr: return "Radiance HDR";
        case FileKind::ilbm: return "IFF ILBM";
        case FileKind::dcx: return "DCX";
        case FileKind::pdf: return "PDF";
        case FileKind::postscript: return "PostScript";
        case FileKind::svg: return "SVG";
        case FileKind::xpm: return "XPM";
    }
    return "unknown";
}

bool is_read_kind(FileKind k) {
    switch (k) {
        case FileKind::png:
        case FileKind::jpeg:
        case FileKind::pnm:
        case FileKind::pcx:
        case FileKind::gif:
        case FileKind::bmp:
        case FileKind::webp:
        case FileKind::tiff:
            return true;
        // A new kind counts as not read until it is listed above. One that becomes readable also
        // belongs in the text of kReads in check_image_kind.
        default:
            return false;
    }
}

void check_image_kind(std::string_view head) {
    static constexpr const char* kReads = "PNG, JPEG, GIF, BMP, WebP, TIFF, netpbm or PCX";
    const FileKind k = sniff(head);
    if (is_read_kind(k)) return;
    if (k == FileKind::unknown) throw Error(std::string("not an image this tool reads (") + kReads + ")");
    const std::string name = kind_name(k);
    // The article follows the sound and not the letter: SVG and XPM are spelled out and start with
    // a vowel sound, giving "an SVG file" but "a PNG file".
    const bool vowel = name[0] == 'A' || name[0] == 'E' || name[0] == 'I' || name[0] == 'O' ||
                       name[0] == 'U' || name == "SVG" || name == "XPM";
    throw Error(std::string(vowel ? "an " : "a ") + name + " file: not read by this tool (it reads " + kReads + ")");
}

Input::Input(std::string path, const ReadOptions& options, KindCheck check)
    : path_(std::move(path)), options_(options) {
    // Standard input is duplicated so that the Input can close its descriptor like any other and
    // leave descriptor 0 open. O_NOCTTY keeps a terminal named as the path from becoming the
    // controlling one.
    const int fd = path_ == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Error(reason(path_ == "-" ? "cannot read" : "cannot open", errno));
    take(fd, check);
}

Input::Input(std::FILE* f, std::string name, const ReadOptions& options, KindCheck check)
    : path_(std::move(name)), options_(options) {
    // Reading goes through the descriptor and bypasses f's buffer, so bytes that f had already
    // buffered would be missed.
    const int fd = ::fcntl(::fileno(f), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw Error(reason("cannot read", errno));
    take(fd, check);
}

void Input::take(int fd_in, KindCheck check) {
    // Owns the descriptor until fd_ takes it over. When take throws, the constructor that called
    // it fails and ~Input does not run, so this object must do the closing.
    Fd fd(fd_in);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Error(reason("cannot read", errno));
    if (S_ISDIR(st.st_mode)) throw Error("is a directory");
    head_.resize(kHeadBytes);
    if (S_ISREG(st.st_mode)) {
        // The descriptor may arrive partly read, as with redirected standard input, and its
        // position then counts as the first byte: at 200 in a file of 1000 bytes, start_ is 200
        // and size_ 800. A position at or past the end gives 0 and is refused as empty.
        const off_t at = ::lseek(fd.get(), 0, SEEK_CUR);
        start_ = at > 0 ? at : 0;
        size_ = st.st_size > start_ ? static_cast<uint64_t>(st.st_size - start_) : 0;
        ssize_t n;
        do {
            // pread leaves the offset alone, which a duplicated descriptor shares with the one it
            // was made from.
            n = ::pread(fd.get(), head_.data(), head_.size(), start_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw Error(reason("cannot read", errno));
        head_.resize(static_cast<size_t>(n));
        if (size_ == 0 || head_.empty()) throw Error("is empty");
        if (check) check(head_);
        fd_ = fd.release();
        return;
    }
    // A stream: its kind from its first bytes before anything is copied.
    const ssize_t n = read_full(fd.get(), head_.data(), head_.size());
    if (n < 0) throw Error(reason("cannot read", errno));
    head_.resize(static_cast<size_t>(n));
    if (head_.empty()) throw Error("is empty");
    if (check) check(head_);
    // fd_ becomes the copy, while the stream's own descriptor is closed as fd goes out of scope.
    // head_ is passed along because reading it took those bytes out of the stream, and size_ is
    // filled in by the call.
    fd_ = spool_stream(fd.get(), head_, options_.memory_limit, size_);
    start_ = 0;
    spooled_ = true;
}

Input::~Input() {
    if (fd_ >= 0) ::close(fd_);
}

Input::Input(Input&& o) noexcept
    : path_(std::move(o.path_)),
      options_(o.options_),
      fd_(std::exchange(o.fd_, -1)),
      start_(o.start_),
      size_(o.size_),
      head_(std::move(o.head_)),
      spooled_(o.spooled_) {}

Input Input::share() const {
    Input copy;
    // The new descriptor can be closed independently but shares its file offset with fd_. Should
    // this fail, copy holds -1 and its destructor has nothing to close.
    copy.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy.fd_ < 0) throw Error(reason("cannot read", errno));
    copy.path_ = path_;
    copy.options_ = options_;
    copy.start_ = start_;
    copy.size_ = size_;
    copy.head_ = head_;
    copy.spooled_ = spooled_;
    return copy;
}

std::FILE* Input::stream() const {
    Fd fd(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    // Duplicates share one offset, so this seek also moves the streams handed out before: read
    // them one after another, not in turns.
    if (fd.get() < 0 || ::lseek(fd.get(), start_, SEEK_SET) != start_)
        throw Error(reason("cannot read", errno));
    std::FILE* f = ::fdopen(fd.get(), "rb");
    if (!f) throw Error(reason("cannot read", errno));
    // Only a successful fdopen takes the descriptor over; from then on fclose closes it, and
    // closing it here as well would be a second time.
    fd.release();
    return f;
}

void composite_row(uint8_t* rgba, uint32_t width, Rgb background) {
    const uint8_t bg[3] = {background.r, background.g, background.b};
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = rgba + 4 * static_cast<size_t>(x);
        const unsigned a = p[3];
        // The formula below would return an opaque pixel unchanged, so this only saves the work.
        if (a == 255) continue;
        // Adding 127 before the division rounds to nearest: colour 10 at alpha 13 over 0 is 130 /
        // 255 = 0.51, and (130 + 127) / 255 gives 1. At alpha 0 the result is the background
        // exactly.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + bg[c] * (255 - a) + 127) / 255);
        p[3] = 255;
    }
}

std::unique_ptr<RowSource> composite_over(std::unique_ptr<RowSource> src, Rgb background) {
    // An opaque source is returned as it is, so its rows carry no extra cost.
    if (!src->info().has_alpha) return src;
    return std::make_unique<Composited>(std::move(src), background);
}

int64_t bytes_left(std::FILE* f) {
    struct stat st {};
    const off_t at = ::ftello(f);
    // -1 means that the length cannot be known, as for a pipe, and differs from 0, which is a
    // regular file at or past its end.
    if (at < 0 || ::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size > at ? static_cast<int64_t>(st.st_size - at) : 0;
}

std::string size_text(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double v = static_cast<double>(bytes) / 1024;
    int u = 0;
    // Stops at the last unit, so larger sizes show as big numbers of TiB: 2^51 bytes are "2048
    // TiB".
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    char text[32];
    // Whole values are shown without a decimal: 1048576 gives "1 MiB" and 1536 "1.5 KiB", while
    // 1025 is not whole and gives "1.0 KiB".
    if (v == static_cast<double>(static_cast<uint64_t>(v)))
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(v), kUnits[u]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[u]);
    return text;
}

uint64_t parse_size(const std::string& text) {
    const auto bad = [&] {
        return UsageError("not a size: " + text + " (a number with K, M, G or T, e.g. 2G or 1536M)");
    };
    size_t at = 0;
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) ++at;
    const std::string number = text.substr(0, at);
    // Digits and one point at most, with at least one digit; a sign or a leading space leaves
    // number empty and is refused.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(number.begin(), number.end(), '.') > 1 || number == ".")
        throw bad();
    std::string unit = text.substr(at);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The B must go before the I: "MiB" becomes MIB, MI, then M. "B" alone leaves no unit, so the
    // number counts bytes.
    if (!unit.empty() && unit.back() == 'B') unit.pop_back();  // KB, MiB, B
    if (unit.size() == 2 && unit[1] == 'I') unit.pop_back();   // Ki, Mi
    static constexpr std::string_view kUnits = "KMGT";
    int power = 0;
    if (!unit.empty()) {
        const size_t k = unit.size() == 1 ? kUnits.find(unit[0]) : std::string_view::npos;
        if (k == std::string_view::npos) throw bad();
        // The place in kUnits gives the power of 1024, K being 1: "1.5G" is 1.5 * 1024^3 =
        // 1610612736.
        power = static_cast<int>(k) + 1;
    }
    const long double bytes = std::strtold(number.c_str(), nullptr) * std::pow(1024.0L, power);
    // The range is tested before the cast, as converting a value too large for uint64_t is
    // undefined. Written as !(bytes >= 1), the test would refuse a NaN too. "0.5" is refused,
    // "0.5K" gives 512, and a fraction of a byte is cut off.
    if (!(bytes >= 1) || bytes > static_cast<long double>(uint64_t{1} << 63)) throw bad();
    return static_cast<uint64_t>(bytes);
}

}  // namespace tv
