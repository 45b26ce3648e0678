// The parse tree of orvex::expr statements, and the functions that build,
// evaluate and store it.
//
// A statement is   section assign-op expression.  An expression is a chain
// of ExprNode links joined by "+"/"-", each holding a chain of TermNode
// links joined by "*"/"/", each holding one FactorNode.  Chains are built
// and evaluated with loops; only parentheses, function calls, reductions
// and unary minus nest, and their depth is limited at parse time
// (kMaxNesting).  Nothing of the tree
// is released one record at a time: the arena goes when the call ends.
//
// Records of the tree come from the call's arena (expr/arena.h) and its
// strings point into the token texts there; both live until the call ends.
// Every node carries a TensorValue slot into which the evaluator puts the
// node's result; a value moves upward by MoveValue, so exactly one slot
// owns an intermediate tensor at any time.
#ifndef ORVEX_EXPR_PARSE_TREE_H
#define ORVEX_EXPR_PARSE_TREE_H

#include <cstddef>
#include <cstdint>

#include "core/section_geometry.h"
#include "expr/arena.h"
#include "orvex.h"

namespace orvex {

// Deepest nesting of parenthesised factors, function calls, reductions
// and unary minus.
constexpr int kMaxNesting = 1000;

// ---- Values -----------------------------------------------------------------

struct SectionNode;

struct TensorValue {
    int isScalar;                    // nonzero: the value is `scalar`
    double scalar;
    Tensor *tensor;                  // else an intermediate "double" tensor, or null
    // Index name of each dimension of tensor (only the first tensor->order
    // entries are meaningful, and only while tensor is set).
    const char *names[TENSOR_MAX_ORDER];
    // Non-null while the value is a section of an input tensor not read
    // yet: tensor then has the section's shape and no storage.  A product
    // reads such a value straight into the layout it needs; everything
    // else reads it first (ReadDeferred).
    const SectionNode *deferred;
};

inline void InitValue(TensorValue *v) {
    v->isScalar = 0;
    v->scalar = 0.0;
    v->tensor = nullptr;
    v->deferred = nullptr;
}
// Frees the tensor, if any, and empties the slot.
void FreeTensorValue(TensorValue *v);
// Moves src into dst (dst is freed first); src is left empty.
void MoveValue(TensorValue *dst, TensorValue *src);

// ---- Sections -----------------------------------------------------------------

// One range of indices; low/high -1 stands for "end" until resolved.
struct IndexRange {
    int low;
    int high;
    int step;   // never 0: refused by the parser
};

struct IndexSet {
    int count;
    int capacity;
    IndexRange *ranges;
};

struct SectionNode {
    const char *name;                         // tensor command name as written
    Tensor *tensor;                           // found at evaluation time, not owned
    int nIndices;                             // 0..TENSOR_MAX_ORDER
    const char *indexNames[TENSOR_MAX_ORDER];
    IndexSet indexSets[TENSOR_MAX_ORDER];
    TensorValue value;
};

// ---- Expressions --------------------------------------------------------------

enum FactorKind {
    FACTOR_NUMBER = 0,
    FACTOR_SECTION = 1,
    FACTOR_NEGATION = 2,
    FACTOR_PAREN = 3,
    FACTOR_CALL = 4,     // f(E): an apply function element by element
    FACTOR_REDUCE = 5    // sum(j, k : E) and the other reductions
};

enum ReduceKind { REDUCE_SUM = 0, REDUCE_PROD = 1, REDUCE_MAX = 2, REDUCE_MIN = 3, REDUCE_MEAN = 4 };

struct ExprNode;

// The names a reduction removes, as listed.
struct ReduceNames {
    int kind;                                   // a ReduceKind
    const char *word;                           // "sum", "prod", ... as written
    int nNames;                                 // 1..TENSOR_MAX_ORDER
    const char *names[TENSOR_MAX_ORDER];
};

struct FactorNode {
    int kind;
    double number;              // FACTOR_NUMBER
    SectionNode *sectionNode;   // FACTOR_SECTION
    FactorNode *operand;        // FACTOR_NEGATION
    ExprNode *expr;             // FACTOR_PAREN, FACTOR_CALL, FACTOR_REDUCE: the operand
    Orvex_ApplyFuncProc *func;  // FACTOR_CALL
    ReduceNames *reduce;         // FACTOR_REDUCE
    TensorValue value;
};

struct TermNode {
    FactorNode *factor;
    char op;          // '*' or '/' joining this factor to the next link's
    TermNode *next;
    TensorValue value;
};

struct ExprNode {
    TermNode *term;
    char op;          // '+' or '-' joining this term to the next link's
    ExprNode *next;
    TensorValue value;
};

struct ExprStatement {
    SectionNode *target;
    char op[3];       // one of assignOpList
    ExprNode *expr;
};

extern const char *const assignOpList[];

// ---- Token lists --------------------------------------------------------------

// Splits the arguments into one token list; the list and the NUL-terminated
// token texts live in the arena.
int Tokenize(Tcl_Interp *interp, ExprArena &arena, int objc, Tcl_Obj *const objv[], char ***tokens, int *count);

// ---- Parser -------------------------------------------------------------------

int TokenIsWord(const char *token);
int AddRangeToIndexSet(Tcl_Interp *interp, ExprArena &arena, IndexSet *set, const IndexRange &range);

int ParseTensorSection(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, SectionNode **place);
int ParseTensorExpr(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, ExprNode **place, int depth);
int ParseTensorTerm(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, ExprNode *node, int depth);
int ParseMoreTensorTerms(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, ExprNode *node,
                         int depth);
int ParseTensorFactor(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, FactorNode **place,
                      int depth);
int ParseMoreTensorFactors(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, TermNode *node,
                           int depth);
int ParseRange(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, IndexSet *set);

// ---- Section rules ------------------------------------------------------------

// Number of indices a resolved range visits.
inline int64_t NIndicesInRange(const IndexRange &r) {
    int64_t low = r.low, high = r.high, step = r.step;
    if (step > 0) return high < low ? 1 : (high - low) / step + 1;
    return high > low ? 1 : (low - high) / (-step) + 1;
}
// Largest and smallest index a resolved range visits.
inline int64_t LargestIndex(const IndexRange &r) {
    int64_t low = r.low, high = r.high, step = r.step;
    if (step <= 0 || high <= low) return low;
    return low + step * ((high - low) / step);
}
inline int64_t SmallestIndex(const IndexRange &r) {
    int64_t low = r.low, high = r.high, step = r.step;
    if (step >= 0 || high >= low) return low;
    return low + step * ((low - high) / (-step));
}
// Sum of NIndicesInRange over the set.
int64_t IndexSetExtent(const IndexSet &set);
// Largest index over the set (-1 for a set without ranges).
int64_t IndexSetLargest(const IndexSet &set);
// True when some range of the set visits an index below 0.
bool IndexSetReachesBelowZero(const IndexSet &set);
// Replaces "end" (-1) in every range by the last index of its dimension,
// and drops the ranges that visit nothing: 0 up to "end" with a positive
// step on a dimension of extent 0.
void ResolveSection(SectionNode *s, const Tensor *t);

// Walks a resolved section (n index sets) in its own order: the last index
// fastest, the ranges of one index in the order written.  Two element
// spaces are addressed at once: A by the indices visited (strides sa), B by
// their ordinals (strides sb).  For every range of the last index met at
// each position of the outer indices, run(offA, dA, offB, dB, count) is
// called: the elements are A[offA + k*dA] and B[offB + k*dB], k < count.
// A section without indices calls run(0, 0, 0, 0, 1) once.
// One step of the odometer over dimensions 0 .. last-1 of a walk: range
// rix[d], position kin[d] in it, index cur[d], ordinal ord[d].  False when
// the walk has passed its last row.
inline bool NextOuterIndex(int last, const IndexSet *sets, int *rix, int64_t *kin, int64_t *cur, int64_t *ord) {
    for (int d = last - 1; d >= 0; d--) {
        const IndexSet &s = sets[d];
        const IndexRange &rg = s.ranges[rix[d]];
        if (++kin[d] < NIndicesInRange(rg)) {
            cur[d] += rg.step;
            ord[d]++;
            return true;
        }
        if (rix[d] + 1 < s.count) {
            rix[d]++;
            kin[d] = 0;
            cur[d] = s.ranges[rix[d]].low;
            ord[d]++;
            return true;
        }
        rix[d] = 0;
        kin[d] = 0;
        cur[d] = s.ranges[0].low;
        ord[d] = 0;
    }
    return false;
}

template <class F>
void WalkSection(int n, const IndexSet *sets, const int64_t *sa, const int64_t *sb, F &&run) {
    if (n == 0) {
        run(int64_t(0), int64_t(0), int64_t(0), int64_t(0), int64_t(1));
        return;
    }
    const int last = n - 1;
    int rix[TENSOR_MAX_ORDER];   // current range of each outer index
    int64_t kin[TENSOR_MAX_ORDER];   // position within that range
    int64_t cur[TENSOR_MAX_ORDER];   // index visited
    int64_t ord[TENSOR_MAX_ORDER];   // ordinal of the index visited
    for (int d = 0; d < last; d++) {
        rix[d] = 0;
        kin[d] = 0;
        cur[d] = sets[d].ranges[0].low;
        ord[d] = 0;
    }
    const IndexSet &inner = sets[last];
    for (;;) {
        int64_t offA = 0, offB = 0;
        for (int d = 0; d < last; d++) {
            offA += cur[d] * sa[d];
            offB += ord[d] * sb[d];
        }
        int64_t ordStart = 0;
        for (int r = 0; r < inner.count; r++) {
            const IndexRange &rg = inner.ranges[r];
            int64_t cnt = NIndicesInRange(rg);
            run(offA + rg.low * sa[last], rg.step * sa[last], offB + ordStart * sb[last], sb[last], cnt);
            ordStart += cnt;
        }
        if (!NextOuterIndex(last, sets, rix, kin, cur, ord)) return;
    }
}

// As WalkSection, for the section's elements begin .. end-1 in that order
// only (the first and last runs may be partial).  The whole range is
// exactly WalkSection.
template <class F>
void WalkSectionIn(int n, const IndexSet *sets, const int64_t *sa, const int64_t *sb, int64_t begin, int64_t end,
                   F &&run) {
    if (begin >= end) return;
    if (n == 0) {
        run(int64_t(0), int64_t(0), int64_t(0), int64_t(0), int64_t(1));
        return;
    }
    const int last = n - 1;
    const IndexSet &inner = sets[last];
    const int64_t rowLen = IndexSetExtent(inner);
    if (rowLen == 0) return;
    int rix[TENSOR_MAX_ORDER];
    int64_t kin[TENSOR_MAX_ORDER], cur[TENSOR_MAX_ORDER], ord[TENSOR_MAX_ORDER];
    int64_t row = begin / rowLen, at = begin % rowLen;
    for (int d = last - 1; d >= 0; d--) {
        const int64_t ext = IndexSetExtent(sets[d]);
        ord[d] = row % ext;
        row /= ext;
        int64_t k = ord[d];
        int r = 0;
        while (k >= NIndicesInRange(sets[d].ranges[r])) k -= NIndicesInRange(sets[d].ranges[r++]);
        rix[d] = r;
        kin[d] = k;
        cur[d] = sets[d].ranges[r].low + k * sets[d].ranges[r].step;
    }
    int64_t pos = begin;
    for (;;) {
        int64_t offA = 0, offB = 0;
        for (int d = 0; d < last; d++) {
            offA += cur[d] * sa[d];
            offB += ord[d] * sb[d];
        }
        int64_t ordStart = 0;
        for (int r = 0; r < inner.count && pos < end; r++) {
            const IndexRange &rg = inner.ranges[r];
            const int64_t cnt = NIndicesInRange(rg);
            if (at >= ordStart + cnt) {
                ordStart += cnt;
                continue;
            }
            const int64_t skip = at > ordStart ? at - ordStart : 0;
            int64_t take = cnt - skip;
            if (take > end - pos) take = end - pos;
            run(offA + (rg.low + skip * rg.step) * sa[last], rg.step * sa[last], offB + (ordStart + skip) * sb[last],
                sb[last], take);
            pos += take;
            ordStart += cnt;
        }
        if (pos >= end) return;
        at = 0;
        if (!NextOuterIndex(last, sets, rix, kin, cur, ord)) return;
    }
}

// The number of elements of a resolved section.
inline int64_t SectionElements(int n, const IndexSet *sets) {
    int64_t total = 1;
    for (int d = 0; d < n; d++) total *= IndexSetExtent(sets[d]);
    return total;
}

// WalkSection cut into pieces of grain elements that may run on several
// threads (core/workers.h); run must touch only the elements it is given.
template <class F>
void WalkSectionSplit(int n, const IndexSet *sets, const int64_t *sa, const int64_t *sb, size_t grain, F &&run) {
    const int64_t total = SectionElements(n, sets);
    if (total <= 0) return;
    workers::ForRanges(static_cast<size_t>(total), grain, [&](size_t b, size_t e) {
        if (b == 0 && e == static_cast<size_t>(total))
            WalkSection(n, sets, sa, sb, run);
        else
            WalkSectionIn(n, sets, sa, sb, static_cast<int64_t>(b), static_cast<int64_t>(e), run);
    });
}

// Reads a deferred section value into storage of its own; nothing to do
// for any other value.
int ReadDeferred(Tcl_Interp *interp, ExprArena &arena, TensorValue *v);
// Reads the resolved, checked section s of its tensor into dst, a "double"
// array of the section's shape with its dimensions reordered (dimension j
// of dst is the section's dimension perm[j]).
void ReadSectionPermuted(const SectionNode *s, const int *perm, double *dst);

// ---- Evaluation and assignment -----------------------------------------------

int EvalTensorExpr(Tcl_Interp *interp, ExprArena &arena, ExprNode *e);
int EvalTensorTerm(Tcl_Interp *interp, ExprArena &arena, TermNode *t);
int EvalTensorFactor(Tcl_Interp *interp, ExprArena &arena, FactorNode *f);
int OperateOnTensorValue(Tcl_Interp *interp, ExprArena &arena, TensorValue *acc, const TensorValue *operand,
                         int op);
// The product of two tensor values with summation over shared names; on
// TCL_OK acc holds the result.  op is '*' or '/'.
int MultiplyTensorValues(Tcl_Interp *interp, ExprArena &arena, TensorValue *acc, const TensorValue *operand,
                         int op);

int AssignTensorSection(Tcl_Interp *interp, ExprStatement *statement);

}  // namespace orvex

#endif
