// Smallest and largest element of a section, with or without their indices.
//
// The result is that of a walk in row-major order over the section whose
// tests are strict, so among equal values the first keeps its place, and a
// NaN never replaces a minimum or a maximum (when the first element is a
// NaN, both stay NaN).  Positions are tracked as element offsets into the
// tensor and turned back into tensor indices at the end.
#include <cstdio>
#include <limits>

#include "core/elem_types.h"
#include "core/isa.h"
#include "core/section_geometry.h"

using namespace orvex;

namespace {

void AppendIndexSublist(Tcl_DString *ds, const int *index, int count) {
    Tcl_DStringStartSublist(ds);
    char buf[16];
    for (int i = 0; i < count; i++) {
        std::snprintf(buf, sizeof buf, "%1d", index[i]);
        Tcl_DStringAppendElement(ds, buf);
    }
    Tcl_DStringEndSublist(ds);
}

// Result {first} {second}: two sublists of count components each.
void SetResultToTwoIndices(Tcl_Interp *interp, const int *first, const int *second, int count) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    AppendIndexSublist(&ds, first, count);
    AppendIndexSublist(&ds, second, count);
    Tcl_DStringResult(interp, &ds);
    Tcl_DStringFree(&ds);
}

// Offsets of -1: no element seen yet (a piece of NaN elements only).
struct Extremes {
    double min, max;
    int64_t minOff, maxOff;
};

// Contiguous runs go in blocks: the block's extremes first, by a loop of
// independent lanes that vectorises, and only when one of them beats the
// extreme so far (or equals it while none is held), a scan of the block for
// its first element of that value.  That is the element the plain loop,
// which replaces its extreme only by a strictly smaller or larger element,
// ends with; a NaN never beats anything.
constexpr int64_t kExtremesBlock = 512;
constexpr int kLanes = 8;

template <class Tr>
inline void BlockExtremes(const typename Tr::type *p, int64_t n, double &mn, double &mx) {
    const double inf = std::numeric_limits<double>::infinity();
    double lmn[kLanes], lmx[kLanes];
    for (int j = 0; j < kLanes; j++) {
        lmn[j] = inf;
        lmx[j] = -inf;
    }
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int j = 0; j < kLanes; j++) {
            const double e = Tr::get(p[i + j]);
            lmn[j] = e < lmn[j] ? e : lmn[j];
            lmx[j] = e > lmx[j] ? e : lmx[j];
        }
    for (; i < n; i++) {
        const double e = Tr::get(p[i]);
        lmn[0] = e < lmn[0] ? e : lmn[0];
        lmx[0] = e > lmx[0] ? e : lmx[0];
    }
    mn = lmn[0];
    mx = lmx[0];
    for (int j = 1; j < kLanes; j++) {
        mn = lmn[j] < mn ? lmn[j] : mn;
        mx = lmx[j] > mx ? lmx[j] : mx;
    }
}

inline bool Beats(double e, double held, int64_t heldOff, bool lower) {
    return lower ? (e < held || (heldOff < 0 && e == held)) : (e > held || (heldOff < 0 && e == held));
}

// The extremes of the walk's elements begin .. end-1.
template <class Tr>
Extremes MinMaxRuns(const RunWalk<1> &w, int64_t begin, int64_t end, const void *data) {
    using T = typename Tr::type;
    const T *base = static_cast<const T *>(data);
    const double inf = std::numeric_limits<double>::infinity();
    Extremes x{inf, -inf, -1, -1};
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
        const T *p = base + off[0];
        const int64_t s = str[0];
        if (s != 1) {
            for (int64_t i = 0; i < len; i++) {
                const double e = Tr::get(p[i * s]);
                if (Beats(e, x.max, x.maxOff, false)) {
                    x.max = e;
                    x.maxOff = off[0] + i * s;
                }
                if (Beats(e, x.min, x.minOff, true)) {
                    x.min = e;
                    x.minOff = off[0] + i * s;
                }
            }
            return;
        }
        for (int64_t b0 = 0; b0 < len; b0 += kExtremesBlock) {
            const int64_t n = len - b0 < kExtremesBlock ? len - b0 : kExtremesBlock;
            const T *q = p + b0;
            double mn, mx;
            BlockExtremes<Tr>(q, n, mn, mx);
            if (Beats(mn, x.min, x.minOff, true))
                for (int64_t i = 0; i < n; i++)
                    if (Tr::get(q[i]) == mn) {
                        x.min = Tr::get(q[i]);
                        x.minOff = off[0] + b0 + i;
                        break;
                    }
            if (Beats(mx, x.max, x.maxOff, false))
                for (int64_t i = 0; i < n; i++)
                    if (Tr::get(q[i]) == mx) {
                        x.max = Tr::get(q[i]);
                        x.maxOff = off[0] + b0 + i;
                        break;
                    }
        }
    });
    return x;
}

// Elements per piece (figures at workers::kGrainCheap).
constexpr size_t kExtremesGrain = workers::kGrainCheap;
constexpr size_t kMaxPartials = 256;

// The extremes of the section, which is not empty.  A first element that
// is a NaN is both extremes (nothing beats it in the plain loop).
// Otherwise the pieces' extremes are combined in piece order, the earlier
// piece keeping its element on a tie, which gives the plain loop's
// elements.
template <class Tr>
Extremes SectionExtremes(const RunWalk<1> &w, const void *data) {
    const double first = Tr::get(static_cast<const typename Tr::type *>(data)[w.base[0]]);
    if (first != first) return Extremes{first, first, w.base[0], w.base[0]};
    const size_t total = static_cast<size_t>(w.total);
    const size_t grain = workers::CappedGrain(total, kExtremesGrain, kMaxPartials);
    Extremes part[kMaxPartials];
    workers::ForPieces(total, grain, [&](size_t p, size_t b, size_t e) {
        WithBestIsa([&] { part[p] = MinMaxRuns<Tr>(w, static_cast<int64_t>(b), static_cast<int64_t>(e), data); });
    });
    const double inf = std::numeric_limits<double>::infinity();
    Extremes x{inf, -inf, -1, -1};
    for (size_t p = 0; p < workers::PieceCount(total, grain); p++) {
        if (part[p].minOff >= 0 && Beats(part[p].min, x.min, x.minOff, true)) {
            x.min = part[p].min;
            x.minOff = part[p].minOff;
        }
        if (part[p].maxOff >= 0 && Beats(part[p].max, x.max, x.maxOff, false)) {
            x.max = part[p].max;
            x.maxOff = part[p].maxOff;
        }
    }
    return x;
}

}  // namespace

extern "C" int OrvexMinMax(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi,
                           int withIndices) {
    const int order = t->order;
    if (!t->data || SectionEmpty(order, lo, hi)) {
        if (withIndices) {
            int none[TENSOR_MAX_ORDER];
            for (int i = 0; i < order; i++) none[i] = -1;
            SetResultToTwoIndices(interp, none, none, order);
        } else {
            Tcl_Obj *r = Tcl_NewObj();
            Tcl_ListObjAppendElement(nullptr, r, Tcl_NewDoubleObj(1.0));
            Tcl_ListObjAppendElement(nullptr, r, Tcl_NewDoubleObj(0.0));
            Tcl_SetObjResult(interp, r);
        }
        return TCL_OK;
    }
    SectionRef refs[1] = {{t, lo, hi}};
    RunWalk<1> w = MakeWalk(refs);
    Extremes x = dispatch(t->type, [&](auto tr) { return SectionExtremes<decltype(tr)>(w, t->data); });
    if (withIndices) {
        int minIndex[TENSOR_MAX_ORDER], maxIndex[TENSOR_MAX_ORDER];
        OffsetToIndex(t, x.minOff, minIndex);
        OffsetToIndex(t, x.maxOff, maxIndex);
        SetResultToTwoIndices(interp, minIndex, maxIndex, order);
    } else {
        Tcl_Obj *r = Tcl_NewObj();
        Tcl_ListObjAppendElement(nullptr, r, Tcl_NewDoubleObj(x.min));
        Tcl_ListObjAppendElement(nullptr, r, Tcl_NewDoubleObj(x.max));
        Tcl_SetObjResult(interp, r);
    }
    return TCL_OK;
}
