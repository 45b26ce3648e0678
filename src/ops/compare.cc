// Comparison, index listing and boolean masks over sections.
//
// Every element is read as a double by its type's reader and compared with
// a scalar or with the element of a second section that meets it in the
// lock-step walk.  Kernels are instantiated per element type (pair) and
// comparison code and run over the inner runs of the section walk.
#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/isa.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "ops/compare.h"

namespace orvex {

const char *const CompOpTab[] = {"true", "==", "!=", ">", ">=", "<", "<=", nullptr};

namespace {

// ---- "holds for every element" ----

// Contiguous runs are tested in blocks without an early exit inside a
// block, so the test vectorises; the walk still stops at the first block
// holding an element for which the comparison fails.  Only the answer is
// reported, so where inside the block that element lies does not matter.
constexpr int64_t kTestBlock = 256;

template <class AT, int CODE>
bool AllHoldScalar(const RunWalk<1> &w, const void *abase, double v) {
    using A = typename AT::type;
    const A *ap = static_cast<const A *>(abase);
    bool ok = true;
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        if (!ok) return;
        const A *a = ap + off[0];
        const int64_t s = str[0];
        if (s == 1) {
            for (int64_t i0 = 0; i0 < len; i0 += kTestBlock) {
                const int64_t i1 = len - i0 < kTestBlock ? len : i0 + kTestBlock;
                unsigned fail = 0;
                for (int64_t i = i0; i < i1; i++) fail |= !Holds<CODE>(AT::get(a[i]), v);
                if (fail) {
                    ok = false;
                    return;
                }
            }
            return;
        }
        for (int64_t i = 0; i < len; i++)
            if (!Holds<CODE>(AT::get(a[i * s]), v)) {
                ok = false;
                return;
            }
    });
    return ok;
}

template <class AT, class BT, int CODE>
bool AllHoldTensor(const RunWalk<2> &w, const void *abase, const void *bbase) {
    using A = typename AT::type;
    using B = typename BT::type;
    const A *ap = static_cast<const A *>(abase);
    const B *bp = static_cast<const B *>(bbase);
    bool ok = true;
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        if (!ok) return;
        const A *a = ap + off[0];
        const B *b = bp + off[1];
        const int64_t sa = str[0], sb = str[1];
        if (sa == 1 && sb == 1) {
            for (int64_t i0 = 0; i0 < len; i0 += kTestBlock) {
                const int64_t i1 = len - i0 < kTestBlock ? len : i0 + kTestBlock;
                unsigned fail = 0;
                for (int64_t i = i0; i < i1; i++) fail |= !Holds<CODE>(AT::get(a[i]), BT::get(b[i]));
                if (fail) {
                    ok = false;
                    return;
                }
            }
            return;
        }
        for (int64_t i = 0; i < len; i++)
            if (!Holds<CODE>(AT::get(a[i * sa]), BT::get(b[i * sb]))) {
                ok = false;
                return;
            }
    });
    return ok;
}

// ---- masks: 1 where the comparison holds, else 0 ----

// The mask is fresh storage of its own, so it overlaps no operand; its runs
// are contiguous (it is walked whole), and so are the operand's runs when
// the section is whole rows: then the loop is a plain vectorisable loop.
template <class AT, int CODE>
void MaskScalar(const RunWalk<2> &w, const void *abase, double v, uint8_t *mask) {
    using A = typename AT::type;
    const A *ap = static_cast<const A *>(abase);
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        const A *__restrict a = ap + off[0];
        uint8_t *__restrict m = mask + off[1];
        const int64_t sa = str[0], sm = str[1];
        if (sa == 1 && sm == 1) {
            for (int64_t i = 0; i < len; i++) m[i] = Holds<CODE>(AT::get(a[i]), v) ? 1 : 0;
        } else if (sm == 1) {
            for (int64_t i = 0; i < len; i++) m[i] = Holds<CODE>(AT::get(a[i * sa]), v) ? 1 : 0;
        } else {
            for (int64_t i = 0; i < len; i++) m[i * sm] = Holds<CODE>(AT::get(a[i * sa]), v) ? 1 : 0;
        }
    });
}

template <class AT, class BT, int CODE>
void MaskTensor(const RunWalk<3> &w, const void *abase, const void *bbase, uint8_t *mask) {
    using A = typename AT::type;
    using B = typename BT::type;
    const A *ap = static_cast<const A *>(abase);
    const B *bp = static_cast<const B *>(bbase);
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        const A *__restrict a = ap + off[0];
        const B *__restrict b = bp + off[1];
        uint8_t *__restrict m = mask + off[2];
        const int64_t sa = str[0], sb = str[1], sm = str[2];
        if (sa == 1 && sb == 1 && sm == 1) {
            for (int64_t i = 0; i < len; i++) m[i] = Holds<CODE>(AT::get(a[i]), BT::get(b[i])) ? 1 : 0;
        } else {
            for (int64_t i = 0; i < len; i++)
                m[i * sm] = Holds<CODE>(AT::get(a[i * sa]), BT::get(b[i * sb])) ? 1 : 0;
        }
    });
}

// Storage for a mask whose every element the caller writes: the checks and
// messages of Orvex_AllocData without its clearing.
int AllocMask(Tcl_Interp *interp, Tensor *mask) {
    mask->data = nullptr;
    const int64_t n = ElementCount64(mask->order, mask->dims);
    if (n <= 0) return TCL_OK;
    if (!SizeFits(interp, n, 1)) return TCL_ERROR;
    mask->data = StorageAlloc(interp, static_cast<uint64_t>(n));
    return mask->data ? TCL_OK : TCL_ERROR;
}

// ---- index listings ----

// Longest text and most entries an index listing may hold: the longest
// string and the longest list the interpreter can hold (it ends the process
// when asked for a longer one).
constexpr int64_t kMaxListingBytes = kTclStringMax;
constexpr int64_t kMaxListingEntries = kTclListMax;

// Appends the chosen components of one tensor index: a plain number for one
// component, a sublist for several, nothing for none.
void AppendIndex(Tcl_DString *ds, const int *index, const int *components, int n) {
    char buf[16];
    if (n == 1) {
        std::snprintf(buf, sizeof buf, "%1d", index[components[0]]);
        Tcl_DStringAppendElement(ds, buf);
        return;
    }
    if (n == 0) return;
    Tcl_DStringStartSublist(ds);
    for (int c = 0; c < n; c++) {
        std::snprintf(buf, sizeof buf, "%1d", index[components[c]]);
        Tcl_DStringAppendElement(ds, buf);
    }
    Tcl_DStringEndSublist(ds);
}

struct Lister {
    const Tensor *t;
    const int *components;
    int n;
    Tcl_DString ds;
    int64_t entries = 0;
    bool tooLarge = false;
    int64_t perEntry;  // upper bound on the bytes one entry adds

    Lister(const Tensor *t_, const int *c, int n_) : t(t_), components(c), n(n_) {
        Tcl_DStringInit(&ds);
        perEntry = static_cast<int64_t>(n) * 13 + 4;
    }
    ~Lister() { Tcl_DStringFree(&ds); }
    // Records the element at this linear offset of t; false once the
    // listing would outgrow what Tcl can hold.
    bool Add(int64_t offset) {
        if (n == 0) return true;
        if (Tcl_DStringLength(&ds) + perEntry > kMaxListingBytes || entries >= kMaxListingEntries) {
            tooLarge = true;
            return false;
        }
        int index[TENSOR_MAX_ORDER];
        OffsetToIndex(t, offset, index);
        AppendIndex(&ds, index, components, n);
        entries++;
        return true;
    }
    int Finish(Tcl_Interp *interp) {
        if (tooLarge) return SetMsg(interp, Err::Limit, "Tensor is too large to convert to a list");
        Tcl_DStringResult(interp, &ds);
        return TCL_OK;
    }
};

template <class AT, int CODE>
void ListScalar(const RunWalk<1> &w, const void *abase, double v, Lister &out) {
    using A = typename AT::type;
    const A *ap = static_cast<const A *>(abase);
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        if (out.tooLarge) return;
        const A *a = ap + off[0];
        const int64_t s = str[0];
        for (int64_t i = 0; i < len; i++)
            if (Holds<CODE>(AT::get(a[i * s]), v) && !out.Add(off[0] + i * s)) return;
    });
}

template <class AT, class BT, int CODE>
void ListTensor(const RunWalk<2> &w, const void *abase, const void *bbase, Lister &out) {
    using A = typename AT::type;
    using B = typename BT::type;
    const A *ap = static_cast<const A *>(abase);
    const B *bp = static_cast<const B *>(bbase);
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        if (out.tooLarge) return;
        const A *a = ap + off[0];
        const B *b = bp + off[1];
        const int64_t sa = str[0], sb = str[1];
        for (int64_t i = 0; i < len; i++)
            if (Holds<CODE>(AT::get(a[i * sa]), BT::get(b[i * sb])) && !out.Add(off[0] + i * sa)) return;
    });
}

int CheckComponents(Tcl_Interp *interp, const Tensor *t, const int *components, int n) {
    for (int c = 0; c < n; c++)
        if (components[c] < 0 || components[c] >= t->order)
            return SetMsg(interp, Err::Index, "tensor index component number out of range");
    return TCL_OK;
}

// The shape check of comparisons and listings; the two differ only in the
// punctuation of the extent message.
int CheckCompareShapes(Tcl_Interp *interp, const SectionShape &a, const SectionShape &b, bool listing) {
    if (a.order != b.order)
        return SetMsg(interp, Err::Shape, "tensor section order (", a.order, ") does not match order of tensor being compared to (",
                      b.order, ")");
    for (int i = 0; i < a.order; i++) {
        if (a.dims[i] == b.dims[i]) continue;
        if (listing)
            return SetMsg(interp, Err::Shape, "dimension of index ", i, ") of tensor section (=", a.dims[i],
                          ") is not equal to corresponding dimension of tensor section being compared to (=",
                          b.dims[i], ")");
        return SetMsg(interp, Err::Shape, "dimension of index ", i, " of tensor section (=", a.dims[i],
                      " ) is not equal to corresponding dimension of tensor section being compared to (=", b.dims[i],
                      ")");
    }
    return TCL_OK;
}

}  // namespace
}  // namespace orvex

using namespace orvex;

extern "C" int OrvexCmpScalar(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, int code,
                              double value) {
    bool all = true;
    if (t->data && !SectionEmpty(t->order, lo, hi)) {
        SectionRef refs[1] = {{t, lo, hi}};
        RunWalk<1> w = MakeWalk(refs);
        dispatch(t->type, [&](auto at) {
            DispatchCode<CompareCodes>(code, [&](auto c) {
                WithBestIsa([&] { all = AllHoldScalar<decltype(at), decltype(c)::value>(w, t->data, value); });
            });
        });
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(all));
    return TCL_OK;
}

extern "C" int OrvexCmpTensor(Tcl_Interp *interp, const Tensor *a, const int *alo, const int *ahi, int code,
                              const Tensor *b, const int *blo, const int *bhi) {
    SectionShape as = ShapeOf(a->order, alo, ahi);
    SectionShape bs = ShapeOf(b->order, blo, bhi);
    if (CheckCompareShapes(interp, as, bs, false) != TCL_OK) return TCL_ERROR;
    bool all = true;
    if (a->data && b->data && !SectionEmpty(a->order, alo, ahi) && !SectionEmpty(b->order, blo, bhi)) {
        SectionRef refs[2] = {{a, alo, ahi}, {b, blo, bhi}};
        RunWalk<2> w = MakeWalk(refs);
        dispatch2(a->type, b->type, [&](auto at, auto bt) {
            DispatchCode<CompareCodes>(code, [&](auto c) {
                all = AllHoldTensor<decltype(at), decltype(bt), decltype(c)::value>(w, a->data, b->data);
            });
        });
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(all));
    return TCL_OK;
}

extern "C" int OrvexListIndicesScalar(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi,
                                      const int *components, int ncomponents, int code, double value) {
    if (!t->data || SectionEmpty(t->order, lo, hi)) {
        Tcl_SetObjResult(interp, Tcl_NewObj());
        return TCL_OK;
    }
    if (CheckComponents(interp, t, components, ncomponents) != TCL_OK) return TCL_ERROR;
    Lister out(t, components, ncomponents);
    SectionRef refs[1] = {{t, lo, hi}};
    RunWalk<1> w = MakeWalk(refs);
    dispatch(t->type, [&](auto at) {
        DispatchCode<CompareCodes>(code,
                                   [&](auto c) { ListScalar<decltype(at), decltype(c)::value>(w, t->data, value, out); });
    });
    return out.Finish(interp);
}

extern "C" int OrvexListIndicesTensor(Tcl_Interp *interp, const Tensor *a, const int *alo, const int *ahi,
                                      const int *components, int ncomponents, int code, const Tensor *b,
                                      const int *blo, const int *bhi) {
    SectionShape as = ShapeOf(a->order, alo, ahi);
    SectionShape bs = ShapeOf(b->order, blo, bhi);
    if (CheckCompareShapes(interp, as, bs, true) != TCL_OK) return TCL_ERROR;
    if (!a->data || !b->data || SectionEmpty(a->order, alo, ahi) || SectionEmpty(b->order, blo, bhi)) {
        Tcl_SetObjResult(interp, Tcl_NewObj());
        return TCL_OK;
    }
    if (CheckComponents(interp, a, components, ncomponents) != TCL_OK) return TCL_ERROR;
    Lister out(a, components, ncomponents);
    SectionRef refs[2] = {{a, alo, ahi}, {b, blo, bhi}};
    RunWalk<2> w = MakeWalk(refs);
    dispatch2(a->type, b->type, [&](auto at, auto bt) {
        DispatchCode<CompareCodes>(code, [&](auto c) {
            ListTensor<decltype(at), decltype(bt), decltype(c)::value>(w, a->data, b->data, out);
        });
    });
    return out.Finish(interp);
}

extern "C" int OrvexBoolScalar(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, int code,
                               double value, Tensor *mask) {
    SectionShape s = ShapeOf(t->order, lo, hi);
    mask->type = TENSOR_BYTE;
    mask->order = s.order;
    for (int i = 0; i < s.order; i++) mask->dims[i] = s.dims[i];
    if (AllocMask(interp, mask) != TCL_OK) return TCL_ERROR;
    if (!mask->data) return TCL_OK;
    if (!t->data) {
        // Not reached for a consistent tensor (a tensor without storage has
        // an empty section); the mask then says "does not hold" throughout.
        std::memset(mask->data, 0, static_cast<size_t>(Orvex_NElements(mask)));
        return TCL_OK;
    }
    int mlo[TENSOR_MAX_ORDER], mhi[TENSOR_MAX_ORDER];
    WholeBounds(mask, mlo, mhi);
    SectionRef refs[2] = {{t, lo, hi}, {mask, mlo, mhi}};
    RunWalk<2> w = MakeWalk(refs);
    uint8_t *m = static_cast<uint8_t *>(mask->data);
    dispatch(t->type, [&](auto at) {
        DispatchCode<CompareCodes>(code, [&](auto c) {
            WithBestIsa([&] { MaskScalar<decltype(at), decltype(c)::value>(w, t->data, value, m); });
        });
    });
    return TCL_OK;
}

extern "C" int OrvexBoolTensor(Tcl_Interp *interp, const Tensor *a, const int *alo, const int *ahi,
                               const Tensor *b, const int *blo, const int *bhi, int code, Tensor *mask) {
    SectionShape as = ShapeOf(a->order, alo, ahi);
    SectionShape bs = ShapeOf(b->order, blo, bhi);
    mask->order = as.order;
    for (int i = 0; i < as.order; i++) mask->dims[i] = as.dims[i];
    mask->data = nullptr;
    if (!SameShape(as, bs)) return SetMsg(interp, Err::Shape, "Tensors in \"boolean\" comparison must be the same size");
    mask->type = TENSOR_BYTE;
    if (AllocMask(interp, mask) != TCL_OK) return TCL_ERROR;
    if (!mask->data) return TCL_OK;
    if (!a->data || !b->data) {
        std::memset(mask->data, 0, static_cast<size_t>(Orvex_NElements(mask)));
        return TCL_OK;
    }
    int mlo[TENSOR_MAX_ORDER], mhi[TENSOR_MAX_ORDER];
    WholeBounds(mask, mlo, mhi);
    SectionRef refs[3] = {{a, alo, ahi}, {b, blo, bhi}, {mask, mlo, mhi}};
    RunWalk<3> w = MakeWalk(refs);
    uint8_t *m = static_cast<uint8_t *>(mask->data);
    dispatch2(a->type, b->type, [&](auto at, auto bt) {
        DispatchCode<CompareCodes>(code, [&](auto c) {
            MaskTensor<decltype(at), decltype(bt), decltype(c)::value>(w, a->data, b->data, m);
        });
    });
    return TCL_OK;
}
