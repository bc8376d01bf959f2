// packbits_decode_fuzz.cpp - the PackBits decoders on arbitrary bytes.
//
// Input: a count c, then (c % 16) + 1 pairs of bytes, each a room and an
// input piece (below 0xF0 the number itself; a room from 0xF0 up is
// (n - 0xEF) * 256 bytes, an input piece from 0xF0 up is all that is left),
// used in turn and over again; the rest, at most 1,000 bytes, is the stream.
//
// A model kept apart from the decoders splits the stream into its whole
// packets and a cut last one.  UNCOMPPACKBITSN, in one call and in pieces
// (moving on by the consumed count), must give exactly the whole packets'
// bytes and stop only at a packet that is cut or does not fit; UNCOMPPACKBITS
// must give the same and what is there of a cut literal, and read nothing
// past the count.  Then the stream, taken as source bytes, must come back
// from the packets COMPPACKBITS makes of it.  Every buffer is a heap block
// of exactly the size the routine is told.
#include <algorithm>

#include "codecs/runcomp.h"
#include "fuzz/fuzz_util.h"

namespace {

using fuzz::Block;
using fuzz::Bytes;

constexpr size_t kMaxStream = 1000;  // decodes to at most 64,500 bytes

size_t PacketLength(BYTE k) { return k < 0x80 ? k + 2u : 2u; }
size_t PacketOutput(BYTE k) { return k < 0x80 ? k + 1u : 257u - k; }

struct Model {
    Bytes out;                 // what the whole packets decode to
    size_t consumed;           // their length
    std::vector<size_t> ends;  // where each whole packet ends
};

Model Reference(const Bytes& s) {
    Model m{{}, 0, {0}};
    while (m.consumed < s.size()) {
        const BYTE k = s[m.consumed];
        if (PacketLength(k) > s.size() - m.consumed) break;
        if (k < 0x80) {
            m.out.insert(m.out.end(), s.begin() + static_cast<std::ptrdiff_t>(m.consumed + 1),
                         s.begin() + static_cast<std::ptrdiff_t>(m.consumed + 1 + PacketOutput(k)));
        } else {
            m.out.insert(m.out.end(), PacketOutput(k), s[m.consumed + 1]);
        }
        m.consumed += PacketLength(k);
        m.ends.push_back(m.consumed);
    }
    return m;
}

struct Call {
    Bytes out;
    WORD consumed;
};

// UNCOMPPACKBITSN on copies of exactly cbSrc and cbDst bytes.
Call Bounded(const BYTE* src, WORD cbSrc, WORD cbDst) {
    Block in(src, cbSrc), out(cbDst, 0xEE);
    WORD produced = 0xBEEF, consumed = 0xBEEF;
    const WORD r = UNCOMPPACKBITSN(out.data(), cbDst, in.data(), cbSrc, &produced, &consumed);
    FUZZ_CHECK(r == produced);
    FUZZ_CHECK(produced <= cbDst);
    FUZZ_CHECK(consumed <= cbSrc);
    FUZZ_CHECK(std::equal(src, src + cbSrc, in.data()));
    FUZZ_CHECK(fuzz::AllAre(out.data() + produced, cbDst - produced, 0xEE));
    if (consumed < cbSrc) {
        // Stopped at a packet that is cut by cbSrc or does not fit the room.
        const BYTE k = src[consumed];
        FUZZ_CHECK(PacketLength(k) > size_t{cbSrc} - consumed || PacketOutput(k) > size_t{cbDst} - produced);
    }
    return {Bytes(out.data(), out.data() + produced), consumed};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const auto cuts = fuzz::Cuts(input, 256);
    const Bytes stream = input.Rest(kMaxStream);
    const size_t n = stream.size();
    const Model m = Reference(stream);
    const auto cbAll = static_cast<WORD>(n);

    // The bounded form in one call, with exactly the room the whole packets need.
    const Call one = Bounded(stream.data(), cbAll, static_cast<WORD>(m.out.size()));
    FUZZ_CHECK(one.out == m.out);
    FUZZ_CHECK(one.consumed == m.consumed);

    // In pieces.  A call that could not get on is given room for any packet
    // and all the input next time; when that gets no further, it is over.
    Bytes all;
    size_t pos = 0, turn = 0, calls = 0;
    bool stalled = false;
    for (;;) {
        auto [room, feed] = cuts[turn++ % cuts.size()];
        if (stalled) {
            room = std::max<size_t>(room, 129);
            feed = SIZE_MAX;
        }
        const auto cbSrc = static_cast<WORD>(std::min(feed, n - pos));
        const auto cbDst = static_cast<WORD>(std::min<size_t>(room, 0xFFFF));
        const Call c = Bounded(stream.data() + pos, cbSrc, cbDst);
        FUZZ_CHECK(
            std::equal(c.out.begin(), c.out.end(), m.out.begin() + static_cast<std::ptrdiff_t>(all.size())));
        all.insert(all.end(), c.out.begin(), c.out.end());
        pos += c.consumed;
        FUZZ_CHECK(std::binary_search(m.ends.begin(), m.ends.end(), pos));  // on a packet boundary
        if (stalled && c.consumed == 0) break;
        stalled = c.consumed == 0;
        FUZZ_CHECK(++calls <= 2 * n + 2 * cuts.size() + 4);
    }
    FUZZ_CHECK(pos == m.consumed);
    FUZZ_CHECK(all == m.out);

    // The plain form: the whole packets, then what is there of a cut literal.
    Bytes want = m.out;
    if (m.consumed < n && stream[m.consumed] < 0x80)
        want.insert(want.end(), stream.begin() + static_cast<std::ptrdiff_t>(m.consumed + 1), stream.end());
    {
        Block in(stream), out(want.size(), 0xEE);
        const WORD r = UNCOMPPACKBITS(out.data(), in.data(), cbAll);
        FUZZ_CHECK(r == want.size());
        FUZZ_CHECK(out.Holds(want));
        FUZZ_CHECK(in.Holds(stream));
    }

    // The stream as source bytes: coded, then decoded by the plain form.
    if (n > 0) {
        Block src(stream), packets(n + (n + 127) / 128, 0xEE);
        const WORD cb = COMPPACKBITS(packets.data(), src.data(), cbAll);
        FUZZ_CHECK(cb <= packets.size());
        Block coded(packets.data(), cb), back(n, 0xEE);
        const WORD r = UNCOMPPACKBITS(back.data(), coded.data(), cb);
        FUZZ_CHECK(r == n);
        FUZZ_CHECK(back.Holds(stream));
    }
    return 0;
}
