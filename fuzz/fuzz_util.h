// fuzz_util.h - what the fuzz targets share: reading the input as fields,
// exact-size heap blocks and invariants that abort.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tolvan16.h"

// Aborts, naming the invariant, when it does not hold: libFuzzer keeps the
// input that got here, the replay fails.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "invariant broken: %s\n  at %s:%d\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

using Bytes = std::vector<BYTE>;

// The input read front to back; past its end every field reads as 0.
class Input {
  public:
    Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    BYTE U8() { return n_ ? (--n_, *p_++) : 0; }
    WORD U16() {
        const WORD lo = U8();
        return static_cast<WORD>(lo | U8() << 8);
    }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    // The bytes left, at most max of them; they are used up.
    Bytes Rest(size_t max) {
        const size_t k = n_ < max ? n_ : max;
        Bytes b(p_, p_ + k);
        p_ += k;
        n_ -= k;
        return b;
    }
    size_t Left() const { return n_; }

  private:
    const uint8_t* p_;
    size_t n_;
};

// How a decoding is cut into calls: 1 to 16 (room, feed) pairs, used in
// turn.  A byte below 0xF0 is taken as it is; above, room grows in steps of
// bigRoom and the feed becomes "all that is left".
inline std::vector<std::pair<size_t, size_t>> Cuts(Input& input, size_t bigRoom) {
    std::vector<std::pair<size_t, size_t>> cuts(input.U8() % 16 + 1);
    for (auto& [room, feed] : cuts) {
        const BYTE r = input.U8(), f = input.U8();
        room = r < 0xF0 ? r : (r - 0xEFu) * bigRoom;
        feed = f < 0xF0 ? f : SIZE_MAX;
    }
    return cuts;
}

// A heap block of exactly n bytes (n may be 0): with AddressSanitizer any
// access past it is reported.
class Block {
  public:
    explicit Block(size_t n, BYTE fill = 0) : n_(n), p_(new BYTE[n]) {
        if (n) std::memset(p_.get(), fill, n);
    }
    explicit Block(const Bytes& b) : Block(b.size()) {
        if (!b.empty()) std::memcpy(p_.get(), b.data(), b.size());
    }
    Block(const BYTE* p, size_t n) : Block(n) {
        if (n) std::memcpy(p_.get(), p, n);
    }
    BYTE* data() { return p_.get(); }
    const BYTE* data() const { return p_.get(); }
    size_t size() const { return n_; }
    Bytes Copy() const { return Bytes(p_.get(), p_.get() + n_); }
    bool Holds(const Bytes& b) const {
        return b.size() == n_ && (n_ == 0 || !std::memcmp(p_.get(), b.data(), n_));
    }

  private:
    size_t n_;
    std::unique_ptr<BYTE[]> p_;
};

// Whether the n bytes at p are all v (compared as memory, not byte by byte,
// which the fuzzer's instrumentation would make slow).
inline bool AllAre(const BYTE* p, size_t n, BYTE v) {
    return n == 0 || (p[0] == v && std::memcmp(p, p + 1, n - 1) == 0);
}

// A small generator for filler bytes, seeded from the input.
class Mix {
  public:
    explicit Mix(uint32_t seed) : s_(seed * 2654435761u + 0x9E3779B9u) {
        if (s_ == 0) s_ = 1;
    }
    BYTE Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return static_cast<BYTE>(s_ >> 11);
    }

  private:
    uint32_t s_;
};

}  // namespace fuzz
