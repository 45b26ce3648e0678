// The evaluator of orvex::expr: an expression tree becomes a value, a
// scalar or an intermediate "double" tensor whose dimensions carry index
// names.  Sections are read into new tensors, names repeated within one
// factor are contracted, products sum over shared names, and sums match
// their operands by name.  A zero divisor leaves the dividend unchanged.
//
// Chains are evaluated by loops; each link is freed as soon as its value
// has been consumed, so only the accumulator of each open chain and the
// operand being combined exist at a time.
#include <cstring>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"
#include "expr/parse_tree.h"

namespace orvex {

namespace {

inline double *Data(Tensor *t) { return static_cast<double *>(t->data); }
inline const double *Data(const Tensor *t) { return static_cast<const double *>(t->data); }

inline int64_t Count(const Tensor *t) {
    int64_t n = 1;
    for (int i = 0; i < t->order; i++) n *= t->dims[i];
    return n;
}

// Copies of the names of src into dst->names (dst->tensor is already set to
// a tensor of src's order).  On failure the copies made are freed.
int CopyNames(Tcl_Interp *interp, char *const *src, int n, char **dst) {
    for (int i = 0; i < n; i++) {
        dst[i] = dupstr(interp, src[i]);
        if (!dst[i]) {
            for (int j = 0; j < i; j++) {
                FreeString(dst[j]);
                dst[j] = nullptr;
            }
            return TCL_ERROR;
        }
    }
    return TCL_OK;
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
    WalkSection(s->nIndices, s->indexSets, sa, sb, [&](int64_t oa, int64_t da, int64_t ob, int64_t, int64_t n) {
        // Ordinals run in storage order of the result: B is contiguous here.
        double *o = out + ob;
        const T *p = in + oa;
        for (int64_t k = 0; k < n; k++) o[k] = Tr::get(p[k * da]);
    });
}

// Contracts positions a < b of v's tensor (equal extents): the new tensor
// sums, for j increasing from 0.0, the elements with index j at both.
int ContractPair(Tcl_Interp *interp, TensorValue *v, int a, int b) {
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
    Tensor *r = NewValueTensor(interp, m, dims);
    if (!r) return TCL_ERROR;
    const double *in = Data(t);
    double *out = Data(r);
    const int64_t diag = st[a] + st[b];
    const int64_t ext = t->dims[a];
    int64_t total = Count(r);
    int idx[TENSOR_MAX_ORDER] = {0};
    int64_t base = 0;
    for (int64_t e = 0; e < total; e++) {
        double sum = 0.0;
        for (int64_t j = 0; j < ext; j++) sum += in[base + j * diag];
        out[e] = sum;
        // Next result index, row-major.
        for (int q = m - 1; q >= 0; q--) {
            if (++idx[q] < dims[q]) {
                base += keepStride[q];
                break;
            }
            base -= keepStride[q] * (dims[q] - 1);
            idx[q] = 0;
        }
    }
    char *names[TENSOR_MAX_ORDER];
    m = 0;
    for (int p = 0; p < n; p++) {
        if (p == a || p == b) {
            FreeString(v->names[p]);
        } else {
            names[m++] = v->names[p];
        }
        v->names[p] = nullptr;
    }
    for (int p = 0; p < m; p++) v->names[p] = names[p];
    Orvex_FreeData(t);
    Tcl_Free(reinterpret_cast<char *>(t));
    v->tensor = r;
    return TCL_OK;
}

__attribute__((noinline)) int EvalSection(Tcl_Interp *interp, FactorNode *f) {
    SectionNode *s = f->sectionNode;
    Tensor *t = Orvex_Lookup(interp, s->name);
    s->tensor = t;
    if (!t) return SetMsg(interp, "Tensor \"", s->name, "\" does not exist");
    if (t->order != s->nIndices)
        return SetMsg(interp, "Order of tensor \"", s->name, "\" (= ", t->order, ") ",
                      "doesn't match number of indices (= ", s->nIndices, ")");
    ResolveSection(s, t);
    int dims[TENSOR_MAX_ORDER];
    for (int d = 0; d < s->nIndices; d++) {
        const IndexSet &set = s->indexSets[d];
        int64_t largest = IndexSetLargest(set);
        // An index below 0 arises only from "end" on an extent-0 dimension.
        if (largest >= t->dims[d] || IndexSetReachesBelowZero(set))
            return SetMsg(interp, "Index out of range (max = ", static_cast<long long>(largest),
                          ", max allowed =", t->dims[d] - 1, ")");
    }
    for (int d = 0; d < s->nIndices; d++) {
        int64_t ext = IndexSetExtent(s->indexSets[d]);
        if (ext > kMaxElements) return SetMsg(interp, kTooLargeMsg);
        dims[d] = static_cast<int>(ext);
    }
    TensorValue *v = &s->value;
    FreeTensorValue(v);
    v->tensor = NewValueTensor(interp, s->nIndices, dims);
    if (!v->tensor) return TCL_ERROR;
    if (CopyNames(interp, s->indexNames, s->nIndices, v->names) != TCL_OK) {
        // No names yet: release the record by hand.
        Orvex_FreeData(v->tensor);
        Tcl_Free(reinterpret_cast<char *>(v->tensor));
        v->tensor = nullptr;
        return TCL_ERROR;
    }
    if (v->tensor->data && t->data)
        dispatch(t->type, [&](auto tr) { ReadSectionInto<decltype(tr)>(s, t, v->tensor); });

    // Contract repeated names, first pair first, until all are distinct.
    for (;;) {
        int n = v->tensor->order, a = -1, b = -1;
        for (int i = 0; i < n && a < 0; i++)
            for (int j = i + 1; j < n; j++)
                if (std::strcmp(v->names[i], v->names[j]) == 0) {
                    a = i;
                    b = j;
                    break;
                }
        if (a < 0) break;
        if (v->tensor->dims[a] != v->tensor->dims[b]) return SetMsg(interp, "Contraction dimensions don't match");
        if (ContractPair(interp, v, a, b) != TCL_OK) return TCL_ERROR;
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
    int64_t n = Count(v->tensor);
    for (int64_t i = 0; i < n; i++) p[i] = -p[i];
}

inline double Apply(int op, double x, double y) {
    switch (op) {
    case '+': return x + y;
    case '-': return x - y;
    case '*': return x * y;
    default: return y == 0.0 ? x : x / y;
    }
}

template <int OP>
void ElementwiseRun(double *l, const double *r, int64_t dr, int64_t n) {
    for (int64_t k = 0; k < n; k++) l[k] = Apply(OP, l[k], r[k * dr]);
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
        l[0] = Apply(op, l[0], r[0]);
        return;
    }
    const int last = n - 1;
    const int64_t run = L->dims[last];
    int idx[TENSOR_MAX_ORDER] = {0};
    int64_t total = Count(L);
    int64_t roff = 0;
    for (int64_t e = 0; e < total; e += run) {
        switch (op) {
        case '+': ElementwiseRun<'+'>(l + e, r + roff, rmap[last], run); break;
        case '-': ElementwiseRun<'-'>(l + e, r + roff, rmap[last], run); break;
        case '*': ElementwiseRun<'*'>(l + e, r + roff, rmap[last], run); break;
        default: ElementwiseRun<'/'>(l + e, r + roff, rmap[last], run); break;
        }
        for (int q = last - 1; q >= 0; q--) {
            if (++idx[q] < L->dims[q]) {
                roff += rmap[q];
                break;
            }
            roff -= rmap[q] * (L->dims[q] - 1);
            idx[q] = 0;
        }
    }
}

}  // namespace

int OperateOnTensorValue(Tcl_Interp *interp, TensorValue *acc, const TensorValue *operand, int op) {
    if (acc->isScalar && operand->isScalar) {
        acc->scalar = Apply(op, acc->scalar, operand->scalar);
        return TCL_OK;
    }
    if (!acc->isScalar && operand->isScalar) {
        double s = operand->scalar;
        if (op == '/' && s == 0.0) return TCL_OK;
        Tensor *t = acc->tensor;
        if (!t->data) return TCL_OK;
        double *p = Data(t);
        int64_t n = Count(t);
        switch (op) {
        case '+': for (int64_t i = 0; i < n; i++) p[i] = p[i] + s; break;
        case '-': for (int64_t i = 0; i < n; i++) p[i] = p[i] - s; break;
        case '*': for (int64_t i = 0; i < n; i++) p[i] = p[i] * s; break;
        default: for (int64_t i = 0; i < n; i++) p[i] = p[i] / s; break;
        }
        return TCL_OK;
    }
    const Tensor *R = operand->tensor;
    if (acc->isScalar) {
        // The scalar becomes a tensor of R's shape and names.
        Tensor *t = NewValueTensor(interp, R->order, R->dims);
        if (!t) return TCL_ERROR;
        char *names[TENSOR_MAX_ORDER];
        if (CopyNames(interp, operand->names, R->order, names) != TCL_OK) {
            Orvex_FreeData(t);
            Tcl_Free(reinterpret_cast<char *>(t));
            return TCL_ERROR;
        }
        double s = acc->scalar;
        if (t->data) {
            double *p = Data(t);
            int64_t n = Count(t);
            for (int64_t i = 0; i < n; i++) p[i] = s;
        }
        acc->isScalar = 0;
        acc->tensor = t;
        for (int i = 0; i < R->order; i++) acc->names[i] = names[i];
    }
    Tensor *L = acc->tensor;
    if (L->order != R->order) return SetMsg(interp, "Tensor orders don't match");
    int partner[TENSOR_MAX_ORDER];
    for (int p = 0; p < L->order; p++) {
        int q = 0;
        while (q < R->order && std::strcmp(acc->names[p], operand->names[q]) != 0) q++;
        if (q == R->order) return SetMsg(interp, "Index \"", acc->names[p], "\" has no match.");
        if (L->dims[p] != R->dims[q]) return SetMsg(interp, "Dimension mismatch for index \"", acc->names[p], "\"");
        partner[p] = q;
    }
    Elementwise(L, R, partner, op);
    return TCL_OK;
}

namespace {

// Evaluates a factor that is not a negation.
int EvalPrimary(Tcl_Interp *interp, FactorNode *f) {
    switch (f->kind) {
    case FACTOR_NUMBER:
        FreeTensorValue(&f->value);
        f->value.isScalar = 1;
        f->value.scalar = f->number;
        return TCL_OK;
    case FACTOR_SECTION:
        return EvalSection(interp, f);
    default: {   // FACTOR_PAREN
        if (EvalTensorExpr(interp, f->expr) != TCL_OK) return TCL_ERROR;
        MoveValue(&f->value, &f->expr->value);
        FreeTensorExpr(f->expr);
        f->expr = nullptr;
        return TCL_OK;
    }
    }
}

}  // namespace

int EvalTensorFactor(Tcl_Interp *interp, FactorNode *f) {
    if (f->kind != FACTOR_NEGATION) return EvalPrimary(interp, f);
    // A run of negations: evaluate the innermost factor, then negate once
    // per sign (two negations give back the same bits).
    int signs = 0;
    FactorNode *g = f;
    while (g->kind == FACTOR_NEGATION) {
        signs++;
        g = g->operand;
    }
    if (EvalPrimary(interp, g) != TCL_OK) return TCL_ERROR;
    MoveValue(&f->value, &g->value);
    if (signs & 1) Negate(&f->value);
    FreeTensorFactor(f->operand);
    f->operand = nullptr;
    return TCL_OK;
}

namespace {

__attribute__((noinline)) int CombineInTerm(Tcl_Interp *interp, TensorValue *acc, const TensorValue *r, int op) {
    if (acc->isScalar && r->isScalar) {
        acc->scalar = Apply(op, acc->scalar, r->scalar);
        return TCL_OK;
    }
    if (acc->isScalar || r->isScalar) return OperateOnTensorValue(interp, acc, r, op);
    return MultiplyTensorValues(interp, acc, r, op);
}

}  // namespace

int EvalTensorTerm(Tcl_Interp *interp, TermNode *t) {
    if (EvalTensorFactor(interp, t->factor) != TCL_OK) return TCL_ERROR;
    MoveValue(&t->value, &t->factor->value);
    FreeTensorFactor(t->factor);
    t->factor = nullptr;
    while (t->next) {
        TermNode *n = t->next;
        if (EvalTensorFactor(interp, n->factor) != TCL_OK) return TCL_ERROR;
        if (CombineInTerm(interp, &t->value, &n->factor->value, t->op) != TCL_OK) return TCL_ERROR;
        t->op = n->op;
        t->next = n->next;
        n->next = nullptr;
        FreeTensorTerm(n);
    }
    return TCL_OK;
}

int EvalTensorExpr(Tcl_Interp *interp, ExprNode *e) {
    if (EvalTensorTerm(interp, e->term) != TCL_OK) return TCL_ERROR;
    MoveValue(&e->value, &e->term->value);
    FreeTensorTerm(e->term);
    e->term = nullptr;
    while (e->next) {
        ExprNode *n = e->next;
        if (EvalTensorTerm(interp, n->term) != TCL_OK) return TCL_ERROR;
        if (OperateOnTensorValue(interp, &e->value, &n->term->value, e->op) != TCL_OK) return TCL_ERROR;
        e->op = n->op;
        e->next = n->next;
        n->next = nullptr;
        FreeTensorExpr(n);
    }
    return TCL_OK;
}

}  // namespace orvex
