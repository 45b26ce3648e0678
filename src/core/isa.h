// Kernels compiled three times: for AVX-512, for AVX2 and for the base
// instruction set, the best one the processor has chosen at run time.
//
// WithBestIsa(f) calls f through a wrapper that inlines everything f calls,
// so the loops inside f are compiled (and vectorised) for the instruction
// set of the wrapper.  WithIsa(f) does the same and hands f the level as a
// compile-time tag (IsaTag<Isa::...>), for kernels whose blocking depends
// on the vector width.  Only the instruction set changes: -ffp-contract=off
// still holds (no fused multiply-add is formed, although AVX-512 has one),
// and every operation keeps its IEEE result, so all builds give the same
// bits.
#ifndef ORVEX_CORE_ISA_H
#define ORVEX_CORE_ISA_H

#include <atomic>
#include <type_traits>

namespace orvex {

enum class Isa { Base = 0, Avx2 = 1, Avx512 = 2 };
template <Isa I>
using IsaTag = std::integral_constant<Isa, I>;

// The highest level the dispatch may choose; lowered to compare the kernels
// of one machine with each other.
inline std::atomic<int> isaCeiling{static_cast<int>(Isa::Avx512)};
inline void SetIsaCeiling(Isa level) { isaCeiling.store(static_cast<int>(level), std::memory_order_relaxed); }

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ORVEX_HAVE_AVX2_DISPATCH 1

// AVX-512 needs the foundation and the double, byte/word and 128/256-bit
// extensions the vectorised loops use.
inline Isa CpuIsa() {
    static const Isa have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                                    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
                                ? Isa::Avx512
                            : __builtin_cpu_supports("avx2") ? Isa::Avx2
                                                             : Isa::Base;
    return have;
}

inline bool CpuHasAvx2() { return CpuIsa() >= Isa::Avx2; }

// The level WithIsa chooses: the processor's, at most the ceiling.
inline Isa ChosenIsa() {
    const int cap = isaCeiling.load(std::memory_order_relaxed);
    const int have = static_cast<int>(CpuIsa());
    return static_cast<Isa>(have < cap ? have : cap);
}

#if defined(__clang__)
#define ORVEX_AVX512_TARGET "avx512f,avx512dq,avx512bw,avx512vl"
#else
#define ORVEX_AVX512_TARGET "avx512f,avx512dq,avx512bw,avx512vl,prefer-vector-width=512"
#endif

template <class F>
__attribute__((target(ORVEX_AVX512_TARGET), flatten)) void RunAvx512(F &f) {
    f(IsaTag<Isa::Avx512>{});
}

template <class F>
__attribute__((target("avx2"), flatten)) void RunAvx2(F &f) {
    f(IsaTag<Isa::Avx2>{});
}

template <class F>
__attribute__((flatten)) void RunBase(F &f) {
    f(IsaTag<Isa::Base>{});
}

// f compiled for the level I (one that ChosenIsa has returned).  A piece
// of work handed to workers::ForPieces runs through a function pointer, out
// of reach of the caller's wrapper: its body calls RunAt itself.
template <Isa I, class F>
inline void RunAt(F &&f) {
    if constexpr (I == Isa::Avx512) RunAvx512(f);
    else if constexpr (I == Isa::Avx2) RunAvx2(f);
    else RunBase(f);
}

template <class F>
inline void WithIsa(F &&f) {
    switch (ChosenIsa()) {
    case Isa::Avx512: RunAvx512(f); break;
    case Isa::Avx2: RunAvx2(f); break;
    default: RunBase(f); break;
    }
}

#else

inline Isa ChosenIsa() { return Isa::Base; }

template <Isa I, class F>
inline void RunAt(F &&f) {
    f(IsaTag<Isa::Base>{});
}

template <class F>
inline void WithIsa(F &&f) {
    f(IsaTag<Isa::Base>{});
}

#endif

template <class F>
inline void WithBestIsa(F &&f) {
    WithIsa([&f](auto) { f(); });
}

}  // namespace orvex

#endif
