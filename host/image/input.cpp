// input.cpp - an input file, the reader its first bytes call for, and
// transparency composited over the background.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/image/readers.h"

namespace tool {
namespace {

// A reader together with the stream it reads, closed after the reader.
class OwningSource final : public RowSource {
  public:
    // Takes over f as well as the reader: from here on only the destructor closes the stream.
    OwningSource(std::FILE* f, std::unique_ptr<RowSource> inner) : f_(f), inner_(std::move(inner)) {}
    ~OwningSource() override {
        // Members are destroyed only after this body, so without the reset the reader would
        // outlive the stream it reads.
        inner_.reset();
        std::fclose(f_);
    }
    const ImageInfo& info() const override { return inner_->info(); }
    void next_row(uint8_t* rgba) override { inner_->next_row(rgba); }

  private:
    std::FILE* f_;
    std::unique_ptr<RowSource> inner_;
};

// Wraps a source and blends each row in the caller's buffer, right after the inner source has
// filled it.
class Composited final : public RowSource {
  public:
    Composited(std::unique_ptr<RowSource> src, Rgb bg) : src_(std::move(src)), bg_(bg), info_(src_->info()) {
        info_.has_alpha = false;
    }
    const ImageInfo& info() const override { return info_; }
    void next_row(uint8_t* rgba) override {
        src_->next_row(rgba);
        const uint8_t bg[3] = {bg_.r, bg_.g, bg_.b};
        for (uint32_t x = 0; x < info_.width; ++x) {
            uint8_t* p = rgba + 4 * static_cast<size_t>(x);
            const unsigned a = p[3];
            if (a == 255) continue;
            // Weighted mean of pixel and background; adding 127 rounds to nearest. A sample of 100
            // with alpha 128 over 255 gives (12800 + 32385 + 127) / 255 = 177.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>((p[c] * a + bg[c] * (255 - a) + 127) / 255);
            p[3] = 255;
        }
    }

  private:
    // Must stay declared before info_, which the constructor fills from src_ and not from the
    // moved-out parameter.
    std::unique_ptr<RowSource> src_;
    Rgb bg_;
    ImageInfo info_;
};

std::string Reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Standard input, or a file that is not a regular one, copied to a
// temporary file that has no name (so nothing is left behind).
int Spool(int in) {
    const char* t = std::getenv("TMPDIR");
    std::string tmp = std::string(t && *t ? t : P_tmpdir) + "/tolvan16-input-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw Error(Reason("cannot make a temporary copy of the input", errno));
    ::unlink(tmp.c_str());
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may change errno.
            const int err = errno;
            ::close(fd);
            throw Error(Reason("cannot read", err));
        }
        if (n == 0) break;
        // write may store only part of the buffer, so the loop goes on from the first byte not yet
        // stored.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write that returns 0 sets no errno, so a full disk is reported instead.
                const int err = w < 0 ? errno : ENOSPC;
                ::close(fd);
                throw Error(Reason("cannot make a temporary copy of the input", err));
            }
            done += w;
        }
    }
    // The offset is now at the end of the copy; Input::open() seeks back to 0. The caller owns the
    // descriptor.
    return fd;
}

}  // namespace

Input::Input(std::string path) : path_(std::move(path)) {
    int fd = STDIN_FILENO;
    if (path_ != "-") {
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw Error(Reason("cannot open", errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd != STDIN_FILENO) ::close(fd);
        throw Error(Reason("cannot read", err));
    }
    if (S_ISDIR(st.st_mode)) {
        if (fd != STDIN_FILENO) ::close(fd);
        throw Error("is a directory");
    }
    if (S_ISREG(st.st_mode)) {
        // Standard input is duplicated so that the destructor closes a descriptor of its own, and
        // descriptor 0 stays open.
        fd_ = fd == STDIN_FILENO ? ::dup(fd) : fd;
    } else {
        try {
            fd_ = Spool(fd);
        } catch (...) {
            if (fd != STDIN_FILENO) ::close(fd);
            throw;
        }
        if (fd != STDIN_FILENO) ::close(fd);
        // st still describes the pipe or device, so the size tested below has to come from the
        // copy.
        if (::fstat(fd_, &st) != 0) st.st_size = 0;
    }
    if (fd_ < 0) throw Error(Reason("cannot read", errno));
    if (st.st_size == 0) {
        ::close(fd_);
        // The destructor does not run when a constructor throws, so the descriptor is closed here
        // by hand.
        fd_ = -1;
        throw Error("is empty");
    }
}

Input::~Input() {
    if (fd_ >= 0) ::close(fd_);
}

// A duplicate shares its file offset with fd_, so sources from one Input must be read one after
// the other, never interleaved.
std::unique_ptr<RowSource> Input::open() const {
    const int fd = ::dup(fd_);
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        throw Error(Reason("cannot read", err));
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        throw Error(Reason("cannot read", errno));
    }
    unsigned char head[8] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    // Read before rewind, which clears the stream's error flag. The rewind lets the chosen reader
    // see the signature again.
    const bool read_failed = std::ferror(f);
    std::rewind(f);
    try {
        if (read_failed) throw Error(Reason("cannot read", errno));
        static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // Declared inside the try block, so a throw destroys the reader before the handler closes
        // f.
        std::unique_ptr<RowSource> src;
        // The four formats differ in their first byte, so the order of the tests does not matter.
        // n keeps a short file from matching on the zeros that pad head.
        if (n >= 8 && std::memcmp(head, kPng, 8) == 0)
            src = open_png(f);
        else if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
            src = open_jpeg(f);
        else if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7')
            src = open_pnm(f);
        else if (n >= 3 && head[0] == 10 && head[1] <= 5 && head[2] <= 1)
            src = open_pcx_source(f);
        else
            throw Error("not an image this tool reads (PNG, JPEG, netpbm or PCX)");
        return std::make_unique<OwningSource>(f, std::move(src));
    } catch (...) {
        std::fclose(f);
        throw;
    }
}

std::unique_ptr<RowSource> composite_over(std::unique_ptr<RowSource> src, Rgb background) {
    // A source without alpha comes back unwrapped and costs no work per pixel.
    if (!src->info().has_alpha) return src;
    return std::make_unique<Composited>(std::move(src), background);
}

}  // namespace tool
