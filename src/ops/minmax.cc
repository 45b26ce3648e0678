// Smallest and largest element of a section, with or without their indices.
//
// The section is walked in row-major order over its inner runs.  The tests
// are strict, so among equal values the first keeps its place, and a NaN
// never replaces a minimum or a maximum (when the first element is a NaN,
// both stay NaN).  Positions are tracked as element offsets into the
// tensor and turned back into tensor indices at the end.
#include <cstdio>

#include "core/elem_types.h"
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

struct Extremes {
    double min, max;
    int64_t minOff, maxOff;
};

template <class Tr>
Extremes MinMaxRuns(const RunWalk<1> &w, const void *data) {
    using T = typename Tr::type;
    const T *base = static_cast<const T *>(data);
    Extremes x;
    x.min = x.max = Tr::get(base[w.base[0]]);
    x.minOff = x.maxOff = w.base[0];
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        const T *p = base + off[0];
        const int64_t s = str[0];
        for (int64_t i = 0; i < len; i++) {
            double e = Tr::get(p[i * s]);
            if (e > x.max) {
                x.max = e;
                x.maxOff = off[0] + i * s;
            }
            if (e < x.min) {
                x.min = e;
                x.minOff = off[0] + i * s;
            }
        }
    });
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
    Extremes x = dispatch(t->type, [&](auto tr) { return MinMaxRuns<decltype(tr)>(w, t->data); });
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
