// Values and the rules of index ranges.
#include <cstring>

#include "expr/parse_tree.h"
#include "ops/op_rules.h"

namespace orvex {

// The statement's operator words, in the order of the operation rules'
// table, ended by a null entry.
const char *const assignOpList[] = {kAssignOps[0].word, kAssignOps[1].word, kAssignOps[2].word,
                                    kAssignOps[3].word, kAssignOps[4].word, nullptr};
static_assert(sizeof kAssignOps / sizeof kAssignOps[0] == 5, "assignOpList names every assignment operator");

// ---- Values -----------------------------------------------------------------

void FreeTensorValue(TensorValue *v) {
    ExprArena::FreeTensor(v->tensor);
    InitValue(v);
}

void MoveValue(TensorValue *dst, TensorValue *src) {
    if (dst == src) return;
    FreeTensorValue(dst);
    dst->isScalar = src->isScalar;
    dst->scalar = src->scalar;
    dst->tensor = src->tensor;
    dst->deferred = src->deferred;
    src->deferred = nullptr;
    if (src->tensor)
        for (int i = 0; i < src->tensor->order; i++) dst->names[i] = src->names[i];
    src->tensor = nullptr;
}

// ---- Section rules ------------------------------------------------------------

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
        int kept = 0;
        for (int i = 0; i < set.count; i++) {
            IndexRange r = set.ranges[i];
            // From 0 up to "end" of a dimension of extent 0 (the whole
            // dimension) visits nothing: the range is dropped, and a set
            // left without ranges holds no index.
            if (t->dims[d] == 0 && r.low == 0 && r.high < 0 && r.step > 0) continue;
            if (r.low < 0) r.low = t->dims[d] - 1;
            if (r.high < 0) r.high = t->dims[d] - 1;
            set.ranges[kept++] = r;
        }
        set.count = kept;
    }
}

}  // namespace orvex
