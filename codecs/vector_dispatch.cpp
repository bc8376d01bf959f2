// vector_dispatch.cpp - the one place where the instruction set is chosen.
#include "codecs/vector_dispatch.h"

#include <atomic>
#include <cstdlib>

namespace vec {
namespace {

// Whether the processor runs each set's versions: exactly the options its
// files are compiled with (tv_vector_sources() in the top CMakeLists.txt).
bool HasAvx2() {
#if TOLVAN_VECTOR_X86
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

bool HasAvx512() {
#if TOLVAN_VECTOR_X86
    return HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

bool Always() { return true; }
bool InVectorBuild() { return TOLVAN_VECTOR_X86 != 0 || TOLVAN_VECTOR_WASM != 0; }

// The sets in kAllIsas order, narrowest first.
struct Set {
    const char* name;
    bool (*runs)();
};
constexpr Set kSets[kIsaCount] = {
    {"scalar", Always}, {TOLVAN_VECTOR_WASM ? "simd128" : "sse2", InVectorBuild}, {"avx2", HasAvx2}, {"avx512", HasAvx512}};

const Set& SetOf(Isa isa) { return kSets[static_cast<int>(isa)]; }

Isa Widest() {
    Isa best = Isa::kScalar;
    for (Isa isa : kAllIsas)
        if (SetOf(isa).runs()) best = isa;
    return best;
}

// a == b, ASCII letters in either case.
bool SameName(const char* a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// The first choice, made once.
Isa Start() {
    static const Isa start = Choose(std::getenv(kIsaEnv));
    return start;
}

// -1 until the first question, then the set in use.
std::atomic<int> g_active{-1};

}  // namespace

Isa Choose(const char* request) {
    if (request)
        for (Isa isa : kAllIsas)
            if (SameName(request, SetOf(isa).name)) return SetOf(isa).runs() ? isa : Widest();
    return Widest();
}

Isa Active() {
    int a = g_active.load(std::memory_order_relaxed);
    if (a < 0) {
        a = static_cast<int>(Start());
        int expected = -1;
        if (!g_active.compare_exchange_strong(expected, a, std::memory_order_relaxed)) a = expected;
    }
    return static_cast<Isa>(a);
}

bool Available(Isa isa) { return SetOf(isa).runs(); }

bool Pin(Isa isa) {
    if (!Available(isa)) return false;
    g_active.store(static_cast<int>(isa), std::memory_order_relaxed);
    return true;
}

void Unpin() { g_active.store(static_cast<int>(Start()), std::memory_order_relaxed); }

const char* Name(Isa isa) { return SetOf(isa).name; }

}  // namespace vec
