// Index reordering and dimension editing: reversing dimensions, reordering
// the dimensions themselves, and swapping, permuting, deleting and inserting
// slices along one dimension.
//
// The tensor keeps its record throughout, and a failure (an allocation, a
// size limit, a bad argument) leaves it as it was.  Flipping, swapping
// slices and square transposes exchange elements where they lie and need no
// storage.  Deleting slices compacts the kept ones toward the start of the
// block and then shrinks it; inserting grows the block first and then moves
// the slices up from the back, so a failed growth changes nothing.  The
// other reorderings build the new layout in a scratch tensor and hand it
// over only once everything has been copied.
//
// Elements move as raw bytes of the element size, so every bit pattern
// (negative zero, NaN payloads) survives.  A slice along dimension d is
// `outer` blocks of `inner` contiguous bytes, one block per combination of
// the indices before d; slice moves are block moves.  Flipping moves the
// trailing unflipped dimensions as one contiguous run, and reordering
// dimensions merges dimensions that stay adjacent and then copies
// contiguous runs or, when the innermost dimension moves, transposes in
// cache-sized tiles.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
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

// A scratch tensor of t's type and order with the given extents (all 16
// entries copied, so entries past the order are carried over), storage
// allocated through the size limits.  The storage is not cleared: every
// caller writes every byte of it.
int AllocScratch(Tcl_Interp *interp, const Tensor *t, const int *dims, ScratchTensor &s) {
    s->type = t->type;
    s->order = t->order;
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) s->dims[i] = dims[i];
    s->data = nullptr;
    return AllocDataUninitialised(interp, s.get());
}

// Geometry of the slices along dimension d: data is outer blocks of ext
// slices of inner bytes each.
struct SliceGeom {
    int64_t outer = 1;
    int64_t ext = 0;
    int64_t inner = 0;
};

SliceGeom SlicesOf(const Tensor *t, int d) {
    const Around a = SplitAround(t, d);
    SliceGeom g;
    g.outer = a.outer;
    g.ext = a.n;
    g.inner = a.inner * ElemSize(t->type);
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

// Unsigned integer of N bytes: elements move as these, so every bit
// pattern is kept.
template <int N> struct Bits;
template <> struct Bits<1> { using type = uint8_t; };
template <> struct Bits<2> { using type = uint16_t; };
template <> struct Bits<4> { using type = uint32_t; };
template <> struct Bits<8> { using type = uint64_t; };

// Exchanges row a, read forwards, with row b, read backwards: a[j] trades
// places with b[e - 1 - j].  a and b are the same row when it is its own
// mirror; then only its first half is walked.
template <int N>
void SwapReversed(char *a, char *b, int64_t e, int64_t run) {
    using U = typename Bits<N>::type;
    const int64_t n = a == b ? e / 2 : e;
    if (run == N) {
        U *x = reinterpret_cast<U *>(a);
        U *y = reinterpret_cast<U *>(b) + (e - 1);
        for (int64_t j = 0; j < n; j++) {
            const U v = x[j];
            x[j] = y[-j];
            y[-j] = v;
        }
    } else {
        for (int64_t j = 0; j < n; j++) SwapBytes(a + j * run, b + (e - 1 - j) * run, run);
    }
}

// Reverses the flipped dimensions where the elements lie.  The mirror of an
// index (extent - 1 - i in each flipped dimension) is an involution, so
// every element is exchanged with its mirror exactly once.  Dimensions after
// the last flipped one, r, keep their order and move as contiguous runs;
// the indices before r form rows of extent(r) runs, and each row is
// exchanged, reversed, with its mirror row (or reversed in itself when it is
// its own mirror).
template <int N>
void FlipInPlace(Tensor *t, const bool *flipped) {
    const int order = t->order;
    char *data = static_cast<char *>(t->data);
    int64_t bs[TENSOR_MAX_ORDER];  // byte strides
    ElementStrides(t, bs);
    for (int k = 0; k < order; k++) bs[k] *= N;
    int r = -1;  // last flipped dimension
    for (int k = 0; k < order; k++)
        if (flipped[k] && t->dims[k] > 1) r = k;
    if (r < 0) return;
    const int64_t run = bs[r];
    const int64_t er = t->dims[r];
    // Rows over the dimensions before r, each with its mirror row: the
    // mirror steps backwards through the flipped dimensions.
    int64_t ext[TENSOR_MAX_ORDER], str[2][TENSOR_MAX_ORDER];
    int64_t start[2] = {0, 0};
    for (int k = 0; k < r; k++) {
        ext[k] = t->dims[k];
        str[0][k] = bs[k];
        str[1][k] = flipped[k] ? -bs[k] : bs[k];
        if (flipped[k]) start[1] += (t->dims[k] - 1) * bs[k];
    }
    ForEachOffset<2>(r, ext, str, start, [&](const int64_t *off) {
        if (off[0] <= off[1]) SwapReversed<N>(data + off[0], data + off[1], er, run);
    });
}

// ---- reordering dimensions ----

// The new layout as groups, in new order: extents of 1 dropped, and a new
// dimension that continues the previous one in the old layout merged into
// it.  E holds the extents of the groups, S their old element strides.
int ReorderGroups(const Tensor *t, const int *perm, int64_t *E, int64_t *S) {
    const int order = t->order;
    int64_t ost[TENSOR_MAX_ORDER];  // old element strides
    ElementStrides(t, ost);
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
    return m;
}

// Transposes an n x n matrix of N-byte elements where it lies: element
// (i, j) and element (j, i) trade places.  The matrix is walked in square
// tiles, each tile above the diagonal swapped with its mirror below, so both
// tiles stay in the first-level cache.
template <int N>
void SquareTransposeInPlace(char *data, int64_t n) {
    using U = typename Bits<N>::type;
    U *x = reinterpret_cast<U *>(data);
    constexpr int64_t kTile = N >= 8 ? 32 : 64;
    for (int64_t i0 = 0; i0 < n; i0 += kTile) {
        const int64_t i1 = i0 + kTile < n ? i0 + kTile : n;
        for (int64_t i = i0; i < i1; i++) {
            U *__restrict row = x + i * n;
            U *__restrict col = x + i;
            for (int64_t j = i + 1; j < i1; j++) {
                const U v = row[j];
                row[j] = col[j * n];
                col[j * n] = v;
            }
        }
        for (int64_t j0 = i1; j0 < n; j0 += kTile) {
            const int64_t j1 = j0 + kTile < n ? j0 + kTile : n;
            for (int64_t i = i0; i < i1; i++) {
                U *__restrict row = x + i * n;
                U *__restrict col = x + i;
                for (int64_t j = j0; j < j1; j++) {
                    const U v = row[j];
                    row[j] = col[j * n];
                    col[j * n] = v;
                }
            }
        }
    }
}

// dst[c * dstride + r] = src[r * sstride + c] for r < rows, c < cols.
// Blocks of one cache line by one cache line (8 x 8 doubles, 64 x 64 bytes)
// read whole lines and write whole lines; blocks are grouped in tiles of a
// few kilobytes a side so that the rows a tile touches stay cached and
// mapped while it is done.
template <int N>
void Transpose2D(const typename Bits<N>::type *src, int64_t rows, int64_t cols, int64_t sstride,
                 typename Bits<N>::type *dst, int64_t dstride) {
    using U = typename Bits<N>::type;
    constexpr int64_t kBlock = 64 / N;
    constexpr int64_t kTile = kBlock * (N >= 4 ? 8 : 2);
    for (int64_t r0 = 0; r0 < rows; r0 += kTile) {
        const int64_t r0e = r0 + kTile < rows ? r0 + kTile : rows;
        for (int64_t c0 = 0; c0 < cols; c0 += kTile) {
            const int64_t c0e = c0 + kTile < cols ? c0 + kTile : cols;
            for (int64_t r1 = r0; r1 < r0e; r1 += kBlock) {
                const int64_t nr = r0e - r1 < kBlock ? r0e - r1 : kBlock;
                for (int64_t c1 = c0; c1 < c0e; c1 += kBlock) {
                    const int64_t nc = c0e - c1 < kBlock ? c0e - c1 : kBlock;
                    const U *__restrict s = src + r1 * sstride + c1;
                    U *__restrict d = dst + c1 * dstride + r1;
                    if (nr == kBlock && nc == kBlock) {
                        for (int64_t c = 0; c < kBlock; c++)
                            for (int64_t r = 0; r < kBlock; r++) d[c * dstride + r] = s[r * sstride + c];
                    } else {
                        for (int64_t c = 0; c < nc; c++)
                            for (int64_t r = 0; r < nr; r++) d[c * dstride + r] = s[r * sstride + c];
                    }
                }
            }
        }
    }
}

// Copies src (old extents dims) into dst laid out with new dimension i being
// old dimension perm[i].  Elements are counted in units of N bytes.
template <int N>
void TransposeCopy(const Tensor *t, const int *perm, char *dst) {
    const char *src = static_cast<const char *>(t->data);
    int64_t E[TENSOR_MAX_ORDER], S[TENSOR_MAX_ORDER];
    const int m = ReorderGroups(t, perm, E, S);
    if (m == 0) {
        std::memcpy(dst, src, N);
        return;
    }
    int64_t D[TENSOR_MAX_ORDER];  // new element strides
    RowMajorStrides(m, E, D);
    const int b = m - 1;
    int a = b;  // the group that holds the old innermost dimension
    for (int i = 0; i < m; i++)
        if (S[i] == 1) a = i;
    // Walk over the groups other than the inner one or two, in the source
    // (old strides) and the destination (new strides) at once.
    int64_t oe[TENSOR_MAX_ORDER], os[2][TENSOR_MAX_ORDER];
    int no = 0;
    for (int i = 0; i < m; i++)
        if (i != a && i != b) {
            oe[no] = E[i];
            os[0][no] = S[i];
            os[1][no] = D[i];
            no++;
        }
    const int64_t start[2] = {0, 0};
    ForEachOffset<2>(no, oe, os, start, [&](const int64_t *off) {
        const int64_t soff = off[0], doff = off[1];
        if (a == b) {
            // The innermost dimension stays innermost: one contiguous run.
            std::memcpy(dst + doff * N, src + soff * N, static_cast<size_t>(E[b] * N));
        } else {
            // A tiled transpose of groups a (source-contiguous) and b
            // (destination-contiguous).
            using U = typename Bits<N>::type;
            Transpose2D<N>(reinterpret_cast<const U *>(src) + soff, E[b], E[a], S[b],
                           reinterpret_cast<U *>(dst) + doff, D[a]);
        }
    });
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
    WithElemBytes(t->type, [&](auto nb) { FlipInPlace<decltype(nb)::value>(t, flipped); });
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
    // A square transpose (two groups of equal extent trading places) needs
    // no second copy of the storage: the elements are swapped in place.
    int64_t E[TENSOR_MAX_ORDER], S[TENSOR_MAX_ORDER];
    if (ReorderGroups(t, perm, E, S) == 2 && E[0] == E[1] && S[0] == 1 && S[1] == E[0]) {
        WithElemBytes(t->type, [&](auto nb) {
            SquareTransposeInPlace<decltype(nb)::value>(static_cast<char *>(t->data), E[0]);
        });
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

extern "C" int OrvexDelete(Tcl_Interp *, Tensor *t, int dim, int count, int *positions) {
    const int ext = t->dims[dim];
    if (count >= ext) {
        Orvex_FreeData(t);
        t->dims[dim] = 0;
        return TCL_OK;
    }
    if (count <= 0) return TCL_OK;
    std::qsort(positions, static_cast<size_t>(count), sizeof(int), CompInt);
    const int next = ext - count;
    if (t->data) {
        // The kept runs move toward lower addresses only, so a forward move
        // of each run never overwrites a byte still to be read.
        const SliceGeom g = SlicesOf(t, dim);
        char *base = static_cast<char *>(t->data);
        for (int64_t o = 0; o < g.outer; o++) {
            const char *srow = base + o * g.ext * g.inner;
            char *drow = base + o * next * g.inner;
            int64_t prev = -1, to = 0;
            for (int i = 0; i <= count; i++) {
                const int64_t p = i < count ? positions[i] : g.ext;
                const int64_t gap = p - prev - 1;
                char *d = drow + to * g.inner;
                const char *sp = srow + (prev + 1) * g.inner;
                if (gap > 0 && d != sp) std::memmove(d, sp, static_cast<size_t>(gap * g.inner));
                to += gap;
                prev = p;
            }
        }
        // Give the freed tail back; when that fails the larger block is kept,
        // which costs only memory.
        const uint64_t nbytes = static_cast<uint64_t>(g.outer) * next * g.inner;
        if (void *q = StorageRealloc(nullptr, t->data, nbytes)) t->data = q;
    }
    t->dims[dim] = next;
    return TCL_OK;
}

extern "C" int OrvexInsert(Tcl_Interp *interp, Tensor *t, int count, int dim, int pos) {
    const int64_t newExt = static_cast<int64_t>(t->dims[dim]) + count;
    if (newExt > kMaxElements) return SetMsg(interp, kTooLargeMsg);
    int dims[TENSOR_MAX_ORDER];
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) dims[i] = t->dims[i];
    dims[dim] = static_cast<int>(newExt);
    const int64_t n = ElementCount64(t->order, dims);
    const int esize = ElemSize(t->type);
    if (n > 0 && !SizeFits(interp, n, esize)) return TCL_ERROR;
    const uint64_t nbytes = n > 0 ? static_cast<uint64_t>(n) * static_cast<uint64_t>(esize) : 0;
    if (count > 0 && nbytes > 0) {
        const SliceGeom g = SlicesOf(t, dim);
        if (!t->data) {
            // No elements before: the new tensor is all zeros.
            void *p = StorageAlloc(interp, nbytes);
            if (!p) return TCL_ERROR;
            std::memset(p, 0, static_cast<size_t>(nbytes));
            t->data = p;
        } else {
            char *base = static_cast<char *>(StorageRealloc(interp, t->data, nbytes));
            if (!base) return TCL_ERROR;
            t->data = base;
            // From the last block down, each block's slices from pos on move
            // up by count slices, then its slices before pos move up to the
            // block's new start.  A block only moves upward and never past
            // the start of the next block's new place, which has already
            // moved, so no byte is overwritten before it is read.  Zero
            // bytes are the value 0 in every element type.
            for (int64_t o = g.outer - 1; o >= 0; o--) {
                const char *srow = base + o * g.ext * g.inner;
                char *drow = base + o * newExt * g.inner;
                const int64_t tail = (g.ext - pos) * g.inner;
                if (tail > 0) std::memmove(drow + (pos + count) * g.inner, srow + pos * g.inner, static_cast<size_t>(tail));
                if (pos > 0 && drow != srow) std::memmove(drow, srow, static_cast<size_t>(pos * g.inner));
                std::memset(drow + pos * g.inner, 0, static_cast<size_t>(count * g.inner));
            }
        }
    }
    t->dims[dim] = static_cast<int>(newExt);
    return TCL_OK;
}
