// dispatch.h - the one registry of instruction sets, and of the routines
// that have a version for each of them: the driver's, the plane
// splitter's and the colour library's all choose here.
//
// It is a small static library of its own (tolvan16vector, MIT like the
// colour library) that the driver, the colour library and so every face
// (the tool, the Python module, the web page's module) link.  A program
// image holds one copy of it: a host that loads the driver's shared object
// holds two (the driver keeps its copy to itself and exports only its four
// entries), and both make the same choice from the same processor and the
// same environment.  Pin and Unpin act on the copy of the image they are
// called from.
//
// A vector routine has a version beside its scalar code for each set; every
// version gives the same bytes, reads only the bytes the scalar code reads
// and writes only the bytes it writes.  The scalar version is the reference
// the tests compare the others against.  The routines: the plane splitter
// behind SPLITTO1BY4 (pagewriter/azoom*), the segment coder behind
// ZRUNCOMP (codecs/runcomp*), and the colour library's nearest-colour row
// and Floyd-Steinberg rows (colour/src/diffuse*, called from
// colour/src/mapper.cpp) and its flat areas' row passes (a SIMD128 version
// only, colour/src/flat_vector.h).
//
//   set       name      what a version uses
//   kScalar   scalar    plain C++, the reference
//   kSse2     sse2      SSE2, which every x86-64 processor has
//             simd128   in WebAssembly: its 128-bit vectors (SIMD128)
//   kAvx2     avx2      AVX2, BMI1/BMI2 and POPCNT
//   kAvx512   avx512    AVX-512 F, BW and VL, with all of kAvx2
//
// Each set has all that the sets above it have.  Builds without vector code
// (TOLVAN_VECTOR off, other processors) have only the scalar one.
//
// WebAssembly.  A module cannot ask the engine what it runs: one with a
// SIMD128 instruction anywhere is refused whole where SIMD128 is missing.
// So the build decides (TOLVAN_SIMD128, on unless told): with it, kSse2 is
// SIMD128 (the routines' FooSimd128, in foo_simd128.cpp) and is the widest
// set, without it there is only the scalar one; the wider x86 sets are
// never there.  A routine without a SIMD128 version runs its scalar one in
// that slot; one with a version says so where it declares it:
//   template <> inline constexpr auto vec::kSimd128<&FooScalar> = &FooSimd128;
//
// The choice.  The set is chosen once, at the first call of Active() (the
// first call of any routine here), as the widest one the build and the
// processor have, unless the environment variable TOLVAN16_ISA names one:
// "scalar", "sse2" ("simd128" in WebAssembly), "avx2" or "avx512", in any
// case.  A named set that the build or the processor lacks gives the
// widest set they have (the sets are nested, so that is the nearest one
// below it).  An empty value is as if the variable were not set.  Any
// other value is refused: a library cannot end its process, so the scalar
// set runs (the reference, right on every machine) and StartError() holds
// a message that names the value and lists the known names; a program
// checks it when it starts (the tool says it and exits with status 2).
// Nothing is printed here: vec::Name(vec::Active()) says what runs.  The
// variable is read only at that first choice.  Tests and benchmarks pin
// each set in turn (Pin, Unpin) to compare them.
//
// Adding a routine Foo:
//   - FooScalar beside the module's scalar code, and FooSse2, FooAvx2 and
//     FooAvx512 in the module's foo_sse2.cpp, foo_avx2.cpp, foo_avx512.cpp:
//     one source for each set, compiled with that set's options and run
//     only where the processor has them (tv_vector_sources() in the top
//     CMakeLists.txt).  Code the sets share goes in a foo_x86-inl.h that
//     each includes (as the coder's does); a version may also hand its last
//     bytes to a narrower set's entry point (as the splitter's do).
//   - In those files everything but the entry point has internal linkage
//     (an unnamed namespace), and no inline function with external linkage
//     is used, the standard library's templates included: the linker keeps
//     one copy of such a function for the whole program, and a copy built
//     for AVX-512 would then run on processors without it.  A test checks
//     the objects (tests/codecs/check_vector_objects.cmake).
//   - Where Foo is called: static constexpr auto kFoo =
//     TOLVAN_VEC_ROUTINE(Foo); then kFoo(args...), or kFoo.Get() for a
//     pointer to call many times.
#pragma once

namespace vec {

enum class Isa { kScalar, kSse2, kAvx2, kAvx512 };
constexpr int kIsaCount = 4;
constexpr Isa kAllIsas[kIsaCount] = {Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512};
// The environment variable that forces a set.
constexpr const char kIsaEnv[] = "TOLVAN16_ISA";

// The set the routines use now.
Isa Active();
// Whether this build and this processor can run the set.
bool Available(Isa isa);
// The set the first choice makes when the environment variable holds
// request (nullptr: it is not set), by the rules above.
Isa Choose(const char* request);
// Whether request (nullptr: not set) is a value the variable may hold: not
// set, empty, or one of the names in any case.
bool Known(const char* request);
// The refusal of the first choice: nullptr when the variable was not set
// or held a known value, else one line such as
//   TOLVAN16_ISA="avx" names no instruction set (known: scalar, sse2,
//   avx2, avx512)
// Makes the first choice if none was made yet.
const char* StartError();
// Makes the routines use isa from now on; false (and nothing changed) when
// it is not available.  For tests and benchmarks: not for use while other
// threads are coding.
bool Pin(Isa isa);
// Back to the set of the first choice.
void Unpin();
// "scalar", "sse2", "avx2", "avx512".
const char* Name(Isa isa);

// One routine's versions, one for each set in kAllIsas order, from the
// scalar one up.  The sets left out at the end run the widest version
// given; a set in between without a version of its own is given the one
// below it again.
template <class Fn>
class Routine {
  public:
    constexpr explicit Routine(Fn* scalar) : version_{scalar, scalar, scalar, scalar} {}
    constexpr Routine(Fn* scalar, Fn* sse2) : version_{scalar, sse2, sse2, sse2} {}
    constexpr Routine(Fn* scalar, Fn* sse2, Fn* avx2) : version_{scalar, sse2, avx2, avx2} {}
    constexpr Routine(Fn* scalar, Fn* sse2, Fn* avx2, Fn* avx512) : version_{scalar, sse2, avx2, avx512} {}
    // The version for the active set.
    Fn* Get() const { return version_[static_cast<int>(Active())]; }
    template <class... Args>
    auto operator()(Args... args) const {
        return Get()(args...);
    }

  private:
    Fn* version_[kIsaCount];
};

}  // namespace vec

namespace vec {

// A routine's SIMD128 version, by its scalar one: the scalar one itself
// unless the routine's header names another (above).
template <auto Scalar>
inline constexpr auto kSimd128 = Scalar;

}  // namespace vec

// Foo's versions by their names FooScalar, FooSse2, FooAvx2, FooAvx512 (the
// scalar one and its SIMD128 one in WebAssembly, the scalar one alone in
// other builds without vector code).
#if TOLVAN_VECTOR_X86
#define TOLVAN_VEC_ROUTINE(name) \
    ::vec::Routine<decltype(name##Scalar)>(name##Scalar, name##Sse2, name##Avx2, name##Avx512)
#elif TOLVAN_VECTOR_WASM
#define TOLVAN_VEC_ROUTINE(name) \
    ::vec::Routine<decltype(name##Scalar)>(name##Scalar, ::vec::kSimd128<&name##Scalar>)
#else
#define TOLVAN_VEC_ROUTINE(name) ::vec::Routine<decltype(name##Scalar)>(name##Scalar)
#endif
