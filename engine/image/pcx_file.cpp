// pcx_file.cpp - the PCX header, its checks, and rows decoded in pieces.
#include "engine/image/pcx_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/image/palette_file.h"
#include "engine/util/sysio.h"
#include "tolvan16_colour.h"
#include "tolvan16_pcxdecode.h"

namespace tv::pcx {
namespace {

// Turns the bytes of a PCX stream into rows of RGBA pixels or palette indices, one row per call,
// top to bottom. The header is parsed first, then checked against the file's size, and the
// resulting layout sizes the buffers and steers the rest. Building a Reader also settles the
// palette, which may need a seek to the end, and leaves the stream at the first row byte. From
// there next_row, next_indices and skip_row share one position: all three go through read_row,
// which gets its bytes from refill, so they may be mixed but a row cannot be had twice.
constexpr WORD kMaxCall = 0xFFFF;  // UNCOMPRESSPCX counts in 16 bits

// Low byte first, whatever the host's own order: the bytes 7F 02 give 0x027F, which is 639.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Bits times planes is at most 8 for these kinds, so an index fits one byte and the shifts by bits
// * planes elsewhere stay in range.
bool is_index_kind(unsigned bits, unsigned planes) {
    return (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) ||
           (bits == 1 && planes >= 1 && planes <= 4);
}

std::string plural(unsigned n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string geometry(const Header& h) {
    return plural(h.bits, "bit", "bits") + " x " + plural(h.planes, "plane", "planes");
}

// Only for the kinds read.
std::string kind_text(const Header& h) {
    std::string s = geometry(h);
    if (h.bits == 8 && h.planes == 3)
        s += " (RGB)";
    else if (h.bits == 8 && h.planes == 4)
        s += " (RGBA)";
    else
        s += " (" + std::to_string(1u << (h.bits * h.planes)) + " colours)";
    return s;
}

}  // namespace

// Reads b[0] to b[127] without a length check, so the caller must have made sure of 128 bytes, as
// read_header does through check_pcx_head. Nothing is judged here: odd values are kept for
// check_header to refuse or for a report to show.
Header parse_header(const uint8_t* b) {
    Header h;
    h.manufacturer = b[0];
    h.version = b[1];
    h.encoding = b[2];
    h.bits = b[3];
    h.x_min = le16(b + 4);
    h.y_min = le16(b + 6);
    h.x_max = le16(b + 8);
    h.y_max = le16(b + 10);
    h.h_dpi = le16(b + 12);
    h.v_dpi = le16(b + 14);
    for (std::size_t k = 0; k < 16; ++k) h.palette[k] = {b[16 + 3 * k], b[17 + 3 * k], b[18 + 3 * k]};
    h.reserved = b[64];
    h.planes = b[65];
    h.bytes_per_line = le16(b + 66);
    h.palette_info = le16(b + 68);
    h.h_screen = le16(b + 70);
    h.v_screen = le16(b + 72);
    std::copy(b + 74, b + 128, h.filler.begin());
    return h;
}

const std::array<Rgb, 16>& default_palette() {
    // The colour library's VGA palette, the same 16 colours in the same
    // order: a session on it needs no look at a picture.
    static const std::array<Rgb, 16> kVga = [] {
        // Runs once, at the first call. If it throws, the static stays unset and the next call
        // tries again.
        std::array<Rgb, 16> out{};
        tvc_options o;
        tvc_default_options(&o);
        o.palette = TVC_PALETTE_VGA;
        tvc_session* s = nullptr;
        tvc_result r{};
        // The order matters: a colour choice is asked for only on a session that opened, and the
        // count is looked at only once the choice has filled r.
        const bool ok = tvc_open(&o, 1, 1, &s) == TVC_OK && tvc_choose(s, &r) == TVC_OK && r.count == out.size();
        // Closed before the throw below, so that a failed choice does not leak the session. The
        // colours are read from r, not from s.
        tvc_close(s);
        if (!ok) throw Error("the colour library gave no VGA palette");
        for (size_t i = 0; i < out.size(); ++i) out[i] = {r.colours[3 * i], r.colours[3 * i + 1], r.colours[3 * i + 2]};
        return out;
    }();
    return kVga;
}

Layout check_header(const Header& h, uint64_t file_size) {
    // The kind is settled before all else, since the shifts and the palette's place further down
    // hold only for kinds that are read.
    const bool truecolour = h.bits == 8 && (h.planes == 3 || h.planes == 4);
    if (!is_index_kind(h.bits, h.planes) && !truecolour)
        throw Error("a PCX file of " + geometry(h) +
                    " is not a kind this tool reads (it reads 1 bit x 1 to 4 planes, 2, 4 or 8 bits x 1 "
                    "plane, 8 bits x 3 or 4 planes)");
    if (h.encoding > 1)
        throw Error("unknown PCX encoding " + std::to_string(h.encoding) +
                    " (1 is run-length coded, 0 stored as is)");
    if (h.x_max < h.x_min || h.y_max < h.y_min)
        throw Error("the header's window is reversed: x " + std::to_string(h.x_min) + " to " +
                    std::to_string(h.x_max) + ", y " + std::to_string(h.y_min) + " to " +
                    std::to_string(h.y_max));
    Layout l;
    // Both ends of the window belong to it, hence the 1: x from 0 to 639 is 640 pixels. The sum is
    // made in 32 bits because 0 to 65,535 gives 65,536, which 16 bits cannot hold.
    l.width = uint32_t{h.x_max} - h.x_min + 1;
    l.height = uint32_t{h.y_max} - h.y_min + 1;
    if (h.bytes_per_line == 0) throw Error("the header's plane-line length is 0 bytes");
    // Rounded up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes. A longer line is
    // accepted, and the row converters ignore its padding.
    const uint64_t needed = (uint64_t{l.width} * h.bits + 7) / 8;
    if (h.bytes_per_line < needed)
        throw Error("the header's plane-line length of " + std::to_string(h.bytes_per_line) +
                    " bytes is too short for " + std::to_string(l.width) + " pixels of " +
                    plural(h.bits, "bit", "bits") + " (" + std::to_string(needed) + " bytes)");
    l.line_bytes = uint32_t{h.planes} * h.bytes_per_line;
    l.row_bytes = uint64_t{l.line_bytes} * l.height;
    l.colours = truecolour ? 0 : 1u << (h.bits * h.planes);
    l.palette_at_end = h.bits == 8 && h.planes == 1;
    l.kind = kind_text(h) + (h.encoding ? ", run-length coded" : ", stored uncompressed");

    // The size must cover the header and any end palette before the subtraction below, which would
    // otherwise wrap to a huge unsigned number and let every later size check pass.
    const uint64_t overhead = kHeaderSize + (l.palette_at_end ? kEndPaletteSize : 0);
    if (file_size < overhead)
        throw Error("the file (" + std::to_string(file_size) +
                    " bytes) is too short for the header and the 256-colour palette at its end");
    l.data_bytes = file_size - overhead;
    // A two-byte code stands for at most 63 bytes.
    l.least_coded = h.encoding ? (l.row_bytes * 2 + 62) / 63 : l.row_bytes;
    // For example, 640 x 480 in 1 bit x 4 planes with 80-byte lines has rows of 320 bytes, 153,600
    // in all. Run-length coded they need at least (307,200 + 62) / 63 = 4,877 bytes, so a file
    // with fewer after its header is refused here.
    if (l.least_coded > l.data_bytes)
        throw Error("the header claims " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                    " pixels, whose rows take at least " + std::to_string(l.least_coded) +
                    " bytes, but the file holds " + std::to_string(l.data_bytes) + " after the header" +
                    (l.palette_at_end ? " and before the palette" : ""));
    // By division, so that no product can wrap, before anything is sized.
    if (l.height > kMaxPixels / l.width)
        throw Error("the header's window of " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                    " pixels is more than the " + std::to_string(kMaxPixels) + " pixels a PCX file may have");
    return l;
}

// ---- The input -------------------------------------------------------------

void check_pcx_head(std::string_view head) {
    const auto b = reinterpret_cast<const uint8_t*>(head.data());
    // Comes first because an empty view has no byte to look at. The first byte is then judged
    // before the length, so a short file of another type is reported as not PCX rather than as too
    // short.
    if (head.empty()) throw Error("is empty");
    if (b[0] != 10) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", b[0]);
        throw Error(std::string("not a PCX file (its first byte is ") + hex + ", not 0x0A)");
    }
    if (head.size() < kHeaderSize)
        throw Error("too short for a PCX file: " + std::to_string(head.size()) +
                    " bytes, and the header alone takes 128");
    // Within the view only because the length was checked above.
    const uint8_t v = b[1];
    if (v != 0 && v != 2 && v != 3 && v != 4 && v != 5)
        throw Error("not a PCX file (its version byte is " + std::to_string(v) + ", not 0, 2, 3, 4 or 5)");
}

// The head is checked again here, so this holds its 128-byte promise to parse_header for whatever
// Input it is given.
Header read_header(const Input& in) {
    check_pcx_head(in.head());
    return parse_header(reinterpret_cast<const uint8_t*>(in.head().data()));
}

Input open_input(std::FILE* f, const ReadOptions& options) { return Input(f, "", options, check_pcx_head); }

// ---- The reader ------------------------------------------------------------

Reader::Reader(Input in, std::size_t piece_bytes)
    : in_(std::move(in)),
      f_(in_.stream(), std::fclose),
      header_(read_header(in_)),
      layout_(check_header(header_, in_.size())) {
    // The initialisers above depend on the order in which the members are declared: in_ gives the
    // stream and the header, and the layout needs both the header and the size.
    const Header& h = header_;
    // The offset is taken before any seek, and later seeks are relative to it, so a picture that
    // starts partway into its stream is read correctly.
    base_ = ::ftello(f_.get());
    if (base_ < 0) throw Error(reason("cannot read", errno));
    if (layout_.palette_at_end) {
        uint8_t end[kEndPaletteSize];
        // Cannot go below the header: check_header has already required at least 128 + 769 bytes
        // for this kind.
        const auto at = static_cast<off_t>(base_ + static_cast<int64_t>(in_.size() - kEndPaletteSize));
        if (::fseeko(f_.get(), at, SEEK_SET) != 0 || std::fread(end, 1, sizeof end, f_.get()) != sizeof end)
            throw Error(reason("cannot read the palette at the end", errno));
        if (end[0] != kEndPaletteMark)
            throw Error(
                "the 256-colour palette at the end of the file is missing (the byte 769 before the "
                "end is " +
                std::to_string(end[0]) + ", not 12)");
        // The mark takes end[0], so entry k starts at 1 + 3k; entry 255 takes bytes 766 to 768,
        // the last three.
        for (std::size_t k = 0; k < 256; ++k)
            palette_.push_back({end[1 + 3 * k], end[2 + 3 * k], end[3 + 3 * k]});
        palette_source_ = "the end of the file";
    }
    // Needed whether or not the palette was read, as refill reads on from wherever the stream
    // stands and does no seek of its own.
    if (::fseeko(f_.get(), static_cast<off_t>(base_ + static_cast<int64_t>(kHeaderSize)), SEEK_SET) != 0)
        throw Error(reason("cannot read", errno));
    if (!layout_.palette_at_end && layout_.colours) {
        // A palette whose entries in use are all one colour tells nothing.
        const auto used = h.palette.begin() + std::min(layout_.colours, 16u);
        // Only the entries that the kind can index are compared: a 4-colour picture whose first
        // four entries are all black falls back to a standard palette even if entries 4 to 15 hold
        // colours.
        const bool useless = std::all_of(h.palette.begin(), used, [&](Rgb c) { return c == h.palette[0]; });
        if (!useless) {
            palette_.assign(h.palette.begin(), used);
            palette_source_ = "the header";
        } else if (layout_.colours == 2) {
            palette_ = {{0, 0, 0}, {255, 255, 255}};
            palette_source_ = "black and white (the header's entries are all one colour)";
        } else {
            // Takes just as many entries as there are indices, 4, 8 or 16, so that palette_ has
            // one entry for each index value and the lookups need no range check.
            palette_.assign(default_palette().begin(), default_palette().begin() + layout_.colours);
            palette_source_ = "the standard VGA palette (the header's entries are all one colour)";
        }
    }
    // The RGB(A) kinds leave both palettes empty, which is how index_palette and next_indices tell
    // them apart. Indexed pixels are all opaque.
    if (!palette_.empty()) {
        index_palette_.colours = palette_;
        index_palette_.alpha.assign(palette_.size(), 255);
    }
    row_.resize(layout_.line_bytes);
    // No larger than the row data, so a small file gets a small buffer, but at least 2 bytes even
    // if there is less data: a run's count and value must fit together.
    piece_.resize(static_cast<std::size_t>(std::min<uint64_t>(std::max<std::size_t>(piece_bytes, 2),
                                                              std::max<uint64_t>(layout_.data_bytes, 2))));
    left_ = layout_.data_bytes;
    info_.width = layout_.width;
    info_.height = layout_.height;
    info_.kind = "PCX, " + layout_.kind;
    info_.has_alpha = h.bits == 8 && h.planes == 4;
    info_.dpi_x = h.h_dpi;
    info_.dpi_y = h.v_dpi;
}

Reader::~Reader() = default;

// Moves the undecoded tail to the front of piece_ and fills the rest from the file. Reading is
// limited to left_, which keeps the end palette from being decoded as row data.
void Reader::refill() {
    // The two ranges may overlap, so memcpy would not do.
    std::memmove(piece_.data(), piece_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(piece_.size() - len_, left_));
    const std::size_t got = std::fread(piece_.data() + len_, 1, want, f_.get());
    if (got < want) {
        if (std::ferror(f_.get())) throw Error(reason("cannot read", errno));
        left_ = 0;  // the file shrank while it was read
    } else {
        left_ -= got;
    }
    len_ += got;
}

// rows_read_ counts whole rows, so the row that failed is the next one: a file that ends in its
// first row is reported as row 1.
void Reader::ends_early(const char* how) const {
    throw Error("the rows end early, in row " + std::to_string(rows_read_ + 1) + " of " +
                std::to_string(layout_.height) + ": " + how);
}

// Fills row_ with the next row, all planes, in as many steps as the pieces of the file require.
// rows_read_ goes up only at the end, so a row that fails is not counted, while consumed_ grows as
// bytes are used and then includes those of the unfinished row.
void Reader::read_row() {
    if (rows_read_ == layout_.height) throw Error("all rows have been read");
    const std::size_t need = row_.size();
    std::size_t filled = 0;
    while (filled < need) {
        // One byte is not enough to go on with while more remain, since it may be a count whose
        // value lies in the next piece.
        if (len_ - pos_ < 2 && left_ > 0) refill();
        const std::size_t avail = len_ - pos_;
        if (avail == 0) ends_early("the file is cut short");
        if (!header_.encoding) {
            const std::size_t n = std::min(need - filled, avail);
            std::memcpy(row_.data() + filled, piece_.data() + pos_, n);
            filled += n;
            pos_ += n;
            consumed_ += n;
            continue;
        }
        WORD produced = 0, used = 0;
        // Both lengths are capped before the casts, which would otherwise drop high bits: a
        // default piece of 65,536 bytes would become 0. A row of four 65,535-byte lines is 262,140
        // bytes and takes at least four calls.
        UNCOMPRESSPCX(row_.data() + filled, piece_.data() + pos_,
                      static_cast<WORD>(std::min<std::size_t>(need - filled, kMaxCall)),
                      static_cast<WORD>(std::min<std::size_t>(avail, kMaxCall)), &produced, &used);
        filled += produced;
        pos_ += used;
        consumed_ += used;
        // Neither: the one byte left is a count byte whose value is not here.
        if (produced == 0 && used == 0) {
            if (left_ == 0) ends_early("the file's last byte is a run's count byte without its value");
            refill();
        }
    }
    ++rows_read_;
}

// The row still has to be decoded, as the length of a coded row is known only once its codes have
// been followed.
void Reader::skip_row() { read_row(); }

const RowSource::IndexPalette* Reader::index_palette() const {
    return index_palette_.colours.empty() ? nullptr : &index_palette_;
}

void Reader::next_indices(uint8_t* out) {
    // Tested before read_row, so that a refused call does not use up a row.
    if (index_palette_.colours.empty()) throw Error("this picture's rows are not indices");
    read_row();
    const Header& h = header_;
    const uint32_t w = layout_.width;
    const uint8_t* row = row_.data();
    const std::size_t bpl = h.bytes_per_line;
    if (h.planes == 1) {
        const unsigned bits = h.bits, mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < w; ++x) {
            // With 2 bits, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, which
            // leaves that byte's bits 5 and 4.
            const uint32_t bit = x * bits;
            out[x] = static_cast<uint8_t>((row[bit >> 3] >> (8 - bits - (bit & 7))) & mask);
        }
    } else {
        for (uint32_t x = 0; x < w; ++x) {
            unsigned v = 0;
            for (unsigned k = 0; k < h.planes; ++k)
                v |= ((row[k * bpl + (x >> 3)] >> (7 - (x & 7))) & 1u) << k;
            out[x] = static_cast<uint8_t>(v);
        }
    }
}

// Writes 4 * width bytes to rgba in the order red, green, blue, alpha; the caller provides the
// room. Alpha is 255 except for the four-plane kind.
void Reader::next_row(uint8_t* rgba) {
    read_row();
    const Header& h = header_;
    const uint32_t w = layout_.width;
    const uint8_t* row = row_.data();
    const std::size_t bpl = h.bytes_per_line;
    auto put = [&](uint32_t x, Rgb c, uint8_t a) {
        uint8_t* px = rgba + 4 * std::size_t{x};
        px[0] = c.r;
        px[1] = c.g;
        px[2] = c.b;
        px[3] = a;
    };
    if (h.bits == 8 && h.planes >= 3) {
        for (uint32_t x = 0; x < w; ++x)
            put(x, {row[x], row[bpl + x], row[2 * bpl + x]}, h.planes == 4 ? row[3 * bpl + x] : 255);
    } else if (h.planes == 1) {  // packed: the first pixel in the byte's top bits
        const unsigned bits = h.bits, mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t bit = x * bits;
            put(x, palette_[(row[bit >> 3] >> (8 - bits - (bit & 7))) & mask], 255);
        }
    } else {  // bit planes: plane k holds bit k of the index
        // Eight pixels at a time: each plane's byte spread to one byte a
        // pixel (the first pixel in the byte's top bit), the planes' bits
        // shifted into place, then each index looked up as a whole pixel.
        static constexpr auto kSpread = [] {
            std::array<uint64_t, 256> t{};
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned b = 0; b < 8; ++b)
                    if (v >> (7 - b) & 1) t[v] |= uint64_t{1} << (8 * b);
            return t;
        }();
        std::array<uint32_t, 16> pixel{};
        for (unsigned i = 0; i < (1u << h.planes); ++i) {
            const Rgb c = palette_[i];
            pixel[i] = static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 |
                       static_cast<uint32_t>(c.b) << 16 | uint32_t{255} << 24;
        }
        for (uint32_t x0 = 0; x0 < w; x0 += 8) {
            uint64_t indices = 0;
            for (unsigned k = 0; k < h.planes; ++k) indices |= kSpread[row[k * bpl + (x0 >> 3)]] << k;
            // The last group may be partial: a width of 10 gives 8 and then 2, and the padding
            // bits must not be written past the end of the caller's row.
            const uint32_t n = std::min<uint32_t>(8, w - x0);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t v = pixel[(indices >> (8 * i)) & 0xFF];
                uint8_t* px = rgba + 4 * static_cast<std::size_t>(x0 + i);
                // Stored byte by byte, so the output order does not depend on the host's byte
                // order.
                px[0] = static_cast<uint8_t>(v);
                px[1] = static_cast<uint8_t>(v >> 8);
                px[2] = static_cast<uint8_t>(v >> 16);
                px[3] = static_cast<uint8_t>(v >> 24);
            }
        }
    }
}

}  // namespace tv::pcx

namespace tv {

// Only the first 16 entries are filled, and count tells users of the palette to stop there.
Palette vga_palette() {
    Palette p;
    p.count = 16;
    std::copy(pcx::default_palette().begin(), pcx::default_palette().end(), p.colours.begin());
    return p;
}

}  // namespace tv
