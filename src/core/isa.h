// Kernels compiled twice: once for AVX2, chosen at run time when the
// processor has it, and once for the base instruction set.
//
// WithBestIsa(f) calls f through a wrapper that inlines everything f calls,
// so the loops inside f are compiled (and vectorised) for the instruction
// set of the wrapper.  Only the instruction set changes: -ffp-contract=off
// still holds (no fused multiply-add is formed; AVX2 alone does not enable
// FMA), and every operation keeps its IEEE result, so both builds give the
// same bits.
#ifndef ORVEX_CORE_ISA_H
#define ORVEX_CORE_ISA_H

namespace orvex {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ORVEX_HAVE_AVX2_DISPATCH 1

inline bool CpuHasAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

template <class F>
__attribute__((target("avx2"), flatten)) void RunAvx2(F &f) {
    f();
}

template <class F>
__attribute__((flatten)) void RunBase(F &f) {
    f();
}

template <class F>
inline void WithBestIsa(F &&f) {
    if (CpuHasAvx2()) RunAvx2(f);
    else RunBase(f);
}

#else

template <class F>
inline void WithBestIsa(F &&f) {
    f();
}

#endif

}  // namespace orvex

#endif
