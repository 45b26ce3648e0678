// Comparison, index listing and boolean masks over sections.
//
// Every element is read as a double by its type's reader and compared with
// a scalar or with the element of a second section that meets it in the
// lock-step walk.  Kernels are instantiated per element type and comparison
// code and run over the inner runs of the section walk.  Two sections of
// one type meet in a kernel of that type; sections of two types are read
// into blocks of doubles first, so one kernel per code serves all thirty
// mixed pairs (each element still goes through its type's reader, and the
// comparison sees the same two doubles).  A code outside the comparison
// codes never holds, and takes no kernel at all.
#include <atomic>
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

// Elements per piece of the comparison and listing walks (figures at
// workers::kGrainCheap), and of masks, which write a byte for each element
// read and gain later: "boolean a > scalar" on 2 threads takes 1.01 of one
// thread's time at 65536 doubles, 0.67 at 262144 (bench/grain.tcl mask).
constexpr size_t kCompareGrain = workers::kGrainCheap;
constexpr size_t kMaskGrain = 1 << 17;

// body(begin, end) over pieces of the walk's elements (the pieces may run
// on other threads).  With BEST, each piece is compiled for the best
// instruction set: the one-type kernels; the type pairs, many more, are
// compiled once.
template <bool BEST, int K, class Body>
void SplitWalk(const RunWalk<K> &w, Body &&body, size_t grain = kCompareGrain) {
    if (w.empty || w.total == 0) return;
    workers::ForRanges(static_cast<size_t>(w.total), grain, [&](size_t b, size_t e) {
        if constexpr (BEST)
            WithBestIsa([&] { body(static_cast<int64_t>(b), static_cast<int64_t>(e)); });
        else
            body(static_cast<int64_t>(b), static_cast<int64_t>(e));
    });
}

// "Holds everywhere" over the pieces: the answer is false when any piece
// finds an element for which the comparison fails; pieces that start after
// a failure was seen stop at once (the answer is then settled).
template <bool BEST, int K, class Test>
bool HoldsEverywhere(const RunWalk<K> &w, Test &&test) {
    std::atomic<bool> failed{false};
    SplitWalk<BEST>(w, [&](int64_t b, int64_t e) {
        if (failed.load(std::memory_order_relaxed)) return;
        if (!test(b, e)) failed.store(true, std::memory_order_relaxed);
    });
    return !failed.load(std::memory_order_relaxed);
}

template <class AT, int CODE>
bool AllHoldScalar(const RunWalk<1> &w, int64_t begin, int64_t end, const void *abase, double v) {
    using A = typename AT::type;
    const A *ap = static_cast<const A *>(abase);
    bool ok = true;
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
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
bool AllHoldTensor(const RunWalk<2> &w, int64_t begin, int64_t end, const void *abase, const void *bbase) {
    using A = typename AT::type;
    using B = typename BT::type;
    const A *ap = static_cast<const A *>(abase);
    const B *bp = static_cast<const B *>(bbase);
    bool ok = true;
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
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

// ---- sections of two types ----

// A section's elements as doubles: its type's reader and its storage.
struct RunReader {
    ReadRunFn read;
    const void *base;
    explicit RunReader(const Tensor *t) : read(RunReaderOf(t->type)), base(t->data) {}
};

// Calls f(i0, n, x, y) for the blocks of one run: x and y hold the n
// elements from i0 on of the two operands.
template <class F>
void ForEachBlock(const RunReader &a, const RunReader &b, const int64_t *off, int64_t len, const int64_t *str,
                  F &&f) {
    double x[kTestBlock], y[kTestBlock];
    for (int64_t i0 = 0; i0 < len; i0 += kTestBlock) {
        const int64_t n = len - i0 < kTestBlock ? len - i0 : kTestBlock;
        a.read(a.base, off[0] + i0 * str[0], str[0], n, x);
        b.read(b.base, off[1] + i0 * str[1], str[1], n, y);
        if (!f(i0, n, static_cast<const double *>(x), static_cast<const double *>(y))) return;
    }
}

template <int CODE>
bool AllHoldMixed(const RunWalk<2> &w, int64_t begin, int64_t end, const RunReader &a, const RunReader &b) {
    bool ok = true;
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
        if (!ok) return;
        ForEachBlock(a, b, off, len, str, [&](int64_t, int64_t n, const double *x, const double *y) {
            unsigned fail = 0;
            for (int64_t i = 0; i < n; i++) fail |= !Holds<CODE>(x[i], y[i]);
            return ok = !fail;
        });
    });
    return ok;
}

// ---- masks: 1 where the comparison holds, else 0 ----

// The mask is fresh storage of its own, so it overlaps no operand; its runs
// are contiguous (it is walked whole), and so are the operand's runs when
// the section is whole rows: then the loop is a plain vectorisable loop.
template <class AT, int CODE>
void MaskScalar(const RunWalk<2> &w, int64_t begin, int64_t end, const void *abase, double v, uint8_t *mask) {
    using A = typename AT::type;
    const A *ap = static_cast<const A *>(abase);
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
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
void MaskTensor(const RunWalk<3> &w, int64_t begin, int64_t end, const void *abase, const void *bbase,
                uint8_t *mask) {
    using A = typename AT::type;
    using B = typename BT::type;
    const A *ap = static_cast<const A *>(abase);
    const B *bp = static_cast<const B *>(bbase);
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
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

template <int CODE>
void MaskMixed(const RunWalk<3> &w, int64_t begin, int64_t end, const RunReader &a, const RunReader &b,
               uint8_t *mask) {
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
        uint8_t *m = mask + off[2];
        const int64_t sm = str[2];
        ForEachBlock(a, b, off, len, str, [&](int64_t i0, int64_t n, const double *x, const double *y) {
            uint8_t *mb = m + i0 * sm;
            if (sm == 1)
                for (int64_t i = 0; i < n; i++) mb[i] = Holds<CODE>(x[i], y[i]) ? 1 : 0;
            else
                for (int64_t i = 0; i < n; i++) mb[i * sm] = Holds<CODE>(x[i], y[i]) ? 1 : 0;
            return true;
        });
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

// The matching elements of the walk's elements begin .. end-1, in order:
// sink(offset) for each, until it returns false.
template <class AT, int CODE, class Sink>
void ListScalar(const RunWalk<1> &w, int64_t begin, int64_t end, const void *abase, double v, Sink &&sink) {
    using A = typename AT::type;
    const A *ap = static_cast<const A *>(abase);
    bool more = true;
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
        if (!more) return;
        const A *a = ap + off[0];
        const int64_t s = str[0];
        for (int64_t i = 0; i < len; i++)
            if (Holds<CODE>(AT::get(a[i * s]), v) && !(more = sink(off[0] + i * s))) return;
    });
}

template <class AT, class BT, int CODE, class Sink>
void ListTensor(const RunWalk<2> &w, int64_t begin, int64_t end, const void *abase, const void *bbase,
                Sink &&sink) {
    using A = typename AT::type;
    using B = typename BT::type;
    const A *ap = static_cast<const A *>(abase);
    const B *bp = static_cast<const B *>(bbase);
    bool more = true;
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
        if (!more) return;
        const A *a = ap + off[0];
        const B *b = bp + off[1];
        const int64_t sa = str[0], sb = str[1];
        for (int64_t i = 0; i < len; i++)
            if (Holds<CODE>(AT::get(a[i * sa]), BT::get(b[i * sb])) && !(more = sink(off[0] + i * sa))) return;
    });
}

template <int CODE, class Sink>
void ListMixed(const RunWalk<2> &w, int64_t begin, int64_t end, const RunReader &a, const RunReader &b,
               Sink &&sink) {
    bool more = true;
    ForEachRunIn(w, begin, end, [&](const int64_t *off, int64_t len, const int64_t *str) {
        if (!more) return;
        const int64_t sa = str[0];
        ForEachBlock(a, b, off, len, str, [&](int64_t i0, int64_t n, const double *x, const double *y) {
            // The flags of the block first, in a loop that vectorises; a
            // block without a match is passed over at once.
            uint8_t h[kTestBlock];
            unsigned any = 0;
            for (int64_t i = 0; i < n; i++) any |= h[i] = Holds<CODE>(x[i], y[i]);
            if (!any) return true;
            for (int64_t i = 0; i < n; i++)
                if (h[i] && !(more = sink(off[0] + (i0 + i) * sa))) return false;
            return true;
        });
    });
}

// Lists the matches of scan(begin, end, sink) over the walk into out.  On
// one thread (or for one piece) the walk feeds the listing directly.
// Otherwise the pieces first count their matches, then write their offsets
// into one array at the place their counts give, and the listing is built
// from it in order on the calling thread: the entries are the same, in the
// same order, as the plain walk's.
// Where a listing walk puts its matches: straight into the listing, into a
// count, or into an array of offsets (at most kept of them).  One type for
// the three keeps one instantiation of each walk.
struct MatchSink {
    Lister *out = nullptr;
    int64_t *offs = nullptr;
    int64_t at = 0, kept = 0;
    bool operator()(int64_t off) {
        if (out) return out->Add(off);
        if (offs) {
            offs[at++] = off;
            return at < kept;
        }
        ++at;
        return true;
    }
};

template <int K, class Scan>
void ListMatches(const RunWalk<K> &w, Lister &out, Scan &&scan) {
    constexpr size_t kMaxPieces = 256;
    const size_t total = static_cast<size_t>(w.total);
    const size_t grain = workers::CappedGrain(total, kCompareGrain, kMaxPieces);
    const size_t pieces = workers::PieceCount(total, grain);
    auto direct = [&] {
        MatchSink sink;
        sink.out = &out;
        scan(int64_t{0}, w.total, sink);
    };
    if (w.empty || pieces <= 1 || workers::Threads() == 1 || out.n == 0) return direct();
    int64_t start[kMaxPieces + 1];
    workers::ForPieces(total, grain, [&](size_t p, size_t b, size_t e) {
        MatchSink count;
        scan(static_cast<int64_t>(b), static_cast<int64_t>(e), count);
        start[p + 1] = count.at;
    });
    start[0] = 0;
    for (size_t p = 0; p < pieces; p++) start[p + 1] += start[p];
    // The listing never holds more entries than this; later ones are not
    // gathered.
    const int64_t kept = start[pieces] < kMaxListingEntries + 1 ? start[pieces] : kMaxListingEntries + 1;
    if (kept == 0) return;
    int64_t *offs = static_cast<int64_t *>(StorageAlloc(nullptr, static_cast<uint64_t>(kept) * sizeof(int64_t)));
    if (!offs) return direct();
    workers::ForPieces(total, grain, [&](size_t p, size_t b, size_t e) {
        if (start[p] >= kept) return;
        MatchSink gather;
        gather.offs = offs;
        gather.at = start[p];
        gather.kept = kept;
        scan(static_cast<int64_t>(b), static_cast<int64_t>(e), gather);
    });
    for (int64_t i = 0; i < kept; i++)
        if (!out.Add(offs[i])) break;
    StorageFree(offs);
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

// The kernels for one comparison code: one(at, c) with the traits of t's
// type and the code as a constant; never() for a code outside the
// comparison codes, which holds for no element.
template <class One, class Never>
void ForCode(const Tensor *t, int code, One &&one, Never &&never) {
    dispatch(t->type, [&](auto at) {
        DispatchCode<CompareCodes>(code, [&](auto c) {
            if constexpr (decltype(c)::value != 0) one(at, c);
            else never();
        });
    });
}

// The same where two sections meet: same(at, c) when both have one type,
// mixed(c, ra, rb) with the readers of the two types otherwise.
template <class Same, class Mixed, class Never>
void ForPairCode(const Tensor *a, const Tensor *b, int code, Same &&same, Mixed &&mixed, Never &&never) {
    if (a->type == b->type) return ForCode(a, code, same, never);
    const RunReader ra(a), rb(b);
    DispatchCode<CompareCodes>(code, [&](auto c) {
        if constexpr (decltype(c)::value != 0) mixed(c, ra, rb);
        else never();
    });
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
        ForCode(
            t, code,
            [&](auto at, auto c) {
                all = HoldsEverywhere<true>(w, [&](int64_t b, int64_t e) {
                    return AllHoldScalar<decltype(at), decltype(c)::value>(w, b, e, t->data, value);
                });
            },
            [&] { all = false; });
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
        ForPairCode(
            a, b, code,
            [&](auto at, auto c) {
                all = HoldsEverywhere<false>(w, [&](int64_t lo_, int64_t hi_) {
                    return AllHoldTensor<decltype(at), decltype(at), decltype(c)::value>(w, lo_, hi_, a->data,
                                                                                           b->data);
                });
            },
            [&](auto c, const RunReader &ra, const RunReader &rb) {
                all = HoldsEverywhere<true>(w, [&](int64_t lo_, int64_t hi_) {
                    return AllHoldMixed<decltype(c)::value>(w, lo_, hi_, ra, rb);
                });
            },
            [&] { all = false; });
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
    ForCode(
        t, code,
        [&](auto at, auto c) {
            ListMatches(w, out, [&](int64_t b, int64_t e, MatchSink &sink) {
                ListScalar<decltype(at), decltype(c)::value>(w, b, e, t->data, value, sink);
            });
        },
        [] {});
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
    ForPairCode(
        a, b, code,
        [&](auto at, auto c) {
            ListMatches(w, out, [&](int64_t lo_, int64_t hi_, MatchSink &sink) {
                ListTensor<decltype(at), decltype(at), decltype(c)::value>(w, lo_, hi_, a->data, b->data, sink);
            });
        },
        [&](auto c, const RunReader &ra, const RunReader &rb) {
            ListMatches(w, out, [&](int64_t lo_, int64_t hi_, MatchSink &sink) {
                WithBestIsa([&] { ListMixed<decltype(c)::value>(w, lo_, hi_, ra, rb, sink); });
            });
        },
        [] {});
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
    // "Does not hold" throughout: for a code that never holds, and for a
    // tensor without storage (not reached for a consistent tensor, whose
    // section is then empty).
    auto never = [&] { std::memset(mask->data, 0, static_cast<size_t>(Orvex_NElements(mask))); };
    if (!t->data) {
        never();
        return TCL_OK;
    }
    int mlo[TENSOR_MAX_ORDER], mhi[TENSOR_MAX_ORDER];
    WholeBounds(mask, mlo, mhi);
    SectionRef refs[2] = {{t, lo, hi}, {mask, mlo, mhi}};
    RunWalk<2> w = MakeWalk(refs);
    uint8_t *m = static_cast<uint8_t *>(mask->data);
    ForCode(
        t, code,
        [&](auto at, auto c) {
            SplitWalk<true>(
                w, [&](int64_t b, int64_t e) { MaskScalar<decltype(at), decltype(c)::value>(w, b, e, t->data, value, m); },
                kMaskGrain);
        },
        never);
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
    auto never = [&] { std::memset(mask->data, 0, static_cast<size_t>(Orvex_NElements(mask))); };
    if (!a->data || !b->data) {
        never();
        return TCL_OK;
    }
    int mlo[TENSOR_MAX_ORDER], mhi[TENSOR_MAX_ORDER];
    WholeBounds(mask, mlo, mhi);
    SectionRef refs[3] = {{a, alo, ahi}, {b, blo, bhi}, {mask, mlo, mhi}};
    RunWalk<3> w = MakeWalk(refs);
    uint8_t *m = static_cast<uint8_t *>(mask->data);
    ForPairCode(
        a, b, code,
        [&](auto at, auto c) {
            SplitWalk<false>(
                w,
                [&](int64_t lo_, int64_t hi_) {
                    MaskTensor<decltype(at), decltype(at), decltype(c)::value>(w, lo_, hi_, a->data, b->data, m);
                },
                kMaskGrain);
        },
        [&](auto c, const RunReader &ra, const RunReader &rb) {
            SplitWalk<true>(
                w, [&](int64_t lo_, int64_t hi_) { MaskMixed<decltype(c)::value>(w, lo_, hi_, ra, rb, m); },
                kMaskGrain);
        },
        never);
    return TCL_OK;
}
