// Section copy and element-wise arithmetic.
//
// Values travel through double: each element is read with its type's
// reader, combined with the operand and stored with its type's writer.  The
// kernels are instantiated per type pair and operation and run over the
// inner runs of the section walk.  When source and destination are one
// tensor, the plain sequential loop still visits elements one by one in
// row-major order, so an element read after it was written gives its new
// value; such a pair runs on one thread, while every other one is cut into
// pieces of the walk (each element is still computed once, from the same
// operands, so the bits do not depend on the thread count).

#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "ops/op_rules.h"
#include "ops/section_arith.h"

using namespace orvex;

namespace orvex {

int CheckSectionMatch(Tcl_Interp *interp, const SectionShape &d, const SectionShape &s) {
    if (d.order != s.order)
        return SetMsg(interp, Err::Shape, "destination section order (", d.order,
                      ") does not match source section order (", s.order, ")");
    for (int i = 0; i < d.order; i++) {
        if (d.dims[i] != s.dims[i])
            return SetMsg(interp, Err::Shape, "dimension of index ", i, " of destination tensor section (=", d.dims[i],
                          ") is not equal to corresponding dimension of source tensor section (=",
                          s.dims[i], ")");
    }
    return TCL_OK;
}

namespace {

// Elements per piece of the element-wise kernels: below two pieces a
// section runs on the calling thread (figures at workers::kGrainCheap).
constexpr size_t kArithGrain = workers::kGrainCheap;

// True when the source may be read on several threads while the
// destination is written: their storage is apart, or both walks meet the
// same element at every step (each element then reads only itself).
bool MaySplit(const Tensor *dst, const Tensor *src, const RunWalk<2> &w) {
    const char *d0 = static_cast<const char *>(dst->data), *s0 = static_cast<const char *>(src->data);
    const char *d1 = d0 + ElementCount64(dst->order, dst->dims) * ElemSize(dst->type);
    const char *s1 = s0 + ElementCount64(src->order, src->dims) * ElemSize(src->type);
    if (d1 <= s0 || s1 <= d0) return true;
    if (d0 != s0 || dst->type != src->type || w.base[0] != w.base[1]) return false;
    for (int i = 0; i < w.nd; i++)
        if (w.stride[0][i] != w.stride[1][i]) return false;
    return true;
}

template <class DT, class ST, int OP>
void TensorRuns(const RunWalk<2> &w, size_t grain, void *dbase, const void *sbase) {
    using D = typename DT::type;
    using S = typename ST::type;
    D *dp = static_cast<D *>(dbase);
    const S *sp = static_cast<const S *>(sbase);
    ForEachRunSplit(w, grain, [&](const int64_t *off, int64_t len, const int64_t *str) {
        D *d = dp + off[0];
        const S *s = sp + off[1];
        if (str[0] == 1 && str[1] == 1) {
            for (int64_t i = 0; i < len; i++)
                d[i] = DT::put(Combine<OP>(DT::get(d[i]), ST::get(s[i])));
        } else {
            const int64_t a = str[0], b = str[1];
            for (int64_t i = 0; i < len; i++)
                d[i * a] = DT::put(Combine<OP>(DT::get(d[i * a]), ST::get(s[i * b])));
        }
    });
}

template <class DT, int OP>
void ScalarRuns(const RunWalk<1> &w, void *base, double v) {
    using D = typename DT::type;
    D *dp = static_cast<D *>(base);
    ForEachRunSplit(w, kArithGrain, [&](const int64_t *off, int64_t len, const int64_t *str) {
        D *d = dp + off[0];
        if (str[0] == 1) {
            for (int64_t i = 0; i < len; i++) d[i] = DT::put(Combine<OP>(DT::get(d[i]), v));
        } else {
            const int64_t a = str[0];
            for (int64_t i = 0; i < len; i++) d[i * a] = DT::put(Combine<OP>(DT::get(d[i * a]), v));
        }
    });
}

}  // namespace

int SectionOpTensor(Tcl_Interp *interp, Tensor *dst, const int *dlo, const int *dhi, int op,
                    const Tensor *src, const int *slo, const int *shi) {
    SectionShape ds = ShapeOf(dst->order, dlo, dhi);
    SectionShape ss = ShapeOf(src->order, slo, shi);
    if (CheckSectionMatch(interp, ds, ss) != TCL_OK) return TCL_ERROR;
    if (!dst->data || !src->data) return TCL_OK;
    for (int i = 0; i < ds.order; i++)
        if (ds.dims[i] < 1) return TCL_OK;
    if (ds.order == 0) {
        // One element on each side (a contraction to a number, say): no walk.
        const int64_t doff = ElementOffset(dst, dlo), soff = ElementOffset(src, slo);
        dispatch2(dst->type, src->type, [&](auto dt, auto st) {
            using DT = decltype(dt);
            using ST = decltype(st);
            typename DT::type *d = static_cast<typename DT::type *>(dst->data) + doff;
            const typename ST::type *sp = static_cast<const typename ST::type *>(src->data) + soff;
            *d = DT::put(CombineWith(op, DT::get(*d), ST::get(*sp)));
        });
        return TCL_OK;
    }
    SectionRef refs[2] = {{dst, dlo, dhi}, {src, slo, shi}};
    RunWalk<2> w = MakeWalk(refs);
    const size_t grain = MaySplit(dst, src, w) ? kArithGrain : static_cast<size_t>(w.total);
    dispatch2(dst->type, src->type, [&](auto dt, auto st) {
        DispatchCode<OpCodes>(op, [&](auto opc) {
            TensorRuns<decltype(dt), decltype(st), decltype(opc)::value>(w, grain, dst->data, src->data);
        });
    });
    return TCL_OK;
}

void SectionOpScalar(Tensor *t, const int *lo, const int *hi, int op, double value) {
    if (LeavesElement(op, value)) return;
    if (!t) return;
    if (SectionEmpty(t->order, lo, hi)) return;
    if (!t->data) return;
    SectionRef refs[1] = {{t, lo, hi}};
    RunWalk<1> w = MakeWalk(refs);
    dispatch(t->type, [&](auto tt) {
        DispatchCode<OpCodes>(op,
                              [&](auto opc) { ScalarRuns<decltype(tt), decltype(opc)::value>(w, t->data, value); });
    });
}

}  // namespace orvex

extern "C" int OrvexCopySection(Tcl_Interp *interp, Tensor *dst, const int *dlo, const int *dhi,
                                const Tensor *src, const int *slo, const int *shi) {
    if (RefuseReadOnly(interp, dst) != TCL_OK) return TCL_ERROR;
    return SectionOpTensor(interp, dst, dlo, dhi, kOpCopy, src, slo, shi);
}

extern "C" int OrvexOpScalar(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int op,
                             double value) {
    if (RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    SectionOpScalar(t, lo, hi, op, value);
    return TCL_OK;
}

extern "C" int OrvexOpTensor(Tcl_Interp *interp, Tensor *dst, const int *dlo, const int *dhi, int op,
                             const Tensor *src, const int *slo, const int *shi) {
    if (RefuseReadOnly(interp, dst) != TCL_OK) return TCL_ERROR;
    return SectionOpTensor(interp, dst, dlo, dhi, op, src, slo, shi);
}
