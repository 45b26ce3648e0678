// Reductions over strided views, and function calls stored straight into
// their target (see direct.h).
//
// A reduction whose last reduced position is the body's last one sums each
// result element along a row; it takes eight result elements at once, each
// with an accumulator of its own that meets its terms in their order, so
// the rows proceed side by side.  One whose body ends with a kept position
// updates a block of result elements along that position with eight terms
// per pass, again each element taking its terms in order, and reads the
// body's rows in storage order.  Pieces run over the result elements, so no
// element is split between pieces; only a maximum or minimum along such a
// position cuts its terms instead, each piece reading whole rows into a
// partial result, combined afterwards in piece order to the same bits.
#include "expr/direct.h"

#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/elem_types.h"
#include "core/isa.h"
#include "core/section_geometry.h"
#include "core/workers.h"
#include "ops/apply_funcs.h"
#include "ops/op_rules.h"
#ifdef ORVEX_HAVE_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace orvex {

bool AffineRanges(const SectionNode *s) {
    for (int d = 0; d < s->nIndices; d++)
        if (s->indexSets[d].count != 1) return false;
    return true;
}

void SectionView(const SectionNode *s, StridedView *v) {
    const Tensor *t = s->tensor;
    int64_t st[TENSOR_MAX_ORDER];
    RowMajorStrides(t->order, t->dims, st);
    v->data = t->data;
    v->type = t->type;
    v->base = 0;
    v->n = s->nIndices;
    for (int d = 0; d < s->nIndices; d++) {
        const IndexRange &r = s->indexSets[d].ranges[0];
        v->base += static_cast<int64_t>(r.low) * st[d];
        v->step[d] = static_cast<int64_t>(r.step) * st[d];
        v->count[d] = static_cast<int>(NIndicesInRange(r));
    }
}

void IntermediateView(const Tensor *t, StridedView *v) {
    v->data = t->data;
    v->type = TENSOR_DOUBLE;
    v->base = 0;
    v->n = t->order;
    RowMajorStrides(t->order, t->dims, v->step);
    for (int d = 0; d < t->order; d++) v->count[d] = t->dims[d];
}

namespace {

// ---- Reductions ---------------------------------------------------------------

// Terms worth a piece of their own.
constexpr int64_t kReduceWork = 1 << 16;
// Result elements updated together along a kept last position: at most
// this many, the run cut into blocks of equal width.
constexpr int64_t kBlock = 4096;
// The fewest result elements of a piece along a kept last position; a
// wide result takes up to four times as many while that leaves 16 pieces.
// Column sums of 4000 x 4000 doubles in 250 columns a piece instead of 128
// took 0.88 of the time on one thread and 0.82 on 15, of 1000 x 16000 in
// 512 instead of 128 0.86 and 0.67 (medians of 5 alternating runs).
constexpr int64_t kStrip = 128;
// A maximum or minimum of at most this many result elements along a kept
// last position cuts its terms into pieces, into at most kMaxTermPieces
// partial results of at most about kScratchDoubles doubles in all.  The
// walk matters more than the arithmetic there: on a shared 15-core machine
// the column maxima of 4000 x 4000 doubles on one thread took about 8.5 ms
// reading whole rows and 13 ms reading strips of 128 columns (1 KB of each
// row 32 KB apart), whatever the instruction set.
constexpr int64_t kTermSplitWidest = 1 << 18;
constexpr size_t kMaxTermPieces = 32;
constexpr int64_t kScratchDoubles = 1 << 20;

template <int KIND>
inline double Accumulate(double acc, double x) {
    // A NaN sticks.  The tests are combined without branches, so that runs
    // of them become vector instructions.
    if constexpr (KIND == REDUCE_PROD) return acc * x;
    else if constexpr (KIND == REDUCE_MAX) return ((x > acc) | (x != x)) ? x : acc;
    else if constexpr (KIND == REDUCE_MIN) return ((x < acc) | (x != x)) ? x : acc;
    else return acc + x;
}

template <int KIND>
inline bool FromFirstTerm() {
    return KIND == REDUCE_MAX || KIND == REDUCE_MIN;
}

template <int KIND>
inline double StartValue() {
    return KIND == REDUCE_PROD ? 1.0 : 0.0;
}

template <class Tr, int KIND>
struct Reducer {
    using T = typename Tr::type;
    const T *in;
    int nk = 0, nr = 0;
    int kc[TENSOR_MAX_ORDER], rc[TENSOR_MAX_ORDER];          // kept and reduced extents
    int64_t ks[TENSOR_MAX_ORDER], rs[TENSOR_MAX_ORDER];      // their steps
    int64_t nOut = 1, nTerms = 1;
    double terms = 1.0;                                      // nTerms, for the mean

    inline double Finish(double acc) const {
        if constexpr (KIND == REDUCE_MEAN) return acc / terms;
        else return acc;
    }

    // The view offset of result element e; idx receives its kept indices.
    int64_t KeptOffset(int64_t e, int *idx) const { return OdometerAt(nk, kc, e, ks, idx); }

    // G result elements at offsets ko[0..G-1], the last reduced position
    // being the body's last.
    template <int G>
    void Rows(const int64_t *ko, double *o) const {
        double acc[G];
        for (int g = 0; g < G; g++) acc[g] = FromFirstTerm<KIND>() ? Tr::get(in[ko[g]]) : StartValue<KIND>();
        if (nTerms > 0) {
            const int last = nr - 1;
            const int64_t run = rc[last], step = rs[last];
            int idx[TENSOR_MAX_ORDER] = {0};
            int64_t roff = 0;
            for (int64_t t = 0; t < nTerms; t += run) {
                const T *p[G];
                for (int g = 0; g < G; g++) p[g] = in + ko[g] + roff;
                if (step == 1) {
                    for (int64_t k = 0; k < run; k++)
                        for (int g = 0; g < G; g++) acc[g] = Accumulate<KIND>(acc[g], Tr::get(p[g][k]));
                } else {
                    for (int64_t k = 0; k < run; k++)
                        for (int g = 0; g < G; g++) acc[g] = Accumulate<KIND>(acc[g], Tr::get(p[g][k * step]));
                }
                OdometerStep(last, rc, idx, rs, &roff);
            }
        }
        for (int g = 0; g < G; g++) o[g] = Finish(acc[g]);
    }

    // Result elements b .. e-1, the body's last position being reduced.
    void RowPiece(int64_t b, int64_t e, double *out) const {
        int idx[TENSOR_MAX_ORDER] = {0};
        int64_t off = KeptOffset(b, idx);
        int64_t ko[8];
        int64_t r = b;
        while (r < e) {
            int g = 0;
            const int want = e - r >= 8 ? 8 : static_cast<int>(e - r);
            for (; g < want; g++) {
                ko[g] = off;
                OdometerStep(nk, kc, idx, ks, &off);
            }
            switch (g) {
            case 8: Rows<8>(ko, out + r); break;
            default: {
                int h = 0;
                if (g - h >= 4) {
                    Rows<4>(ko + h, out + r + h);
                    h += 4;
                }
                if (g - h >= 2) {
                    Rows<2>(ko + h, out + r + h);
                    h += 2;
                }
                if (g - h >= 1) Rows<1>(ko + h, out + r + h);
            }
            }
            r += g;
        }
    }

    // The view offset of term t; idx receives its reduced indices.
    int64_t TermOffset(int64_t t, int *idx) const { return OdometerAt(nr, rc, t, rs, idx); }

    // Result elements b .. e-1 over the terms t0 .. t1-1, the body's last
    // position being kept (it is then the result's last position too).
    // The rows of the body are read in storage order, a block of result
    // elements along the last position at a time, so each row is a long
    // stretch of memory read once.
    void BlockPiece(int64_t b, int64_t e, int64_t t0, int64_t t1, double *out) const {
        const int64_t nl = kc[nk - 1], sl = ks[nk - 1];
        int idx[TENSOR_MAX_ORDER] = {0};
        int startIdx[TENSOR_MAX_ORDER] = {0};
        const int64_t start = nTerms > 0 ? TermOffset(t0, startIdx) : 0;
        for (int64_t pos = b; pos < e;) {
            const int64_t j0 = pos % nl;
            const int64_t len = nl - j0 < e - pos ? nl - j0 : e - pos;
            const int64_t first = KeptOffset(pos, idx);
            const int64_t blocks = (len + kBlock - 1) / kBlock;
            const int64_t width = (len + blocks - 1) / blocks;
            for (int64_t c = 0; c < len; c += width) {
                const int64_t m = len - c < width ? len - c : width;
                double *o = out + pos + c;
                const T *p0 = in + first + c * sl;
                for (int64_t k = 0; k < m; k++)
                    o[k] = FromFirstTerm<KIND>() ? Tr::get(p0[start + k * sl]) : StartValue<KIND>();
                int ridx[TENSOR_MAX_ORDER];
                for (int q = 0; q < nr; q++) ridx[q] = startIdx[q];
                int64_t roff = start;
                for (int64_t t = t0; t < t1;) {
                    // Eight terms at a time: each element takes them in
                    // order, and the block is loaded and stored once.
                    const T *q[8];
                    const int g = t1 - t >= 8 ? 8 : static_cast<int>(t1 - t);
                    for (int h = 0; h < g; h++) {
                        q[h] = p0 + roff;
                        OdometerStep(nr, rc, ridx, rs, &roff);
                    }
                    if (g == 8 && sl == 1) {
                        for (int64_t k = 0; k < m; k++) {
                            double a = o[k];
                            a = Accumulate<KIND>(a, Tr::get(q[0][k]));
                            a = Accumulate<KIND>(a, Tr::get(q[1][k]));
                            a = Accumulate<KIND>(a, Tr::get(q[2][k]));
                            a = Accumulate<KIND>(a, Tr::get(q[3][k]));
                            a = Accumulate<KIND>(a, Tr::get(q[4][k]));
                            a = Accumulate<KIND>(a, Tr::get(q[5][k]));
                            a = Accumulate<KIND>(a, Tr::get(q[6][k]));
                            a = Accumulate<KIND>(a, Tr::get(q[7][k]));
                            o[k] = a;
                        }
                    } else {
                        for (int h = 0; h < g; h++) {
                            const T *p = q[h];
                            if (sl == 1) {
                                for (int64_t k = 0; k < m; k++) o[k] = Accumulate<KIND>(o[k], Tr::get(p[k]));
                            } else {
                                for (int64_t k = 0; k < m; k++) o[k] = Accumulate<KIND>(o[k], Tr::get(p[k * sl]));
                            }
                        }
                    }
                    t += g;
                }
                if constexpr (KIND == REDUCE_MEAN)
                    for (int64_t k = 0; k < m; k++) o[k] = Finish(o[k]);
            }
            pos += len;
        }
    }

    bool LastReduced(const bool *reduced, int n) const { return nk == 0 || reduced[n - 1]; }

    // A maximum or minimum along a position before a kept last one may cut
    // its terms into pieces instead of its result elements: each piece
    // reads whole rows, and the pieces' results are combined in order.
    // The larger of two maxima, the earlier of two equal ones and the later
    // of two NaNs are what the plain loop keeps, so the bits are the same.
    // The number of such pieces (1: the result elements are cut instead).
    int64_t TermPieces() const {
        if (!FromFirstTerm<KIND>() || nOut > kTermSplitWidest || nTerms < 2) return 1;
        return static_cast<int64_t>(workers::PieceCount(static_cast<size_t>(nTerms), TermGrain()));
    }
    size_t TermGrain() const {
        int64_t grain = (kReduceWork + nOut - 1) / nOut;
        if (grain < 8) grain = 8;
        size_t most = static_cast<size_t>(kScratchDoubles / nOut) + 1;
        if (most > kMaxTermPieces) most = kMaxTermPieces;
        return workers::CappedGrain(static_cast<size_t>(nTerms), static_cast<size_t>(grain), most);
    }

    void Run(bool lastReduced, double *out, double *scratch) const {
        const int64_t per = nTerms > 0 ? nTerms : 1;
        int64_t grain = kReduceWork / per;
        if (lastReduced) {
            grain = (grain + 7) / 8 * 8;
            if (grain < 8) grain = 8;
            workers::ForRanges(static_cast<size_t>(nOut), static_cast<size_t>(grain), [&](size_t b, size_t e) {
                RowPiece(static_cast<int64_t>(b), static_cast<int64_t>(e), out);
            });
        } else if (scratch && TermPieces() > 1) {
            const int64_t pieces = TermPieces();
            workers::ForPieces(static_cast<size_t>(nTerms), TermGrain(), [&](size_t piece, size_t b, size_t e) {
                double *o = piece == 0 ? out : scratch + (piece - 1) * nOut;
                BlockPiece(0, nOut, static_cast<int64_t>(b), static_cast<int64_t>(e), o);
            });
            workers::ForRanges(static_cast<size_t>(nOut), workers::kGrainCheap, [&](size_t b, size_t e) {
                for (int64_t p = 1; p < pieces; p++) {
                    const double *s = scratch + (p - 1) * nOut;
                    for (size_t k = b; k < e; k++) out[k] = Accumulate<KIND>(out[k], s[k]);
                }
            });
        } else {
            // Wider strips read longer stretches of each row.
            int64_t strip = nOut / 16;
            if (strip > 4 * kStrip) strip = 4 * kStrip;
            if (grain < strip) grain = strip;
            if (grain < kStrip) grain = kStrip;
            workers::ForRanges(static_cast<size_t>(nOut), static_cast<size_t>(grain), [&](size_t b, size_t e) {
                BlockPiece(static_cast<int64_t>(b), static_cast<int64_t>(e), 0, nTerms, out);
            });
        }
    }
};

template <class Tr, int KIND>
void Prepare(const StridedView &body, const bool *reduced, Reducer<Tr, KIND> &r) {
    r.in = static_cast<const typename Tr::type *>(body.data) + body.base;
    for (int p = 0; p < body.n; p++) {
        if (reduced[p]) {
            r.rc[r.nr] = body.count[p];
            r.rs[r.nr++] = body.step[p];
            r.nTerms *= body.count[p];
        } else {
            r.kc[r.nk] = body.count[p];
            r.ks[r.nk++] = body.step[p];
            r.nOut *= body.count[p];
        }
    }
    r.terms = static_cast<double>(r.nTerms);
}

template <class Tr, int KIND>
void ReduceTyped(const StridedView &body, const bool *reduced, double *out, double *scratch) {
    Reducer<Tr, KIND> r;
    Prepare(body, reduced, r);
    if (r.nOut == 0) return;
    r.Run(r.LastReduced(reduced, body.n), out, scratch);
}

template <class Tr, int KIND>
int64_t ScratchTyped(const StridedView &body, const bool *reduced) {
    Reducer<Tr, KIND> r;
    Prepare(body, reduced, r);
    if (r.nOut == 0 || r.LastReduced(reduced, body.n)) return 0;
    return (r.TermPieces() - 1) * r.nOut;
}

// ---- Function calls into the target --------------------------------------------

// Stores v into *e under OP; a zero divisor leaves the element unwritten.
template <class Tr, int OP>
inline void CombineInto(typename Tr::type *e, double v) {
    if (!LeavesElement(OP, v)) *e = Tr::put(Combine<OP>(Tr::get(*e), v));
}

// The source elements q + k*dq, k = 0..n-1, are read as doubles a block
// at a time (the function is called through a pointer for each element
// anyway, so a kernel per source type would gain nothing); each target
// element is written after its own source element was read, as the plain
// loop does.
constexpr int64_t kCallBlock = 256;

template <class Tt, int OP>
void CallRun(typename Tt::type *p, int64_t dp, ReadRunFn read, const void *sdata, int64_t q, int64_t dq, int64_t n,
             Orvex_ApplyFuncProc *f) {
    double x[kCallBlock];
    for (int64_t k0 = 0; k0 < n; k0 += kCallBlock) {
        const int64_t nb = n - k0 < kCallBlock ? n - k0 : kCallBlock;
        read(sdata, q + k0 * dq, dq, nb, x);
        for (int64_t k = 0; k < nb; k++) CombineInto<Tt, OP>(p + (k0 + k) * dp, f(x[k]));
    }
}

// The square roots of n contiguous doubles: the instructions round
// correctly as the library's sqrt does, NaN and negative operands alike.
#ifdef ORVEX_HAVE_AVX2_DISPATCH
__attribute__((target("avx2"))) void SqrtRunAvx2(double *p, const double *q, int64_t n) {
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) _mm256_storeu_pd(p + k, _mm256_sqrt_pd(_mm256_loadu_pd(q + k)));
    for (; k < n; k++) _mm_store_sd(p + k, _mm_sqrt_sd(_mm_setzero_pd(), _mm_load_sd(q + k)));
}
#endif

void SqrtRun(double *p, const double *q, int64_t n) {
#ifdef ORVEX_HAVE_AVX2_DISPATCH
    if (CpuHasAvx2()) {
        SqrtRunAvx2(p, q, n);
        return;
    }
#endif
    int64_t k = 0;
#ifdef __SSE2__
    for (; k + 2 <= n; k += 2) _mm_storeu_pd(p + k, _mm_sqrt_pd(_mm_loadu_pd(q + k)));
#endif
    for (; k < n; k++) p[k] = std::sqrt(q[k]);
}

// Elements of the target ordered as it is walked: dims count[0..n-1];
// target element at tstep, source element at sstep, per ordinal.
struct CallWalk {
    int n;
    int count[TENSOR_MAX_ORDER];
    int64_t tstep[TENSOR_MAX_ORDER], sstep[TENSOR_MAX_ORDER];
    int64_t tbase, sbase, total;
};

// sqrtRun: f is the built-in sqrt and the source holds doubles.
template <class Tt, int OP>
void CallPiece(const CallWalk &w, void *tdata, const void *sdata, ReadRunFn read, Orvex_ApplyFuncProc *f,
               bool sqrtRun, int64_t b, int64_t e) {
    using TT = typename Tt::type;
    TT *tp = static_cast<TT *>(tdata);
    if (w.n == 0) {
        CallRun<Tt, OP>(tp + w.tbase, 0, read, sdata, w.sbase, 0, 1, f);
        return;
    }
    const int last = w.n - 1;
    int idx[TENSOR_MAX_ORDER] = {0};
    int64_t rem = b, to = w.tbase, so = w.sbase;
    for (int d = last; d >= 0; d--) {
        idx[d] = static_cast<int>(rem % w.count[d]);
        rem /= w.count[d];
        to += idx[d] * w.tstep[d];
        so += idx[d] * w.sstep[d];
    }
    const int64_t nl = w.count[last];
    for (int64_t pos = b; pos < e;) {
        const int64_t j0 = idx[last];
        const int64_t len = nl - j0 < e - pos ? nl - j0 : e - pos;
        bool ran = false;
        if constexpr (kStoredAs<Tt, double> && OP == kOpCopy) {
            if (sqrtRun && w.tstep[last] == 1 && w.sstep[last] == 1) {
                SqrtRun(tp + to, static_cast<const double *>(sdata) + so, len);
                ran = true;
            }
        }
        if (!ran) CallRun<Tt, OP>(tp + to, w.tstep[last], read, sdata, so, w.sstep[last], len, f);
        pos += len;
        if (pos >= e) break;
        // On to the start of the next row.
        to += (nl - 1 - j0) * w.tstep[last];
        so += (nl - 1 - j0) * w.sstep[last];
        idx[last] = static_cast<int>(nl - 1);
        int d = last;
        for (; d >= 0; d--) {
            if (++idx[d] < w.count[d]) {
                to += w.tstep[d];
                so += w.sstep[d];
                break;
            }
            to -= w.tstep[d] * (w.count[d] - 1);
            so -= w.sstep[d] * (w.count[d] - 1);
            idx[d] = 0;
        }
    }
}

}  // namespace

void ReduceView(const StridedView &body, const bool *reduced, int kind, double *out, double *scratch) {
    dispatch(body.type, [&](auto tr) {
        using Tr = decltype(tr);
        switch (kind) {
        case REDUCE_PROD: ReduceTyped<Tr, REDUCE_PROD>(body, reduced, out, scratch); break;
        case REDUCE_MAX: ReduceTyped<Tr, REDUCE_MAX>(body, reduced, out, scratch); break;
        case REDUCE_MIN: ReduceTyped<Tr, REDUCE_MIN>(body, reduced, out, scratch); break;
        case REDUCE_MEAN: ReduceTyped<Tr, REDUCE_MEAN>(body, reduced, out, scratch); break;
        default: ReduceTyped<Tr, REDUCE_SUM>(body, reduced, out, scratch); break;
        }
    });
}

int64_t ReduceScratch(const StridedView &body, const bool *reduced, int kind) {
    int64_t n = 0;
    if (kind != REDUCE_MAX && kind != REDUCE_MIN) return 0;
    dispatch(body.type, [&](auto tr) {
        using Tr = decltype(tr);
        n = kind == REDUCE_MAX ? ScratchTyped<Tr, REDUCE_MAX>(body, reduced) : ScratchTyped<Tr, REDUCE_MIN>(body, reduced);
    });
    return n;
}

int RunCallStatement(Tcl_Interp *interp, ExprArena &arena, ExprStatement *st, bool *done) {
    *done = false;
    const ExprNode *e = st->expr;
    if (e->next || e->term->next || e->term->factor->kind != FACTOR_CALL) return TCL_OK;
    FactorNode *call = e->term->factor;
    const ExprNode *ce = call->expr;
    if (ce->next || ce->term->next || ce->term->factor->kind != FACTOR_SECTION) return TCL_OK;
    FactorNode *sf = ce->term->factor;
    // The operand is evaluated as the ordinary way would: the same checks
    // and messages.  Only a large plain section stays unread.
    if (EvalTensorFactor(interp, arena, sf) != TCL_OK) return TCL_ERROR;
    TensorValue *v = &sf->value;
    const SectionNode *src = v->deferred;
    if (!src || !AffineRanges(src)) {
        FreeTensorValue(v);
        return TCL_OK;
    }
    int partner[TENSOR_MAX_ORDER] = {0};
    if (CheckAssignTarget(interp, st, v, partner) != TCL_OK) return TCL_ERROR;
    SectionNode *ts = st->target;
    Tensor *t = ts->tensor;
    CallWalk w;
    bool plain = AffineRanges(ts) && t->data;
    StridedView tv, sv;
    if (plain) {
        SectionView(ts, &tv);
        SectionView(src, &sv);
        w.n = tv.n;
        w.total = 1;
        for (int a = 0; a < tv.n; a++) {
            w.count[a] = tv.count[a];
            w.tstep[a] = tv.step[a];
            w.sstep[a] = sv.step[partner[a]];
            w.total *= tv.count[a];
        }
        w.tbase = tv.base;
        w.sbase = sv.base;
        // Storing into the tensor read is safe when every element is read
        // at the very place it is then stored.
        if (src->tensor == t) {
            plain = w.tbase == w.sbase;
            for (int a = 0; a < w.n && plain; a++) plain = w.tstep[a] == w.sstep[a] || w.count[a] == 1;
        }
    }
    if (!plain) {
        FreeTensorValue(v);
        return TCL_OK;
    }
    Orvex_ApplyFuncProc *f = call->func;
    const bool sqrtRun = IsBuiltinSqrt(f);
    const size_t grain = sqrtRun ? workers::kGrainCheap : workers::kGrainCostly;
    const int op = AssignCode(st->op);
    const ReadRunFn read = RunReaderOf(src->tensor->type);
    const bool sqrtDoubles = sqrtRun && StoredAs<double>(src->tensor->type);
    dispatch(t->type, [&](auto tt) {
        using Tt = decltype(tt);
        DispatchCode<OpCodes>(op, [&](auto c) {
            workers::ForRanges(static_cast<size_t>(w.total), grain, [&](size_t b, size_t en) {
                CallPiece<Tt, decltype(c)::value>(w, t->data, src->tensor->data, read, f, sqrtDoubles,
                                                  static_cast<int64_t>(b), static_cast<int64_t>(en));
            });
        });
    });
    FreeTensorValue(v);
    *done = true;
    return TCL_OK;
}

}  // namespace orvex
