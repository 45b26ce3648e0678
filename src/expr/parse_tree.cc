// Values, the release of parse trees, and the rules of index ranges.
//
// The release never recurses: nested parenthesised expressions are put on
// a list of pending expression links (spliced through their `next`
// pointers) and freed by one loop, so a tree of any depth or length is
// released in constant stack space.
#include <cstring>

#include "core/storage.h"
#include "expr/parse_tree.h"

namespace orvex {

const char *const assignOpList[] = {"=", "+=", "-=", "*=", "/=", nullptr};

// ---- Values -----------------------------------------------------------------

void InitValue(TensorValue *v) {
    v->isScalar = 0;
    v->scalar = 0.0;
    v->tensor = nullptr;
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) v->names[i] = nullptr;
}

void FreeTensorValue(TensorValue *v) {
    if (v->tensor) {
        for (int i = 0; i < v->tensor->order; i++) FreeString(v->names[i]);
        Orvex_FreeData(v->tensor);
        Tcl_Free(reinterpret_cast<char *>(v->tensor));
    }
    InitValue(v);
}

void MoveValue(TensorValue *dst, TensorValue *src) {
    if (dst == src) return;
    FreeTensorValue(dst);
    *dst = *src;
    src->tensor = nullptr;
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) src->names[i] = nullptr;
}

Tensor *NewValueTensor(Tcl_Interp *interp, int order, const int *dims) {
    Tensor *t = reinterpret_cast<Tensor *>(Tcl_Alloc(sizeof(Tensor)));
    std::memset(t, 0, sizeof(Tensor));
    t->type = TENSOR_DOUBLE;
    t->order = order;
    for (int i = 0; i < order; i++) t->dims[i] = dims[i];
    t->data = nullptr;
    if (Orvex_AllocData(interp, t) != TCL_OK) {
        Tcl_Free(reinterpret_cast<char *>(t));
        return nullptr;
    }
    return t;
}

// ---- Release ------------------------------------------------------------------

void FreeSectionNode(SectionNode *s) {
    if (!s) return;
    FreeString(s->name);
    for (int i = 0; i < s->nIndices; i++) {
        FreeString(s->indexNames[i]);
        StorageFree(s->indexSets[i].ranges);
    }
    FreeTensorValue(&s->value);
    Tcl_Free(reinterpret_cast<char *>(s));
}

namespace {

// Puts the chain e in front of the pending list.
void PushPending(ExprNode *e, ExprNode **pending) {
    if (!e) return;
    ExprNode *tail = e;
    while (tail->next) tail = tail->next;
    tail->next = *pending;
    *pending = e;
}

// Frees a factor and its run of negations; parenthesised expressions go
// to the pending list.
void FreeFactorChain(FactorNode *f, ExprNode **pending) {
    while (f) {
        FactorNode *next = nullptr;
        switch (f->kind) {
        case FACTOR_NEGATION: next = f->operand; break;
        case FACTOR_PAREN: PushPending(f->expr, pending); break;
        case FACTOR_SECTION: FreeSectionNode(f->sectionNode); break;
        default: break;
        }
        FreeTensorValue(&f->value);
        Tcl_Free(reinterpret_cast<char *>(f));
        f = next;
    }
}

void FreeTermChain(TermNode *t, ExprNode **pending) {
    while (t) {
        TermNode *next = t->next;
        FreeFactorChain(t->factor, pending);
        FreeTensorValue(&t->value);
        Tcl_Free(reinterpret_cast<char *>(t));
        t = next;
    }
}

void DrainPending(ExprNode *pending) {
    while (pending) {
        ExprNode *e = pending;
        pending = e->next;
        FreeTermChain(e->term, &pending);
        FreeTensorValue(&e->value);
        Tcl_Free(reinterpret_cast<char *>(e));
    }
}

}  // namespace

void FreeTensorFactor(FactorNode *f) {
    ExprNode *pending = nullptr;
    FreeFactorChain(f, &pending);
    DrainPending(pending);
}

void FreeTensorTerm(TermNode *t) {
    ExprNode *pending = nullptr;
    FreeTermChain(t, &pending);
    DrainPending(pending);
}

void FreeTensorExpr(ExprNode *e) { DrainPending(e); }

void FreeParseTree(int count, ExprStatement **statements) {
    if (!statements) return;
    for (int i = 0; i < count; i++) {
        ExprStatement *st = statements[i];
        if (!st) continue;
        FreeSectionNode(st->target);
        FreeTensorExpr(st->expr);
        Tcl_Free(reinterpret_cast<char *>(st));
    }
    StorageFree(statements);
}

// ---- Section rules ------------------------------------------------------------

int64_t NIndicesInRange(const IndexRange &r) {
    int64_t low = r.low, high = r.high, step = r.step;
    if (step > 0) return high < low ? 1 : (high - low) / step + 1;
    return high > low ? 1 : (low - high) / (-step) + 1;
}

int64_t LargestIndex(const IndexRange &r) {
    int64_t low = r.low, high = r.high, step = r.step;
    if (step <= 0 || high <= low) return low;
    return low + step * ((high - low) / step);
}

int64_t SmallestIndex(const IndexRange &r) {
    int64_t low = r.low, high = r.high, step = r.step;
    if (step >= 0 || high >= low) return low;
    return low + step * ((low - high) / (-step));
}

int64_t IndexSetExtent(const IndexSet &set) {
    int64_t n = 0;
    for (int i = 0; i < set.count; i++) n += NIndicesInRange(set.ranges[i]);
    return n;
}

int64_t IndexSetLargest(const IndexSet &set) {
    int64_t m = -1;
    for (int i = 0; i < set.count; i++) {
        int64_t l = LargestIndex(set.ranges[i]);
        if (l > m) m = l;
    }
    return m;
}

bool IndexSetReachesBelowZero(const IndexSet &set) {
    for (int i = 0; i < set.count; i++)
        if (SmallestIndex(set.ranges[i]) < 0) return true;
    return false;
}

void ResolveSection(SectionNode *s, const Tensor *t) {
    for (int d = 0; d < s->nIndices; d++) {
        IndexSet &set = s->indexSets[d];
        for (int i = 0; i < set.count; i++) {
            if (set.ranges[i].low < 0) set.ranges[i].low = t->dims[d] - 1;
            if (set.ranges[i].high < 0) set.ranges[i].high = t->dims[d] - 1;
        }
    }
}

void RowMajorStrides(int n, const int *dims, int64_t *strides) {
    int64_t s = 1;
    for (int d = n - 1; d >= 0; d--) {
        strides[d] = s;
        s *= dims[d];
    }
}

}  // namespace orvex
