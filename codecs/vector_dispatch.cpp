// vector_dispatch.cpp - the one place where the instruction set is chosen.
#include "codecs/vector_dispatch.h"

#include <atomic>

namespace vec {
namespace {

bool Supported(Isa isa) {
#if TOLVAN_VECTOR_X86
    switch (isa) {
        case Isa::kScalar:
        case Isa::kSse2:
            return true;
        case Isa::kAvx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2") &&
                   __builtin_cpu_supports("popcnt");
        case Isa::kAvx512:
            return Supported(Isa::kAvx2) && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    return false;
#else
    return isa == Isa::kScalar;
#endif
}

Isa Widest() {
    Isa best = Isa::kScalar;
    for (Isa isa : kAllIsas)
        if (Supported(isa)) best = isa;
    return best;
}

// -1 until the first question, then the set in use.
std::atomic<int> g_active{-1};

}  // namespace

Isa Active() {
    int a = g_active.load(std::memory_order_relaxed);
    if (a < 0) {
        a = static_cast<int>(Widest());
        int expected = -1;
        if (!g_active.compare_exchange_strong(expected, a, std::memory_order_relaxed)) a = expected;
    }
    return static_cast<Isa>(a);
}

bool Available(Isa isa) { return Supported(isa); }

bool Pin(Isa isa) {
    if (!Supported(isa)) return false;
    g_active.store(static_cast<int>(isa), std::memory_order_relaxed);
    return true;
}

void Unpin() { g_active.store(static_cast<int>(Widest()), std::memory_order_relaxed); }

const char* Name(Isa isa) {
    switch (isa) {
        case Isa::kScalar:
            return "scalar";
        case Isa::kSse2:
            return "sse2";
        case Isa::kAvx2:
            return "avx2";
        case Isa::kAvx512:
            return "avx512";
    }
    return "?";
}

}  // namespace vec
