// read_pnm.cpp - netpbm's formats, read directly.
//
//   P1 plain PBM   P2 plain PGM   P3 plain PPM      ASCII numbers
//   P4 raw PBM     P5 raw PGM     P6 raw PPM        binary samples
//   P7 PAM         WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE, ENDHDR lines
//
// The header's numbers are separated by whitespace, with '#' comments to
// the end of a line ('\n' or '\r', as netpbm ends them).  In a raw file one
// whitespace byte ends the header, or a comment right after the last
// number (netpbm reads "255# made by ...\n" so; the samples start after
// the comment's end).  PBM's 1 is black; a PAM's BLACKANDWHITE 1 is white,
// as in every other grey format.  Samples are one byte when maxval is
// below 256, else two bytes, most significant first; maxval is 1 to
// 65535.  A PAM of depth 1 is grey, 2 grey and alpha, 3 RGB, 4 RGB and
// alpha; its TUPLTYPE is shown in the kind, its bytes that are not
// printable escaped.  A sample above maxval, or data that ends early, is
// an error; so is a header that claims more samples than the rest of its
// file could hold (a raw sample takes its bytes, a plain one at least a
// digit and a space), refused before anything is allocated for them.
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/image/readers.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

class PnmSource final : public RowSource {
  public:
    explicit PnmSource(std::FILE* f) : f_(f) {
        if (std::fgetc(f_) != 'P') throw Error("not a netpbm file");
        kind_ = std::fgetc(f_) - '0';
        if (kind_ < 1 || kind_ > 7) throw Error("not a netpbm file");
        if (kind_ == 7) {
            read_pam_header();
        } else {
            info_.width = read_number("width");
            info_.height = read_number("height");
            maxval_ = kind_ == 1 || kind_ == 4 ? 1 : read_number("maxval");
            depth_ = kind_ == 3 || kind_ == 6 ? 3 : 1;
            if (kind_ >= 4) end_raw_header();
        }
        if (info_.width == 0 || info_.height == 0) throw Error("an image of no pixels");
        if (maxval_ < 1 || maxval_ > 65535)
            throw Error("maxval " + std::to_string(maxval_) + " is not 1 to 65535");
        if (depth_ < 1 || depth_ > 4)
            throw Error("a PAM of depth " + std::to_string(depth_) + " (1 to 4 are read)");
        static const char* const kNames[] = {"",    "plain PBM", "plain PGM", "plain PPM",
                                             "PBM", "PGM",       "PPM",       "PAM"};
        info_.kind = std::string(kNames[kind_]) + (tupltype_.empty() ? "" : " " + printable(tupltype_)) +
                     (maxval_ != 1 && maxval_ != 255 ? ", maxval " + std::to_string(maxval_) : "");
        info_.has_alpha = depth_ == 2 || depth_ == 4;
        check_size_against_file();
    }

    const ImageInfo& info() const override { return info_; }

    void next_row(uint8_t* rgba) override {
        const uint32_t w = info_.width;
        if (values_.empty()) {  // sized at the first row, once the tool has checked the size
            const size_t samples = static_cast<size_t>(w) * depth_;
            raw_.resize(kind_ == 4 ? (w + 7) / 8 : samples * (maxval_ > 255 ? 2 : 1));
            values_.resize(samples);
        }
        if (kind_ == 4) {
            refill();
            for (uint32_t x = 0; x < w; ++x) values_[x] = (raw_[x / 8] >> (7 - x % 8)) & 1 ? 0 : 1;
        } else if (kind_ >= 5) {
            refill();
            const bool wide = maxval_ > 255;
            for (size_t i = 0; i < values_.size(); ++i)
                values_[i] = wide ? (raw_[2 * i] << 8 | raw_[2 * i + 1]) : raw_[i];
        } else {
            for (uint32_t& v : values_) v = kind_ == 1 ? bit_at() : read_number("sample");
            if (kind_ == 1)
                for (uint32_t& v : values_) v = 1 - v;
        }
        for (uint32_t v : values_)
            if (v > maxval_) throw Error("a sample above maxval " + std::to_string(maxval_));
        // PBM's samples are inverted above, so 1 is white in every kind.
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t* s = &values_[static_cast<size_t>(x) * depth_];
            uint8_t* o = rgba + 4 * static_cast<size_t>(x);
            if (depth_ >= 3) {
                o[0] = scale_to_8(s[0], maxval_);
                o[1] = scale_to_8(s[1], maxval_);
                o[2] = scale_to_8(s[2], maxval_);
            } else {
                o[0] = o[1] = o[2] = scale_to_8(s[0], maxval_);
            }
            o[3] = depth_ == 2 || depth_ == 4 ? scale_to_8(s[depth_ - 1], maxval_) : 255;
        }
    }

  private:
    // After the last number of a raw header: one whitespace byte, or a
    // comment that runs to the end of its line.
    void end_raw_header() {
        const int c = std::fgetc(f_);
        if (c == '#') {
            int d;
            while ((d = std::fgetc(f_)) != '\n' && d != '\r')
                if (d == EOF) throw Error("the netpbm data ends in the comment after its header");
        } else if (c == EOF || !std::isspace(c)) {
            throw Error("malformed netpbm header");
        }
    }

    // What the samples the header claims take at the least, against what
    // is left of the file (when it is a regular file, as every Input is).
    void check_size_against_file() {
        const int64_t left = bytes_left(f_);
        if (left < 0) return;
        // Products that overflow 64 bits are more than any file holds.
        uint64_t samples = 0, least = 0;
        bool huge = __builtin_mul_overflow(uint64_t{info_.width}, uint64_t{info_.height}, &samples) ||
                    __builtin_mul_overflow(samples, uint64_t{depth_}, &samples);
        if (kind_ == 4)
            huge = __builtin_mul_overflow((info_.width + uint64_t{7}) / 8, uint64_t{info_.height}, &least);
        else if (kind_ >= 5)
            huge = huge || __builtin_mul_overflow(samples, uint64_t{maxval_ > 255 ? 2u : 1u}, &least);
        else if (kind_ == 1)
            least = samples;  // P1's digits need no space between them
        else
            huge = huge || __builtin_mul_overflow(samples, uint64_t{2}, &least), --least;  // "0 0 ... 0"
        if (huge || least > static_cast<uint64_t>(left))
            throw Error("the header claims " + std::to_string(info_.width) + " x " +
                        std::to_string(info_.height) + " pixels, whose samples take at least " +
                        (huge ? std::string("more than 2^64") : std::to_string(least)) +
                        " bytes, but the file holds " + std::to_string(left) + " after the header");
    }

    void refill() {
        if (std::fread(raw_.data(), 1, raw_.size(), f_) != raw_.size())
            throw Error("the pixel data ends early");
    }

    int skip_space() {
        int c = std::fgetc(f_);
        for (;;) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != EOF) c = std::fgetc(f_);
            } else if (c != EOF && std::isspace(c)) {
                c = std::fgetc(f_);
            } else {
                return c;
            }
        }
    }

    uint32_t read_number(const char* what) {
        int c = skip_space();
        if (c == EOF) throw Error(std::string("the data ends before the ") + what);
        if (!std::isdigit(c)) throw Error(std::string("malformed netpbm file: no number for the ") + what);
        uint64_t v = 0;
        while (c != EOF && std::isdigit(c)) {
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > 0xFFFFFFFFu) throw Error(std::string("the ") + what + " is too large");
            c = std::fgetc(f_);
        }
        if (c != EOF) std::ungetc(c, f_);
        return static_cast<uint32_t>(v);
    }

    // Plain PBM's digits need no space between them.
    uint32_t bit_at() {
        const int c = skip_space();
        if (c == EOF) throw Error("the pixel data ends early");
        if (c != '0' && c != '1') throw Error("malformed plain PBM data");
        return static_cast<uint32_t>(c - '0');
    }

    std::string read_word() {
        std::string w;
        int c = skip_space();
        while (c != EOF && !std::isspace(c)) {
            w += static_cast<char>(c);
            if (w.size() > 64) throw Error("malformed PAM header");
            c = std::fgetc(f_);
        }
        if (c == '\n' || c == EOF) {
            if (c != EOF) std::ungetc(c, f_);
        }
        return w;
    }

    // The rest of the line, without the spaces around it; several
    // TUPLTYPE lines are joined with a space, as netpbm joins them.
    void read_tuple_type() {
        std::string text;
        int c = std::fgetc(f_);
        while (c == ' ' || c == '\t') c = std::fgetc(f_);
        for (; c != '\n' && c != EOF; c = std::fgetc(f_))
            if (text.size() < 256) text += static_cast<char>(c);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        if (!text.empty()) tupltype_ += (tupltype_.empty() ? "" : " ") + text;
    }

    void read_pam_header() {
        bool w = false, h = false, d = false, m = false;
        for (;;) {
            const std::string key = read_word();
            if (key.empty()) throw Error("the PAM header has no ENDHDR");
            if (key == "ENDHDR") break;
            if (key == "WIDTH")
                info_.width = read_number("width"), w = true;
            else if (key == "HEIGHT")
                info_.height = read_number("height"), h = true;
            else if (key == "DEPTH")
                depth_ = read_number("depth"), d = true;
            else if (key == "MAXVAL")
                maxval_ = read_number("maxval"), m = true;
            else if (key == "TUPLTYPE")
                read_tuple_type();
            else
                throw Error("the PAM header has an unknown line " + printable(key));
        }
        int c;  // the rest of the ENDHDR line
        while ((c = std::fgetc(f_)) != '\n')
            if (c == EOF) throw Error("the PAM data ends after its header");
        if (!w || !h || !d || !m) throw Error("the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    }

    std::FILE* f_;
    int kind_ = 0;
    uint32_t maxval_ = 255, depth_ = 1;
    ImageInfo info_;
    std::string tupltype_;
    std::vector<uint8_t> raw_;
    std::vector<uint32_t> values_;
};

}  // namespace

std::unique_ptr<RowSource> open_pnm(std::FILE* f, const ReadOptions&) {
    return std::make_unique<PnmSource>(f);
}

}  // namespace tv
