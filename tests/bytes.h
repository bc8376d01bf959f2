// bytes.h - byte strings for tests: hex text both ways, and heap blocks of
// exactly the size a routine is told, so that the sanitizer build reports
// any access past them.  The plain build puts guard bytes after each block
// that must come back untouched.
//
// Hex text: "C2 55 50"; "41*63" is 63 bytes of 41; "00-7F" the bytes 00 to
// 7F in order; "|" may separate groups (planes, packets) and is skipped.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tolvan16.h"

namespace testbytes {

using Bytes = std::vector<BYTE>;

inline Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        if (tok == "|") continue;
        const size_t star = tok.find('*'), dash = tok.find('-');
        const auto v = static_cast<unsigned>(std::stoul(tok.substr(0, std::min(star, dash)), nullptr, 16));
        if (dash != std::string::npos) {
            const auto last = static_cast<unsigned>(std::stoul(tok.substr(dash + 1), nullptr, 16));
            for (unsigned b = v; b <= last; ++b) out.push_back(static_cast<BYTE>(b));
        } else {
            const size_t n = star == std::string::npos ? 1 : std::stoul(tok.substr(star + 1));
            out.insert(out.end(), n, static_cast<BYTE>(v));
        }
    }
    return out;
}

// The other way, runs of four or more written as "41*63".
inline std::string Hex(const Bytes& b) {
    std::string s;
    char buf[32];
    for (size_t i = 0; i < b.size();) {
        size_t n = 1;
        while (i + n < b.size() && b[i + n] == b[i]) ++n;
        if (n < 4) n = 1;
        if (n == 1)
            std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b[i]);
        else
            std::snprintf(buf, sizeof buf, "%s%02X*%zu", s.empty() ? "" : " ", b[i], n);
        s += buf;
        i += n;
    }
    return s.empty() ? "(nothing)" : s;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kGuard = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kGuard = 0;
#else
constexpr size_t kGuard = 8;
#endif
#else
constexpr size_t kGuard = 8;
#endif

// Guard bytes alternate FE and 41: to either decoder a run of 41s, so one
// that read past its input would show them in its output.
constexpr BYTE GuardByte(size_t i) { return i % 2 ? 0x41 : 0xFE; }

// A heap block of n usable bytes; guard bytes follow in the plain build.
class Block {
  public:
    Block(size_t n, BYTE fill) : n_(n), p_(new BYTE[n + kGuard]) {
        std::memset(p_.get(), fill, n);
        for (size_t i = 0; i < kGuard; ++i) p_[n + i] = GuardByte(i);
    }
    explicit Block(const Bytes& b) : Block(b.size(), 0) {
        if (!b.empty()) std::memcpy(p_.get(), b.data(), b.size());
    }
    BYTE* data() { return p_.get(); }
    Bytes Head(size_t n) const { return Bytes(p_.get(), p_.get() + std::min(n, n_)); }
    Bytes All() const { return Head(n_); }
    bool GuardIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (p_[n_ + i] != GuardByte(i)) return false;
        return true;
    }

  private:
    size_t n_;
    std::unique_ptr<BYTE[]> p_;
};

}  // namespace testbytes
