// sysio.cpp - reasons, whole writes, the temporary folder, printable texts.
#include "engine/util/sysio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tv {

// Independent helpers for system calls and text, keeping no state of their own between calls.
// Failures travel by errno: write_all leaves the cause there, and reason puts such a number into
// words. printable walks its text by the lengths utf8_sequence returns and escapes what is
// malformed or a control.
std::string reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        // A write that returns 0 sets no errno, so one is supplied here; retrying instead could
        // loop without end, as n would not shrink.
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string lower_case(std::string s) {
    // tolower takes only unsigned char values or EOF, and a plain char above 0x7F may be negative.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : P_tmpdir;
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::size_t utf8_sequence(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    const unsigned char b = byte(0);
    if (b < 0x80) return 1;
    std::size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;  // overlong below U+0800
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;  // overlong below U+10000
        if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;  // a continuation byte, C0, C1 or F5..FF
    }
    // Tested before byte(1) is read, which keeps the reads inside s: E2 82 at the end needs 3
    // bytes, has 2, and gives 0.
    if (s.size() - at < n) return 0;
    if (byte(1) < lo || byte(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return n;
}

std::string printable(std::string_view s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    };
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        const auto b = static_cast<unsigned char>(s[i]);
        // C2 9B is well-formed but is the control U+009B, so it becomes \xc2\x9b; C2 A0 is kept.
        const bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (n == 0 || b < 0x20 || b == 0x7F || c1) {
            // A malformed byte has n == 0 but must still advance i by one; the next byte is then
            // judged afresh.
            const std::size_t bad = std::max<std::size_t>(n, 1);
            for (std::size_t k = 0; k < bad; ++k) escape(static_cast<unsigned char>(s[i + k]));
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace tv
