// The contraction engine shared by every product of the package: tensor
// products, outer products and the products of the expression language.
//
// Gemm computes C (M x N, row-major, contiguous) where
//     C[i][j] = sum over k = 0, 1, ..., K-1 of  P(A[i][k], B[k][j])
// with the sum started at 0.0 and the terms added in increasing k, so the
// result is bit-identical to the plain triple loop.  A is M x K and B is
// K x N, both row-major and contiguous (callers pack their operands into
// this layout first).  The product rule P decides how two elements of
// type T become one double term; see the rules below.
#ifndef ORVEX_OPS_CONTRACTION_ENGINE_H
#define ORVEX_OPS_CONTRACTION_ENGINE_H

#include <cstdint>

namespace orvex {

// Product rules: how two elements make one term of the sum.
struct DoubleProduct {   // doubles, and mixed types read as double
    using T = double;
    static double term(double a, double b) { return a * b; }
};
struct FloatProduct {    // product rounded to single before it is added
    using T = float;
    static double term(float a, float b) { return static_cast<double>(a * b); }
};
struct IntProduct {      // 32-bit multiplication wrapping modulo 2^32
    using T = int32_t;
    static double term(int32_t a, int32_t b) {
        return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)));
    }
};
struct UnsignedProduct { // low 32 bits, taken as unsigned
    using T = uint32_t;
    static double term(uint32_t a, uint32_t b) { return static_cast<double>(a * b); }
};
template <class E>
struct WidenedProduct {  // "byte" and "short": values multiplied in double
    using T = E;
    static double term(E a, E b) { return static_cast<double>(a) * static_cast<double>(b); }
};

template <class Rule>
void Gemm(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B, double *C);

}  // namespace orvex

#endif
