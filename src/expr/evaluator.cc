// The evaluator of orvex::expr: an expression tree becomes a value, a
// scalar or an intermediate "double" tensor whose dimensions carry index
// names.  Sections are read into new tensors, names repeated within one
// factor are contracted, products sum over shared names, and sums match
// their operands by name.  A zero divisor leaves the dividend unchanged.
// Function calls map their operand element by element; reductions remove
// the names they list from their operand's value.
//
// Chains are evaluated by loops; each value is freed as soon as it has
// been consumed, so only the accumulator of each open chain and the operand
// being combined exist at a time.
#include <cstring>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"
#include "expr/direct.h"
#include "expr/parse_tree.h"
#include "ops/op_rules.h"

namespace orvex {

namespace {

inline double *Data(Tensor *t) { return static_cast<double *>(t->data); }
inline const double *Data(const Tensor *t) { return static_cast<const double *>(t->data); }

inline int64_t Count(const Tensor *t) {
    int64_t n = 1;
    for (int i = 0; i < t->order; i++) n *= t->dims[i];
    return n;
}

// Elements per piece of the element-wise loops (sections read, sums,
// scalar operations, negation; function calls, which are library calls);
// below two pieces the loop runs on the calling thread.  A statement's
// fresh temporaries cost more than its loops: "a(i) = b(i) + a(i)" on 2
// threads takes 1.02 of one thread's time at 65536 and at 262144 doubles,
// 0.98 at 524288, and 0.8 on 8 threads at 4e6 (bench/grain.tcl expr).
constexpr size_t kElementGrain = 1 << 18;
constexpr size_t kCallGrain = workers::kGrainCostly;

// f(begin, end) over pieces of [0, n) that may run on several threads.
template <class F>
inline void ForElements(int64_t n, size_t grain, F &&f) {
    workers::ForRanges(static_cast<size_t>(n), grain,
                       [&](size_t b, size_t e) { f(static_cast<int64_t>(b), static_cast<int64_t>(e)); });
}

// Reads the resolved, checked section into a new "double" tensor.
template <class Tr>
void ReadSectionInto(const SectionNode *s, const Tensor *src, Tensor *dst) {
    using T = typename Tr::type;
    const T *in = static_cast<const T *>(src->data);
    double *out = Data(dst);
    int64_t sa[TENSOR_MAX_ORDER], sb[TENSOR_MAX_ORDER];
    RowMajorStrides(src->order, src->dims, sa);
    RowMajorStrides(dst->order, dst->dims, sb);
    WalkSectionSplit(s->nIndices, s->indexSets, sa, sb, kElementGrain,
                     [&](int64_t oa, int64_t da, int64_t ob, int64_t, int64_t n) {
        // Ordinals run in storage order of the result: B is contiguous here.
        double *o = out + ob;
        const T *p = in + oa;
        for (int64_t k = 0; k < n; k++) o[k] = Tr::get(p[k * da]);
    });
}

// Reads the section into dst, whose element for the section's ordinals o
// is at sum of o[d] * dstStride[d].
template <class Tr>
void ReadSectionStrided(const SectionNode *s, const Tensor *src, const int64_t *dstStride, double *dst) {
    using T = typename Tr::type;
    const T *in = static_cast<const T *>(src->data);
    int64_t sa[TENSOR_MAX_ORDER];
    RowMajorStrides(src->order, src->dims, sa);
    WalkSectionSplit(s->nIndices, s->indexSets, sa, dstStride, kElementGrain,
                     [&](int64_t oa, int64_t da, int64_t ob, int64_t db, int64_t n) {
        double *o = dst + ob;
        const T *p = in + oa;
        for (int64_t k = 0; k < n; k++) o[k * db] = Tr::get(p[k * da]);
    });
}

// Removes positions a < b from names[0..n-1], the others keeping their order.
void DropPair(const char **names, int n, int a, int b) {
    int m = 0;
    for (int p = 0; p < n; p++)
        if (p != a && p != b) names[m++] = names[p];
}

// Contracts positions a < b of v's tensor (equal extents): the new tensor
// sums, for j increasing from 0.0, the elements with index j at both.
int ContractPair(Tcl_Interp *interp, ExprArena &arena, TensorValue *v, int a, int b) {
    Tensor *t = v->tensor;
    int n = t->order;
    int64_t st[TENSOR_MAX_ORDER];
    RowMajorStrides(n, t->dims, st);
    int dims[TENSOR_MAX_ORDER];
    int64_t keepStride[TENSOR_MAX_ORDER];
    int m = 0;
    for (int p = 0; p < n; p++) {
        if (p == a || p == b) continue;
        keepStride[m] = st[p];
        dims[m++] = t->dims[p];
    }
    Tensor *r = arena.NewTensor(interp, m, dims, false);
    if (!r) return TCL_ERROR;
    SumAlongDiagonal<DoubleT>(Data(t), 0, m, dims, keepStride, st[a] + st[b], t->dims[a], Data(r));
    DropPair(v->names, n, a, b);
    ExprArena::FreeTensor(t);
    v->tensor = r;
    return TCL_OK;
}

// The first pair of positions a < b with equal names, or false.
bool FirstRepeatedPair(const char *const *names, int n, int *pa, int *pb) {
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (std::strcmp(names[i], names[j]) == 0) {
                *pa = i;
                *pb = j;
                return true;
            }
    return false;
}

// Contracts positions a < b of a section straight from its source tensor,
// every index set of the section being one range (an affine walk).  Result
// element e (its indices at the other positions in order) is the sum, for j
// increasing from 0.0, of the source element at index j of both a and b:
// the same terms added in the same order as reading the section into a
// "double" tensor and contracting that, but reading only the elements the
// pair touches.  Elements of the source are converted to double exactly.
template <class Tr>
void ContractFromSource(const SectionNode *s, const Tensor *src, int a, int b, Tensor *dst) {
    using T = typename Tr::type;
    const T *in = static_cast<const T *>(src->data);
    double *out = Data(dst);
    const int n = s->nIndices;
    int64_t st[TENSOR_MAX_ORDER];
    RowMajorStrides(n, src->dims, st);
    int64_t base = 0;
    int64_t diag = 0;
    int64_t step[TENSOR_MAX_ORDER];   // source offset per ordinal, kept positions
    int count[TENSOR_MAX_ORDER];
    int m = 0;
    for (int p = 0; p < n; p++) {
        const IndexRange &r = s->indexSets[p].ranges[0];
        base += static_cast<int64_t>(r.low) * st[p];
        const int64_t d = static_cast<int64_t>(r.step) * st[p];
        if (p == a || p == b) {
            diag += d;
        } else {
            step[m] = d;
            count[m] = dst->dims[m];
            m++;
        }
    }
    const int64_t ext = NIndicesInRange(s->indexSets[a].ranges[0]);
    SumAlongDiagonal<Tr>(in, base, m, count, step, diag, ext, out);
}

// Plain sections with more elements than this are read by their consumer.
constexpr int64_t kDeferAbove = 64;

__attribute__((noinline)) int EvalSection(Tcl_Interp *interp, ExprArena &arena, FactorNode *f) {
    SectionNode *s = f->sectionNode;
    Tensor *t = Orvex_Lookup(interp, s->name);
    s->tensor = t;
    if (!t) return SetMsg(interp, Code(Err::NotFound, s->name), "Tensor \"", s->name, "\" does not exist");
    if (t->order != s->nIndices)
        return SetMsg(interp, Err::Shape, "Order of tensor \"", s->name, "\" (= ", t->order, ") ",
                      "doesn't match number of indices (= ", s->nIndices, ")");
    ResolveSection(s, t);
    const int n = s->nIndices;
    int dims[TENSOR_MAX_ORDER];
    for (int d = 0; d < n; d++) {
        const IndexSet &set = s->indexSets[d];
        int64_t largest = IndexSetLargest(set);
        // An index below 0 arises only from "end" on an extent-0 dimension.
        if (largest >= t->dims[d] || IndexSetReachesBelowZero(set))
            return SetMsg(interp, Err::Index, "Index out of range (max = ", static_cast<long long>(largest),
                          ", max allowed =", t->dims[d] - 1, ")");
    }
    for (int d = 0; d < n; d++) {
        int64_t ext = IndexSetExtent(s->indexSets[d]);
        if (ext > kMaxElements) return SetMsg(interp, Err::Limit, kTooLargeMsg);
        dims[d] = static_cast<int>(ext);
    }
    TensorValue *v = &s->value;
    FreeTensorValue(v);
    int a, b;
    const bool repeated = FirstRepeatedPair(s->indexNames, n, &a, &b);
    if (repeated && AffineRanges(s) && t->data) {
        // The first contraction straight from the source.  The checks come
        // in the order of reading the section first: its size, then the
        // extents of the pair.
        if (!SizeFits(interp, ElementCount64(n, dims), static_cast<int>(sizeof(double)))) return TCL_ERROR;
        if (dims[a] != dims[b]) return SetMsg(interp, Err::Shape, "Contraction dimensions don't match");
        int rest[TENSOR_MAX_ORDER];
        int m = 0;
        for (int p = 0; p < n; p++)
            if (p != a && p != b) rest[m++] = dims[p];
        v->tensor = arena.NewTensor(interp, m, rest, false);
        if (!v->tensor) return TCL_ERROR;
        for (int p = 0; p < n; p++) v->names[p] = s->indexNames[p];
        DropPair(v->names, n, a, b);
        dispatch(t->type, [&](auto tr) { ContractFromSource<decltype(tr)>(s, t, a, b, v->tensor); });
    } else if (!repeated && t->data && ElementCount64(n, dims) > kDeferAbove) {
        // A large plain section: its checks now, its elements when the
        // consumer knows the layout it wants.
        if (!SizeFits(interp, ElementCount64(n, dims), static_cast<int>(sizeof(double)))) return TCL_ERROR;
        v->tensor = arena.NewRecord(interp, n, dims);
        if (!v->tensor) return TCL_ERROR;
        for (int p = 0; p < n; p++) v->names[p] = s->indexNames[p];
        v->deferred = s;
        MoveValue(&f->value, v);
        return TCL_OK;
    } else {
        v->tensor = arena.NewTensor(interp, n, dims, !t->data);
        if (!v->tensor) return TCL_ERROR;
        for (int p = 0; p < n; p++) v->names[p] = s->indexNames[p];
        if (v->tensor->data && t->data)
            dispatch(t->type, [&](auto tr) { ReadSectionInto<decltype(tr)>(s, t, v->tensor); });
    }

    // Contract repeated names, first pair first, until all are distinct.
    while (FirstRepeatedPair(v->names, v->tensor->order, &a, &b)) {
        if (v->tensor->dims[a] != v->tensor->dims[b]) return SetMsg(interp, Err::Shape, "Contraction dimensions don't match");
        if (ContractPair(interp, arena, v, a, b) != TCL_OK) return TCL_ERROR;
    }
    if (v->tensor->order == 0) {
        double x = v->tensor->data ? Data(v->tensor)[0] : 0.0;
        FreeTensorValue(v);
        v->isScalar = 1;
        v->scalar = x;
    }
    MoveValue(&f->value, v);
    return TCL_OK;
}

void Negate(TensorValue *v) {
    if (v->isScalar) {
        v->scalar = -v->scalar;
        return;
    }
    if (!v->tensor || !v->tensor->data) return;
    double *p = Data(v->tensor);
    ForElements(Count(v->tensor), kElementGrain, [p](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; i++) p[i] = -p[i];
    });
}

template <int OP>
void ElementwiseRun(double *l, const double *r, int64_t dr, int64_t n) {
    for (int64_t k = 0; k < n; k++) l[k] = Combine<OP>(l[k], r[k * dr]);
}

// L op R element by element, R's element found through name partners.
void Elementwise(Tensor *L, const Tensor *R, const int *partner, int op) {
    if (!L->data || !R->data) return;
    int n = L->order;
    int64_t rs[TENSOR_MAX_ORDER], rmap[TENSOR_MAX_ORDER];
    RowMajorStrides(R->order, R->dims, rs);
    for (int p = 0; p < n; p++) rmap[p] = rs[partner[p]];
    double *l = Data(L);
    const double *r = Data(R);
    if (n == 0) {
        l[0] = CombineWith(op, l[0], r[0]);
        return;
    }
    // Pieces of whole rows along the last dimension: each finds R's offset
    // of its first row from that row's index.
    const int last = n - 1;
    const int64_t run = L->dims[last];
    const int64_t rows = run ? Count(L) / run : 0;
    const size_t rowGrain = run >= static_cast<int64_t>(kElementGrain) ? 1 : kElementGrain / static_cast<size_t>(run);
    ForElements(rows, rowGrain, [&](int64_t r0, int64_t r1) {
        int idx[TENSOR_MAX_ORDER] = {0};
        int64_t roff = 0, q = r0;
        for (int d = last - 1; d >= 0; d--) {
            idx[d] = static_cast<int>(q % L->dims[d]);
            q /= L->dims[d];
            roff += idx[d] * rmap[d];
        }
        for (int64_t e = r0 * run; e < r1 * run; e += run) {
            DispatchCode<OpCodes>(
                op, [&](auto c) { ElementwiseRun<decltype(c)::value>(l + e, r + roff, rmap[last], run); });
            OdometerStep(last, L->dims, idx, rmap, &roff);
        }
    });
}

}  // namespace

int ReadDeferred(Tcl_Interp *interp, ExprArena &arena, TensorValue *v) {
    if (!v->deferred) return TCL_OK;
    const SectionNode *s = v->deferred;
    if (arena.AllocStorage(interp, v->tensor, false) != TCL_OK) return TCL_ERROR;
    v->deferred = nullptr;
    dispatch(s->tensor->type, [&](auto tr) { ReadSectionInto<decltype(tr)>(s, s->tensor, v->tensor); });
    return TCL_OK;
}

void ReadSectionPermuted(const SectionNode *s, const int *perm, double *dst) {
    const int n = s->nIndices;
    int nd[TENSOR_MAX_ORDER] = {0};
    for (int j = 0; j < n; j++) nd[j] = static_cast<int>(IndexSetExtent(s->indexSets[perm[j]]));
    int64_t ps[TENSOR_MAX_ORDER], sb[TENSOR_MAX_ORDER];
    RowMajorStrides(n, nd, ps);
    for (int j = 0; j < n; j++) sb[perm[j]] = ps[j];
    dispatch(s->tensor->type, [&](auto tr) { ReadSectionStrided<decltype(tr)>(s, s->tensor, sb, dst); });
}

int OperateOnTensorValue(Tcl_Interp *interp, ExprArena &arena, TensorValue *acc, const TensorValue *operand,
                         int op) {
    if (acc->isScalar && operand->isScalar) {
        acc->scalar = CombineWith(op, acc->scalar, operand->scalar);
        return TCL_OK;
    }
    if (!acc->isScalar && operand->isScalar) {
        double s = operand->scalar;
        if (LeavesElement(op, s)) return TCL_OK;
        Tensor *t = acc->tensor;
        if (!t->data) return TCL_OK;
        double *p = Data(t);
        DispatchCode<OpCodes>(op, [&](auto c) {
            ForElements(Count(t), kElementGrain, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; i++) p[i] = Combine<decltype(c)::value>(p[i], s);
            });
        });
        return TCL_OK;
    }
    const Tensor *R = operand->tensor;
    if (acc->isScalar) {
        // The scalar becomes a tensor of R's shape and names.
        Tensor *t = arena.NewTensor(interp, R->order, R->dims, false);
        if (!t) return TCL_ERROR;
        double s = acc->scalar;
        if (t->data) {
            double *p = Data(t);
            ForElements(Count(t), kElementGrain, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; i++) p[i] = s;
            });
        }
        acc->isScalar = 0;
        acc->tensor = t;
        for (int i = 0; i < R->order; i++) acc->names[i] = operand->names[i];
    }
    Tensor *L = acc->tensor;
    if (L->order != R->order) return SetMsg(interp, Err::Shape, "Tensor orders don't match");
    int partner[TENSOR_MAX_ORDER];
    for (int p = 0; p < L->order; p++) {
        int q = 0;
        while (q < R->order && std::strcmp(acc->names[p], operand->names[q]) != 0) q++;
        if (q == R->order) return SetMsg(interp, Err::Shape, "Index \"", acc->names[p], "\" has no match.");
        if (L->dims[p] != R->dims[q]) return SetMsg(interp, Err::Shape, "Dimension mismatch for index \"", acc->names[p], "\"");
        partner[p] = q;
    }
    Elementwise(L, R, partner, op);
    return TCL_OK;
}

namespace {

// f applied to every element of the value, which owns its storage.
__attribute__((noinline)) int ApplyToValue(Tcl_Interp *interp, ExprArena &arena, Orvex_ApplyFuncProc *f,
                                           TensorValue *v) {
    if (ReadDeferred(interp, arena, v) != TCL_OK) return TCL_ERROR;
    if (v->isScalar) {
        v->scalar = f(v->scalar);
        return TCL_OK;
    }
    if (!v->tensor->data) return TCL_OK;
    double *p = Data(v->tensor);
    ForElements(Count(v->tensor), kCallGrain, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; i++) p[i] = f(p[i]);
    });
    return TCL_OK;
}

// Replaces the value of a reduction's operand by the reduction.  A large
// plain section not read yet is reduced straight from its tensor.
__attribute__((noinline)) int ReduceValue(Tcl_Interp *interp, ExprArena &arena, const ReduceNames *red,
                                          TensorValue *v) {
    const SectionNode *direct = v->deferred && AffineRanges(v->deferred) ? v->deferred : nullptr;
    if (!direct && ReadDeferred(interp, arena, v) != TCL_OK) return TCL_ERROR;
    const int n = v->isScalar ? 0 : v->tensor->order;
    bool reduced[TENSOR_MAX_ORDER] = {false};
    for (int k = 0; k < red->nNames; k++) {
        int p = 0;
        while (p < n && std::strcmp(v->names[p], red->names[k]) != 0) p++;
        if (p == n)
            return SetMsg(interp, Err::Shape, "Reduced index \"", red->names[k], "\" is not an index of the expression");
        reduced[p] = true;
    }
    const Tensor *body = v->tensor;
    int dims[TENSOR_MAX_ORDER];
    const char *names[TENSOR_MAX_ORDER];
    int m = 0;
    for (int p = 0; p < n; p++) {
        if (reduced[p]) {
            if (body->dims[p] == 0 && (red->kind == REDUCE_MAX || red->kind == REDUCE_MIN))
                return SetMsg(interp, Err::Shape, "Cannot take ", red->word, " of an empty range: index \"", v->names[p],
                              "\" has extent 0");
        } else {
            names[m] = v->names[p];
            dims[m++] = body->dims[p];
        }
    }
    Tensor *r = arena.NewTensor(interp, m, dims, false);
    if (!r) return TCL_ERROR;
    if (r->data) {
        StridedView view;
        if (direct)
            SectionView(direct, &view);
        else
            IntermediateView(body, &view);
        // Working storage for partial results; without it the reduction
        // takes the other cut, to the same bits.
        Tensor *scratch = nullptr;
        if (const int64_t need = ReduceScratch(view, reduced, red->kind)) {
            const int sdims[1] = {static_cast<int>(need)};
            scratch = arena.NewTensor(interp, 1, sdims, false);
            if (!scratch) Tcl_ResetResult(interp);
        }
        ReduceView(view, reduced, red->kind, Data(r), scratch ? Data(scratch) : nullptr);
        ExprArena::FreeTensor(scratch);
    }
    FreeTensorValue(v);
    v->tensor = r;
    for (int q = 0; q < m; q++) v->names[q] = names[q];
    return TCL_OK;
}

// The section factor that is the whole of the expression, or null.
FactorNode *SoleSection(ExprNode *e) {
    if (e->next || e->term->next || e->term->factor->kind != FACTOR_SECTION) return nullptr;
    return e->term->factor;
}

// Evaluates a factor that is not a negation.
int EvalPrimary(Tcl_Interp *interp, ExprArena &arena, FactorNode *f) {
    switch (f->kind) {
    case FACTOR_NUMBER:
        FreeTensorValue(&f->value);
        f->value.isScalar = 1;
        f->value.scalar = f->number;
        return TCL_OK;
    case FACTOR_SECTION:
        return EvalSection(interp, arena, f);
    default: {   // FACTOR_PAREN, FACTOR_CALL, FACTOR_REDUCE
        if (f->kind == FACTOR_REDUCE) {
            // A body that is one section: the reduction reads it itself.
            if (FactorNode *sec = SoleSection(f->expr)) {
                if (EvalSection(interp, arena, sec) != TCL_OK) return TCL_ERROR;
                MoveValue(&f->value, &sec->value);
                f->expr = nullptr;
                return ReduceValue(interp, arena, f->reduce, &f->value);
            }
        }
        if (EvalTensorExpr(interp, arena, f->expr) != TCL_OK) return TCL_ERROR;
        MoveValue(&f->value, &f->expr->value);
        f->expr = nullptr;
        if (f->kind == FACTOR_CALL) return ApplyToValue(interp, arena, f->func, &f->value);
        if (f->kind == FACTOR_REDUCE) return ReduceValue(interp, arena, f->reduce, &f->value);
        return TCL_OK;
    }
    }
}

}  // namespace

int EvalTensorFactor(Tcl_Interp *interp, ExprArena &arena, FactorNode *f) {
    if (f->kind != FACTOR_NEGATION) return EvalPrimary(interp, arena, f);
    // A run of negations: evaluate the innermost factor, then negate once
    // per sign (two negations give back the same bits).
    int signs = 0;
    FactorNode *g = f;
    while (g->kind == FACTOR_NEGATION) {
        signs++;
        g = g->operand;
    }
    if (EvalPrimary(interp, arena, g) != TCL_OK) return TCL_ERROR;
    MoveValue(&f->value, &g->value);
    if (signs & 1) {
        if (ReadDeferred(interp, arena, &f->value) != TCL_OK) return TCL_ERROR;
        Negate(&f->value);
    }
    f->operand = nullptr;
    return TCL_OK;
}

namespace {

__attribute__((noinline)) int CombineInTerm(Tcl_Interp *interp, ExprArena &arena, TensorValue *acc,
                                            TensorValue *r, int op) {
    if (acc->isScalar && r->isScalar) {
        acc->scalar = CombineWith(op, acc->scalar, r->scalar);
        return TCL_OK;
    }
    if (acc->isScalar || r->isScalar) {
        if (ReadDeferred(interp, arena, acc) != TCL_OK || ReadDeferred(interp, arena, r) != TCL_OK)
            return TCL_ERROR;
        return OperateOnTensorValue(interp, arena, acc, r, op);
    }
    return MultiplyTensorValues(interp, arena, acc, r, op);
}

}  // namespace

int EvalTensorTerm(Tcl_Interp *interp, ExprArena &arena, TermNode *t) {
    if (EvalTensorFactor(interp, arena, t->factor) != TCL_OK) return TCL_ERROR;
    MoveValue(&t->value, &t->factor->value);
    t->factor = nullptr;
    while (t->next) {
        TermNode *n = t->next;
        if (EvalTensorFactor(interp, arena, n->factor) != TCL_OK) return TCL_ERROR;
        TensorValue *r = &n->factor->value;
        if (CombineInTerm(interp, arena, &t->value, r, t->op) != TCL_OK) return TCL_ERROR;
        FreeTensorValue(r);
        t->op = n->op;
        t->next = n->next;
    }
    return ReadDeferred(interp, arena, &t->value);
}

int EvalTensorExpr(Tcl_Interp *interp, ExprArena &arena, ExprNode *e) {
    if (EvalTensorTerm(interp, arena, e->term) != TCL_OK) return TCL_ERROR;
    MoveValue(&e->value, &e->term->value);
    e->term = nullptr;
    while (e->next) {
        ExprNode *n = e->next;
        if (EvalTensorTerm(interp, arena, n->term) != TCL_OK) return TCL_ERROR;
        TensorValue *r = &n->term->value;
        if (OperateOnTensorValue(interp, arena, &e->value, r, e->op) != TCL_OK) return TCL_ERROR;
        FreeTensorValue(r);
        e->op = n->op;
        e->next = n->next;
    }
    return TCL_OK;
}

}  // namespace orvex
