// Section geometry: a section (inclusive bounds lo..hi per dimension) folded
// into an outer odometer and a contiguous-as-possible inner run.
//
// Element visiting order is the row-major order of the section, exactly as
// the index-vector odometer (Orvex_NextIndex) visits it; the fold only
// changes how many elements one inner loop covers.  Several sections that
// have the same section shape (dimensions holding one index left out) are
// walked in lock-step: the k-th element of each meets the others' k-th.
#ifndef ORVEX_CORE_SECTION_GEOMETRY_H
#define ORVEX_CORE_SECTION_GEOMETRY_H

#include <cstdint>

#include "orvex.h"

namespace orvex {

struct SectionShape {
    int order;
    int dims[TENSOR_MAX_ORDER];
    int map[TENSOR_MAX_ORDER];
};

inline SectionShape ShapeOf(int order, const int *lo, const int *hi) {
    SectionShape s;
    OrvexSectionDims(order, lo, hi, &s.order, s.dims, s.map);
    return s;
}

inline bool SameShape(const SectionShape &a, const SectionShape &b) {
    if (a.order != b.order) return false;
    for (int i = 0; i < a.order; i++)
        if (a.dims[i] != b.dims[i]) return false;
    return true;
}

// True when some range is empty (hi < lo).
inline bool SectionEmpty(int order, const int *lo, const int *hi) {
    for (int k = 0; k < order; k++)
        if (hi[k] < lo[k]) return true;
    return false;
}

// Row-major element strides of dims[0..n-1].
void RowMajorStrides(int n, const int *dims, int64_t *strides);

// Element strides of a tensor, row-major.
inline void ElementStrides(const Tensor *t, int64_t *strides) { RowMajorStrides(t->order, t->dims, strides); }

// One step of a row-major odometer over dims[0..n-1]: idx advances from its
// last dimension, and *off moves by stride[d] for the dimension d that
// stepped, back over the dimensions that wrapped to 0.  After the last
// index every dimension has wrapped and *off is where it began.
inline void OdometerStep(int n, const int *dims, int *idx, const int64_t *stride, int64_t *off) {
    for (int q = n - 1; q >= 0; q--) {
        if (++idx[q] < dims[q]) {
            *off += stride[q];
            return;
        }
        *off -= stride[q] * (dims[q] - 1);
        idx[q] = 0;
    }
}

// Tensor index of the element at a linear element offset.
void OffsetToIndex(const Tensor *t, int64_t offset, int *index);

// Description of one operand of a walk.
struct SectionRef {
    const Tensor *t;
    const int *lo;
    const int *hi;
};

template <int K>
struct RunWalk {
    int nd = 0;                            // folded dimensions; the last is the run
    int64_t ext[TENSOR_MAX_ORDER] = {};
    int64_t stride[K][TENSOR_MAX_ORDER] = {};
    int64_t base[K] = {};
    bool empty = false;
    int64_t total = 0;                     // number of elements visited
};

// Builds the walk of K sections whose section shapes are equal (the caller
// has checked).  An empty section in the first operand gives empty = true.
template <int K>
RunWalk<K> MakeWalk(const SectionRef (&refs)[K]);

// Calls f(off[K], len, str[K]) for each inner run in row-major order: the run
// covers elements off[j] + i*str[j], i = 0..len-1, of operand j.
template <int K, class F>
void ForEachRun(const RunWalk<K> &w, F &&f) {
    if (w.empty || w.total == 0) return;
    const int outer = w.nd - 1;
    int64_t idx[TENSOR_MAX_ORDER] = {};
    int64_t off[K];
    int64_t str[K];
    for (int j = 0; j < K; j++) {
        off[j] = w.base[j];
        str[j] = w.stride[j][outer];
    }
    const int64_t len = w.ext[outer];
    for (;;) {
        f(static_cast<const int64_t *>(off), len, static_cast<const int64_t *>(str));
        int d = outer - 1;
        for (; d >= 0; d--) {
            if (++idx[d] < w.ext[d]) {
                for (int j = 0; j < K; j++) off[j] += w.stride[j][d];
                break;
            }
            for (int j = 0; j < K; j++) off[j] -= w.stride[j][d] * (w.ext[d] - 1);
            idx[d] = 0;
        }
        if (d < 0) return;
    }
}

// ---- implementation of MakeWalk ----

template <int K>
RunWalk<K> MakeWalk(const SectionRef (&refs)[K]) {
    RunWalk<K> w;
    const SectionRef &r0 = refs[0];
    if (SectionEmpty(r0.t->order, r0.lo, r0.hi)) {
        w.empty = true;
        return w;
    }
    int n = 0;
    int64_t ext[TENSOR_MAX_ORDER];
    int64_t str[K][TENSOR_MAX_ORDER];
    for (int j = 0; j < K; j++) {
        const SectionRef &r = refs[j];
        int64_t st[TENSOR_MAX_ORDER];
        ElementStrides(r.t, st);
        int64_t base = 0;
        int m = 0;
        for (int k = 0; k < r.t->order; k++) {
            base += static_cast<int64_t>(r.lo[k]) * st[k];
            if (r.hi[k] > r.lo[k]) {
                if (j == 0) ext[m] = static_cast<int64_t>(r.hi[k]) - r.lo[k] + 1;
                str[j][m] = st[k];
                m++;
            }
        }
        w.base[j] = base;
        if (j == 0) n = m;
    }
    if (n == 0) {
        w.nd = 1;
        w.ext[0] = 1;
        for (int j = 0; j < K; j++) w.stride[j][0] = 1;
        w.total = 1;
        return w;
    }
    // Fold from the innermost dimension outward: dimension i merges into the
    // run below it when, for every operand, stepping i equals stepping past
    // the whole run.
    int64_t fext[TENSOR_MAX_ORDER];
    int64_t fstr[K][TENSOR_MAX_ORDER];
    int f = TENSOR_MAX_ORDER;  // folded dims are filled from the back
    --f;
    fext[f] = ext[n - 1];
    for (int j = 0; j < K; j++) fstr[j][f] = str[j][n - 1];
    for (int i = n - 2; i >= 0; i--) {
        bool merge = true;
        for (int j = 0; j < K; j++)
            if (str[j][i] != fstr[j][f] * fext[f]) merge = false;
        if (merge) {
            fext[f] *= ext[i];
        } else {
            --f;
            fext[f] = ext[i];
            for (int j = 0; j < K; j++) fstr[j][f] = str[j][i];
        }
    }
    w.nd = TENSOR_MAX_ORDER - f;
    w.total = 1;
    for (int i = 0; i < w.nd; i++) {
        w.ext[i] = fext[f + i];
        w.total *= w.ext[i];
        for (int j = 0; j < K; j++) w.stride[j][i] = fstr[j][f + i];
    }
    return w;
}

}  // namespace orvex

#endif
