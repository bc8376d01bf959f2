// pagewriter_fuzz.cpp - the page writer through FILEPROC, driven as any
// host might drive it: records with any field values, bands in any order,
// handles and work blocks tampered with, platform calls failing.
//
// Input, read front to back (fields past the end read as 0):
//   flags        bit 0 blocks move at their last unlock, bit 1 the record
//                sits at an odd address, bit 2 the host holds a block of its
//                own, bit 3 that block starts with a plausible work header
//   page         xMin, width code, height code, row-bytes code, nEnable,
//                wArg1, the host block's size, eight header fields, a seed
//                for palette and reserved bytes
//   faults       a count (% 4), then per rule: kind, n, a 16-bit value
//   steps        a count (% 24), then per step: op, c, a, b, d, e
//   pixels       the rest: pairs of (value, run length - 1), over and over
//
// The page is a valid one (width 1 to 21,328, its rows 1 to 8 * bpl bytes,
// at most 64 rows and 48 KB).  The file opens with FP_BEGINWRITE, then the
// steps run (see Step()); a page still valid then gets its remaining rows,
// and a last FP_ENDWRITE with nEnable forced to 1 closes it.
//
// Every call must return 0, 20001, 20003, 20004 or 20005; must leave the
// record alone but for hWork, and the band's pixels alone entirely; must
// follow the step rules (nothing at all while nEnable is 0 or less, nothing
// written on 20004, a failed band frees its block and clears hWork, a
// failed open gives back any block it took, the close step frees the block
// and clears hWork).  Every buffer the driver is handed is a heap block of
// exactly its size, as are the platform's blocks, so the sanitizer reports
// any access outside them.  When the close step is over, the only blocks
// alive are the host's and those whose handle the host overwrote in the
// record.  A valid page without faults returns 0 everywhere and its file is
// exactly fakehost's model of it; with faults the file is a prefix of that
// model, all of it when every call returned 0.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "driver/imagedesc.h"
#include "platform/fault.h"
#include "fuzz/fuzz_util.h"
#include "tests/pagewriter/fakehost.h"

namespace {

using fuzz::Block;
using fuzz::Bytes;
namespace fault = plat::fault;
using fault::Call;

constexpr size_t kMaxPageBytes = 48 * 1024;
constexpr DWORD kSegment = 0x10000;

int OutFd() {
    static const int fd = [] {
        const int m = memfd_create("tolvan16-fuzz", 0);
        return m >= 0 ? m : fileno(tmpfile());
    }();
    return fd;
}

Bytes FileBytes() {
    struct stat st {};
    FUZZ_CHECK(fstat(OutFd(), &st) == 0);
    Bytes b(static_cast<size_t>(st.st_size));
    if (!b.empty()) FUZZ_CHECK(pread(OutFd(), b.data(), b.size(), 0) == static_cast<ssize_t>(b.size()));
    return b;
}

size_t FileSize() {
    struct stat st {};
    FUZZ_CHECK(fstat(OutFd(), &st) == 0);
    return static_cast<size_t>(st.st_size);
}

bool IsKnownResult(LONG r) { return r == 0 || r == 20001 || r == 20003 || r == 20004 || r == 20005; }

// The far pointer off bytes on, in the same segment.
FARPTR FarAdd(FARPTR lp, WORD off) {
    return MAKEFARPTR(FARSELECTOR(lp), static_cast<WORD>(FAROFFSET(lp) + off));
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

struct Step {
    BYTE op, c;
    WORD a, b, d, e;
};

class Session {
  public:
    Session(fakehost::Page& page, void* desc, WORD wArg1) : page_(page), d_(desc), wArg1_(wArg1) {}

    IMAGEDESC Desc() const { return LoadDesc(d_); }
    void Put(const IMAGEDESC& v) { std::memcpy(d_, &v, sizeof v); }
    void SetWork(WORD h) {
        if (const WORD old = Desc().hWork) displaced_.insert(old);
        StoreWork(d_, h);
    }

    // One page command with its checks.  The band, when there is one, is
    // what lpBits points into; it must come back as it was.
    LONG Issue(WORD cmd, const Block* band = nullptr) {
        const IMAGEDESC before = Desc();
        if (cmd == FP_BEGINWRITE && before.hWork) displaced_.insert(before.hWork);  // it overwrites hWork
        if (before.hWork && before.hWork == hostBlock_) hostNamed_ = true;
        const Bytes bandBefore = band ? band->Copy() : Bytes{};
        const Bytes fileBefore = cmd == FP_BEGINWRITE ? FileBytes() : Bytes{};
        const size_t sizeBefore = FileSize();
        const unsigned liveBefore = fault::LiveBlocks();
        const bool named = before.hWork != 0 && GlobalSize(before.hWork) > 0;

        const LONG r = FILEPROC(0, cmd, wArg1_, PlatFileHandle(OutFd()), d_);

        const IMAGEDESC after = Desc();
        FUZZ_CHECK(IsKnownResult(r));
        if (r != 0) allZero_ = false;
        IMAGEDESC masked = after;
        masked.hWork = before.hWork;
        FUZZ_CHECK(std::memcmp(&masked, &before, sizeof before) == 0);  // hWork alone may change
        if (band) FUZZ_CHECK(band->Holds(bandBefore));
        const unsigned live = fault::LiveBlocks();

        if (before.nEnable <= 0) {  // no step acts
            FUZZ_CHECK(r == (cmd == FP_BEGINWRITE ? ERR_BADDESC : 0));
            FUZZ_CHECK(after.hWork == before.hWork && live == liveBefore && FileSize() == sizeBefore);
            if (cmd == FP_BEGINWRITE) FUZZ_CHECK(FileBytes() == fileBefore);
            return r;
        }
        switch (cmd) {
            case FP_BEGINWRITE:
                if (r == 0) {
                    const DWORD size = GlobalSize(after.hWork);
                    FUZZ_CHECK(size == 32012 || size == 16012 || size == 8012);
                    FUZZ_CHECK(live == liveBefore + 1);
                    lastWork_ = after.hWork;
                } else {
                    FUZZ_CHECK(after.hWork == before.hWork && live == liveBefore);
                    if (r == ERR_BADDESC) FUZZ_CHECK(FileBytes() == fileBefore);
                }
                break;
            case FP_WRITEBLOCK:
                if (before.hWork == 0) {
                    FUZZ_CHECK(r == 0 && after.hWork == 0 && live == liveBefore && FileSize() == sizeBefore);
                } else if (r == 0) {
                    FUZZ_CHECK(after.hWork == before.hWork && live == liveBefore);
                } else {
                    FUZZ_CHECK(after.hWork == 0);
                    FUZZ_CHECK(live == liveBefore - (named ? 1 : 0));
                    if (r == ERR_BADDESC) FUZZ_CHECK(FileSize() == sizeBefore);
                }
                break;
            case FP_ENDWRITE:
                FUZZ_CHECK(after.hWork == 0);
                FUZZ_CHECK(live == liveBefore - (named ? 1 : 0));
                FUZZ_CHECK(FileSize() == sizeBefore);
                break;
        }
        return r;
    }

    // A band of rows [y, y + rows) of the page at offset off of a buffer with
    // `slack` bytes after it, numbered from nFirstRow.
    void PageBand(int y, int rows, int16_t nFirstRow, WORD off, size_t slack) {
        const size_t cb = static_cast<size_t>(rows) * page_.wRowBytes;
        Block buf(off + cb + slack, 0x5A);
        std::memcpy(buf.data() + off, &page_.pixels[static_cast<size_t>(y) * page_.wRowBytes], cb);
        const fakehost::FarBuffer far(buf.data(), static_cast<DWORD>(buf.size()));
        IMAGEDESC v = Desc();
        v.nFirstRow = nFirstRow;
        v.nLastRow = static_cast<int16_t>(nFirstRow + rows - 1);
        v.lpBits = FarAdd(far.lp, off);
        Put(v);
        Issue(FP_WRITEBLOCK, &buf);
    }

    // A band of any rows from a buffer of any size, lpBits anywhere in it.
    void RawBand(int16_t nFirstRow, int16_t nLastRow, size_t cbBuffer, WORD off, uint32_t seed) {
        Block buf(cbBuffer);
        fuzz::Mix mix(seed);
        for (size_t i = 0; i < cbBuffer; ++i) buf.data()[i] = mix.Next();
        const fakehost::FarBuffer far(buf.data(), static_cast<DWORD>(cbBuffer));
        IMAGEDESC v = Desc();
        v.nFirstRow = nFirstRow;
        v.nLastRow = nLastRow;
        v.lpBits = FarAdd(far.lp, off);
        Put(v);
        Issue(FP_WRITEBLOCK, &buf);
    }

    // A band whose lpBits is any value at all: no buffer of the host's.
    void LooseBand(int16_t nFirstRow, int16_t nLastRow, FARPTR lpBits) {
        IMAGEDESC v = Desc();
        v.nFirstRow = nFirstRow;
        v.nLastRow = nLastRow;
        v.lpBits = lpBits;
        Put(v);
        Issue(FP_WRITEBLOCK);
    }

    // The rows that fit one band: at most `want`, the rows left and one segment.
    int BandRows(int want) const {
        const int segRows = static_cast<int>(kSegment / page_.wRowBytes);
        return std::min({want, page_.height - y_, segRows});
    }

    void Run(const Step& s) {
        switch (s.op % 10) {
            case 0:  // the next rows, numbered from anywhere
            case 9:  // the same, at an offset into a larger buffer
                if (const int rows = BandRows(1 + s.a % 16); rows > 0) {
                    const size_t cb = static_cast<size_t>(rows) * page_.wRowBytes;
                    const WORD off = s.op % 10 == 9 ? static_cast<WORD>(s.e % (kSegment - cb + 1)) : 0;
                    const size_t slack = s.op % 10 == 9 ? std::min<size_t>(s.d % 64, kSegment - off - cb) : 0;
                    PageBand(y_, rows, static_cast<int16_t>(y_ + s.b), off, slack);
                    y_ += rows;
                }
                break;
            case 1:  // no rows: nLastRow below nFirstRow
                LooseBand(static_cast<int16_t>(s.a), static_cast<int16_t>(s.a - 1 - s.c % 4),
                          static_cast<FARPTR>(s.d) << 16 | s.e);
                break;
            case 2:
                RawBand(static_cast<int16_t>(s.a), static_cast<int16_t>(s.b), 1u + s.d, s.e, s.c);
                valid_ = false;
                break;
            case 3:
                LooseBand(0, static_cast<int16_t>(s.c % 16), static_cast<FARPTR>(s.d) << 16 | s.e);
                valid_ = false;
                break;
            case 4: {  // hWork overwritten by the host
                const WORD choices[] = {0, hostBlock_, s.a, lastWork_};
                SetWork(choices[s.c % 4]);
                valid_ = false;
                break;
            }
            case 5:  // the work block's header overwritten by the host
                TamperHeader(s);
                valid_ = false;
                break;
            case 6: {  // fields changed between bands
                IMAGEDESC v = Desc();
                switch (s.c % 5) {
                    case 0:
                        v.xMin = static_cast<int16_t>(s.a);
                        break;
                    case 1:
                        v.xMax = static_cast<int16_t>(s.a);
                        break;
                    case 2:
                        v.wRowBytes = s.a;
                        break;
                    case 3:
                        v.nEnable = static_cast<int16_t>(s.a);
                        break;
                    default:
                        v.xMin = static_cast<int16_t>(s.a);
                        v.xMax = static_cast<int16_t>(s.b);
                }
                Put(v);
                valid_ = false;
                break;
            }
            case 7:
                Issue(FP_BEGINWRITE);
                valid_ = false;
                break;
            case 8:
                Issue(FP_ENDWRITE);
                valid_ = false;
                break;
        }
    }

    void TamperHeader(const Step& s) {
        const WORD h = Desc().hWork;
        if (h == 0 || GlobalSize(h) == 0) return;
        if (h == hostBlock_) hostNamed_ = true;  // its bytes are no longer the host's alone
        const FARPTR lp = GlobalLock(h);
        if (!lp) return;
        if (auto* p = static_cast<BYTE*>(PlatResolveFar(lp, 12))) {
            const DWORD wide = static_cast<DWORD>(s.d) << 16 | s.e;
            // wCapacity, wUsed, lpOut's offset, or all of lpOut.
            const size_t at[] = {0, 2, 8, 8};
            std::memcpy(p + at[s.c % 4], s.c % 4 == 3 ? static_cast<const void*>(&wide) : &s.a,
                        s.c % 4 == 3 ? 4 : 2);
        }
        GlobalUnlock(h);
    }

    // The rest of a still valid page, then the close step.
    void Finish() {
        while (valid_ && y_ < page_.height) {
            const int rows = BandRows(16);
            PageBand(y_, rows, static_cast<int16_t>(y_), 0, 0);
            y_ += rows;
        }
        IMAGEDESC v = Desc();
        if (v.nEnable <= 0) valid_ = false;
        v.nEnable = 1;
        Put(v);
        Issue(FP_ENDWRITE);
    }

    void HostBlock(WORD h) { hostBlock_ = h; }
    bool HostNamed() const { return hostNamed_; }
    bool Valid() const { return valid_; }
    bool AllZero() const { return allZero_; }
    const std::set<WORD>& Displaced() const { return displaced_; }

  private:
    fakehost::Page& page_;
    void* d_;  // the host's record, at any address
    WORD wArg1_;
    WORD hostBlock_ = 0, lastWork_ = 0;
    bool hostNamed_ = false, valid_ = true, allZero_ = true;
    int y_ = 0;
    std::set<WORD> displaced_;
};

void AddFault(BYTE kind, BYTE n, WORD value) {
    static const Call kCalls[] = {Call::Any, Call::LlSeek, Call::LWrite, Call::GlobalAlloc, Call::GlobalLock};
    switch (kind % 5) {
        case 0:
            fault::FailNth(kCalls[kind / 5 % 5], 1u + n % 48, value & 1);
            break;
        case 1:
            fault::ShortWrite(1u + n % 16, static_cast<WORD>(value % 2048));
            break;
        case 2:
            fault::FailAbove(Call::GlobalAlloc, DWORD{value} * 2);
            break;
        case 3:
            fault::FailAbove(Call::LWrite, value);
            break;
        default:
            fault::FailNth(Call::Any, 1u + n, value & 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fault::Reset();
    FUZZ_CHECK(fault::LiveBlocks() == 0);  // so every block alive below is this input's
    FUZZ_CHECK(ftruncate(OutFd(), 0) == 0);

    const BYTE flags = in.U8();
    int16_t xMin = in.I16();
    const int width = 1 + in.U16() % 21328;
    const WORD bpl = static_cast<WORD>((width + 7) / 8);
    const int wantHeight = in.U8() % 65;
    const WORD rbCode = in.U16();
    const auto rowBytes = static_cast<WORD>(rbCode == 0 ? width : 1 + (rbCode - 1) % (8 * bpl));
    const auto nEnable = static_cast<int16_t>(1 + in.U16() % 32767);
    const WORD wArg1 = in.U16();
    const DWORD cbHost = 1u + in.U16();
    const int height = std::min<int>(wantHeight, static_cast<int>(kMaxPageBytes / rowBytes));
    if (xMin > 32767 - (width - 1)) xMin = static_cast<int16_t>(32767 - (width - 1));

    fakehost::Page page(width, height, rowBytes);
    IMAGEDESC& pd = page.desc;
    pd.xMin = xMin;
    pd.xMax = static_cast<int16_t>(xMin + width - 1);
    for (int16_t* f :
         {&pd.yMin, &pd.yMax, &pd.nPlanes, &pd.nBitsPixel, &pd.nHRes, &pd.nVRes, &pd.nHScreen, &pd.nVScreen})
        *f = in.I16();
    pd.nEnable = nEnable;
    fuzz::Mix mix(in.U8());
    for (BYTE& b : pd.rgbPalette) b = mix.Next();
    for (BYTE& b : pd.reserved22) b = mix.Next();
    for (BYTE& b : pd.reserved26) b = mix.Next();
    for (BYTE& b : pd.reserved76) b = mix.Next();
    for (BYTE& b : pd.reserved852) b = mix.Next();
    pd.nFirstRow = pd.nLastRow = 0;
    pd.lpBits = 0;
    pd.hWork = 0;

    struct Rule {
        BYTE kind, n;
        WORD value;
    };
    std::vector<Rule> rules(in.U8() % 4);
    for (Rule& r : rules) r = {in.U8(), in.U8(), in.U16()};
    std::vector<Step> steps(in.U8() % 24);
    for (Step& s : steps) s = {in.U8(), in.U8(), in.U16(), in.U16(), in.U16(), in.U16()};
    const Bytes runs = in.Rest(SIZE_MAX);
    for (size_t i = 0, k = 0; i < page.pixels.size(); k += 2) {
        const BYTE v = runs.empty() ? mix.Next() : runs[k % runs.size()];
        const size_t n = runs.size() < 2 ? 1 : 1u + runs[(k + 1) % runs.size()];
        for (size_t j = 0; j < n && i < page.pixels.size(); ++j) page.pixels[i++] = v;
    }

    // The host's own block, and the record in a block of its own.
    WORD hHost = 0;
    Bytes hostBytes;
    if (flags & 4) {
        hHost = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbHost);
        const FARPTR lp = hHost ? GlobalLock(hHost) : 0;
        if (auto* p = lp ? static_cast<BYTE*>(PlatResolveFar(lp, cbHost)) : nullptr) {
            for (DWORD i = 0; i < cbHost; ++i) p[i] = mix.Next();
            if ((flags & 8) && cbHost >= 12) {
                const WORD cap = static_cast<WORD>(cbHost - 4u * bpl - 12);
                const WORD zero = 0;
                const FARPTR out = FarAdd(lp, static_cast<WORD>(12 + 4 * bpl));
                std::memcpy(p, &cap, 2);
                std::memcpy(p + 2, &zero, 2);
                std::memcpy(p + 8, &out, 4);
            }
            hostBytes.assign(p, p + cbHost);
        }
        if (lp) GlobalUnlock(hHost);
    }
    const bool odd = flags & 2;
    Block record(sizeof(IMAGEDESC) + (odd ? 1 : 0));
    void* desc = record.data() + (odd ? 1 : 0);
    std::memcpy(desc, &pd, sizeof pd);

    fault::MoveOnUnlock(flags & 1);
    for (const Rule& r : rules) AddFault(r.kind, r.n, r.value);

    Session s(page, desc, wArg1);
    s.HostBlock(hHost);
    s.Issue(FP_BEGINWRITE);
    for (const Step& st : steps) s.Run(st);
    s.Finish();
    fault::Reset();

    // Only the host's blocks, and those it took the handles of, are alive.
    std::set<WORD> hostSet = s.Displaced();
    if (hHost) hostSet.insert(hHost);
    unsigned alive = 0;
    for (const WORD h : hostSet) alive += GlobalSize(h) > 0 ? 1 : 0;
    FUZZ_CHECK(fault::LiveBlocks() == alive);
    if (hHost && !s.HostNamed() && !hostBytes.empty()) {  // never the work block: untouched
        const FARPTR lp = GlobalLock(hHost);
        const auto* p = static_cast<const BYTE*>(PlatResolveFar(lp, cbHost));
        FUZZ_CHECK(p && std::equal(hostBytes.begin(), hostBytes.end(), p));
        GlobalUnlock(hHost);
    }
    for (const WORD h : hostSet) GlobalFree(h);
    FUZZ_CHECK(fault::LiveBlocks() == 0);

    if (s.Valid()) {
        const Bytes want = fakehost::ExpectedFile(page);
        const Bytes got = FileBytes();
        if (rules.empty()) FUZZ_CHECK(s.AllZero());
        if (s.AllZero()) {
            FUZZ_CHECK(got == want);
        } else {
            FUZZ_CHECK(IsPrefix(got, want));
        }
    }
    return 0;
}
