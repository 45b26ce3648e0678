// Contraction over a set of indices, the product of two tensors contracted
// over one index each, and the outer product.
//
// The product packs its factors into the row-major layout of the
// contraction engine (the contracted index last for the first factor,
// first for the second), lets the engine form every sum in increasing
// order of the contracted index from 0.0, and stores the sums in the result
// type with that type's writer.  Factors of one element type are packed in
// their own type so that each product follows that type's rule; factors of
// different types are packed as doubles.
#include <cstring>

#include "core/elem_types.h"
#include "core/isa.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "core/workers.h"
#include "ops/contraction_engine.h"

namespace orvex {
namespace {

// First factor into A (M x K): row p*inner + q, column k.
template <class ST, class P>
void PackFirst(const Tensor *t, const Around &s, P *A) {
    using S = typename ST::type;
    const S *src = static_cast<const S *>(t->data);
    const int64_t K = s.n, Q = s.inner;
    for (int64_t p = 0; p < s.outer; p++) {
        const S *blk = src + p * K * Q;
        P *dst = A + p * Q * K;
        for (int64_t q = 0; q < Q; q++)
            for (int64_t k = 0; k < K; k++) dst[q * K + k] = static_cast<P>(ST::get(blk[k * Q + q]));
    }
}

// Second factor into B (K x N): row k, column p*inner + q.
template <class ST, class P>
void PackSecond(const Tensor *t, const Around &s, P *B) {
    using S = typename ST::type;
    const S *src = static_cast<const S *>(t->data);
    const int64_t K = s.n, Q = s.inner, N = s.outer * s.inner;
    for (int64_t p = 0; p < s.outer; p++)
        for (int64_t k = 0; k < K; k++) {
            const S *row = src + (p * K + k) * Q;
            P *dst = B + k * N + p * Q;
            for (int64_t q = 0; q < Q; q++) dst[q] = static_cast<P>(ST::get(row[q]));
        }
}

// Scratch storage released on every path.
struct Scratch {
    void *p = nullptr;
    ~Scratch() {
        if (p) StorageFree(p);
    }
};

// Packs both factors as P, runs the engine with Rule, and stores the sums
// into the result through its writer RT.
template <class Rule, class P, class FT, class GT, class RT>
int MultiplyPacked(Tcl_Interp *interp, const Tensor *f, const Around &fs, const Tensor *g, const Around &gs,
                   Tensor *result) {
    const int64_t M = fs.outer * fs.inner, K = fs.n, N = gs.outer * gs.inner;
    Scratch sa, sb, sc;
    const P *A;
    const P *B;
    // A factor already in the engine's layout and type is used in place.
    if (kStoredAs<FT, P> && fs.inner == 1) {
        A = static_cast<const P *>(f->data);
    } else {
        sa.p = StorageAlloc(interp, static_cast<uint64_t>(M * K) * sizeof(P));
        if (!sa.p) return TCL_ERROR;
        PackFirst<FT>(f, fs, static_cast<P *>(sa.p));
        A = static_cast<const P *>(sa.p);
    }
    if (kStoredAs<GT, P> && gs.outer == 1) {
        B = static_cast<const P *>(g->data);
    } else {
        sb.p = StorageAlloc(interp, static_cast<uint64_t>(K * N) * sizeof(P));
        if (!sb.p) return TCL_ERROR;
        PackSecond<GT>(g, gs, static_cast<P *>(sb.p));
        B = static_cast<const P *>(sb.p);
    }
    double *C;
    if constexpr (kStoredAs<RT, double>) {
        C = static_cast<double *>(result->data);
    } else {
        sc.p = StorageAlloc(interp, static_cast<uint64_t>(M * N) * sizeof(double));
        if (!sc.p) return TCL_ERROR;
        C = static_cast<double *>(sc.p);
    }
    Gemm<Rule>(M, N, K, A, B, C);
    if constexpr (!kStoredAs<RT, double>) {
        typename RT::type *r = static_cast<typename RT::type *>(result->data);
        workers::ForRanges(static_cast<size_t>(M * N), workers::kGrainCheap, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; i++) r[i] = RT::put(C[i]);
        });
    }
    return TCL_OK;
}

}  // namespace
}  // namespace orvex

using namespace orvex;

namespace orvex {

extern "C" int OrvexContract(Tcl_Interp *interp, const Tensor *src, int count, const int *indices,
                             Tensor *result) {
    if (count < 1) return SetMsg(interp, Err::Value, "Empty index list");
    if (src->order < count) return SetMsg(interp, Err::Shape, "Length of index list is greater than tensor order");
    bool selected[TENSOR_MAX_ORDER] = {};
    for (int b = 0; b < count; b++) {
        const int d = indices[b];
        if (d < 0 || d >= src->order) return SetMsg(interp, Err::Index, "Index #", b, " is out of range");
        if (selected[d]) return SetMsg(interp, Err::Value, "Index #", b, " is a duplicate of a previous index");
        selected[d] = true;
    }
    const int n = src->dims[indices[0]];
    for (int b = 1; b < count; b++)
        if (src->dims[indices[b]] != n) return SetMsg(interp, Err::Shape, "selected indices do not all have the same dimension");

    int kept[TENSOR_MAX_ORDER];
    int nkept = 0;
    result->type = TENSOR_DOUBLE;
    for (int d = 0; d < src->order; d++)
        if (!selected[d]) {
            kept[nkept] = d;
            result->dims[nkept++] = src->dims[d];
        }
    result->order = nkept;
    result->data = nullptr;
    if (Orvex_AllocData(interp, result) != TCL_OK) return TCL_ERROR;
    if (!result->data || !src->data) return TCL_OK;

    int64_t strides[TENSOR_MAX_ORDER];
    ElementStrides(src, strides);
    int64_t diag = 0;
    for (int b = 0; b < count; b++) diag += strides[indices[b]];
    int64_t step[TENSOR_MAX_ORDER];
    for (int q = 0; q < nkept; q++) step[q] = strides[kept[q]];
    double *out = static_cast<double *>(result->data);
    // Pieces of the first kept dimension; every sum is formed inside one.
    const int64_t rows = nkept ? result->dims[0] : 1;
    const int64_t rowSums = Orvex_NElements(result) / rows;
    const int64_t rowTerms = rowSums * (n > 0 ? n : 1);
    const size_t grain = nkept ? static_cast<size_t>((workers::kGrainCheap + rowTerms - 1) / rowTerms) : 1;
    dispatch(src->type, [&](auto st) {
        using ST = decltype(st);
        const typename ST::type *in = static_cast<const typename ST::type *>(src->data);
        workers::ForRanges(static_cast<size_t>(rows), grain, [&](size_t b, size_t e) {
            if (nkept == 0) {
                SumAlongDiagonal<ST>(in, 0, 0, result->dims, step, diag, n, out);
                return;
            }
            int count[TENSOR_MAX_ORDER];
            for (int q = 0; q < nkept; q++) count[q] = result->dims[q];
            count[0] = static_cast<int>(e - b);
            SumAlongDiagonal<ST>(in, static_cast<int64_t>(b) * step[0], nkept, count, step, diag, n,
                                 out + static_cast<int64_t>(b) * rowSums);
        });
    });
    return TCL_OK;
}

namespace {

// The product of valid factors into result, whose type, shape and storage
// are already set.
int MultiplyStored(Tcl_Interp *interp, const Tensor *f, const Tensor *g, const int *indices, Tensor *result) {
    const Around fs = SplitAround(f, indices[0]);
    const Around gs = SplitAround(g, indices[1]);
    if (f->type == g->type)
        return dispatch(f->type, [&](auto tt) {
            using TT = decltype(tt);
            using Rule = typename TT::Product;
            return MultiplyPacked<Rule, typename TT::type, TT, TT, TT>(interp, f, fs, g, gs, result);
        });
    return dispatch2(f->type, g->type, [&](auto ft, auto gt) {
        return MultiplyPacked<DoubleProduct, double, decltype(ft), decltype(gt), DoubleT>(interp, f, fs, g, gs,
                                                                                          result);
    });
}

}  // namespace

bool CanMultiplyInto(Tensor *const *factors, const int *indices, const Tensor *target) {
    const Tensor *f = factors[0], *g = factors[1];
    if (indices[0] < 0 || indices[0] >= f->order || indices[1] < 0 || indices[1] >= g->order) return false;
    if (f->dims[indices[0]] != g->dims[indices[1]] || f->dims[indices[0]] == 0) return false;
    if (target->type != (f->type == g->type ? f->type : TENSOR_DOUBLE)) return false;
    if (target->order != f->order + g->order - 2) return false;
    int r = 0;
    for (int d = 0; d < f->order; d++)
        if (d != indices[0] && f->dims[d] != target->dims[r++]) return false;
    for (int d = 0; d < g->order; d++)
        if (d != indices[1] && g->dims[d] != target->dims[r++]) return false;
    if (!target->data || !f->data || !g->data) return false;
    // A mapped file may be mapped by a factor too, at another address.
    if (IsMapped(target)) return false;
    return !SharesStorage(target, f) && !SharesStorage(target, g);
}

int MultiplyInto(Tcl_Interp *interp, Tensor *const *factors, const int *indices, Tensor *target) {
    return MultiplyStored(interp, factors[0], factors[1], indices, target);
}

}  // namespace orvex

extern "C" int OrvexMultiply(Tcl_Interp *interp, Tensor *const *factors, const int *indices, Tensor *result) {
    const Tensor *f = factors[0];
    const Tensor *g = factors[1];
    if (indices[0] < 0 || indices[0] >= f->order) {
        Tcl_ResetResult(interp);
        return SetMsg(interp, Err::Index, "Index # out of range for first tensor");
    }
    if (indices[1] < 0 || indices[1] >= g->order) {
        Tcl_ResetResult(interp);
        return SetMsg(interp, Err::Index, "Index # out of range for second tensor");
    }
    const int rtype = f->type == g->type ? f->type : TENSOR_DOUBLE;
    const int rorder = f->order + g->order - 2;
    if (rorder > TENSOR_MAX_ORDER) return SetMsg(interp, Err::Limit, "Order of tensor product exceeds limit");
    const int n1 = f->dims[indices[0]], n2 = g->dims[indices[1]];
    if (n1 != n2) return SetMsg(interp, Err::Shape, "Dimensions of contracted indices do not match (", n1, " != ", n2, ")");

    result->type = rtype;
    result->order = rorder;
    int r = 0;
    for (int d = 0; d < f->order; d++)
        if (d != indices[0]) result->dims[r++] = f->dims[d];
    for (int d = 0; d < g->order; d++)
        if (d != indices[1]) result->dims[r++] = g->dims[d];
    result->data = nullptr;
    if (Orvex_AllocData(interp, result) != TCL_OK) return TCL_ERROR;
    if (!result->data || n1 == 0) return TCL_OK;  // no elements, or sums of nothing (zeros)

    const int code = MultiplyStored(interp, f, g, indices, result);
    if (code != TCL_OK) Orvex_FreeData(result);
    return code;
}

extern "C" int OrvexOuterProduct(Tcl_Interp *interp, Tensor *const *factors, Tensor *result) {
    const Tensor *f = factors[0];
    const Tensor *g = factors[1];
    result->order = f->order + g->order;
    if (result->order > TENSOR_MAX_ORDER) return SetMsg(interp, Err::Limit, "dimension of outer product is too large");
    for (int d = 0; d < f->order; d++) result->dims[d] = f->dims[d];
    for (int d = 0; d < g->order; d++) result->dims[f->order + d] = g->dims[d];
    result->type = TENSOR_DOUBLE;
    result->data = nullptr;
    if (Orvex_AllocData(interp, result) != TCL_OK) return TCL_ERROR;
    if (!result->data) return TCL_OK;
    const int64_t M = Orvex_NElements(f), N = Orvex_NElements(g);
    double *out = static_cast<double *>(result->data);
    dispatch2(f->type, g->type, [&](auto ft, auto gt) {
        using FT = decltype(ft);
        using GT = decltype(gt);
        const typename FT::type *a = static_cast<const typename FT::type *>(f->data);
        const typename GT::type *b = static_cast<const typename GT::type *>(g->data);
        const size_t grain = static_cast<size_t>((static_cast<int64_t>(workers::kGrainCheap) + N - 1) / N);
        workers::ForRanges(static_cast<size_t>(M), grain, [&](size_t i0, size_t i1) {
            WithBestIsa([&] {
                for (size_t i = i0; i < i1; i++) {
                    const double av = FT::get(a[i]);
                    double *row = out + i * N;
                    for (int64_t j = 0; j < N; j++) row[j] = av * GT::get(b[j]);
                }
            });
        });
    });
    return TCL_OK;
}
