// Index reordering and dimension editing against element-by-element
// reference implementations, over random shapes and every element type;
// argument checks, size limits, and the tensor left as it was on failure.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/storage.h"
#include "interp_fixture.h"
#include "reference_walk.h"

namespace {

using Rearrange = InterpTest;
using Dims = std::vector<int>;

// ---- reference implementations: one element at a time ----

// Calls f(index) for every index of the tensor in row-major order.
template <class F>
void EachIndex(const Tensor &t, F f) {
    if (!t.data) return;
    int lo[TENSOR_MAX_ORDER] = {}, hi[TENSOR_MAX_ORDER], idx[TENSOR_MAX_ORDER] = {};
    for (int k = 0; k < t.order; k++) hi[k] = t.dims[k] - 1;
    do f(idx);
    while (Orvex_NextIndex(t.order, lo, hi, idx));
}

void CopyElemBytes(Tensor &dst, const int *di, const Tensor &src, const int *si) {
    std::memcpy(Orvex_GetElemPtr(&dst, di), Orvex_GetElemPtr(&src, si), Orvex_ElemSize(src.type));
}

// Copies one element through double, as a section copy does.
void CopyElemValue(Tensor &dst, const int *di, const Tensor &src, const int *si) {
    Orvex_SetElemValue(Orvex_GetElemPtr(&dst, di), dst.type,
                       Orvex_GetElemValue(Orvex_GetElemPtr(&src, si), src.type));
}

Dims DimsOf(const Tensor &t) { return Dims(t.dims, t.dims + t.order); }

ref::Owned RefFlip(const ref::Owned &in, const std::vector<int> &list) {
    ref::Owned out(in);
    bool f[TENSOR_MAX_ORDER] = {};
    for (int d : list) f[d] = true;
    EachIndex(in.t, [&](const int *si) {
        int di[TENSOR_MAX_ORDER];
        for (int k = 0; k < in.t.order; k++) di[k] = f[k] ? in.t.dims[k] - 1 - si[k] : si[k];
        CopyElemBytes(out.t, di, in.t, si);
    });
    return out;
}

ref::Owned RefPermuteIndices(Tcl_Interp *interp, const ref::Owned &in, const std::vector<int> &p) {
    Dims nd;
    for (int q : p) nd.push_back(in.t.dims[q]);
    ref::Owned out(interp, in.t.type, nd);
    EachIndex(in.t, [&](const int *si) {
        int di[TENSOR_MAX_ORDER];
        for (size_t i = 0; i < p.size(); i++) di[i] = si[p[i]];
        CopyElemBytes(out.t, di, in.t, si);
    });
    return out;
}

// New tensor of the given shape whose element at index i is the old element
// at index i with entry d replaced by from(i[d]), or 0 where from gives -1.
// Elements go through double, as a section copy does, or as raw bytes.
template <class F>
ref::Owned RefAlongDim(Tcl_Interp *interp, const ref::Owned &in, int d, int newExt, F from, bool bytes = false) {
    Dims nd = DimsOf(in.t);
    nd[d] = newExt;
    ref::Owned out(interp, in.t.type, nd);
    EachIndex(out.t, [&](const int *di) {
        int si[TENSOR_MAX_ORDER];
        std::memcpy(si, di, sizeof(int) * in.t.order);
        si[d] = from(di[d]);
        if (si[d] < 0) return;
        if (bytes)
            CopyElemBytes(out.t, di, in.t, si);
        else
            CopyElemValue(out.t, di, in.t, si);
    });
    return out;
}

// ---- random inputs ----

Dims RandomDims(ref::Rng &r, int minOrder, int maxOrder, bool allowZero) {
    static const int extents[] = {1, 2, 3, 4, 5, 7, 1, 2, 3, 34};
    Dims d;
    int order = r.Int(minOrder, maxOrder);
    for (int i = 0; i < order; i++) d.push_back(extents[r.Int(0, 9)]);
    if (allowZero && order > 0 && r.Int(0, 9) == 0) d[r.Int(0, order - 1)] = 0;
    return d;
}

// Every bit pattern: NaNs with payloads, signalling NaNs, negative zeros.
void FillBytes(ref::Owned &o, ref::Rng &r) {
    unsigned char *p = static_cast<unsigned char *>(o.t.data);
    for (size_t i = 0; i < o.Bytes(); i++) p[i] = static_cast<unsigned char>(r.Int(0, 255));
}

std::vector<int> Shuffled(ref::Rng &r, int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; i++) v[i] = i;
    for (int i = n - 1; i > 0; i--) std::swap(v[i], v[r.Int(0, i)]);
    return v;
}

std::string Describe(const ref::Owned &o) {
    std::string s = "type " + std::to_string(o.t.type) + " dims";
    for (int k = 0; k < o.t.order; k++) s += " " + std::to_string(o.t.dims[k]);
    return s;
}

bool SameTensor(const ref::Owned &a, const ref::Owned &b) {
    return a.t.type == b.t.type && DimsOf(a.t) == DimsOf(b.t) && a.SameBytes(b);
}

// ---- properties ----

TEST_F(Rearrange, FlipMatchesReferenceBitForBit) {
    ref::Rng r(101);
    for (int iter = 0; iter < 600; iter++) {
        ref::Owned t(interp, iter % 6, RandomDims(r, 0, 6, true));
        FillBytes(t, r);
        std::vector<int> all = Shuffled(r, t.t.order), list;
        for (int d : all)
            if (r.Int(0, 1)) list.push_back(d);
        ref::Owned want = RefFlip(t, list);
        ASSERT_EQ(OrvexFlipIndices(interp, &t.t, list.data(), static_cast<int>(list.size())), TCL_OK) << Result();
        ASSERT_TRUE(SameTensor(t, want)) << "iter " << iter << " " << Describe(want);
    }
}

// Flips exchange elements where they lie: every set of flipped dimensions
// of shapes with extents of 0 and 1, odd and even extents, order 0 and 1,
// with every storage allocation failing (none is needed).
TEST_F(Rearrange, FlipInPlaceOverEveryFlipSet) {
    ref::Rng r(104);
    const Dims shapes[] = {{},        {1},          {6},          {7},       {34, 3},  {3, 1, 4, 5},
                           {5, 1, 2}, {2, 3, 0},    {1, 1, 1},    {4, 7, 2, 3}, {3, 34}, {2, 2, 2, 2, 2}};
    for (int type = 0; type < 6; type++)
        for (const Dims &d : shapes) {
            const int order = static_cast<int>(d.size());
            for (int set = 0; set < (1 << order); set++) {
                ref::Owned t(interp, type, d);
                FillBytes(t, r);
                std::vector<int> list;
                for (int k = order - 1; k >= 0; k--)
                    if (set & (1 << k)) list.push_back(k);
                ref::Owned want = RefFlip(t, list);
                long live = orvex::StorageLiveCount();
                orvex::StorageFailAfter(1, true);
                int rc = OrvexFlipIndices(interp, &t.t, list.data(), static_cast<int>(list.size()));
                orvex::StorageFailAfter(0, false);
                ASSERT_EQ(rc, TCL_OK) << Result();
                EXPECT_EQ(orvex::StorageLiveCount(), live);
                ASSERT_TRUE(SameTensor(t, want)) << Describe(want) << " set " << set;
            }
        }
}

TEST_F(Rearrange, PermuteIndicesMatchesReferenceBitForBit) {
    ref::Rng r(202);
    for (int iter = 0; iter < 800; iter++) {
        ref::Owned t(interp, iter % 6, RandomDims(r, 0, 6, true));
        FillBytes(t, r);
        std::vector<int> p = Shuffled(r, t.t.order);
        ref::Owned want = RefPermuteIndices(interp, t, p);
        ASSERT_EQ(OrvexPermuteIndices(interp, &t.t, p.data(), t.t.order), TCL_OK) << Result();
        ASSERT_TRUE(SameTensor(t, want)) << "iter " << iter << " " << Describe(want);
    }
}

TEST_F(Rearrange, LargeTransposeCrossesTileEdges) {
    ref::Rng r(7);
    for (int type = 0; type < 6; type++) {
        ref::Owned t(interp, type, {67, 3, 45});
        FillBytes(t, r);
        const int p[] = {2, 1, 0};
        ref::Owned want = RefPermuteIndices(interp, t, {2, 1, 0});
        ASSERT_EQ(OrvexPermuteIndices(interp, &t.t, p, 3), TCL_OK);
        ASSERT_TRUE(SameTensor(t, want)) << "type " << type;
    }
}

// Square transposes are done where the elements lie, tile by tile: sizes
// around the tile edges, extents of 1 around the two square dimensions, every
// element type, and no storage needed (an allocation failure does not stop it).
TEST_F(Rearrange, SquareTransposeInPlaceMatchesReference) {
    ref::Rng r(77);
    const int sizes[] = {2, 5, 31, 32, 33, 63, 64, 65, 130};
    for (int type = 0; type < 6; type++)
        for (int n : sizes)
            for (int shape = 0; shape < 3; shape++) {
                Dims d = shape == 0 ? Dims{n, n} : shape == 1 ? Dims{1, n, n} : Dims{n, 1, n};
                std::vector<int> p = shape == 0 ? std::vector<int>{1, 0}
                                     : shape == 1 ? std::vector<int>{0, 2, 1}
                                                  : std::vector<int>{2, 1, 0};
                ref::Owned t(interp, type, d);
                FillBytes(t, r);
                ref::Owned want = RefPermuteIndices(interp, t, p);
                orvex::StorageFailAfter(1, false);
                int rc = OrvexPermuteIndices(interp, &t.t, p.data(), t.t.order);
                orvex::StorageFailAfter(0, false);
                ASSERT_EQ(rc, TCL_OK) << Result();
                ASSERT_TRUE(SameTensor(t, want)) << "type " << type << " n " << n << " shape " << shape;
            }
}

// Transposes into new storage run in blocks of one cache line a side grouped
// in tiles: shapes with whole blocks and tiles and ragged edges for every
// element size, with a leading dimension carried along.
TEST_F(Rearrange, BlockedTransposeMatchesReference) {
    ref::Rng r(78);
    const Dims shapes[] = {{130, 200}, {200, 130}, {257, 64}, {3, 129, 70}};
    const std::vector<int> perms[] = {{1, 0}, {1, 0}, {1, 0}, {0, 2, 1}};
    for (int type = 0; type < 6; type++)
        for (int i = 0; i < 4; i++) {
            ref::Owned t(interp, type, shapes[i]);
            FillBytes(t, r);
            ref::Owned want = RefPermuteIndices(interp, t, perms[i]);
            ASSERT_EQ(OrvexPermuteIndices(interp, &t.t, perms[i].data(), t.t.order), TCL_OK) << Result();
            ASSERT_TRUE(SameTensor(t, want)) << "type " << type << " shape " << i;
        }
}

TEST_F(Rearrange, SliceOperationsMatchReference) {
    ref::Rng r(303);
    for (int iter = 0; iter < 1200; iter++) {
        ref::Owned t(interp, iter % 6, RandomDims(r, 1, 5, true));
        t.Fill(r);
        const int d = r.Int(0, t.t.order - 1);
        const int ext = t.t.dims[d];
        ref::Owned before(t);
        switch ((iter / 6) % 4) {
        case 0: {  // swap
            if (ext == 0) break;
            int ab[2] = {r.Int(0, ext - 1), r.Int(0, ext - 1)};
            ref::Owned want = RefAlongDim(interp, before, d, ext, [&](int i) {
                return i == ab[0] ? ab[1] : i == ab[1] ? ab[0] : i;
            });
            ASSERT_EQ(OrvexSwap(interp, &t.t, d, ab), TCL_OK);
            ASSERT_TRUE(SameTensor(t, want)) << "swap iter " << iter << " " << Describe(want);
            break;
        }
        case 1: {  // permute
            std::vector<int> q = Shuffled(r, ext);
            ref::Owned want = RefAlongDim(interp, before, d, ext, [&](int i) { return q[i]; });
            ASSERT_EQ(OrvexPermute(interp, &t.t, d, q.data()), TCL_OK);
            ASSERT_TRUE(SameTensor(t, want)) << "permute iter " << iter << " " << Describe(want);
            break;
        }
        case 2: {  // delete
            std::vector<int> all = Shuffled(r, ext), del;
            for (int p : all)
                if (r.Int(0, 2) == 0) del.push_back(p);
            std::vector<int> kept;
            for (int i = 0; i < ext; i++)
                if (std::find(del.begin(), del.end(), i) == del.end()) kept.push_back(i);
            ref::Owned want = RefAlongDim(interp, before, d, static_cast<int>(kept.size()),
                                          [&](int i) { return kept[i]; });
            ASSERT_EQ(OrvexDelete(interp, &t.t, d, static_cast<int>(del.size()), del.data()), TCL_OK);
            ASSERT_TRUE(SameTensor(t, want)) << "delete iter " << iter << " " << Describe(want);
            ASSERT_TRUE(std::is_sorted(del.begin(), del.end()) || del.size() >= size_t(ext));
            break;
        }
        default: {  // insert
            int k = r.Int(0, 4), p = r.Int(0, ext);
            ref::Owned want = RefAlongDim(interp, before, d, ext + k, [&](int i) {
                return i < p ? i : i < p + k ? -1 : i - k;
            });
            ASSERT_EQ(OrvexInsert(interp, &t.t, k, d, p), TCL_OK);
            ASSERT_TRUE(SameTensor(t, want)) << "insert iter " << iter << " " << Describe(want);
        }
        }
    }
}

// Deleting compacts the kept slices inside the block and inserting moves
// them up inside a grown block: raw bytes compared with an element-by-element
// copy, over random shapes (extents 0 and 1, order 1), every dimension,
// deletion sets from none to all, and insertions at either end and inside.
TEST_F(Rearrange, DeleteAndInsertInPlaceBitForBit) {
    ref::Rng r(305);
    for (int iter = 0; iter < 1500; iter++) {
        ref::Owned t(interp, iter % 6, RandomDims(r, 1, 5, true));
        FillBytes(t, r);
        const int d = r.Int(0, t.t.order - 1);
        const int ext = t.t.dims[d];
        ref::Owned before(t);
        if ((iter / 6) % 2 == 0) {
            // Runs of deleted slices of random lengths, or a random subset.
            std::vector<int> del;
            const int style = r.Int(0, 3);
            for (int i = 0; i < ext; i++) {
                bool gone = style == 0   ? r.Int(0, 2) == 0
                            : style == 1 ? i < ext / 2
                            : style == 2 ? i >= ext - 1
                                         : i % 2 == 0;
                if (gone) del.push_back(i);
            }
            for (size_t i = del.size(); i > 1; i--) std::swap(del[i - 1], del[r.Int(0, static_cast<int>(i) - 1)]);
            std::vector<int> kept;
            for (int i = 0; i < ext; i++)
                if (std::find(del.begin(), del.end(), i) == del.end()) kept.push_back(i);
            ref::Owned want = RefAlongDim(
                interp, before, d, static_cast<int>(kept.size()), [&](int i) { return kept[i]; }, true);
            ASSERT_EQ(OrvexDelete(interp, &t.t, d, static_cast<int>(del.size()), del.data()), TCL_OK);
            ASSERT_TRUE(SameTensor(t, want)) << "delete iter " << iter << " " << Describe(want);
        } else {
            const int k = r.Int(0, 9) == 0 ? 40 : r.Int(0, 4);
            const int p = r.Int(0, 2) == 0 ? ext : r.Int(0, ext);
            ref::Owned want = RefAlongDim(
                interp, before, d, ext + k, [&](int i) { return i < p ? i : i < p + k ? -1 : i - k; }, true);
            ASSERT_EQ(OrvexInsert(interp, &t.t, k, d, p), TCL_OK);
            ASSERT_TRUE(SameTensor(t, want)) << "insert iter " << iter << " " << Describe(want);
        }
    }
}

// ---- fixed cases ----

TEST_F(Rearrange, FlipAndReorderKeepNegativeZeroAndNaNPayloads) {
    const uint64_t dbits[] = {0x8000000000000000ull, 0x7ff8000000000abcull, 0x7ff0000000000001ull,
                              0xfff4000000000123ull};
    ref::Owned d(interp, TENSOR_DOUBLE, {2, 2});
    std::memcpy(d.t.data, dbits, sizeof dbits);
    ref::Owned want(d);
    const int flip[] = {0, 1};
    ASSERT_EQ(OrvexFlipIndices(interp, &d.t, flip, 2), TCL_OK);
    ASSERT_EQ(OrvexFlipIndices(interp, &d.t, flip, 2), TCL_OK);
    EXPECT_TRUE(d.SameBytes(want));
    const uint32_t fbits[] = {0x80000000u, 0x7fc00123u, 0x7f800001u};
    ref::Owned f(interp, TENSOR_FLOAT, {3, 1});
    std::memcpy(f.t.data, fbits, sizeof fbits);
    const int perm[] = {1, 0};
    ASSERT_EQ(OrvexPermuteIndices(interp, &f.t, perm, 2), TCL_OK);
    EXPECT_EQ(DimsOf(f.t), (Dims{1, 3}));
    EXPECT_EQ(std::memcmp(f.t.data, fbits, sizeof fbits), 0);
}

TEST_F(Rearrange, FlipAndReorderArgumentMessages) {
    struct Case {
        bool flip;
        std::vector<int> list;
        const char *msg;
    } cases[] = {
        {true, {0, 1, 0}, "number of flipped indices exceeds tensor order"},
        {true, {2}, "indices to be flipped must be >= 0 and less than the tensor order"},
        {true, {-1}, "indices to be flipped must be >= 0 and less than the tensor order"},
        {true, {0, 0}, "Index 0 is repeated in list of indices to be flipped"},
        {true, {1, 1}, "Index 1 is repeated in list of indices to be flipped"},
        {false, {0}, "length of list of permuted indices must equal tensor order"},
        {false, {0, 1, 2}, "length of list of permuted indices must equal tensor order"},
        {false, {0, 2}, "indices in permutation list must be >= 0 and less than the tensor order"},
        {false, {-1, 0}, "indices in permutation list must be >= 0 and less than the tensor order"},
        {false, {1, 1}, "Index 1 is repeated in list of permuted indices"},
    };
    ref::Rng r(5);
    for (const Case &c : cases) {
        ref::Owned t(interp, TENSOR_INT, {2, 3});
        t.Fill(r);
        ref::Owned before(t);
        int n = static_cast<int>(c.list.size());
        int rc = c.flip ? OrvexFlipIndices(interp, &t.t, c.list.data(), n)
                        : OrvexPermuteIndices(interp, &t.t, c.list.data(), n);
        EXPECT_EQ(rc, TCL_ERROR);
        EXPECT_EQ(Result(), c.msg);
        EXPECT_TRUE(SameTensor(t, before));
    }
}

TEST_F(Rearrange, FixedExamples) {
    // Flip dimension 1 of rows (1 2 3) (4 5 6); then both dimensions.
    ASSERT_EQ(Eval("orvex::create m -type int -initial {{1 2 3} {4 5 6}}"), "");
    Tensor *m = Orvex_Lookup(interp, "m");
    const int one[] = {1}, both[] = {0, 1};
    ASSERT_EQ(OrvexFlipIndices(interp, m, one, 1), TCL_OK);
    EXPECT_EQ(Eval("m"), "{3 2 1} {6 5 4}");
    ASSERT_EQ(OrvexFlipIndices(interp, m, one, 1), TCL_OK);
    ASSERT_EQ(OrvexFlipIndices(interp, m, both, 2), TCL_OK);
    EXPECT_EQ(Eval("m"), "{6 5 4} {3 2 1}");
    // Delete positions 3, 0 of a 5-row matrix: rows 1, 2, 4 stay, the
    // position array is sorted.
    ASSERT_EQ(Eval("orvex::create r -type int -initial {{0 0} {1 1} {2 2} {3 3} {4 4}}"), "");
    int pos[] = {3, 0};
    ASSERT_EQ(OrvexDelete(interp, Orvex_Lookup(interp, "r"), 0, 2, pos), TCL_OK);
    EXPECT_EQ(Eval("r"), "{1 1} {2 2} {4 4}");
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[1], 3);
    // Insert 2 slices at 1 and at 2 of (a b; c d).
    ASSERT_EQ(Eval("orvex::create a -type int -initial {{1 2} {3 4}}; orvex::create b -type int -initial {{1 2} {3 4}}"), "");
    ASSERT_EQ(OrvexInsert(interp, Orvex_Lookup(interp, "a"), 2, 1, 1), TCL_OK);
    ASSERT_EQ(OrvexInsert(interp, Orvex_Lookup(interp, "b"), 2, 1, 2), TCL_OK);
    EXPECT_EQ(Eval("list [a] [b]"), "{{1 0 0 2} {3 0 0 4}} {{1 2 0 0} {3 4 0 0}}");
}

TEST_F(Rearrange, TensorsWithoutElements) {
    // Reordering 0 x 5 gives 5 x 0 without storage.
    Tensor t = Make(TENSOR_DOUBLE, {0, 5});
    const int p[] = {1, 0};
    ASSERT_EQ(OrvexPermuteIndices(interp, &t, p, 2), TCL_OK);
    EXPECT_EQ(DimsOf(t), (Dims{5, 0}));
    EXPECT_EQ(t.data, nullptr);
    // Deleting 2 rows of 5 x 0 gives 3 x 0.
    Tensor u = Make(TENSOR_INT, {5, 0});
    int del[] = {4, 1};
    ASSERT_EQ(OrvexDelete(interp, &u, 0, 2, del), TCL_OK);
    EXPECT_EQ(DimsOf(u), (Dims{3, 0}));
    EXPECT_EQ(u.data, nullptr);
    // Inserting 3 rows into 0 x 4 gives a 3 x 4 tensor of zeros.
    Tensor v = Make(TENSOR_FLOAT, {0, 4});
    ASSERT_EQ(OrvexInsert(interp, &v, 3, 0, 0), TCL_OK);
    EXPECT_EQ(DimsOf(v), (Dims{3, 4}));
    ASSERT_NE(v.data, nullptr);
    for (int i = 0; i < 12; i++) EXPECT_EQ(static_cast<float *>(v.data)[i], 0.0f);
    Orvex_FreeData(&v);
    // Deleting every row frees the storage and keeps the other extents.
    ref::Owned w(interp, TENSOR_BYTE, {3, 2});
    int all[] = {2, 0, 1};
    ASSERT_EQ(OrvexDelete(interp, &w.t, 0, 3, all), TCL_OK);
    EXPECT_EQ(DimsOf(w.t), (Dims{0, 2}));
    EXPECT_EQ(w.t.data, nullptr);
    // Flip and swap of a tensor without storage succeed and change nothing.
    Tensor x = Make(TENSOR_SHORT, {2, 0});
    const int f[] = {0};
    const int ab[] = {0, 1};
    EXPECT_EQ(OrvexFlipIndices(interp, &x, f, 1), TCL_OK);
    EXPECT_EQ(OrvexSwap(interp, &x, 0, ab), TCL_OK);
    EXPECT_EQ(DimsOf(x), (Dims{2, 0}));
}

TEST_F(Rearrange, InsertPastTheSizeLimits) {
    // Extent past 2147483647 on a tensor without elements.
    Tensor t = Make(TENSOR_DOUBLE, {1, 0});
    EXPECT_EQ(OrvexInsert(interp, &t, 2147483647, 0, 1), TCL_ERROR);
    EXPECT_EQ(Result(), "Number of tensor elements is too large");
    EXPECT_EQ(DimsOf(t), (Dims{1, 0}));
    // The largest extent is still accepted when there are no elements.
    EXPECT_EQ(OrvexInsert(interp, &t, 2147483646, 0, 1), TCL_OK);
    EXPECT_EQ(DimsOf(t), (Dims{2147483647, 0}));
    // Element count past the limit: refused before anything is allocated.
    ref::Owned u(interp, TENSOR_BYTE, {1, 3});
    ref::Owned before(u);
    long live = orvex::StorageLiveCount();
    EXPECT_EQ(OrvexInsert(interp, &u.t, 1000000000, 0, 0), TCL_ERROR);
    EXPECT_EQ(Result(), "Number of tensor elements is too large");
    EXPECT_EQ(orvex::StorageLiveCount(), live);
    EXPECT_TRUE(SameTensor(u, before));
    // Storage past the allocator's block limit (doubles: 8 bytes each).
    ref::Owned w(interp, TENSOR_DOUBLE, {1, 2});
    EXPECT_EQ(OrvexInsert(interp, &w.t, 300000000, 0, 1), TCL_ERROR);
    EXPECT_EQ(Result(), "Number of tensor elements is too large");
    EXPECT_EQ(DimsOf(w.t), (Dims{1, 2}));
}

// Operations that need storage (a scratch tensor, a grown block or a first
// block) fail cleanly: the message, the tensor as it was, nothing leaked.
TEST_F(Rearrange, AllocationFailureLeavesTensorUnchanged) {
    ref::Rng r(9);
    struct Case {
        Dims dims;
        int op;  // 0 reorder, 1 permute, 2 insert
        int dim, count, pos;
    } cases[] = {
        {{3, 4}, 0, 0, 0, 0}, {{3, 4}, 1, 1, 0, 0}, {{3, 4}, 2, 0, 2, 1}, {{3, 4}, 2, 0, 2, 3},
        {{3, 4}, 2, 1, 1, 0}, {{3, 4}, 2, 1, 3, 4}, {{0, 4}, 2, 0, 3, 0}, {{2, 0, 3}, 2, 1, 1, 0},
    };
    for (const Case &c : cases) {
        ref::Owned t(interp, TENSOR_SHORT, c.dims);
        t.Fill(r);
        ref::Owned before(t);
        long live = orvex::StorageLiveCount();
        const int perm[] = {1, 0}, q[] = {2, 0, 3, 1};
        orvex::StorageFailAfter(1, false);
        int rc = c.op == 0   ? OrvexPermuteIndices(interp, &t.t, perm, 2)
                 : c.op == 1 ? OrvexPermute(interp, &t.t, c.dim, q)
                             : OrvexInsert(interp, &t.t, c.count, c.dim, c.pos);
        const long remaining = orvex::StorageFailRemaining();
        orvex::StorageFailAfter(0, false);
        const std::string what = "op " + std::to_string(c.op) + " " + Describe(before);
        EXPECT_EQ(rc, TCL_ERROR) << what;
        EXPECT_EQ(remaining, 0) << what;
        EXPECT_EQ(Result(), "couldn't allocate memory for tensor") << what;
        EXPECT_TRUE(SameTensor(t, before)) << what;
        EXPECT_EQ(orvex::StorageLiveCount(), live) << what;
    }
}

// Flipping needs no storage.  Deleting asks for its block to shrink; when
// that is refused it keeps the larger block and still succeeds.
TEST_F(Rearrange, FlipAndDeleteNeedNoNewStorage) {
    ref::Rng r(10);
    ref::Owned t(interp, TENSOR_DOUBLE, {5, 3});
    FillBytes(t, r);
    const int flip[] = {1, 0};
    ref::Owned flipped = RefFlip(t, {1, 0});
    long live = orvex::StorageLiveCount();
    orvex::StorageFailAfter(2, false);
    ASSERT_EQ(OrvexFlipIndices(interp, &t.t, flip, 2), TCL_OK);
    EXPECT_EQ(orvex::StorageFailRemaining(), 2);
    orvex::StorageFailAfter(0, false);
    EXPECT_TRUE(SameTensor(t, flipped));
    // The shrink is the one allocation request a deletion makes.
    ref::Owned before(t);
    ref::Owned want = RefAlongDim(interp, before, 0, 3, [](int i) { return i == 0 ? 1 : i == 1 ? 2 : 4; }, true);
    int del[] = {3, 0};
    orvex::StorageFailAfter(2, false);
    ASSERT_EQ(OrvexDelete(interp, &t.t, 0, 2, del), TCL_OK);
    EXPECT_EQ(orvex::StorageFailRemaining(), 1);
    orvex::StorageFailAfter(0, false);
    EXPECT_TRUE(SameTensor(t, want));
    // Refused: same result, in the old block.
    ref::Owned u(interp, TENSOR_BYTE, {4, 6});
    FillBytes(u, r);
    ref::Owned ubefore(u);
    ref::Owned uwant = RefAlongDim(interp, ubefore, 1, 4, [](int i) { return i < 2 ? i : i + 2; }, true);
    void *block = u.t.data;
    live = orvex::StorageLiveCount();
    orvex::StorageFailAfter(1, true);
    int cols[] = {2, 3};
    int rc = OrvexDelete(interp, &u.t, 1, 2, cols);
    orvex::StorageFailAfter(0, false);
    ASSERT_EQ(rc, TCL_OK);
    EXPECT_EQ(u.t.data, block);
    EXPECT_TRUE(SameTensor(u, uwant));
    EXPECT_EQ(orvex::StorageLiveCount(), live);
    // Deleting every slice still frees the block.
    int all[] = {0, 1, 2};
    ASSERT_EQ(OrvexDelete(interp, &t.t, 0, 3, all), TCL_OK);
    EXPECT_EQ(t.t.data, nullptr);
    EXPECT_EQ(orvex::StorageLiveCount(), live - 1);
}

// ---- the object command's index lists ----

TEST_F(Rearrange, IndexTensorNaNIsZeroAndListsAreFreedOnEveryPath) {
    ASSERT_EQ(Eval("orvex::create m -type int -initial {{1 2 3} {4 5 6}}; orvex::create p -initial {5 1}"), "");
    Tensor *p = Orvex_Lookup(interp, "p");
    Orvex_SetElemValue(p->data, TENSOR_DOUBLE, std::nan(""));
    EXPECT_EQ(Eval("m swap 0 p; m"), "{4 5 6} {1 2 3}");
    Orvex_SetElemValue(p->data, TENSOR_DOUBLE, -std::nan("7"));
    EXPECT_EQ(Eval("m delete 1 p; m dimensions; m"), "6 3");
    EXPECT_EQ(Eval("m dimensions"), "2 1");
    const char *failing[] = {
        "m swap 0 {0 x}",     "m swap 0 {0 1 0}", "m swap 0 {1 1}", "m permute 0 {0}",
        "m delete 0 {0 0 1}", "m delete 0 {2}",   "m delete 0 q",
    };
    ASSERT_EQ(Eval("orvex::create q -size {1 1}"), "");
    long live = orvex::StorageLiveCount();
    for (const char *script : failing) {
        EXPECT_EQ(Eval(script).rfind("ERROR: ", 0), 0u) << script;
        EXPECT_EQ(orvex::StorageLiveCount(), live) << script;
    }
    // An index array that cannot be allocated.
    orvex::StorageFailAfter(1, false);
    EXPECT_EQ(Eval("m swap 0 {0 1}"), "ERROR: out of storage");
    orvex::StorageFailAfter(2, false);
    EXPECT_EQ(Eval("m swap 0 {0 1}"), "ERROR: out of storage");
    orvex::StorageFailAfter(0, false);
    EXPECT_EQ(orvex::StorageLiveCount(), live);
    EXPECT_EQ(Eval("m"), "6 3");
}

}  // namespace
