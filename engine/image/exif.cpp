// exif.cpp - IFD0's orientation and resolution, every read bounds-checked.
#include "engine/image/exif.h"

#include <cstring>

namespace tv {
namespace {

// Reads orientation and resolution from the first directory of a TIFF-structured Exif block, in
// either byte order. parse_jpeg_exif strips the JPEG marker and hands the rest to parse_exif,
// which walks the entries through Tiff. Damaged or truncated data raises no error: whatever was
// found before the damage is kept.
constexpr uint16_t kOrientation = 0x0112, kXResolution = 0x011A, kYResolution = 0x011B,
                   kResolutionUnit = 0x0128;
constexpr uint16_t kShort = 3, kRational = 5;

class Tiff {
  public:
    Tiff(const uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    bool big_endian = false;

    // Compares by subtraction, so that a huge offset or length cannot wrap round and pass.
    bool has(uint64_t at, uint64_t len) const { return at <= n_ && len <= n_ - at; }
    // Does no bounds check itself; callers must have asked has() for the bytes.
    uint16_t u16(std::size_t at) const {
        return big_endian ? static_cast<uint16_t>(d_[at] << 8 | d_[at + 1])
                          : static_cast<uint16_t>(d_[at] | d_[at + 1] << 8);
    }
    uint32_t u32(std::size_t at) const {
        return big_endian ? (uint32_t{u16(at)} << 16 | u16(at + 2)) : (u16(at) | uint32_t{u16(at + 2)} << 16);
    }
    // A RATIONAL at `at`, or 0 when it does not fit or divides by 0.
    double rational(uint64_t at) const {
        if (!has(at, 8)) return 0;
        const uint32_t num = u32(static_cast<std::size_t>(at)), den = u32(static_cast<std::size_t>(at) + 4);
        return den ? static_cast<double>(num) / den : 0;
    }

  private:
    const uint8_t* d_;
    std::size_t n_;
};

}  // namespace

ExifFacts parse_exif(const uint8_t* data, std::size_t size) {
    ExifFacts out;
    // The header takes 8 bytes: byte order, the number 42 and the directory's offset.
    if (!data || size < 8) return out;
    Tiff t(data, size);
    if (data[0] == 'I' && data[1] == 'I')
        t.big_endian = false;
    else if (data[0] == 'M' && data[1] == 'M')
        t.big_endian = true;
    else
        return out;
    if (t.u16(2) != 42) return out;
    const uint32_t ifd = t.u32(4);
    if (!t.has(ifd, 2)) return out;
    const uint16_t count = t.u16(ifd);
    double x = 0, y = 0;
    int unit = 2;
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each after a 2-byte count: with the directory at 8, entry 1 starts
        // at 22. The 64-bit sum cannot wrap.
        const uint64_t e = uint64_t{ifd} + 2 + 12 * uint64_t{i};
        if (!t.has(e, 12)) break;
        const auto at = static_cast<std::size_t>(e);
        const uint16_t tag = t.u16(at), type = t.u16(at + 2);
        const uint32_t n = t.u32(at + 4);
        if (n != 1) continue;
        if (type == kShort && tag == kOrientation) {
            // A SHORT sits in the first two bytes of the value field; a RATIONAL is too long for
            // it, so the field holds its offset instead.
            const uint16_t v = t.u16(at + 8);
            if (v >= 1 && v <= 8) out.orientation = v;
        } else if (type == kShort && tag == kResolutionUnit) {
            unit = t.u16(at + 8);
        } else if (type == kRational && tag == kXResolution) {
            x = t.rational(t.u32(at + 8));
        } else if (type == kRational && tag == kYResolution) {
            y = t.rational(t.u32(at + 8));
        }
    }
    // Unit 2 is the inch, also assumed when the tag is absent; 3 is the centimetre, so 100 becomes
    // 254 dpi. Other units give no resolution.
    const double per_inch = unit == 2 ? 1.0 : unit == 3 ? 2.54 : 0.0;
    // Both axes are needed; one alone leaves the two dpi fields unset.
    if (x > 0 && y > 0 && per_inch > 0) {
        out.dpi_x = x * per_inch;
        out.dpi_y = y * per_inch;
    }
    return out;
}

bool is_jpeg_exif(const uint8_t* data, std::size_t size) {
    static constexpr uint8_t kMark[6] = {'E', 'x', 'i', 'f', 0, 0};
    return data && size >= sizeof kMark && std::memcmp(data, kMark, sizeof kMark) == 0;
}

ExifFacts parse_jpeg_exif(const uint8_t* data, std::size_t size) {
    if (!is_jpeg_exif(data, size)) return {};
    // Offsets inside the block count from the byte-order mark, so the 6 marker bytes must be
    // skipped.
    return parse_exif(data + 6, size - 6);
}

}  // namespace tv
