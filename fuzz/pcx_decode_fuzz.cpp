// pcx_decode_fuzz.cpp - UNCOMPRESSPCX on arbitrary streams, in one call and
// cut into pieces of input and room.
//
// Input: a count c, then (c % 16) + 1 pairs of bytes, each a room and an
// input piece (below 0xF0 the number itself; a room from 0xF0 up is
// (n - 0xEF) * 512 bytes, an input piece from 0xF0 up is all that is left),
// used in turn and over again; the rest, at most 1,024 bytes, is the stream.
// So that an input costs a few hundred calls at most, no room but 0 is
// below 1/128 of the stream's output.
//
// The stream is decoded by a model kept apart from the decoder, then in one
// call with a byte of room to spare and in one call with exactly the room
// it needs, then in pieces: the caller hands over what it has not yet seen
// consumed, moving on by the consumed count and keeping the count byte that
// a cut run leaves rewritten.  Every call gets heap blocks of exactly its
// cbIn and cbOut bytes and must stop for one of its three reasons: output
// full, input used up, or a count byte as the last byte it was given.
#include <algorithm>

#include "codecs/runcomp.h"
#include "fuzz/fuzz_util.h"

namespace {

using fuzz::Block;
using fuzz::Bytes;

constexpr size_t kMaxStream = 1024;  // decodes to at most 32,256 bytes

struct Model {
    Bytes out;
    size_t consumed;  // all but a last count byte without its value
};

Model Reference(const BYTE* s, size_t n) {
    Model m{{}, 0};
    while (m.consumed < n) {
        const BYTE b = s[m.consumed];
        if (b < 0xC0) {
            m.out.push_back(b);
            m.consumed += 1;
        } else if (m.consumed + 1 < n) {
            m.out.insert(m.out.end(), b & 0x3Fu, s[m.consumed + 1]);
            m.consumed += 2;
        } else {
            break;
        }
    }
    return m;
}

struct Call {
    Bytes out, srcAfter;
    WORD produced, consumed;
};

// One call on copies of exactly cbIn and cbOut bytes; checks what every
// call must keep.
Call Decode(const BYTE* src, WORD cbIn, WORD cbOut) {
    Block in(src, cbIn), out(cbOut, 0xEE);
    WORD produced = 0xBEEF, consumed = 0xBEEF;
    const WORD r = UNCOMPRESSPCX(out.data(), in.data(), cbOut, cbIn, &produced, &consumed);
    FUZZ_CHECK(r == produced);
    FUZZ_CHECK(produced <= cbOut);
    FUZZ_CHECK(consumed <= cbIn);
    FUZZ_CHECK(cbOut != 0 || (produced == 0 && consumed == 0));
    const bool full = produced == cbOut;
    const bool usedUp = consumed == cbIn;
    const bool countLast = consumed + 1 == cbIn && src[consumed] >= 0xC0;
    FUZZ_CHECK(full || usedUp || countLast);
    // Only the first unconsumed byte may change: the count byte of a run
    // cut short by the output, lowered to what remains of it.
    if (cbIn && std::memcmp(in.data(), src, cbIn) != 0) {
        const size_t i = static_cast<size_t>(std::mismatch(src, src + cbIn, in.data()).first - src);
        FUZZ_CHECK(i == consumed && full);
        FUZZ_CHECK(src[i] > 0xC1 && in.data()[i] > 0xC0 && in.data()[i] < src[i]);
        FUZZ_CHECK(i + 1 < cbIn);
        FUZZ_CHECK(std::memcmp(in.data() + i + 1, src + i + 1, cbIn - i - 1) == 0);
    }
    FUZZ_CHECK(fuzz::AllAre(out.data() + produced, cbOut - produced, 0xEE));
    return {Bytes(out.data(), out.data() + produced), in.Copy(), produced, consumed};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const auto cuts = fuzz::Cuts(input, 512);
    const Bytes stream = input.Rest(kMaxStream);
    const size_t n = stream.size();
    const Model m = Reference(stream.data(), n);

    // One call, room to spare: only the input stops it.
    const Call spare = Decode(stream.data(), static_cast<WORD>(n), static_cast<WORD>(m.out.size() + 1));
    FUZZ_CHECK(spare.out == m.out);
    FUZZ_CHECK(spare.consumed == m.consumed);
    FUZZ_CHECK(spare.srcAfter == stream);

    // One call, exactly the room: what it leaves decodes to nothing.
    const Call exact = Decode(stream.data(), static_cast<WORD>(n), static_cast<WORD>(m.out.size()));
    FUZZ_CHECK(exact.out == m.out);
    FUZZ_CHECK(exact.srcAfter == stream);
    const Model rest = Reference(exact.srcAfter.data() + exact.consumed, n - exact.consumed);
    FUZZ_CHECK(rest.out.empty());

    // In pieces.  A call that could not get on is given a byte of room and
    // two of input at least next time, which always gets past something.
    Bytes work = stream, all;
    size_t pos = 0, turn = 0, calls = 0;
    bool stalled = false;
    for (;;) {
        auto [room, feed] = cuts[turn++ % cuts.size()];
        if (room) room = std::max(room, m.out.size() / 128);
        if (stalled) {
            room = std::max<size_t>(room, 1);
            feed = std::max<size_t>(feed, 2);
        }
        const auto cbIn = static_cast<WORD>(std::min(feed, n - pos));
        const auto cbOut = static_cast<WORD>(std::min<size_t>(room, 0xFFFF));
        const Call c = Decode(work.data() + pos, cbIn, cbOut);
        std::copy(c.srcAfter.begin(), c.srcAfter.end(), work.begin() + static_cast<std::ptrdiff_t>(pos));
        FUZZ_CHECK(
            std::equal(c.out.begin(), c.out.end(), m.out.begin() + static_cast<std::ptrdiff_t>(all.size())));
        all.insert(all.end(), c.out.begin(), c.out.end());
        pos += c.consumed;
        stalled = c.produced == 0 && c.consumed == 0;
        // Over when all is consumed but a last count byte, and a call with
        // room and all of it gets no further.
        if (stalled && cbOut > 0 && cbIn == n - pos && cbIn < 2) break;
        FUZZ_CHECK(++calls <= 2 * (n + m.out.size()) + 2 * cuts.size() + 4);
    }
    FUZZ_CHECK(pos == m.consumed);
    FUZZ_CHECK(all == m.out);
    return 0;
}
