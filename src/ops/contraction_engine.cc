// Contraction engine kernels.  Each C element accumulates its terms in
// increasing k from 0.0; loops may be reordered only in ways that keep that
// order per element.
#include "ops/contraction_engine.h"

#include <cstring>

namespace orvex {

template <class Rule>
void Gemm(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B, double *C) {
    // i-k-j order: for a fixed (i, j) the terms still arrive in increasing k.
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

template void Gemm<DoubleProduct>(int64_t, int64_t, int64_t, const double *, const double *, double *);
template void Gemm<FloatProduct>(int64_t, int64_t, int64_t, const float *, const float *, double *);
template void Gemm<IntProduct>(int64_t, int64_t, int64_t, const int32_t *, const int32_t *, double *);
template void Gemm<UnsignedProduct>(int64_t, int64_t, int64_t, const uint32_t *, const uint32_t *, double *);
template void Gemm<WidenedProduct<uint8_t>>(int64_t, int64_t, int64_t, const uint8_t *, const uint8_t *, double *);
template void Gemm<WidenedProduct<uint16_t>>(int64_t, int64_t, int64_t, const uint16_t *, const uint16_t *,
                                             double *);

}  // namespace orvex
