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
//
// Every kernel hands its work to the workers in pieces (core/workers.h):
// rows of a walk cut into parts, tile rows of a transpose, batches of slice
// moves.  Pieces write disjoint bytes and read only bytes that no piece
// writes, so the result is the same whatever runs them.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "core/workers.h"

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

// ---- pieces ----

// Bytes moved by one piece: below this a move is not worth handing to
// another thread.
constexpr int64_t kPieceBytes = 8 * static_cast<int64_t>(workers::kGrainCheap);

// The number of parts a run of `bytes` is cut into: one, or parts of at
// least kPieceBytes.
int64_t PartsOf(int64_t bytes) { return bytes >= 2 * kPieceBytes ? bytes / kPieceBytes : 1; }

// [0, len) cut into parts of `step` (a multiple of align) indices, the last
// one shorter.
struct Cut {
    int64_t step = 1, parts = 1;
    int64_t Begin(int64_t part) const { return part * step; }
    int64_t End(int64_t part, int64_t len) const { return len - part * step < step ? len : (part + 1) * step; }
};

Cut CutRange(int64_t len, int64_t parts, int64_t align) {
    Cut c;
    if (len <= 0 || parts <= 1) {
        c.step = len > 0 ? len : 1;
        return c;
    }
    int64_t step = (len + parts - 1) / parts;
    step = (step + align - 1) / align * align;
    c.step = step;
    c.parts = (len + step - 1) / step;
    return c;
}

// Pieces of `units` units of `unitBytes` bytes each.
size_t GrainOf(int64_t unitBytes) {
    return unitBytes >= kPieceBytes ? 1 : static_cast<size_t>(kPieceBytes / (unitBytes > 0 ? unitBytes : 1));
}

// A walk whose rows are the index combinations of the box ext[0..n-1],
// each row cut into `parts` parts: unit u is part u % parts of row
// u / parts.  Calls f(off, part) for the units [b, e) in order, off being
// the row's offsets in each of K address spaces (base + index . stride).
template <int K, class F>
void WalkUnits(int n, const int64_t *ext, const int64_t (*stride)[TENSOR_MAX_ORDER], const int64_t *base,
               int64_t parts, int64_t b, int64_t e, F &f) {
    int64_t idx[TENSOR_MAX_ORDER];
    int64_t off[K];
    for (int j = 0; j < K; j++) off[j] = base[j];
    int64_t row = b / parts, part = b % parts;
    for (int d = n - 1; d >= 0; d--) {
        idx[d] = row % ext[d];
        row /= ext[d];
        for (int j = 0; j < K; j++) off[j] += idx[d] * stride[j][d];
    }
    for (int64_t u = b; u < e; u++) {
        f(static_cast<const int64_t *>(off), part);
        if (++part < parts) continue;
        part = 0;
        for (int d = n - 1; d >= 0; d--) {
            if (++idx[d] < ext[d]) {
                for (int j = 0; j < K; j++) off[j] += stride[j][d];
                break;
            }
            for (int j = 0; j < K; j++) off[j] -= stride[j][d] * (ext[d] - 1);
            idx[d] = 0;
        }
    }
}

// The walk above on the workers; a row moves rowBytes bytes.
template <int K, class F>
void SplitWalk(int n, const int64_t *ext, const int64_t (*stride)[TENSOR_MAX_ORDER], const int64_t *base,
               int64_t rowBytes, int64_t parts, F &&f) {
    int64_t rows = 1;
    for (int d = 0; d < n; d++) rows *= ext[d];
    const size_t grain = GrainOf(rowBytes / parts);
    workers::ForRanges(static_cast<size_t>(rows * parts), grain, [&](size_t b, size_t e) {
        WalkUnits<K>(n, ext, stride, base, parts, static_cast<int64_t>(b), static_cast<int64_t>(e), f);
    });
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
// places with b[e - 1 - j] for j in [j0, j1).  a and b are the same row
// when it is its own mirror; then only its first half is walked.
template <int N>
void SwapReversed(char *a, char *b, int64_t e, int64_t run, int64_t j0, int64_t j1) {
    using U = typename Bits<N>::type;
    if (a == b && j1 > e / 2) j1 = e / 2;
    if (run == N) {
        U *x = reinterpret_cast<U *>(a);
        U *y = reinterpret_cast<U *>(b) + (e - 1);
        for (int64_t j = j0; j < j1; j++) {
            const U v = x[j];
            x[j] = y[-j];
            y[-j] = v;
        }
    } else {
        for (int64_t j = j0; j < j1; j++) SwapBytes(a + j * run, b + (e - 1 - j) * run, run);
    }
}

// Reverses the flipped dimensions where the elements lie.  The mirror of an
// index (extent - 1 - i in each flipped dimension) is an involution, so
// every element is exchanged with its mirror exactly once.  Dimensions after
// the last flipped one, r, keep their order and move as contiguous runs;
// the indices before r form rows of extent(r) runs, and each row is
// exchanged, reversed, with its mirror row (or reversed in itself when it is
// its own mirror).  The pair is handled at the row of the lower address, so
// rows (and parts of rows) touch disjoint elements.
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
    const Cut cut = CutRange(er, PartsOf(er * run), 1);
    SplitWalk<2>(r, ext, str, start, er * run, cut.parts, [&](const int64_t *off, int64_t part) {
        if (off[0] <= off[1])
            SwapReversed<N>(data + off[0], data + off[1], er, run, cut.Begin(part), cut.End(part, er));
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
// tiles stay in the first-level cache.  A tile row (rows i0 .. i0 + kTile,
// the diagonal tile and the tiles right of it with their mirrors) touches
// exactly the elements whose smaller index falls in it, so tile rows are
// the pieces.
template <int N>
void SquareTransposeInPlace(char *data, int64_t n) {
    using U = typename Bits<N>::type;
    U *x = reinterpret_cast<U *>(data);
    constexpr int64_t kTile = N >= 8 ? 32 : 64;
    const int64_t tileRows = (n + kTile - 1) / kTile;
    workers::ForRanges(static_cast<size_t>(tileRows), GrainOf(n * kTile * N), [&](size_t tb, size_t te) {
        for (int64_t i0 = static_cast<int64_t>(tb) * kTile; i0 < static_cast<int64_t>(te) * kTile; i0 += kTile) {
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
    });
}

// dst[c * dstride + r] = src[r * sstride + c] for r < rows, c < cols.
// Blocks of one cache line by one cache line (8 x 8 doubles, 64 x 64 bytes)
// read whole lines and write whole lines; blocks are grouped in tiles of a
// few kilobytes a side so that the rows a tile touches stay cached and
// mapped while it is done.
template <int N>
constexpr int64_t kTransposeTile = (64 / N) * (N >= 4 ? 8 : 2);

template <int N>
void Transpose2D(const typename Bits<N>::type *src, int64_t rows, int64_t cols, int64_t sstride,
                 typename Bits<N>::type *dst, int64_t dstride) {
    using U = typename Bits<N>::type;
    constexpr int64_t kBlock = 64 / N;
    constexpr int64_t kTile = kTransposeTile<N>;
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
    // The rows of the walk are cut into parts: byte ranges of the run, or
    // source rows of the transposed pair of groups in whole tiles.
    const int64_t start[2] = {0, 0};
    using U = typename Bits<N>::type;
    if (a == b) {
        // The innermost dimension stays innermost: one contiguous run.
        const int64_t bytes = E[b] * N;
        const Cut cut = CutRange(bytes, PartsOf(bytes), 64);
        SplitWalk<2>(no, oe, os, start, bytes, cut.parts, [&](const int64_t *off, int64_t part) {
            const int64_t lo = cut.Begin(part);
            std::memcpy(dst + off[1] * N + lo, src + off[0] * N + lo, static_cast<size_t>(cut.End(part, bytes) - lo));
        });
    } else {
        // A tiled transpose of groups a (source-contiguous) and b
        // (destination-contiguous).
        const int64_t bytes = E[a] * E[b] * N;
        const Cut cut = CutRange(E[b], PartsOf(bytes), kTransposeTile<N>);
        SplitWalk<2>(no, oe, os, start, bytes, cut.parts, [&](const int64_t *off, int64_t part) {
            const int64_t r0 = cut.Begin(part);
            Transpose2D<N>(reinterpret_cast<const U *>(src) + off[0] + r0 * S[b], cut.End(part, E[b]) - r0, E[a],
                           S[b], reinterpret_cast<U *>(dst) + off[1] + r0, D[a]);
        });
    }
}

// Orders slice positions increasingly for qsort.
int CompInt(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

}  // namespace

extern "C" int OrvexFlipIndices(Tcl_Interp *interp, Tensor *t, const int *indices, int n) {
    if (n > t->order) return SetMsg(interp, Err::Shape, "number of flipped indices exceeds tensor order");
    bool flipped[TENSOR_MAX_ORDER] = {};
    for (int i = 0; i < n; i++) {
        int v = indices[i];
        if (v < 0 || v >= t->order)
            return SetMsg(interp, Err::Index, "indices to be flipped must be >= 0 and less than the tensor order");
        if (flipped[v]) return SetMsg(interp, Err::Value, "Index ", v, " is repeated in list of indices to be flipped");
        flipped[v] = true;
    }
    if (RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    if (!t->data) return TCL_OK;
    WithElemBytes(t->type, [&](auto nb) { FlipInPlace<decltype(nb)::value>(t, flipped); });
    return TCL_OK;
}

extern "C" int OrvexPermuteIndices(Tcl_Interp *interp, Tensor *t, const int *perm, int n) {
    if (n != t->order) return SetMsg(interp, Err::Shape, "length of list of permuted indices must equal tensor order");
    bool seen[TENSOR_MAX_ORDER] = {};
    for (int i = 0; i < n; i++) {
        int v = perm[i];
        if (v < 0 || v >= t->order)
            return SetMsg(interp, Err::Index, "indices in permutation list must be >= 0 and less than the tensor order");
        if (seen[v]) return SetMsg(interp, Err::Value, "Index ", v, " is repeated in list of permuted indices");
        seen[v] = true;
    }
    if (RefuseMapped(interp, t, "permute the indices of") != TCL_OK) return TCL_ERROR;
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

extern "C" int OrvexSwap(Tcl_Interp *interp, Tensor *t, int dim, const int *positions) {
    if (RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    const int a = positions[0], b = positions[1];
    if (!t->data || a == b) return TCL_OK;
    const SliceGeom g = SlicesOf(t, dim);
    char *base = static_cast<char *>(t->data);
    const int64_t ext[1] = {g.outer};
    const int64_t str[1][TENSOR_MAX_ORDER] = {{g.ext * g.inner}};
    const int64_t start[1] = {0};
    const Cut cut = CutRange(g.inner, PartsOf(g.inner), 64);
    SplitWalk<1>(1, ext, str, start, g.inner, cut.parts, [&](const int64_t *off, int64_t part) {
        const int64_t lo = cut.Begin(part);
        char *row = base + off[0] + lo;
        SwapBytes(row + a * g.inner, row + b * g.inner, cut.End(part, g.inner) - lo);
    });
    return TCL_OK;
}

extern "C" int OrvexPermute(Tcl_Interp *interp, Tensor *t, int dim, const int *positions) {
    if (RefuseMapped(interp, t, "permute") != TCL_OK) return TCL_ERROR;
    if (!t->data) return TCL_OK;
    ScratchTensor s;
    if (AllocScratch(interp, t, t->dims, s) != TCL_OK) return TCL_ERROR;
    const SliceGeom g = SlicesOf(t, dim);
    const char *src = static_cast<const char *>(t->data);
    char *dst = static_cast<char *>(s->data);
    // Units are parts of the outer * ext destination slices; slice k of a
    // block comes from the block's slice positions[k].
    const Cut cut = CutRange(g.inner, PartsOf(g.inner), 64);
    const int64_t units = g.outer * g.ext * cut.parts;
    WithElemBytes(t->type, [&](auto nb) {
        constexpr int N = decltype(nb)::value;
        workers::ForRanges(static_cast<size_t>(units), GrainOf(g.inner / cut.parts), [&](size_t ub, size_t ue) {
            int64_t slice = static_cast<int64_t>(ub) / cut.parts, part = static_cast<int64_t>(ub) % cut.parts;
            int64_t k = slice % g.ext;
            for (int64_t u = static_cast<int64_t>(ub); u < static_cast<int64_t>(ue); u++) {
                const int64_t from = (slice - k + positions[k]) * g.inner;
                if (g.inner == N) {
                    std::memcpy(dst + slice * N, src + from, N);
                } else {
                    const int64_t lo = cut.Begin(part);
                    std::memcpy(dst + slice * g.inner + lo, src + from + lo,
                                static_cast<size_t>(cut.End(part, g.inner) - lo));
                }
                if (++part < cut.parts) continue;
                part = 0;
                slice++;
                if (++k == g.ext) k = 0;
            }
        });
    });
    MoveTensor(t, s.get());
    return TCL_OK;
}

extern "C" int OrvexDelete(Tcl_Interp *interp, Tensor *t, int dim, int count, int *positions) {
    if (count > 0 && RefuseMapped(interp, t, "delete from") != TCL_OK) return TCL_ERROR;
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
        // The kept runs move toward lower addresses only: run k of a block
        // (the slices between deleted positions k - 1 and k) moves down by
        // k slices, and the block by what the blocks before it lost.  In
        // order, a forward move of each run never overwrites a byte still
        // to be read.  The runs, numbered through all blocks, go in
        // batches: a batch runs at once when every byte it writes lies
        // below every byte it reads.
        const SliceGeom g = SlicesOf(t, dim);
        char *base = static_cast<char *>(t->data);
        const int64_t runs = count + 1;
        struct Run {
            int64_t src, dst, len;  // bytes
        };
        auto runAt = [&](int64_t k) {
            const int64_t o = k / runs, r = k % runs;
            const int64_t first = r == 0 ? 0 : positions[r - 1] + 1;  // first kept slice
            const int64_t end = r < count ? positions[r] : g.ext;
            return Run{(o * g.ext + first) * g.inner, (o * next + first - r) * g.inner, (end - first) * g.inner};
        };
        const int64_t moves = g.outer * runs;
        const size_t grain = GrainOf(next * g.inner / runs);
        for (int64_t a = 0; a < moves;) {
            const int64_t limit = runAt(a).src;
            int64_t b = a + 1;
            while (b < moves) {
                const Run r = runAt(b);
                if (r.dst + r.len > limit) break;
                b++;
            }
            workers::ForRanges(static_cast<size_t>(b - a), grain, [&](size_t x, size_t y) {
                for (int64_t k = a + static_cast<int64_t>(x); k < a + static_cast<int64_t>(y); k++) {
                    const Run r = runAt(k);
                    if (r.len > 0 && r.dst != r.src)
                        std::memmove(base + r.dst, base + r.src, static_cast<size_t>(r.len));
                }
            });
            a = b;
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
    if (count > 0 && RefuseMapped(interp, t, "insert into") != TCL_OK) return TCL_ERROR;
    const int64_t newExt = static_cast<int64_t>(t->dims[dim]) + count;
    if (newExt > kMaxElements) return SetMsg(interp, Err::Limit, kTooLargeMsg);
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
            // bytes are the value 0 in every element type.  Blocks go in
            // batches from the top: a batch runs at once when its lowest
            // new place starts above the end of its highest old one.
            auto moveBlock = [&](int64_t o) {
                const char *srow = base + o * g.ext * g.inner;
                char *drow = base + o * newExt * g.inner;
                const int64_t tail = (g.ext - pos) * g.inner;
                if (tail > 0) std::memmove(drow + (pos + count) * g.inner, srow + pos * g.inner, static_cast<size_t>(tail));
                if (pos > 0 && drow != srow) std::memmove(drow, srow, static_cast<size_t>(pos * g.inner));
            };
            const int64_t gap = count * g.inner;
            const size_t grain = GrainOf(newExt * g.inner);
            for (int64_t hi = g.outer; hi > 0;) {
                int64_t lo = hi - 1;
                while (lo > 0 && (lo - 1) * newExt >= hi * g.ext) lo--;
                workers::ForRanges(static_cast<size_t>(hi - lo), grain, [&](size_t x, size_t y) {
                    for (int64_t o = lo + static_cast<int64_t>(x); o < lo + static_cast<int64_t>(y); o++) {
                        moveBlock(o);
                        if (g.outer > 1) std::memset(base + (o * newExt + pos) * g.inner, 0, static_cast<size_t>(gap));
                    }
                });
                hi = lo;
            }
            // A single block's new slices are cleared in parts.
            if (g.outer == 1) {
                char *z = base + pos * g.inner;
                const Cut cut = CutRange(gap, PartsOf(gap), 64);
                workers::ForRanges(static_cast<size_t>(cut.parts), 1, [&](size_t x, size_t y) {
                    for (int64_t p = static_cast<int64_t>(x); p < static_cast<int64_t>(y); p++)
                        std::memset(z + cut.Begin(p), 0, static_cast<size_t>(cut.End(p, gap) - cut.Begin(p)));
                });
            }
        }
    }
    t->dims[dim] = static_cast<int>(newExt);
    return TCL_OK;
}
