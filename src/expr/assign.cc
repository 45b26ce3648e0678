// Storing a statement's value into its target section.  A scalar applies
// to every element of the section; a tensor value is laid into the section
// by index name: the n-th index visited along a target index takes the
// value's element n along the dimension of the same name.  All arithmetic
// is in double precision, and each result is stored through the target's
// element type.  Every check comes before the first store, so a failing
// statement changes nothing.
#include <cstring>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"
#include "expr/direct.h"
#include "expr/parse_tree.h"
#include "ops/op_rules.h"

namespace orvex {

namespace {

// Stores the element at e combined with the operand v; a zero divisor
// leaves the element unwritten.
template <class Tr, int OP>
inline void CombineInto(typename Tr::type *e, double v) {
    if (!LeavesElement(OP, v)) *e = Tr::put(Combine<OP>(Tr::get(*e), v));
}

// Elements per piece of a store, as the evaluator's element-wise loops
// (measured there).
constexpr size_t kStoreGrain = 1 << 18;

// A target whose every index set is one range meets each element once, so
// its store may be cut into pieces; one that may name an element twice is
// stored in order on the calling thread (the later value wins).
size_t StoreGrain(const SectionNode *s) {
    for (int d = 0; d < s->nIndices; d++)
        if (s->indexSets[d].count != 1) return ~size_t{0};
    return kStoreGrain;
}

template <class Tr, int OP>
void StoreScalar(const SectionNode *s, Tensor *t, double value) {
    using T = typename Tr::type;
    T *base = static_cast<T *>(t->data);
    int64_t st[TENSOR_MAX_ORDER], zero[TENSOR_MAX_ORDER] = {0};
    RowMajorStrides(t->order, t->dims, st);
    WalkSectionSplit(s->nIndices, s->indexSets, st, zero, StoreGrain(s),
                     [&](int64_t oa, int64_t da, int64_t, int64_t, int64_t n) {
        T *p = base + oa;
        for (int64_t k = 0; k < n; k++) CombineInto<Tr, OP>(p + k * da, value);
    });
}

template <class Tr, int OP>
void StoreTensor(const SectionNode *s, Tensor *t, const Tensor *v, const int *partner) {
    using T = typename Tr::type;
    T *base = static_cast<T *>(t->data);
    const double *vals = static_cast<const double *>(v->data);
    int64_t st[TENSOR_MAX_ORDER], vs[TENSOR_MAX_ORDER], map[TENSOR_MAX_ORDER];
    RowMajorStrides(t->order, t->dims, st);
    RowMajorStrides(v->order, v->dims, vs);
    for (int a = 0; a < s->nIndices; a++) map[a] = vs[partner[a]];
    WalkSectionSplit(s->nIndices, s->indexSets, st, map, StoreGrain(s),
                     [&](int64_t oa, int64_t da, int64_t ob, int64_t db, int64_t n) {
        T *p = base + oa;
        const double *q = vals + ob;
        for (int64_t k = 0; k < n; k++) CombineInto<Tr, OP>(p + k * da, q[k * db]);
    });
}

template <int OP>
void Store(const SectionNode *s, Tensor *t, const TensorValue *value, const int *partner) {
    dispatch(t->type, [&](auto tr) {
        if (value->isScalar)
            StoreScalar<decltype(tr), OP>(s, t, value->scalar);
        else
            StoreTensor<decltype(tr), OP>(s, t, value->tensor, partner);
    });
}

}  // namespace

int CheckAssignTarget(Tcl_Interp *interp, ExprStatement *statement, const TensorValue *value, int *partner) {
    SectionNode *s = statement->target;
    Tensor *t = Orvex_Lookup(interp, s->name);
    s->tensor = t;
    if (!t) return SetMsg(interp, Code(Err::NotFound, s->name), "Tensor \"", s->name, "\" does not exist");
    if (RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    if (s->nIndices != t->order)
        return SetMsg(interp, Err::Shape, "Number of indices (=", s->nIndices, ") does not match tensor order (=", t->order,
                      ")");
    ResolveSection(s, t);
    for (int d = 0; d < s->nIndices; d++) {
        const IndexSet &set = s->indexSets[d];
        // An index below 0 arises only from "end" on an extent-0 dimension.
        if (IndexSetLargest(set) >= t->dims[d] || IndexSetReachesBelowZero(set))
            return SetMsg(interp, Err::Index, "Index ", d + 1, " has an out-of-range index");
    }
    if (!value->isScalar) {
        const Tensor *v = value->tensor;
        if (v->order != s->nIndices) return SetMsg(interp, Err::Shape, "Tensors are different order");
        for (int a = 0; a < s->nIndices; a++) {
            int b = 0;
            while (b < v->order && std::strcmp(value->names[b], s->indexNames[a]) != 0) b++;
            if (b == v->order) return SetMsg(interp, Err::Shape, "Unmatched tensor index name!!!");
            if (IndexSetExtent(s->indexSets[a]) != v->dims[b]) return SetMsg(interp, Err::Shape, "Range extents don't match");
            partner[a] = b;
        }
        for (int a = 1; a < s->nIndices; a++)
            for (int e = 0; e < a; e++)
                if (std::strcmp(s->indexNames[a], s->indexNames[e]) == 0)
                    return SetMsg(interp, Err::Shape, "Duplicate index name \"", s->indexNames[a], "\"");
    }
    return TCL_OK;
}

int AssignTensorSection(Tcl_Interp *interp, ExprStatement *statement) {
    const TensorValue *value = &statement->expr->value;
    int partner[TENSOR_MAX_ORDER] = {0};
    if (CheckAssignTarget(interp, statement, value, partner) != TCL_OK) return TCL_ERROR;
    SectionNode *s = statement->target;
    Tensor *t = s->tensor;
    const int op = AssignCode(statement->op);
    if (value->isScalar && LeavesElement(op, value->scalar)) return TCL_OK;
    if (!t->data) return TCL_OK;
    DispatchCode<OpCodes>(op, [&](auto c) { Store<decltype(c)::value>(s, t, value, partner); });
    return TCL_OK;
}

}  // namespace orvex
