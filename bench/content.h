// content.h - the pages the benchmarks code, the same in every program
// here and in bench/peers.py (which writes them as files):
//
//   flat   every pixel colour 9
//   mixed  a page of flat areas and pictures: 300-pixel wide bands of one
//          colour each, with one cell in five of a 97 x 61 grid noise
//   noise  every pixel a random colour (the coder's hardest page)
//
// Pixels are colour indices 0 to 15, one byte each, row after row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchpage {

enum class Kind { kFlat, kMixed, kNoise };
constexpr Kind kKinds[] = {Kind::kFlat, Kind::kMixed, Kind::kNoise};

inline const char* Name(Kind k) { return k == Kind::kFlat ? "flat" : k == Kind::kMixed ? "mixed" : "noise"; }

// xorshift32, so that the page is the same everywhere (peers.py has it too).
class Noise {
  public:
    uint8_t Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return static_cast<uint8_t>(s_ >> 24 & 15);
    }

  private:
    uint32_t s_ = 2463534242u;
};

inline std::vector<uint8_t> Pixels(Kind kind, int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    Noise noise;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t& p = px[static_cast<size_t>(y) * w + x];
            switch (kind) {
                case Kind::kFlat: p = 9; break;
                case Kind::kMixed: p = (x / 97 + y / 61) % 5 == 0 ? noise.Next() : static_cast<uint8_t>((x / 300) % 16); break;
                case Kind::kNoise: p = noise.Next(); break;
            }
        }
    }
    return px;
}

}  // namespace benchpage
