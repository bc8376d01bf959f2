// gate.cpp - counters, fault rules and the processor flags.  Without the
// fault seam only the processor flags are left.
#include "platform/gate.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>

#include "platform/win16.h"

namespace plat {
namespace {
// Supplies the processor flags and, in the fault build, decides whether a platform call is made to
// fail. A call first raises its counters, then is held against the rules, and may end up in the
// log; tests set rules, read counters and clear them through the fault functions. All of this
// shares one process-wide State, whose counters and switches are atomics while the rule list and
// the log need the mutex. The armed flag lets a call skip that mutex when no rule or log is on.
constexpr WORD kDefaultFlags = WF_PMODE | WF_CPU486 | WF_ENHANCED | WF_80x87;
}  // namespace

#if !TOLVAN_FAULTS

WORD GetWinFlags() { return kDefaultFlags; }

#else

namespace {

using fault::Call;
constexpr int kCalls = static_cast<int>(Call::Count_);

struct Rule {
    enum Kind { Nth, Above, Short } kind;
    Call call;
    unsigned target;  // Nth, Short: the count at which it fires
    bool fromThenOn;
    DWORD value;  // Above: the size bound; Short: bytes stored
};

struct State {
    std::mutex mutex;  // guards rules and log
    std::vector<Rule> rules;
    std::vector<fault::Entry> log;
    std::atomic<bool> armed{false};  // any rule, or the log, is on
    bool logging = false;
    std::array<std::atomic<unsigned>, kCalls> calls{};
    std::atomic<unsigned> allocations{0};
    // Signed because NoteBlock also passes -1. Reset leaves the live counts alone, since the
    // blocks themselves outlive it.
    std::atomic<int> liveBlocks{0};
    std::atomic<int> liveModules{0};
    std::atomic<int> liveProcs{0};
    std::atomic<bool> moveOnUnlock{false};
    std::atomic<WORD> winFlags{kDefaultFlags};
    std::atomic<fault::Thrown> thrown{fault::Thrown::Nothing};
};

State& S() {
    static State* s = new State;  // never destroyed: modules may call in while the process exits
    return *s;
}

unsigned Bump(Call c) {
    State& s = S();
    return s.calls[static_cast<int>(c)].fetch_add(1, std::memory_order_relaxed) + 1;
}

bool Fires(const Rule& r, unsigned n) { return r.fromThenOn ? n >= r.target : n == r.target; }

// Call with the mutex held after any change to rules or logging; otherwise Decide and Count could
// keep taking their short way out.
void Rearm(State& s) { s.armed.store(!s.rules.empty() || s.logging, std::memory_order_release); }

// Decides one call: counts it under its own kind and under Any; a Short
// rule lowers *pcbStore.
bool Decide(Call c, DWORD size, WORD* pcbStore) {
    State& s = S();
    // Counting comes before the armed test, so a rule added later still starts from the true
    // number of calls made.
    const unsigned n = Bump(c);
    const unsigned nAny = Bump(Call::Any);
    if (!s.armed.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(s.mutex);
    bool failed = false;
    // The loop goes on after a rule has fired, so several rules can act on the same call.
    for (const Rule& r : s.rules) {
        switch (r.kind) {
            case Rule::Nth:
                // A rule for one kind compares that kind's count; a rule for Any compares the
                // joint count, whatever the kind.
                if (r.call == c ? Fires(r, n) : (r.call == Call::Any && Fires(r, nAny))) failed = true;
                break;
            case Rule::Above:
                if (r.call == c && size > r.value) failed = true;
                break;
            case Rule::Short:
                // Only lowers the count: if rules of 60 and 40 bytes both fire on a write of 100,
                // 40 is left, while a rule of 200 changes nothing.
                if (c == Call::LWrite && pcbStore && Fires(r, n) && r.value < *pcbStore)
                    *pcbStore = static_cast<WORD>(r.value);
                break;
        }
    }
    if (s.logging) s.log.push_back({c, size, failed});
    return failed;
}

}  // namespace

WORD GetWinFlags() { return S().winFlags.load(std::memory_order_relaxed); }

namespace detail {

bool Gate(Call c, DWORD size) { return Decide(c, size, nullptr); }

// The size is passed by value, so FailAbove and the log see the count asked for even when a Short
// rule lowers *pcbStore.
bool GateWrite(WORD* pcbStore) { return Decide(Call::LWrite, *pcbStore, pcbStore); }

void Count(Call c) {
    State& s = S();
    // Any is not raised here: these calls cannot be made to fail and must not shift the number of
    // the Nth call that can.
    Bump(c);
    if (!s.armed.load(std::memory_order_acquire)) return;
    std::lock_guard lock(s.mutex);
    if (s.logging) s.log.push_back({c, 0, false});
}

void NoteBlock(int delta) {
    if (delta > 0) S().allocations.fetch_add(1, std::memory_order_relaxed);
    S().liveBlocks.fetch_add(delta, std::memory_order_relaxed);
}

void NoteModule(int delta) { S().liveModules.fetch_add(delta, std::memory_order_relaxed); }

void NoteProcInstance(int delta) { S().liveProcs.fetch_add(delta, std::memory_order_relaxed); }

bool MovingOnUnlock() { return S().moveOnUnlock.load(std::memory_order_relaxed); }

void EntryHook() {
    switch (S().thrown.load(std::memory_order_relaxed)) {
        case fault::Thrown::Nothing:
            return;
        case fault::Thrown::BadAlloc:
            throw std::bad_alloc();
        case fault::Thrown::LengthError:
            throw std::length_error("a length past the limit (test hook)");
        case fault::Thrown::RuntimeError:
            throw std::runtime_error("a failure (test hook)");
        case fault::Thrown::Int:
            // An int does not derive from std::exception, so a handler for that type alone does
            // not stop it.
            throw 5344776;
    }
}

}  // namespace detail

namespace fault {

const char* CallName(Call c) {
    static constexpr const char* kNames[] = {
        "Any",          "_llseek",      "_lread",     "_lwrite",          "_lclose",          "GlobalAlloc",
        "GlobalLock",   "GlobalUnlock", "GlobalFree", "MakeProcInstance", "FreeProcInstance", "LocalInit",
        "UnlockSegment", "LoadString", "DialogBox"};
    // Catches a missing or extra name but not a wrong order: the names must follow the order of
    // Call.
    static_assert(std::size(kNames) == kCalls);
    const int i = static_cast<int>(c);
    return i >= 0 && i < kCalls ? kNames[i] : "?";
}

void Reset() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.rules.clear();
    s.log.clear();
    s.logging = false;
    for (auto& n : s.calls) n.store(0, std::memory_order_relaxed);
    s.allocations.store(0, std::memory_order_relaxed);
    s.moveOnUnlock.store(false, std::memory_order_relaxed);
    s.winFlags.store(kDefaultFlags, std::memory_order_relaxed);
    s.thrown.store(fault::Thrown::Nothing, std::memory_order_relaxed);
    Rearm(s);
}

static void AddRule(const Rule& r) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // A rule stays in the list after it has fired; only Reset removes it.
    s.rules.push_back(r);
    Rearm(s);
}

void FailNth(Call c, unsigned nth, bool fromThenOn) {
    // The target is an absolute count: after 3 calls of this kind, nth 1 gives target 4, the very
    // next one.
    AddRule({Rule::Nth, c, Calls(c) + nth, fromThenOn, 0});
}

void FailAbove(Call c, DWORD cbMax) { AddRule({Rule::Above, c, 0, false, cbMax}); }

void ShortWrite(unsigned nth, WORD cbStored) {
    AddRule({Rule::Short, Call::LWrite, Calls(Call::LWrite) + nth, false, cbStored});
}

void ThrowInEntries(Thrown kind) { S().thrown.store(kind, std::memory_order_relaxed); }

void MoveOnUnlock(bool on) { S().moveOnUnlock.store(on, std::memory_order_relaxed); }

void SetWinFlags(WORD wFlags) { S().winFlags.store(wFlags, std::memory_order_relaxed); }

WORD DefaultWinFlags() { return kDefaultFlags; }

unsigned Calls(Call c) { return S().calls[static_cast<int>(c)].load(std::memory_order_relaxed); }

unsigned Allocations() { return S().allocations.load(std::memory_order_relaxed); }

unsigned LiveBlocks() { return static_cast<unsigned>(S().liveBlocks.load(std::memory_order_relaxed)); }

unsigned LiveModules() { return static_cast<unsigned>(S().liveModules.load(std::memory_order_relaxed)); }

unsigned LiveProcInstances() { return static_cast<unsigned>(S().liveProcs.load(std::memory_order_relaxed)); }

void Log(bool on) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Switching off keeps the entries already logged; Reset clears them.
    s.logging = on;
    Rearm(s);
}

std::vector<Entry> Logged() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.log;
}

}  // namespace fault

#endif  // TOLVAN_FAULTS

}  // namespace plat
