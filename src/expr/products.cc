// Products of two named tensors in orvex::expr terms.  Names that both
// factors carry are summed over; the result is indexed by the others: the
// left factor's free names in its order, then the right factor's free names
// in its order.
//
// Each result element adds its terms, starting from 0.0, in the row-major
// order of the shared names taken in the left factor's order.  The left
// factor is packed as an M x K matrix (free names, then shared names) and
// the right as K x N (shared names in that same order, then free names), so
// "*" is one call of the contraction engine, whose sums run in increasing k:
// the same additions in the same order as visiting every combination of all
// names one element at a time.
#include <cstring>

#include "core/elem_types.h"
#include "core/isa.h"
#include "core/message.h"
#include "core/storage.h"
#include "core/workers.h"
#include "expr/direct.h"
#include "expr/parse_tree.h"
#include "ops/contraction_engine.h"
#include "ops/op_rules.h"

namespace orvex {

namespace {

// Copies t with its dimensions reordered (new dimension j is old perm[j])
// into dst, a contiguous array of t's element count, in pieces of runs
// along the last new dimension.
void PermuteInto(const Tensor *t, const int *perm, double *dst) {
    const int n = t->order;
    const double *src = static_cast<const double *>(t->data);
    int64_t ss[TENSOR_MAX_ORDER] = {0}, step[TENSOR_MAX_ORDER] = {0};
    int nd[TENSOR_MAX_ORDER] = {0};
    RowMajorStrides(n, t->dims, ss);
    int64_t total = 1;
    for (int j = 0; j < n; j++) {
        nd[j] = t->dims[perm[j]];
        step[j] = ss[perm[j]];
        total *= nd[j];
    }
    if (n == 0) {
        dst[0] = src[0];
        return;
    }
    if (total == 0) return;
    const int last = n - 1;
    const int64_t run = nd[last], rs = step[last];
    const size_t grain = static_cast<size_t>((static_cast<int64_t>(workers::kGrainCheap) + run - 1) / run);
    workers::ForRanges(static_cast<size_t>(total / run), grain, [&](size_t r0, size_t r1) {
        // The odometer at run r0.
        int idx[TENSOR_MAX_ORDER] = {0};
        int64_t off = OdometerAt(last, nd, static_cast<int64_t>(r0), step, idx);
        for (size_t r = r0; r < r1; r++) {
            double *d = dst + static_cast<int64_t>(r) * run;
            for (int64_t k = 0; k < run; k++) d[k] = src[off + k * rs];
            OdometerStep(last, nd, idx, step, &off);
        }
    });
}

// True when the section covers its "double" tensor exactly: its elements
// in their own order are the tensor's storage.
bool WholeDoubleTensor(const SectionNode *s) {
    const Tensor *t = s->tensor;
    if (!StoredAs<double>(t->type)) return false;
    for (int d = 0; d < s->nIndices; d++) {
        const IndexSet &set = s->indexSets[d];
        if (set.count != 1 || set.ranges[0].low != 0 || set.ranges[0].step != 1 ||
            set.ranges[0].high != t->dims[d] - 1)
            return false;
    }
    return true;
}

// v's elements in the order perm gives, in one pass at most: v's own
// storage (or, for a section not read yet that covers a whole "double"
// tensor, that tensor's storage) when perm is the identity, else a packed
// copy held by scratch, read straight from the section (or that whole
// tensor) when it has not been read yet.
int Packed(Tcl_Interp *interp, const TensorValue *v, const int *perm, ScratchTensor &scratch,
           const double **out) {
    const Tensor *t = v->tensor;
    bool identity = true;
    for (int j = 0; j < t->order; j++)
        if (perm[j] != j) identity = false;
    if (identity && !v->deferred) {
        *out = static_cast<const double *>(t->data);
        return TCL_OK;
    }
    if (identity && WholeDoubleTensor(v->deferred)) {
        *out = static_cast<const double *>(v->deferred->tensor->data);
        return TCL_OK;
    }
    scratch->type = TENSOR_DOUBLE;
    scratch->order = t->order;
    for (int j = 0; j < t->order; j++) scratch->dims[j] = t->dims[perm[j]];
    if (Orvex_AllocData(interp, scratch.get()) != TCL_OK) return TCL_ERROR;
    double *dst = static_cast<double *>(scratch->data);
    if (v->deferred && WholeDoubleTensor(v->deferred))
        PermuteInto(v->deferred->tensor, perm, dst);
    else if (v->deferred)
        ReadSectionPermuted(v->deferred, perm, dst);
    else
        PermuteInto(t, perm, dst);
    *out = dst;
    return TCL_OK;
}

// C (M x N) = sum over k of A[i][k] / B[k][j], a zero divisor contributing
// A[i][k] itself; terms added in increasing k from 0.0, in pieces of rows.
void DivisionProduct(int64_t M, int64_t N, int64_t K, const double *A, const double *B, double *C) {
    const int64_t rowTerms = N * K > 0 ? N * K : 1;
    const size_t grain = static_cast<size_t>((static_cast<int64_t>(workers::kGrainCheap) + rowTerms - 1) / rowTerms);
    workers::ForRanges(static_cast<size_t>(M), grain, [&](size_t i0, size_t i1) {
        WithBestIsa([&] {
            for (size_t i = i0; i < i1; i++) {
                double *c = C + i * N;
                for (int64_t j = 0; j < N; j++) c[j] = 0.0;
                for (int64_t k = 0; k < K; k++) {
                    const double a = A[i * K + k];
                    const double *b = B + k * N;
                    for (int64_t j = 0; j < N; j++) c[j] += Combine<kOpDiv>(a, b[j]);
                }
            }
        });
    });
}

}  // namespace

namespace {

// The layouts of a product: L packed as [free | shared] (perm lperm), R as
// [shared in L's order | free] (perm rperm), and the result's dimensions
// and names.
struct ProductPlan {
    int lperm[TENSOR_MAX_ORDER], rperm[TENSOR_MAX_ORDER];
    int dims[TENSOR_MAX_ORDER];
    const char *names[TENSOR_MAX_ORDER];
    int nres = 0;
    int64_t M = 1, N = 1, K = 1;
};

// Examines every name of the two factors before any arithmetic.
int PlanProduct(Tcl_Interp *interp, const TensorValue *acc, const TensorValue *operand, ProductPlan *plan) {
    const Tensor *L = acc->tensor;
    const Tensor *R = operand->tensor;
    const int nl = L->order, nr = R->order;
    int rPartner[TENSOR_MAX_ORDER];   // L position sharing R's name, or -1
    int lPartner[TENSOR_MAX_ORDER];   // R position sharing L's name, or -1
    for (int p = 0; p < nl; p++) lPartner[p] = -1;
    int distinct = nl;
    for (int q = 0; q < nr; q++) {
        int p = 0;
        while (p < nl && std::strcmp(acc->names[p], operand->names[q]) != 0) p++;
        if (p < nl) {
            if (L->dims[p] != R->dims[q]) return SetMsg(interp, Err::Shape, "Dimension mismatch");
            rPartner[q] = p;
            lPartner[p] = q;
        } else {
            if (distinct == TENSOR_MAX_ORDER) return SetMsg(interp, Err::Limit, "Too many index names in term");
            distinct++;
            rPartner[q] = -1;
        }
    }
    int nlp = 0, nrp = 0;
    for (int p = 0; p < nl; p++)
        if (lPartner[p] < 0) {
            plan->lperm[nlp++] = p;
            plan->dims[plan->nres] = L->dims[p];
            plan->names[plan->nres++] = acc->names[p];
            plan->M *= L->dims[p];
        }
    for (int p = 0; p < nl; p++)
        if (lPartner[p] >= 0) {
            plan->lperm[nlp++] = p;
            plan->rperm[nrp++] = lPartner[p];
            plan->K *= L->dims[p];
        }
    for (int q = 0; q < nr; q++)
        if (rPartner[q] < 0) {
            plan->rperm[nrp++] = q;
            plan->dims[plan->nres] = R->dims[q];
            plan->names[plan->nres++] = operand->names[q];
            plan->N *= R->dims[q];
        }
    return TCL_OK;
}

// The tensor whose storage a value's elements are read from.
const Tensor *SourceOf(const TensorValue *v) { return v->deferred ? v->deferred->tensor : v->tensor; }

}  // namespace

int MultiplyTensorValues(Tcl_Interp *interp, ExprArena &arena, TensorValue *acc, const TensorValue *operand,
                         int op) {
    ProductPlan plan;
    if (PlanProduct(interp, acc, operand, &plan) != TCL_OK) return TCL_ERROR;
    Tensor *result = nullptr;
    int code = TCL_ERROR;
    {
        ScratchTensor packL, packR;
        const double *A = nullptr, *B = nullptr;
        if (Packed(interp, acc, plan.lperm, packL, &A) == TCL_OK &&
            Packed(interp, operand, plan.rperm, packR, &B) == TCL_OK) {
            result = arena.NewTensor(interp, plan.nres, plan.dims);
            if (result) {
                double *C = static_cast<double *>(result->data);
                if (C && A && B) {
                    if (op == kOpMul)
                        Gemm<DoubleProduct>(plan.M, plan.N, plan.K, A, B, C);
                    else
                        DivisionProduct(plan.M, plan.N, plan.K, A, B, C);
                }
                code = TCL_OK;
            }
        }
    }
    if (code != TCL_OK) return TCL_ERROR;
    FreeTensorValue(acc);
    acc->tensor = result;
    for (int i = 0; i < plan.nres; i++) acc->names[i] = plan.names[i];
    return TCL_OK;
}

int RunProductStatement(Tcl_Interp *interp, ExprArena &arena, ExprStatement *st, bool *done) {
    *done = false;
    const ExprNode *e = st->expr;
    TermNode *term = e->term;
    if (e->next || !term->next || term->next->next || term->op != kOpMul) return TCL_OK;
    FactorNode *fl = term->factor, *fr = term->next->factor;
    if (fl->kind != FACTOR_SECTION || fr->kind != FACTOR_SECTION || AssignCode(st->op) != kOpCopy) return TCL_OK;
    // Only a whole "double" target, not mapped from a file, is worth it:
    // the product is then formed in its storage.  Nothing is evaluated
    // before this is known.
    SectionNode *ts = st->target;
    Tensor *t = Orvex_Lookup(interp, ts->name);
    if (!t || !t->data || IsMapped(t) || t->order != ts->nIndices) return TCL_OK;
    SectionNode whole = *ts;
    whole.tensor = t;
    ResolveSection(&whole, t);
    if (!WholeDoubleTensor(&whole)) return TCL_OK;

    // From here the statement runs as the ordinary way would, with its
    // checks in the same order: both factors, the product's names, the
    // packing of the factors, then the target.
    *done = true;
    if (EvalTensorFactor(interp, arena, fl) != TCL_OK || EvalTensorFactor(interp, arena, fr) != TCL_OK)
        return TCL_ERROR;
    TensorValue *lv = &fl->value, *rv = &fr->value;
    ProductPlan plan;
    if (PlanProduct(interp, lv, rv, &plan) != TCL_OK) return TCL_ERROR;
    // The target takes the product as it comes: its names in the
    // product's order, its extents the product's (so the product is no
    // larger than a tensor that exists), and no storage shared with a
    // factor.
    bool direct =
        plan.nres == ts->nIndices && !SharesStorage(t, SourceOf(lv)) && !SharesStorage(t, SourceOf(rv));
    for (int a = 0; a < plan.nres && direct; a++)
        direct = std::strcmp(plan.names[a], ts->indexNames[a]) == 0 && plan.dims[a] == t->dims[a];
    if (direct) {
        ScratchTensor packL, packR;
        const double *A = nullptr, *B = nullptr;
        if (Packed(interp, lv, plan.lperm, packL, &A) != TCL_OK || Packed(interp, rv, plan.rperm, packR, &B) != TCL_OK)
            return TCL_ERROR;
        Tensor shape{};
        shape.type = TENSOR_DOUBLE;
        shape.order = plan.nres;
        for (int a = 0; a < plan.nres; a++) shape.dims[a] = plan.dims[a];
        TensorValue value;
        InitValue(&value);
        value.tensor = &shape;
        for (int a = 0; a < plan.nres; a++) value.names[a] = plan.names[a];
        int partner[TENSOR_MAX_ORDER] = {0};
        if (CheckAssignTarget(interp, st, &value, partner) != TCL_OK) return TCL_ERROR;
        if (A && B) {
            Gemm<DoubleProduct>(plan.M, plan.N, plan.K, A, B, static_cast<double *>(t->data));
            FreeTensorValue(lv);
            FreeTensorValue(rv);
            return TCL_OK;
        }
    }
    // The value first, then the store, as the ordinary way.
    if (MultiplyTensorValues(interp, arena, lv, rv, kOpMul) != TCL_OK) return TCL_ERROR;
    FreeTensorValue(rv);
    MoveValue(&st->expr->value, lv);
    return AssignTensorSection(interp, st);
}

}  // namespace orvex
