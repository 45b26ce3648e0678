// Section geometry: which dimensions a walk folds into one run, the order in
// which walks and odometers visit offsets (against the element-by-element
// reference walk), the outer x n x inner split, the copy of a section into
// a compact tensor, and the sum along a diagonal.
#include <cstring>
#include <vector>

#include "core/elem_types.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "interp_fixture.h"
#include "reference_walk.h"

namespace {

using orvex::RunWalk;
using orvex::SectionRef;
using Dims = std::vector<int>;
using Offs = std::vector<int64_t>;

using SectionGeometry = InterpTest;

Tensor Shaped(const Dims &dims) {
    Tensor t{};
    t.type = TENSOR_DOUBLE;
    t.order = static_cast<int>(dims.size());
    for (size_t i = 0; i < dims.size(); i++) t.dims[i] = dims[i];
    t.data = nullptr;
    return t;
}

// Row-major offset of index in t, computed from the extents alone.
int64_t OffsetOf(const Tensor &t, const int *index) {
    int64_t off = 0;
    for (int k = 0; k < t.order; k++) off = off * t.dims[k] + index[k];
    return off;
}

// The offsets the reference walk visits: index from lo, Orvex_NextIndex.
Offs ReferenceOffsets(const Tensor &t, const int *lo, const int *hi) {
    Offs out;
    if (ref::Empty(t.order, lo, hi)) return out;
    int idx[TENSOR_MAX_ORDER];
    std::memcpy(idx, lo, sizeof(int) * t.order);
    do out.push_back(OffsetOf(t, idx));
    while (Orvex_NextIndex(t.order, lo, hi, idx));
    return out;
}

TEST(SectionGeometryFold, TrailingContiguousDimensionsMergeIntoOneRun) {
    struct Case {
        const char *what;
        Dims dims, lo, hi;
        bool empty;
        int nd;
        Offs ext, stride;
        int64_t base;
    };
    const Case cases[] = {
        {"whole tensor is one run", {2, 3, 4}, {0, 0, 0}, {1, 2, 3}, false, 1, {24}, {1}, 0},
        {"partial last dimension stops the run; the dims above it still merge",
         {2, 3, 4}, {0, 0, 1}, {1, 2, 2}, false, 2, {6, 2}, {4, 1}, 1},
        {"partial middle dimension: the trailing whole one merges into it",
         {2, 3, 4}, {0, 1, 0}, {1, 2, 3}, false, 2, {2, 8}, {12, 1}, 4},
        {"partial first dimension keeps a single run", {4, 3}, {1, 0}, {2, 2}, false, 1, {6}, {1}, 3},
        {"single-index dimensions are left out", {3, 4, 5}, {1, 0, 2}, {1, 3, 2}, false, 1, {4}, {5}, 22},
        {"single-index dimension between two whole ones breaks the run",
         {3, 2, 4}, {0, 1, 0}, {2, 1, 3}, false, 2, {3, 4}, {8, 1}, 4},
        {"one element", {3, 4}, {2, 1}, {2, 1}, false, 1, {1}, {1}, 9},
        {"order 0", {}, {}, {}, false, 1, {1}, {1}, 0},
        {"reversed range is empty", {3, 4}, {0, 3}, {2, 2}, true, 0, {}, {}, 0},
        {"extent 0 is empty", {3, 0}, {0, 0}, {2, -1}, true, 0, {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tensor t = Shaped(c.dims);
        SectionRef refs[1] = {{&t, c.lo.data(), c.hi.data()}};
        const RunWalk<1> w = orvex::MakeWalk(refs);
        ASSERT_EQ(w.empty, c.empty);
        if (c.empty) continue;
        ASSERT_EQ(w.nd, c.nd);
        int64_t total = 1;
        for (int i = 0; i < w.nd; i++) {
            EXPECT_EQ(w.ext[i], c.ext[i]) << "dimension " << i;
            EXPECT_EQ(w.stride[0][i], c.stride[i]) << "dimension " << i;
            total *= c.ext[i];
        }
        EXPECT_EQ(w.base[0], c.base);
        EXPECT_EQ(w.total, total);
    }
}

TEST(SectionGeometryFold, DimensionsMergeOnlyWhereEveryOperandIsContiguous) {
    // The destination alone would be one run of 24; the source's rows are
    // 8 apart, so the walk keeps 4 runs of 6.
    Tensor d = Shaped({4, 6}), s = Shaped({4, 8});
    const int dlo[] = {0, 0}, dhi[] = {3, 5}, slo[] = {0, 2}, shi[] = {3, 7};
    SectionRef refs[2] = {{&d, dlo, dhi}, {&s, slo, shi}};
    const RunWalk<2> w = orvex::MakeWalk(refs);
    ASSERT_EQ(w.nd, 2);
    EXPECT_EQ(w.ext[0], 4);
    EXPECT_EQ(w.ext[1], 6);
    EXPECT_EQ(w.stride[0][0], 6);
    EXPECT_EQ(w.stride[1][0], 8);
    EXPECT_EQ(w.stride[0][1], 1);
    EXPECT_EQ(w.stride[1][1], 1);
    EXPECT_EQ(w.base[0], 0);
    EXPECT_EQ(w.base[1], 2);
    // Sections laid out alike fold alike: both become one run.
    Tensor d2 = Shaped({2, 5, 3}), s2 = Shaped({5, 3});
    const int d2lo[] = {1, 0, 0}, d2hi[] = {1, 4, 2}, s2lo[] = {0, 0}, s2hi[] = {4, 2};
    SectionRef refs2[2] = {{&d2, d2lo, d2hi}, {&s2, s2lo, s2hi}};
    const RunWalk<2> w2 = orvex::MakeWalk(refs2);
    ASSERT_EQ(w2.nd, 1);
    EXPECT_EQ(w2.ext[0], 15);
    EXPECT_EQ(w2.base[0], 15);
    EXPECT_EQ(w2.base[1], 0);
}

// The runs of a two-operand walk, element by element, pair the k-th
// element of one section with the k-th of the other exactly as the
// reference walk does, on random shapes and placements.
TEST(SectionGeometryWalk, RunsVisitTheReferenceOrderInLockStep) {
    ref::Rng r(2027);
    for (int iter = 0; iter < 500; iter++) {
        Dims shape;
        const int so = r.Int(0, 4);
        for (int i = 0; i < so; i++) shape.push_back(r.Int(1, 5));
        const ref::Placed pa = ref::Place(r, shape), pb = ref::Place(r, shape);
        Tensor a = Shaped(pa.dims), b = Shaped(pb.dims);
        SectionRef refs[2] = {{&a, pa.lo, pa.hi}, {&b, pb.lo, pb.hi}};
        const RunWalk<2> w = orvex::MakeWalk(refs);
        Offs ga, gb;
        orvex::ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
            for (int64_t i = 0; i < len; i++) {
                ga.push_back(off[0] + i * str[0]);
                gb.push_back(off[1] + i * str[1]);
            }
        });
        ASSERT_EQ(ga, ReferenceOffsets(a, pa.lo, pa.hi)) << "iter " << iter;
        ASSERT_EQ(gb, ReferenceOffsets(b, pb.lo, pb.hi)) << "iter " << iter;
        ASSERT_EQ(static_cast<int64_t>(ga.size()), w.total) << "iter " << iter;
    }
}

TEST(SectionGeometryWalk, OffsetWalkCoversTheBoxWithNegativeStrides) {
    // Two address spaces over a 2 x 3 box: one forwards, one mirrored in
    // the last dimension and starting at its far end.
    const int64_t ext[] = {2, 3};
    const int64_t stride[2][TENSOR_MAX_ORDER] = {{3, 1}, {3, -1}};
    const int64_t base[] = {0, 2};
    Offs fwd, mir;
    orvex::ForEachOffset<2>(2, ext, stride, base, [&](const int64_t *off) {
        fwd.push_back(off[0]);
        mir.push_back(off[1]);
    });
    EXPECT_EQ(fwd, (Offs{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mir, (Offs{2, 1, 0, 5, 4, 3}));
    // No dimensions: the base alone, once.
    Offs once;
    orvex::ForEachOffset<2>(0, ext, stride, base, [&](const int64_t *off) { once.push_back(off[1]); });
    EXPECT_EQ(once, (Offs{2}));
}

TEST(SectionGeometryWalk, OdometersStepLikeTheReferenceAndWrapToTheirStart) {
    // OdometerStep over a box of a tensor's strides against the reference
    // offsets; after the last element the offset is back where it began.
    Tensor t = Shaped({3, 2, 4});
    int64_t st[TENSOR_MAX_ORDER];
    orvex::ElementStrides(&t, st);
    EXPECT_EQ(st[0], 8);
    EXPECT_EQ(st[1], 4);
    EXPECT_EQ(st[2], 1);
    const int lo[] = {0, 0, 0}, hi[] = {2, 1, 3};
    const Offs want = ReferenceOffsets(t, lo, hi);
    int idx[TENSOR_MAX_ORDER] = {};
    int64_t off = 0;
    Offs got;
    for (size_t e = 0; e < want.size(); e++) {
        got.push_back(off);
        orvex::OdometerStep(3, t.dims, idx, st, &off);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(idx[0] + idx[1] + idx[2], 0);
    // The index odometer over a box away from the origin ends back at lo.
    const int blo[] = {1, 2}, bhi[] = {2, 3};
    int bi[] = {1, 2};
    std::vector<std::pair<int, int>> seen;
    do seen.push_back({bi[0], bi[1]});
    while (orvex::NextIndexInBounds(2, blo, bhi, bi));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 2}, {2, 3}}));
    EXPECT_EQ(bi[0], 1);
    EXPECT_EQ(bi[1], 2);
}

TEST(SectionGeometrySplit, OuterTimesSliceTimesInner) {
    struct Case {
        Dims dims;
        int dim;
        int64_t outer, n, inner;
    };
    const Case cases[] = {
        {{2, 3, 4}, 0, 1, 2, 12}, {{2, 3, 4}, 1, 2, 3, 4}, {{2, 3, 4}, 2, 6, 4, 1},
        {{7}, 0, 1, 7, 1},        {{2, 0, 5}, 1, 2, 0, 5}, {{2, 0, 5}, 2, 0, 5, 1},
    };
    for (const Case &c : cases) {
        Tensor t = Shaped(c.dims);
        const orvex::Around a = orvex::SplitAround(&t, c.dim);
        EXPECT_EQ(a.outer, c.outer) << "dim " << c.dim;
        EXPECT_EQ(a.n, c.n) << "dim " << c.dim;
        EXPECT_EQ(a.inner, c.inner) << "dim " << c.dim;
    }
}

// The compact copy holds the section's elements in the reference order,
// each passed through its type's reader and writer, with the section's
// shape; every element type, random sections.
TEST_F(SectionGeometry, ScratchCopyHoldsTheSectionInReferenceOrder) {
    ref::Rng r(77);
    for (int iter = 0; iter < 300; iter++) {
        Dims shape;
        const int so = r.Int(0, 3);
        for (int i = 0; i < so; i++) shape.push_back(r.Int(2, 6));
        const ref::Placed p = ref::Place(r, shape);
        const int type = iter % 6;
        ref::Owned src(interp, type, p.dims);
        src.Fill(r);
        orvex::ScratchTensor tmp;
        ASSERT_EQ(orvex::CopyToScratch(interp, &src.t, p.lo, p.hi, tmp), TCL_OK);
        ASSERT_EQ(tmp->type, type);
        ASSERT_EQ(tmp->order, static_cast<int>(shape.size()));
        for (size_t i = 0; i < shape.size(); i++) ASSERT_EQ(tmp->dims[i], shape[i]);
        const Offs want = ReferenceOffsets(src.t, p.lo, p.hi);
        const int es = Orvex_ElemSize(type);
        for (size_t e = 0; e < want.size(); e++) {
            const char *from = static_cast<const char *>(src.t.data) + want[e] * es;
            char expect[8];
            Orvex_SetElemValue(expect, type, Orvex_GetElemValue(from, type));
            ASSERT_EQ(std::memcmp(static_cast<const char *>(tmp->data) + e * es, expect, es), 0)
                << "iter " << iter << " element " << e;
        }
    }
}

TEST_F(SectionGeometry, ScratchCopyOfEmptyAndSingleElementSections) {
    ref::Owned src(interp, TENSOR_INT, {3, 4});
    for (int i = 0; i < 12; i++) static_cast<int *>(src.t.data)[i] = 100 + i;
    {
        const int lo[] = {1, 3}, hi[] = {0, 3};  // reversed: no element
        orvex::ScratchTensor tmp;
        ASSERT_EQ(orvex::CopyToScratch(interp, &src.t, lo, hi, tmp), TCL_OK);
        EXPECT_EQ(tmp->order, 1);
        EXPECT_EQ(tmp->dims[0], 0);
        EXPECT_EQ(tmp->data, nullptr);
    }
    {
        const int lo[] = {2, 1}, hi[] = {2, 1};  // one element: order 0
        orvex::ScratchTensor tmp;
        ASSERT_EQ(orvex::CopyToScratch(interp, &src.t, lo, hi, tmp), TCL_OK);
        EXPECT_EQ(tmp->order, 0);
        ASSERT_NE(tmp->data, nullptr);
        EXPECT_EQ(*static_cast<int *>(tmp->data), 109);
    }
}

// The diagonal sum against the plain sum of each result element, bit for
// bit: no kept dimension, runs of one, runs across the chunk boundary, a
// diagonal of length 0, and a base offset with strided kept dimensions.
TEST(SectionGeometrySum, DiagonalSumsMatchThePlainSumOfEachElement) {
    std::vector<double> in(50000);
    ref::Rng r(5);
    for (double &v : in) v = r.Int(-1000000, 1000000) / 7.0 + (r.Int(0, 9) == 0 ? 1e16 : 0.0);
    struct Case {
        const char *what;
        int64_t base;
        std::vector<int> count;
        Offs step;
        int64_t diag, ext;
    };
    const Case cases[] = {
        {"no kept dimension", 3, {}, {}, 101, 400},
        {"runs of one", 0, {5, 1}, {900, 7}, 31, 60},
        {"a run longer than one chunk", 11, {3, 600}, {650, 1}, 2000, 20},
        {"strided run, two outer dimensions", 5, {2, 3, 40}, {15000, 3000, 13}, 301, 9},
        {"empty diagonal", 0, {4, 3}, {10, 1}, 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int m = static_cast<int>(c.count.size());
        int64_t total = 1;
        for (int q = 0; q < m; q++) total *= c.count[q];
        std::vector<double> got(static_cast<size_t>(total), -1.0), want(static_cast<size_t>(total));
        // The plain model: each element's index from its ordinal.
        for (int64_t e = 0; e < total; e++) {
            int64_t off = c.base, rest = e;
            for (int q = m - 1; q >= 0; q--) {
                off += (rest % c.count[q]) * c.step[q];
                rest /= c.count[q];
            }
            double sum = 0.0;
            for (int64_t j = 0; j < c.ext; j++) sum += in.at(static_cast<size_t>(off + j * c.diag));
            want[static_cast<size_t>(e)] = sum;
        }
        orvex::SumAlongDiagonal<orvex::DoubleT>(in.data(), c.base, m, c.count.data(), c.step.data(), c.diag, c.ext,
                                               got.data());
        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0);
    }
}

}  // namespace
