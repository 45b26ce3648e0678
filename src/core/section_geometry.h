// Section geometry: shapes, strides, offsets and walks.  A section
// (inclusive bounds lo..hi per dimension) is folded into an outer odometer
// and a contiguous-as-possible inner run.  Kernels walk boxes of indices
// only through the odometers and walks below; the expression language's
// walk over its index sets (expr/parse_tree.h) is the one walk of its own.
//
// Element visiting order is the row-major order of the section, exactly as
// the index-vector odometer (Orvex_NextIndex) visits it; the fold only
// changes how many elements one inner loop covers.  Several sections that
// have the same section shape (dimensions holding one index left out) are
// walked in lock-step: the k-th element of each meets the others' k-th.
#ifndef ORVEX_CORE_SECTION_GEOMETRY_H
#define ORVEX_CORE_SECTION_GEOMETRY_H

#include <cstdint>

#include "core/workers.h"
#include "orvex.h"

namespace orvex {

struct ScratchTensor;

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

// Bounds covering the whole of a tensor: lo = 0, hi = extent - 1.
inline void WholeBounds(const Tensor *t, int *lo, int *hi) {
    for (int k = 0; k < t->order; k++) {
        lo[k] = 0;
        hi[k] = t->dims[k] - 1;
    }
}

// True when lo..hi are the bounds of the whole tensor.
inline bool IsWholeTensor(const Tensor *t, const int *lo, const int *hi) {
    for (int k = 0; k < t->order; k++)
        if (lo[k] != 0 || hi[k] != t->dims[k] - 1) return false;
    return true;
}

// Row-major element strides of dims[0..n-1].
void RowMajorStrides(int n, const int *dims, int64_t *strides);
void RowMajorStrides(int n, const int64_t *dims, int64_t *strides);

// Element strides of a tensor, row-major.
inline void ElementStrides(const Tensor *t, int64_t *strides) { RowMajorStrides(t->order, t->dims, strides); }

// Linear element offset of the element at index.
inline int64_t ElementOffset(const Tensor *t, const int *index) {
    int64_t off = 0;
    for (int k = 0; k < t->order; k++) off = off * t->dims[k] + index[k];
    return off;
}

// A tensor seen as [outer, n, inner] around one of its dimensions: outer
// combinations of the indices before dim, each holding n slices of inner
// contiguous elements.
struct Around {
    int64_t outer = 1, n = 1, inner = 1;
};

inline Around SplitAround(const Tensor *t, int dim) {
    Around a;
    for (int k = 0; k < dim; k++) a.outer *= t->dims[k];
    a.n = t->dims[dim];
    for (int k = dim + 1; k < t->order; k++) a.inner *= t->dims[k];
    return a;
}

// Advances index through the box lo..hi in row-major order, the last
// dimension fastest; returns false (index back at lo) after the last one.
inline bool NextIndexInBounds(int n, const int *lo, const int *hi, int *index) {
    for (int j = n - 1; j >= 0; j--) {
        if (index[j] < hi[j]) {
            index[j]++;
            return true;
        }
        index[j] = lo[j];
    }
    return false;
}

// Calls f(off) for every index of the box ext[0..n-1] (every extent at
// least 1) in row-major order, where off[j] = base[j] + the sum over d of
// index[d] * stride[j][d] for each of K address spaces.  n = 0 calls f once.
template <int K, class F>
void ForEachOffset(int n, const int64_t *ext, const int64_t (*stride)[TENSOR_MAX_ORDER], const int64_t *base,
                   F &&f) {
    int64_t idx[TENSOR_MAX_ORDER] = {};
    int64_t off[K];
    for (int j = 0; j < K; j++) off[j] = base[j];
    for (;;) {
        f(static_cast<const int64_t *>(off));
        int d = n - 1;
        for (; d >= 0; d--) {
            if (++idx[d] < ext[d]) {
                for (int j = 0; j < K; j++) off[j] += stride[j][d];
                break;
            }
            for (int j = 0; j < K; j++) off[j] -= stride[j][d] * (ext[d] - 1);
            idx[d] = 0;
        }
        if (d < 0) return;
    }
}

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

// The odometer over dims[0..n-1] set at row-major position pos: idx
// receives the indices; returns the sum of idx[q] * stride[q].
inline int64_t OdometerAt(int n, const int *dims, int64_t pos, const int64_t *stride, int *idx) {
    int64_t off = 0;
    for (int q = n - 1; q >= 0; q--) {
        idx[q] = static_cast<int>(pos % dims[q]);
        pos /= dims[q];
        off += idx[q] * stride[q];
    }
    return off;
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
// The walk keeps an odometer loop of its own rather than going through
// ForEachOffset: the run kernels inlined into it are measurably faster so.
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

// As ForEachRun, for the elements begin .. end-1 of the walk's row-major
// order only: the first and last runs may be partial.  The whole range is
// exactly ForEachRun.
template <int K, class F>
void ForEachRunIn(const RunWalk<K> &w, int64_t begin, int64_t end, F &&f) {
    if (w.empty || w.total == 0 || begin >= end) return;
    if (begin == 0 && end == w.total) {
        ForEachRun(w, f);
        return;
    }
    const int outer = w.nd - 1;
    const int64_t len = w.ext[outer];
    int64_t idx[TENSOR_MAX_ORDER] = {};
    int64_t off[K];
    int64_t str[K];
    int64_t run = begin / len, at = begin % len;
    for (int j = 0; j < K; j++) {
        off[j] = w.base[j];
        str[j] = w.stride[j][outer];
    }
    for (int d = outer - 1; d >= 0; d--) {
        idx[d] = run % w.ext[d];
        run /= w.ext[d];
        for (int j = 0; j < K; j++) off[j] += idx[d] * w.stride[j][d];
    }
    int64_t pos = begin;
    for (;;) {
        const int64_t n = len - at < end - pos ? len - at : end - pos;
        int64_t o[K];
        for (int j = 0; j < K; j++) o[j] = off[j] + at * str[j];
        f(static_cast<const int64_t *>(o), n, static_cast<const int64_t *>(str));
        pos += n;
        if (pos >= end) return;
        at = 0;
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

// ForEachRun with the walk's elements cut into pieces of grain elements
// that may run on several threads (see core/workers.h): f must touch only
// the elements of the run it is given.  Each element is visited once, so
// an element-wise kernel gives the same bits at any thread count; one piece
// is the plain walk on the calling thread.
template <int K, class F>
void ForEachRunSplit(const RunWalk<K> &w, size_t grain, F &&f) {
    if (w.empty || w.total == 0) return;
    workers::ForRanges(static_cast<size_t>(w.total), grain, [&](size_t b, size_t e) {
        ForEachRunIn(w, static_cast<int64_t>(b), static_cast<int64_t>(e), f);
    });
}

// Copies the section lo..hi of t into tmp, which holds no storage yet: a
// new compact tensor of t's type whose shape is the section's shape (an
// empty section gives one dimension of extent 0).  Values pass through the
// type's reader and writer, as in a section copy.
int CopyToScratch(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, ScratchTensor &tmp);

// Sums along a diagonal.  For every index e of the box count[0..m-1], in
// row-major order, out[e] is the sum over j = 0, 1, ..., ext-1 of
// Tr::get(in[off + j * diag]), off = base + the sum of e[q] * step[q]; each
// sum starts from 0.0 and adds its terms in increasing j.  A run along the
// last dimension is summed a chunk at a time with j outermost, which leaves
// every element's own sum as it is.
template <class Tr>
void SumAlongDiagonal(const typename Tr::type *in, int64_t base, int m, const int *count, const int64_t *step,
                      int64_t diag, int64_t ext, double *out) {
    using T = typename Tr::type;
    if (m == 0) {
        double sum = 0.0;
        for (int64_t j = 0; j < ext; j++) sum += Tr::get(in[base + j * diag]);
        out[0] = sum;
        return;
    }
    // Runs along the last dimension; the outer ones by an odometer.
    const int last = m - 1;
    const int64_t run = count[last], rs = step[last];
    int idx[TENSOR_MAX_ORDER] = {0};
    int64_t off = base;
    int64_t total = 1;
    for (int q = 0; q < m; q++) total *= count[q];
    constexpr int64_t kChunk = 256;
    for (int64_t e = 0; e < total; e += run) {
        double *o = out + e;
        if (run == 1) {
            double sum = 0.0;
            for (int64_t j = 0; j < ext; j++) sum += Tr::get(in[off + j * diag]);
            o[0] = sum;
        } else {
            for (int64_t k0 = 0; k0 < run; k0 += kChunk) {
                const int64_t k1 = run - k0 < kChunk ? run : k0 + kChunk;
                for (int64_t k = k0; k < k1; k++) o[k] = 0.0;
                for (int64_t j = 0; j < ext; j++) {
                    const T *pj = in + off + j * diag;
                    for (int64_t k = k0; k < k1; k++) o[k] += Tr::get(pj[k * rs]);
                }
            }
        }
        OdometerStep(last, count, idx, step, &off);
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
