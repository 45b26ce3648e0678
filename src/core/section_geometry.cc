/*
 * Turns index bounds into shapes, strides and offsets, and copies a section into compact storage.
 * The copy takes its shape from OrvexSectionDims, by way of ShapeOf, then allocates, and then
 * gathers the elements run by run along a walk built from the same bounds. Shape and walk both
 * leave out dimensions holding one index, so their element counts agree.
 */
#include "core/section_geometry.h"

#include "core/elem_types.h"
#include "core/storage.h"

namespace orvex {

namespace {

template <class D>
void Strides(int n, const D *dims, int64_t *strides) {
    int64_t s = 1;
    // Extents {2, 3, 4} give strides {12, 4, 1}; an extent of 0 makes every stride before it 0.
    for (int d = n - 1; d >= 0; d--) {
        strides[d] = s;
        s *= dims[d];
    }
}

// Reads the walked section into the contiguous elements of out, in order.
template <class Tr>
void GatherRuns(const RunWalk<1> &w, const void *data, void *out) {
    using T = typename Tr::type;
    const T *base = static_cast<const T *>(data);
    T *o = static_cast<T *>(out);
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        const T *p = base + off[0];
        const int64_t s = str[0];
        if (s == 1) {
            for (int64_t i = 0; i < len; i++) o[i] = Tr::put(Tr::get(p[i]));
        } else {
            for (int64_t i = 0; i < len; i++) o[i] = Tr::put(Tr::get(p[i * s]));
        }
        // Runs arrive in the section's row-major order, so appending them fills out without gaps.
        o += len;
    });
}

}  // namespace

void RowMajorStrides(int n, const int *dims, int64_t *strides) { Strides(n, dims, strides); }
void RowMajorStrides(int n, const int64_t *dims, int64_t *strides) { Strides(n, dims, strides); }

// Undoes ElementOffset by peeling off the last dimension first: with extents {2, 3, 4}, offset 17
// gives {1, 1, 1}. No extent may be 0, since each one divides.
void OffsetToIndex(const Tensor *t, int64_t offset, int *index) {
    for (int k = t->order - 1; k >= 0; k--) {
        int64_t d = t->dims[k];
        index[k] = static_cast<int>(offset % d);
        offset /= d;
    }
}

int CopyToScratch(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, ScratchTensor &tmp) {
    const SectionShape s = ShapeOf(t->order, lo, hi);
    tmp->type = t->type;
    tmp->order = s.order;
    for (int i = 0; i < s.order; i++) tmp->dims[i] = s.dims[i];
    if (Orvex_AllocData(interp, tmp.get()) != TCL_OK) return TCL_ERROR;
    if (!tmp->data || !t->data) return TCL_OK;
    SectionRef refs[1] = {{t, lo, hi}};
    const RunWalk<1> w = MakeWalk(refs);
    dispatch(t->type, [&](auto tr) { GatherRuns<decltype(tr)>(w, t->data, tmp->data); });
    return TCL_OK;
}

}  // namespace orvex

extern "C" void OrvexSectionDims(int order, const int *lo, const int *hi, int *sectionOrder,
                                 int *sectionDims, int *indexMap) {
    int n = 0;
    for (int k = 0; k < order; k++) {
        if (hi[k] < lo[k]) {
            *sectionOrder = 1;
            sectionDims[0] = 0;
            indexMap[0] = 0;
            return;
        }
        // Bounds lo {0, 2, 1} and hi {3, 2, 5} give extents {4, 5} and map {0, 2}; if every
        // dimension holds one index, the order is 0.
        if (hi[k] > lo[k]) {
            indexMap[n] = k;
            sectionDims[n] = hi[k] - lo[k] + 1;
            n++;
        }
    }
    *sectionOrder = n;
}
