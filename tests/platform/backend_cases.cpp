// backend_cases.cpp - the checks of backend_cases.h.  The driver's own calls
// (namespace plat), as the driver makes them on either backend.
#include "tests/platform/backend_cases.h"

#include <algorithm>

#include "platform/fault.h"
#include "platform/win16.h"

namespace backend_cases {
namespace {

using plat::fault::Call;
using Failures = std::vector<std::string>;

constexpr WORD kFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

bool Expect(Failures& f, bool ok, const std::string& what) {
    if (!ok) f.push_back(what);
    return ok;
}

bool ExpectEq(Failures& f, long long have, long long want, const std::string& what) {
    return Expect(f, have == want,
                  what + ": have " + std::to_string(have) + ", want " + std::to_string(want));
}

// GlobalSize is the size asked for, which is exactly what the block's far
// pointer reaches: the page writer works through that pointer over
// GlobalSize bytes, so a size the system rounded up would run past the
// segment.
void SizeAskedFor(Failures& f) {
    static constexpr DWORD kSizes[] = {1, 3, 15, 17, 4095, 4097, 32012, 65535, 65536};
    for (const DWORD cb : kSizes) {
        const std::string at = "a block of " + std::to_string(cb) + " bytes";
        const HGLOBAL h = plat::GlobalAlloc(kFlags, cb);
        if (!Expect(f, h != 0, at + ": allocated")) continue;
        const DWORD size = plat::GlobalSize(h);
        ExpectEq(f, size, cb, at + ": GlobalSize");
        const FARPTR lp = plat::GlobalLock(h);
        const auto* p = static_cast<const BYTE*>(plat::ResolveFar(lp, size));
        if (Expect(f, p != nullptr, at + ": GlobalSize bytes reachable through its far pointer"))
            Expect(f, std::all_of(p, p + size, [](BYTE b) { return b == 0; }), at + ": zero-filled");
        Expect(f, plat::ResolveFar(lp, size + 1) == nullptr, at + ": one byte more is past its segment");
        plat::GlobalUnlock(h);
        ExpectEq(f, plat::GlobalSize(h), cb, at + ": GlobalSize while unlocked");
        ExpectEq(f, plat::GlobalFree(h), 0, at + ": GlobalFree");
        ExpectEq(f, plat::GlobalSize(h), 0, at + ": GlobalSize once freed");
    }
}

// Locks are counted by the table: reachable until the last unlock, a lock
// that fails counts nothing, and a block freed while locked takes its
// selector with it.
void LockCounts(Failures& f) {
    const unsigned live = plat::fault::LiveBlocks();
    const HGLOBAL h = plat::GlobalAlloc(kFlags, 100);
    if (!Expect(f, h != 0, "allocated")) return;
    const FARPTR lp = plat::GlobalLock(h);
    Expect(f, lp != 0, "first lock");
    ExpectEq(f, plat::GlobalLock(h), lp, "second lock: the same far pointer");
    ExpectEq(f, plat::GlobalLock(h), lp, "third lock: the same far pointer");
    ExpectEq(f, plat::GlobalUnlock(h), 1, "unlock of three locks");
    ExpectEq(f, plat::GlobalUnlock(h), 1, "unlock of two locks");
    Expect(f, plat::ResolveFar(lp, 100) != nullptr, "reachable while locked once");
    ExpectEq(f, plat::GlobalUnlock(h), 0, "the last unlock");
    Expect(f, plat::ResolveFar(lp, 1) == nullptr, "unreachable once unlocked");
    ExpectEq(f, plat::GlobalUnlock(h), 0, "unlock of an unlocked block");

    plat::fault::FailNth(Call::GlobalLock, 1);
    ExpectEq(f, plat::GlobalLock(h), 0, "a lock that fails");
    Expect(f, plat::ResolveFar(lp, 1) == nullptr, "unreachable after a lock that failed");
    ExpectEq(f, plat::GlobalUnlock(h), 0, "unlock after a lock that failed");

    ExpectEq(f, plat::GlobalLock(h), lp, "locked again");
    ExpectEq(f, plat::GlobalLock(h), lp, "and again");
    ExpectEq(f, plat::GlobalFree(h), 0, "GlobalFree of a block locked twice");
    Expect(f, plat::ResolveFar(lp, 1) == nullptr, "its selector goes with it");
    ExpectEq(f, plat::GlobalLock(h), 0, "lock of a freed handle");
    ExpectEq(f, plat::fault::LiveBlocks(), live, "live blocks");
}

// A movable block moves at its last unlock, never while a lock is left.
void MovesAtTheLastUnlock(Failures& f) {
    plat::fault::MoveOnUnlock(true);
    const HGLOBAL h = plat::GlobalAlloc(kFlags, 64);
    if (!Expect(f, h != 0, "allocated")) return;
    const FARPTR lp = plat::GlobalLock(h);
    plat::GlobalLock(h);
    auto* before = static_cast<BYTE*>(plat::ResolveFar(lp, 64));
    if (!Expect(f, before != nullptr, "locked")) return;
    for (int i = 0; i < 64; ++i) before[i] = static_cast<BYTE>(i + 1);
    plat::GlobalUnlock(h);
    Expect(f, plat::ResolveFar(lp, 64) == before, "still in place while locked once");
    plat::GlobalUnlock(h);
    ExpectEq(f, plat::GlobalLock(h), lp, "the same far pointer after the move");
    const auto* after = static_cast<const BYTE*>(plat::ResolveFar(lp, 64));
    if (Expect(f, after != nullptr && after != before, "moved at the last unlock")) {
        bool kept = true;
        for (int i = 0; i < 64; ++i) kept = kept && after[i] == i + 1;
        Expect(f, kept, "the bytes moved with the block");
    }
    plat::GlobalUnlock(h);
    plat::GlobalFree(h);
}

// A start-up that fails is forgotten at once: no module is left of it, its
// data segment is released, and a start-up after it gets a module of its
// own, which stays until its exit code unregisters it.
void FailedStartIsForgotten(Failures& f) {
    static BYTE data[5000];
    const unsigned live = plat::fault::LiveModules();
    WORD seg = 0;
    const HINSTANCE h = plat::RegisterModule("BACKEND", data, sizeof data, &seg);
    Expect(f, h >= 32, "an instance handle of 32 or above");
    ExpectEq(f, plat::fault::LiveModules(), live + 1, "modules once registered");
    Expect(f, plat::ResolveFar(MAKEFARPTR(seg, 0), sizeof data) == data,
           "the data segment is the module's data");
    plat::ModuleStartFailed(h);
    ExpectEq(f, plat::fault::LiveModules(), live, "modules after the failed start-up");
    Expect(f, plat::ResolveFar(MAKEFARPTR(seg, 0), 1) == nullptr,
           "the failed module's data segment is released");
    ExpectEq(f, plat::LocalInit(seg, 0, sizeof data), 0, "a heap in the released segment");
    plat::ModuleStartFailed(h);
    plat::UnregisterModule(h);
    ExpectEq(f, plat::fault::LiveModules(), live, "modules after reporting the forgotten one again");

    WORD seg2 = 0;
    const HINSTANCE h2 = plat::RegisterModule("BACKEND", data, sizeof data, &seg2);
    Expect(f, h2 >= 32 && h2 != h, "the next start-up gets an instance of its own");
    ExpectEq(f, plat::LocalInit(seg2, 0, sizeof data), 1, "a heap in its data segment");
    ExpectEq(f, plat::fault::LiveModules(), live + 1, "modules once started");
    plat::UnregisterModule(h2);
    ExpectEq(f, plat::fault::LiveModules(), live, "modules once unregistered");
    Expect(f, plat::ResolveFar(MAKEFARPTR(seg2, 0), 1) == nullptr, "its data segment goes with it");
}

}  // namespace

const std::vector<Case>& Cases() {
    static const std::vector<Case> kCases = {
        {"GlobalSizeIsTheSizeAskedFor", &SizeAskedFor},
        {"LocksAreCounted", &LockCounts},
        {"BlocksMoveAtTheLastUnlock", &MovesAtTheLastUnlock},
        {"AFailedStartIsForgottenAtOnce", &FailedStartIsForgotten},
    };
    return kCases;
}

std::vector<std::string> Run(const Case& c) {
    plat::fault::Reset();
    std::vector<std::string> failures;
    c.run(failures);
    plat::fault::Reset();
    return failures;
}

}  // namespace backend_cases
