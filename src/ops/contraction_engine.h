// The contraction engine shared by every product of the package: tensor
// products, outer products and the products of the expression language.
//
// Gemm computes C (M x N, row-major, contiguous) where
//     C[i][j] = sum over k = 0, 1, ..., K-1 of  P(A[i][k], B[k][j])
// with the sum started at 0.0 and the terms added in increasing k, so the
// result is bit-identical to the plain triple loop.  A is M x K and B is
// K x N, both row-major and contiguous (callers pack their operands into
// this layout first).  The product rule P decides how two elements of
// type T become one double term: each element type's traits name theirs
// as Product (core/elem_types.h).
#ifndef ORVEX_OPS_CONTRACTION_ENGINE_H
#define ORVEX_OPS_CONTRACTION_ENGINE_H

#include <cstdint>

#include "core/elem_types.h"
#include "orvex.h"

namespace orvex {

template <class Rule>
void Gemm(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B, double *C);

// Whether the product of OrvexMultiply can be stored straight into target:
// valid indices with a contracted extent above 0, target of the product's
// type and extents, not a mapped file, and no storage shared with either
// factor.
bool CanMultiplyInto(Tensor *const *factors, const int *indices, const Tensor *target);
// Stores that product into target; on an error target is unchanged.
int MultiplyInto(Tcl_Interp *interp, Tensor *const *factors, const int *indices, Tensor *target);

}  // namespace orvex

#endif
