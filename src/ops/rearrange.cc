// Index reordering and dimension editing: reversing dimensions, reordering
// the dimensions themselves, and swapping, permuting, deleting and inserting
// slices along one dimension.
//
// The tensor keeps its record; its storage is rebuilt in a scratch tensor
// and handed over only once everything has been copied, so a failure (an
// allocation, a size limit, a bad argument) leaves the tensor as it was.
// Swapping two slices needs no new storage and is done in place.
//
// Elements move as raw bytes of the element size, so every bit pattern
// (negative zero, NaN payloads) survives.  A slice along dimension d is
// `outer` blocks of `inner` contiguous bytes, one block per combination of
// the indices before d; slice moves are block copies with memcpy.  Flipping
// copies the trailing unflipped dimensions as one contiguous run, and
// reordering dimensions merges dimensions that stay adjacent and then copies
// contiguous runs or, when the innermost dimension moves, transposes in
// cache-sized tiles.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"

using namespace orvex;

namespace {

// Calls f with the element size of the type as a compile-time constant, so
// that element-sized copies become single loads and stores.
template <class F>
void WithElemBytes(int type, F &&f) {
    dispatch(type, [&](auto tr) {
        f(std::integral_constant<int, int(sizeof(typename decltype(tr)::type))>{});
    });
}

inline void CopyBytes(char *dst, const char *src, int64_t n) {
    if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
}

// A scratch tensor of t's type and order with the given extents (all 16
// entries copied, so entries past the order are carried over), storage
// allocated through the size limits.  The storage is not cleared: every
// caller writes every byte of it.
int AllocScratch(Tcl_Interp *interp, const Tensor *t, const int *dims, ScratchTensor &s) {
    s->type = t->type;
    s->order = t->order;
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) s->dims[i] = dims[i];
    s->data = nullptr;
    int64_t n = ElementCount64(s->order, s->dims);
    if (n <= 0) return TCL_OK;
    int esize = ElemSize(t->type);
    if (!SizeFits(interp, n, esize)) return TCL_ERROR;
    s->data = StorageAlloc(interp, static_cast<uint64_t>(n) * static_cast<uint64_t>(esize));
    return s->data ? TCL_OK : TCL_ERROR;
}

// Geometry of the slices along dimension d: data is outer blocks of ext
// slices of inner bytes each.
struct SliceGeom {
    int64_t outer = 1;
    int64_t ext = 0;
    int64_t inner = 0;
};

SliceGeom SlicesOf(const Tensor *t, int d) {
    SliceGeom g;
    for (int k = 0; k < d; k++) g.outer *= t->dims[k];
    g.ext = t->dims[d];
    g.inner = ElemSize(t->type);
    for (int k = d + 1; k < t->order; k++) g.inner *= t->dims[k];
    return g;
}

// Exchanges n bytes between two non-overlapping blocks.
void SwapBytes(char *a, char *b, int64_t n) {
    char buf[512];
    while (n > 0) {
        size_t c = n < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(n) : sizeof buf;
        std::memcpy(buf, a, c);
        std::memcpy(a, b, c);
        std::memcpy(b, buf, c);
        a += c;
        b += c;
        n -= static_cast<int64_t>(c);
    }
}

// ---- flipping ----

template <int N>
void FlipCopy(const Tensor *t, const bool *flipped, char *dst) {
    const int order = t->order;
    const char *src = static_cast<const char *>(t->data);
    int64_t bs[TENSOR_MAX_ORDER];  // byte strides
    int64_t s = N;
    for (int k = order - 1; k >= 0; k--) {
        bs[k] = s;
        s *= t->dims[k];
    }
    const int64_t total = s;
    int r = -1;  // last flipped dimension
    for (int k = 0; k < order; k++)
        if (flipped[k]) r = k;
    if (r < 0) {
        CopyBytes(dst, src, total);
        return;
    }
    // Dimensions after r keep their order: each index of dimensions 0..r
    // addresses one contiguous run of bs[r] bytes.
    const int64_t run = bs[r];
    const int64_t er = t->dims[r];
    int64_t idx[TENSOR_MAX_ORDER] = {};
    int64_t soff = 0, doff = 0;
    for (int k = 0; k < r; k++)
        if (flipped[k]) doff += (t->dims[k] - 1) * bs[k];
    for (;;) {
        const char *sp = src + soff;
        char *dp = dst + doff + (er - 1) * run;
        if (run == N) {
            for (int64_t j = 0; j < er; j++) std::memcpy(dp - j * N, sp + j * N, N);
        } else {
            for (int64_t j = 0; j < er; j++) std::memcpy(dp - j * run, sp + j * run, static_cast<size_t>(run));
        }
        int k = r - 1;
        for (; k >= 0; k--) {
            soff += bs[k];
            doff += flipped[k] ? -bs[k] : bs[k];
            if (++idx[k] < t->dims[k]) break;
            soff -= t->dims[k] * bs[k];
            doff -= flipped[k] ? -t->dims[k] * bs[k] : t->dims[k] * bs[k];
            idx[k] = 0;
        }
        if (k < 0) return;
    }
}

// ---- reordering dimensions ----

// Copies src (old extents dims) into dst laid out with new dimension i being
// old dimension perm[i].  Elements are counted in units of N bytes.
template <int N>
void TransposeCopy(const Tensor *t, const int *perm, char *dst) {
    const int order = t->order;
    const char *src = static_cast<const char *>(t->data);
    int64_t ost[TENSOR_MAX_ORDER];  // old element strides
    int64_t s = 1;
    for (int k = order - 1; k >= 0; k--) {
        ost[k] = s;
        s *= t->dims[k];
    }
    // Groups in new order: extents of 1 dropped, and a new dimension that
    // continues the previous one in the old layout merged into it.
    int64_t E[TENSOR_MAX_ORDER], S[TENSOR_MAX_ORDER];
    int m = 0;
    for (int i = 0; i < order; i++) {
        int q = perm[i];
        int64_t e = t->dims[q];
        if (e == 1) continue;
        if (m > 0 && S[m - 1] == e * ost[q]) {
            E[m - 1] *= e;
            S[m - 1] = ost[q];
        } else {
            E[m] = e;
            S[m] = ost[q];
            m++;
        }
    }
    if (m == 0) {
        std::memcpy(dst, src, N);
        return;
    }
    int64_t D[TENSOR_MAX_ORDER];  // new element strides
    s = 1;
    for (int i = m - 1; i >= 0; i--) {
        D[i] = s;
        s *= E[i];
    }
    const int b = m - 1;
    int a = b;  // the group that holds the old innermost dimension
    for (int i = 0; i < m; i++)
        if (S[i] == 1) a = i;
    // Odometer over the groups other than the inner one or two.
    int outer[TENSOR_MAX_ORDER], no = 0;
    for (int i = 0; i < m; i++)
        if (i != a && i != b) outer[no++] = i;
    int64_t idx[TENSOR_MAX_ORDER] = {};
    int64_t soff = 0, doff = 0;
    for (;;) {
        if (a == b) {
            // The innermost dimension stays innermost: one contiguous run.
            std::memcpy(dst + doff * N, src + soff * N, static_cast<size_t>(E[b] * N));
        } else {
            // A tiled transpose of groups a (source-contiguous) and b
            // (destination-contiguous).
            constexpr int64_t kTile = N >= 8 ? 16 : 32;
            const int64_t ea = E[a], eb = E[b], da = D[a], sb = S[b];
            for (int64_t ia0 = 0; ia0 < ea; ia0 += kTile) {
                const int64_t ia1 = ia0 + kTile < ea ? ia0 + kTile : ea;
                for (int64_t ib0 = 0; ib0 < eb; ib0 += kTile) {
                    const int64_t ib1 = ib0 + kTile < eb ? ib0 + kTile : eb;
                    for (int64_t ia = ia0; ia < ia1; ia++) {
                        char *dp = dst + (doff + ia * da) * N;
                        const char *sp = src + (soff + ia) * N;
                        for (int64_t ib = ib0; ib < ib1; ib++) std::memcpy(dp + ib * N, sp + ib * sb * N, N);
                    }
                }
            }
        }
        int j = no - 1;
        for (; j >= 0; j--) {
            const int g = outer[j];
            soff += S[g];
            doff += D[g];
            if (++idx[g] < E[g]) break;
            soff -= E[g] * S[g];
            doff -= E[g] * D[g];
            idx[g] = 0;
        }
        if (j < 0) return;
    }
}

// Orders slice positions increasingly for qsort.
int CompInt(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

}  // namespace

extern "C" int OrvexFlipIndices(Tcl_Interp *interp, Tensor *t, const int *indices, int n) {
    if (n > t->order) return SetMsg(interp, "number of flipped indices exceeds tensor order");
    bool flipped[TENSOR_MAX_ORDER] = {};
    for (int i = 0; i < n; i++) {
        int v = indices[i];
        if (v < 0 || v >= t->order)
            return SetMsg(interp, "indices to be flipped must be >= 0 and less than the tensor order");
        if (flipped[v]) return SetMsg(interp, "Index ", v, " is repeated in list of indices to be flipped");
        flipped[v] = true;
    }
    if (!t->data) return TCL_OK;
    ScratchTensor s;
    if (AllocScratch(interp, t, t->dims, s) != TCL_OK) return TCL_ERROR;
    WithElemBytes(t->type, [&](auto nb) { FlipCopy<decltype(nb)::value>(t, flipped, static_cast<char *>(s->data)); });
    MoveTensor(t, s.get());
    return TCL_OK;
}

extern "C" int OrvexPermuteIndices(Tcl_Interp *interp, Tensor *t, const int *perm, int n) {
    if (n != t->order) return SetMsg(interp, "length of list of permuted indices must equal tensor order");
    bool seen[TENSOR_MAX_ORDER] = {};
    for (int i = 0; i < n; i++) {
        int v = perm[i];
        if (v < 0 || v >= t->order)
            return SetMsg(interp, "indices in permutation list must be >= 0 and less than the tensor order");
        if (seen[v]) return SetMsg(interp, "Index ", v, " is repeated in list of permuted indices");
        seen[v] = true;
    }
    int dims[TENSOR_MAX_ORDER];
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) dims[i] = i < n ? t->dims[perm[i]] : t->dims[i];
    if (!t->data) {
        for (int i = 0; i < n; i++) t->dims[i] = dims[i];
        return TCL_OK;
    }
    ScratchTensor s;
    if (AllocScratch(interp, t, dims, s) != TCL_OK) return TCL_ERROR;
    WithElemBytes(t->type, [&](auto nb) { TransposeCopy<decltype(nb)::value>(t, perm, static_cast<char *>(s->data)); });
    MoveTensor(t, s.get());
    return TCL_OK;
}

extern "C" int OrvexSwap(Tcl_Interp *, Tensor *t, int dim, const int *positions) {
    const int a = positions[0], b = positions[1];
    if (!t->data || a == b) return TCL_OK;
    const SliceGeom g = SlicesOf(t, dim);
    char *base = static_cast<char *>(t->data);
    for (int64_t o = 0; o < g.outer; o++) {
        char *row = base + o * g.ext * g.inner;
        SwapBytes(row + a * g.inner, row + b * g.inner, g.inner);
    }
    return TCL_OK;
}

extern "C" int OrvexPermute(Tcl_Interp *interp, Tensor *t, int dim, const int *positions) {
    if (!t->data) return TCL_OK;
    ScratchTensor s;
    if (AllocScratch(interp, t, t->dims, s) != TCL_OK) return TCL_ERROR;
    const SliceGeom g = SlicesOf(t, dim);
    const char *src = static_cast<const char *>(t->data);
    char *dst = static_cast<char *>(s->data);
    WithElemBytes(t->type, [&](auto nb) {
        constexpr int N = decltype(nb)::value;
        for (int64_t o = 0; o < g.outer; o++) {
            const char *srow = src + o * g.ext * g.inner;
            char *drow = dst + o * g.ext * g.inner;
            if (g.inner == N) {
                for (int64_t i = 0; i < g.ext; i++) std::memcpy(drow + i * N, srow + positions[i] * int64_t(N), N);
            } else {
                for (int64_t i = 0; i < g.ext; i++)
                    std::memcpy(drow + i * g.inner, srow + positions[i] * g.inner, static_cast<size_t>(g.inner));
            }
        }
    });
    MoveTensor(t, s.get());
    return TCL_OK;
}

extern "C" int OrvexDelete(Tcl_Interp *interp, Tensor *t, int dim, int count, int *positions) {
    const int ext = t->dims[dim];
    if (count >= ext) {
        Orvex_FreeData(t);
        t->dims[dim] = 0;
        return TCL_OK;
    }
    int dims[TENSOR_MAX_ORDER];
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) dims[i] = t->dims[i];
    dims[dim] = ext - count;
    ScratchTensor s;
    if (AllocScratch(interp, t, dims, s) != TCL_OK) return TCL_ERROR;
    if (count > 0) std::qsort(positions, static_cast<size_t>(count), sizeof(int), CompInt);
    if (t->data && s->data) {
        const SliceGeom g = SlicesOf(t, dim);
        const int64_t next = dims[dim];
        const char *src = static_cast<const char *>(t->data);
        char *dst = static_cast<char *>(s->data);
        for (int64_t o = 0; o < g.outer; o++) {
            const char *srow = src + o * g.ext * g.inner;
            char *drow = dst + o * next * g.inner;
            int64_t prev = -1, to = 0;
            for (int i = 0; i < count; i++) {
                const int64_t gap = positions[i] - prev - 1;
                if (gap > 0) {
                    CopyBytes(drow + to * g.inner, srow + (prev + 1) * g.inner, gap * g.inner);
                    to += gap;
                }
                prev = positions[i];
            }
            CopyBytes(drow + to * g.inner, srow + (prev + 1) * g.inner, (g.ext - prev - 1) * g.inner);
        }
    }
    MoveTensor(t, s.get());
    return TCL_OK;
}

extern "C" int OrvexInsert(Tcl_Interp *interp, Tensor *t, int count, int dim, int pos) {
    const int64_t newExt = static_cast<int64_t>(t->dims[dim]) + count;
    if (newExt > kMaxElements) return SetMsg(interp, kTooLargeMsg);
    int dims[TENSOR_MAX_ORDER];
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) dims[i] = t->dims[i];
    dims[dim] = static_cast<int>(newExt);
    ScratchTensor s;
    if (AllocScratch(interp, t, dims, s) != TCL_OK) return TCL_ERROR;
    if (s->data) {
        const SliceGeom g = SlicesOf(t, dim);
        const char *src = static_cast<const char *>(t->data);
        char *dst = static_cast<char *>(s->data);
        for (int64_t o = 0; o < g.outer; o++) {
            const char *srow = src + o * g.ext * g.inner;
            char *drow = dst + o * newExt * g.inner;
            CopyBytes(drow, srow, pos * g.inner);
            // Zero bytes are the value 0 in every element type.
            if (count > 0) std::memset(drow + pos * g.inner, 0, static_cast<size_t>(count * g.inner));
            CopyBytes(drow + (pos + count) * g.inner, srow + pos * g.inner, (g.ext - pos) * g.inner);
        }
    }
    MoveTensor(t, s.get());
    return TCL_OK;
}
