// dispatch.cpp - the one place where the instruction set is chosen.
#include "vector/dispatch.h"

#include <atomic>
#include <cstdlib>
#include <string>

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
constexpr Set kSets[kIsaCount] = {{"scalar", Always},
                                  {TOLVAN_VECTOR_WASM ? "simd128" : "sse2", InVectorBuild},
                                  {"avx2", HasAvx2},
                                  {"avx512", HasAvx512}};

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

// The set a value names, if it names one.
const Set* Named(const char* request) {
    for (Isa isa : kAllIsas)
        if (SameName(request, SetOf(isa).name)) return &SetOf(isa);
    return nullptr;
}

// The value, its bytes outside printable ASCII as \xHH, at most 40 of them.
std::string Printable(const char* value) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    int n = 0;
    for (const char* p = value; *p; ++p, ++n) {
        if (n == 40) return out + "...";
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The first choice, made once, and its refusal if the value was unknown.
struct First {
    Isa isa;
    std::string error;
};

const First& Start() {
    static const First first = [] {
        const char* request = std::getenv(kIsaEnv);
        First f{Choose(request), {}};
        if (!Known(request)) {
            f.error =
                std::string(kIsaEnv) + "=\"" + Printable(request) + "\" names no instruction set (known:";
            for (int i = 0; i < kIsaCount; ++i) f.error += std::string(i ? ", " : " ") + kSets[i].name;
            f.error += ")";
        }
        return f;
    }();
    return first;
}

// -1 until the first question, then the set in use.
std::atomic<int> g_active{-1};

}  // namespace

bool Known(const char* request) { return !request || !*request || Named(request); }

Isa Choose(const char* request) {
    if (!Known(request)) return Isa::kScalar;
    if (const Set* named = request && *request ? Named(request) : nullptr)
        return named->runs() ? static_cast<Isa>(named - kSets) : Widest();
    return Widest();
}

const char* StartError() {
    const First& f = Start();
    return f.error.empty() ? nullptr : f.error.c_str();
}

Isa Active() {
    int a = g_active.load(std::memory_order_relaxed);
    if (a < 0) {
        a = static_cast<int>(Start().isa);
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

void Unpin() { g_active.store(static_cast<int>(Start().isa), std::memory_order_relaxed); }

const char* Name(Isa isa) { return SetOf(isa).name; }

}  // namespace vec
