// Contraction engine kernels.
//
// The blocked kernel packs a KC x NC panel of B into NR-column slivers and
// an MC x KC block of A into MR-row slivers, and a register-tile kernel adds
// the terms of one k block into an MR x NR tile of C.  Loop blocking only
// changes which elements are worked on together: every C element starts
// from 0.0 and receives its terms one by one in increasing k (the partial
// sum of one k block is the starting value of the next), so the result is
// bit-identical to the plain triple loop.  Vector lanes run across j, one
// accumulator per element; a single element's sum is never split or
// reassociated, and no multiply-add is fused (products are rounded first).
//
// "byte" and "short" factors are packed as doubles (exact) and "float"
// factors too: the double product of two singles is exact, so rounding it
// to single gives the single product bit for bit.  "int" and "unsigned"
// factors stay 32-bit integers so that their products wrap.
#include "ops/contraction_engine.h"

#include <cstring>
#include <type_traits>

#include "core/isa.h"
#include "core/tcl_compat.h"

namespace orvex {
namespace {

#define ORVEX_INLINE inline __attribute__((always_inline))

typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint32_t v4u __attribute__((vector_size(16)));

// How a rule's elements are packed and how four terms are formed.
template <class Rule> struct Lanes;
template <> struct Lanes<DoubleProduct> {
    using P = double;
    static P pack(double v) { return v; }
};
template <class E> struct Lanes<WidenedProduct<E>> {
    using P = double;
    static P pack(E v) { return static_cast<double>(v); }
};
template <> struct Lanes<FloatProduct> {
    using P = double;
    static P pack(float v) { return static_cast<double>(v); }
};
template <> struct Lanes<IntProduct> {
    using P = uint32_t;
    static P pack(int32_t v) { return static_cast<uint32_t>(v); }
};
template <> struct Lanes<UnsignedProduct> {
    using P = uint32_t;
    static P pack(uint32_t v) { return v; }
};

// Four terms: the packed element a of A times four packed elements of B.
template <class Rule>
ORVEX_INLINE void Terms(typename Lanes<Rule>::P a, const typename Lanes<Rule>::P *b, v4d &t) {
    if constexpr (std::is_same<typename Lanes<Rule>::P, double>::value) {
        v4d bv;
        std::memcpy(&bv, b, sizeof bv);
        const v4d av = {a, a, a, a};
        t = av * bv;
        if constexpr (std::is_same<Rule, FloatProduct>::value)
            t = __builtin_convertvector(__builtin_convertvector(t, v4f), v4d);
    } else {
        v4u bv;
        std::memcpy(&bv, b, sizeof bv);
        const v4u av = {a, a, a, a};
        const v4u p = av * bv;  // unsigned lanes wrap modulo 2^32
        if constexpr (std::is_same<Rule, IntProduct>::value)
            t = __builtin_convertvector(reinterpret_cast<const v4i &>(p), v4d);
        else
            t = __builtin_convertvector(p, v4d);
    }
}

constexpr int MR = 4;        // rows of the register tile
constexpr int NR = 8;        // columns of the register tile (two 4-lane vectors)
constexpr int NV = NR / 4;
constexpr int64_t KC = 256;  // k block
constexpr int64_t MC = 128;  // rows of A per block (multiple of MR)
constexpr int64_t NC = 2048; // columns of B per panel (multiple of NR)

// Adds kc terms into the MR x NR tile at c (row stride ldc); starts from
// 0.0 when first is set, else from the tile's current values.
template <class Rule>
ORVEX_INLINE void MicroTile(int64_t kc, const typename Lanes<Rule>::P *ap, const typename Lanes<Rule>::P *bp,
                            double *c, int64_t ldc, bool first) {
    v4d acc[MR][NV];
    for (int r = 0; r < MR; r++)
        for (int v = 0; v < NV; v++) {
            if (first) acc[r][v] = v4d{0.0, 0.0, 0.0, 0.0};
            else std::memcpy(&acc[r][v], c + r * ldc + 4 * v, sizeof(v4d));
        }
    for (int64_t k = 0; k < kc; k++) {
        const typename Lanes<Rule>::P *b = bp + k * NR;
        const typename Lanes<Rule>::P *a = ap + k * MR;
        for (int r = 0; r < MR; r++)
            for (int v = 0; v < NV; v++) {
                v4d t;
                Terms<Rule>(a[r], b + 4 * v, t);
                acc[r][v] += t;
            }
    }
    for (int r = 0; r < MR; r++)
        for (int v = 0; v < NV; v++) std::memcpy(c + r * ldc + 4 * v, &acc[r][v], sizeof(v4d));
}

// B[pc.., jc..] (kc x nc) into slivers of NR columns, k-major, zero-padded.
template <class Rule>
ORVEX_INLINE void PackB(int64_t kc, int64_t nc, const typename Rule::T *B, int64_t ldb,
                        typename Lanes<Rule>::P *out) {
    for (int64_t j0 = 0; j0 < nc; j0 += NR) {
        const int64_t w = nc - j0 < NR ? nc - j0 : NR;
        for (int64_t k = 0; k < kc; k++) {
            const typename Rule::T *src = B + k * ldb + j0;
            int64_t j = 0;
            for (; j < w; j++) out[j] = Lanes<Rule>::pack(src[j]);
            for (; j < NR; j++) out[j] = 0;
            out += NR;
        }
    }
}

// A[ic.., pc..] (mc x kc) into slivers of MR rows, k-major, zero-padded.
template <class Rule>
ORVEX_INLINE void PackA(int64_t mc, int64_t kc, const typename Rule::T *A, int64_t lda,
                        typename Lanes<Rule>::P *out) {
    for (int64_t i0 = 0; i0 < mc; i0 += MR) {
        const int64_t h = mc - i0 < MR ? mc - i0 : MR;
        for (int64_t k = 0; k < kc; k++) {
            int64_t r = 0;
            for (; r < h; r++) out[r] = Lanes<Rule>::pack(A[(i0 + r) * lda + k]);
            for (; r < MR; r++) out[r] = 0;
            out += MR;
        }
    }
}

template <class Rule>
ORVEX_INLINE void Blocked(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B,
                          double *C, typename Lanes<Rule>::P *Ap, typename Lanes<Rule>::P *Bp) {
    for (int64_t jc = 0; jc < N; jc += NC) {
        const int64_t nc = N - jc < NC ? N - jc : NC;
        for (int64_t pc = 0; pc < K; pc += KC) {
            const int64_t kc = K - pc < KC ? K - pc : KC;
            const bool first = pc == 0;
            PackB<Rule>(kc, nc, B + pc * N + jc, N, Bp);
            for (int64_t ic = 0; ic < M; ic += MC) {
                const int64_t mc = M - ic < MC ? M - ic : MC;
                PackA<Rule>(mc, kc, A + ic * K + pc, K, Ap);
                for (int64_t jr = 0; jr < nc; jr += NR) {
                    const int64_t w = nc - jr < NR ? nc - jr : NR;
                    for (int64_t ir = 0; ir < mc; ir += MR) {
                        const int64_t h = mc - ir < MR ? mc - ir : MR;
                        double *c = C + (ic + ir) * N + jc + jr;
                        const typename Lanes<Rule>::P *ap = Ap + ir * kc;
                        const typename Lanes<Rule>::P *bp = Bp + jr * kc;
                        if (h == MR && w == NR) {
                            MicroTile<Rule>(kc, ap, bp, c, N, first);
                        } else {
                            // Edge tile: work on a full tile copy, keep the
                            // part that lies inside C.
                            double tile[MR * NR] = {};
                            if (!first)
                                for (int64_t r = 0; r < h; r++)
                                    for (int64_t j = 0; j < w; j++) tile[r * NR + j] = c[r * N + j];
                            MicroTile<Rule>(kc, ap, bp, tile, NR, first);
                            for (int64_t r = 0; r < h; r++)
                                for (int64_t j = 0; j < w; j++) c[r * N + j] = tile[r * NR + j];
                        }
                    }
                }
            }
        }
    }
}

// The plain loop, i-k-j: for a fixed (i, j) the terms arrive in increasing k.
template <class Rule>
void Plain(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B, double *C) {
    for (int64_t i = 0; i < M; i++) {
        double *c = C + i * N;
        for (int64_t j = 0; j < N; j++) c[j] = 0.0;
        for (int64_t k = 0; k < K; k++) {
            const typename Rule::T a = A[i * K + k];
            const typename Rule::T *b = B + k * N;
            for (int64_t j = 0; j < N; j++) c[j] += Rule::term(a, b[j]);
        }
    }
}

}  // namespace

template <class Rule>
void Gemm(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B, double *C) {
    using P = typename Lanes<Rule>::P;
    if (M <= 0 || N <= 0) return;
    if (K <= 0) {
        for (int64_t i = 0; i < M * N; i++) C[i] = 0.0;
        return;
    }
    // Small products are not worth packing.
    if (M < MR || N < NR || M * N * K < 32768) {
        Plain<Rule>(M, N, K, A, B, C);
        return;
    }
    const int64_t mcap = (M < MC ? (M + MR - 1) / MR * MR : MC);
    const int64_t ncap = (N < NC ? (N + NR - 1) / NR * NR : NC);
    const int64_t kcap = K < KC ? K : KC;
    P *Ap = static_cast<P *>(static_cast<void *>(Tcl_AttemptAlloc(static_cast<unsigned>(mcap * kcap * sizeof(P)))));
    P *Bp = static_cast<P *>(static_cast<void *>(Tcl_AttemptAlloc(static_cast<unsigned>(kcap * ncap * sizeof(P)))));
    if (!Ap || !Bp) {
        if (Ap) Tcl_Free(reinterpret_cast<char *>(Ap));
        if (Bp) Tcl_Free(reinterpret_cast<char *>(Bp));
        Plain<Rule>(M, N, K, A, B, C);
        return;
    }
    WithBestIsa([&] { Blocked<Rule>(M, N, K, A, B, C, Ap, Bp); });
    Tcl_Free(reinterpret_cast<char *>(Ap));
    Tcl_Free(reinterpret_cast<char *>(Bp));
}

template void Gemm<DoubleProduct>(int64_t, int64_t, int64_t, const double *, const double *, double *);
template void Gemm<FloatProduct>(int64_t, int64_t, int64_t, const float *, const float *, double *);
template void Gemm<IntProduct>(int64_t, int64_t, int64_t, const int32_t *, const int32_t *, double *);
template void Gemm<UnsignedProduct>(int64_t, int64_t, int64_t, const uint32_t *, const uint32_t *, double *);
template void Gemm<WidenedProduct<uint8_t>>(int64_t, int64_t, int64_t, const uint8_t *, const uint8_t *, double *);
template void Gemm<WidenedProduct<uint16_t>>(int64_t, int64_t, int64_t, const uint16_t *, const uint16_t *,
                                             double *);

}  // namespace orvex
