// Section copy and arithmetic: shape checks, messages, and the fast run
// walks against the reference walk over random shapes and every type pair.
#include <algorithm>
#include <cmath>

#include "interp_fixture.h"
#include "reference_walk.h"

namespace {

using SectionArith = InterpTest;

TEST_F(SectionArith, FastWalksMatchReferenceForAllTypePairsAndOps) {
    ref::Rng r(12345);
    // 'x' is not an operation: Combine returns the old value for it, and the library call must
    // still return TCL_OK.
    const int ops[] = {'c', '+', '-', '*', '/', 'x'};
    for (int iter = 0; iter < 400; iter++) {
        std::vector<int> shape;
        int so = r.Int(0, 4);
        // Extents start at 2 so that none is dropped as a single-index dimension; so = 0 leaves a
        // one-element section.
        for (int i = 0; i < so; i++) shape.push_back(r.Int(2, 6));
        ref::Placed pd = ref::Place(r, shape), ps = ref::Place(r, shape);
        // The destination type changes at each iteration and the source type every six, so 36
        // iterations go through the 36 pairs. Iteration 8 gives dt 2 and st 1.
        int dt = iter % 6, st = (iter / 6) % 6;
        int op = ops[r.Int(0, 5)];
        ref::Owned d(interp, dt, pd.dims), s(interp, st, ps.dims);
        d.Fill(r);
        s.Fill(r);
        // The copy has to be taken before either walk runs, since both update their destination in
        // place.
        ref::Owned want(d);
        ref::OpTensor(&want.t, pd.lo, pd.hi, op, &s.t, ps.lo, ps.hi);
        ASSERT_EQ(OrvexOpTensor(interp, &d.t, pd.lo, pd.hi, op, &s.t, ps.lo, ps.hi), TCL_OK) << Result();
        // Compares the whole tensor, not just the section, so a write outside the bounds also
        // fails.
        ASSERT_TRUE(d.SameBytes(want)) << "iter " << iter << " types " << dt << "," << st << " op " << char(op);

        double v = r.Value(dt);
        ref::Owned want2(d);
        ref::OpScalar(&want2.t, pd.lo, pd.hi, op, v);
        OrvexOpScalar(interp, &d.t, pd.lo, pd.hi, op, v);
        ASSERT_TRUE(d.SameBytes(want2)) << "scalar iter " << iter;
    }
}

TEST_F(SectionArith, OverlappingSectionsOfOneTensorWalkInPlace) {
    // Copying elements 0..3 onto 1..4 of the same tensor repeats element 0.
    ref::Owned t(interp, TENSOR_DOUBLE, {5});
    for (int i = 0; i < 5; i++) static_cast<double *>(t.t.data)[i] = i + 10;
    int slo[1] = {0}, shi[1] = {3}, dlo[1] = {1}, dhi[1] = {4};
    ASSERT_EQ(OrvexCopySection(interp, &t.t, dlo, dhi, &t.t, slo, shi), TCL_OK);
    // Element 0 is written to 1, then 1 is read for 2, and so on, so the 10 travels to the end. A
    // copy that buffered the source would give 10, 10, 11, 12, 13.
    for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<double *>(t.t.data)[i], 10);
    // The other direction shifts down without repetition, as the walk gives.
    for (int i = 0; i < 5; i++) static_cast<double *>(t.t.data)[i] = i;
    ASSERT_EQ(OrvexOpTensor(interp, &t.t, slo, shi, '+', &t.t, dlo, dhi), TCL_OK);
    // Here the reads run ahead of the writes and see the old values: 0+1, 1+2, 2+3, 3+4. Element 4
    // lies outside the destination and stays 4.
    double want[5] = {1, 3, 5, 7, 4};
    for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<double *>(t.t.data)[i], want[i]);
}

// Long runs and folded dimensions: two equal-shaped sections of one tensor,
// shifted against each other by a few elements or rows, so that the runs
// overlap in either direction.  The result must be that of the in-place
// element walk.
TEST_F(SectionArith, OverlappingLongRunsMatchTheInPlaceWalk) {
    ref::Rng r(4242);
    const int ops[] = {'c', '+', '-', '*', '/'};
    for (int iter = 0; iter < 300; iter++) {
        const int type = iter % 6;
        const bool matrix = r.Int(0, 1);
        std::vector<int> dims = matrix ? std::vector<int>{r.Int(2, 12), r.Int(8, 70)} : std::vector<int>{r.Int(40, 400)};
        ref::Owned t(interp, type, dims);
        t.Fill(r);
        int alo[2], ahi[2], blo[2], bhi[2];
        for (size_t k = 0; k < dims.size(); k++) {
            // Leaves room for both sections. With an extent of 10 and shift 2, len is 1 to 8; for
            // len 5, start is 0 to 3, and the higher section ends at index 9 at most.
            const int shift = r.Int(0, std::min(3, dims[k] - 1));
            const int len = r.Int(1, dims[k] - shift);
            const int start = r.Int(0, dims[k] - shift - len);
            // The direction is drawn per dimension, so a matrix may be shifted up in its rows and
            // down in its columns.
            const bool down = r.Int(0, 1);
            alo[k] = start + (down ? shift : 0);
            blo[k] = start + (down ? 0 : shift);
            ahi[k] = alo[k] + len - 1;
            bhi[k] = blo[k] + len - 1;
        }
        const int op = ops[r.Int(0, 4)];
        ref::Owned want(t);
        // The copy serves as both destination and source, so the reference has the same overlap as
        // the call under test. Reading from t instead would lose the feedback from earlier writes.
        ref::OpTensor(&want.t, alo, ahi, op, &want.t, blo, bhi);
        ASSERT_EQ(OrvexOpTensor(interp, &t.t, alo, ahi, op, &t.t, blo, bhi), TCL_OK) << Result();
        ASSERT_TRUE(t.SameBytes(want)) << "iter " << iter << " type " << type << " op " << char(op);
    }
}

TEST_F(SectionArith, ShapeMismatchMessages) {
    ref::Owned a(interp, TENSOR_DOUBLE, {2, 3}), b(interp, TENSOR_DOUBLE, {3, 2}), c(interp, TENSOR_INT, {6});
    ref::Owned e(interp, TENSOR_DOUBLE, {0}), f(interp, TENSOR_DOUBLE, {5});
    int alo[2] = {0, 0}, ahi[2] = {1, 2}, blo[2] = {0, 0}, bhi[2] = {2, 1};
    int clo[1] = {0}, chi[1] = {5}, elo[1] = {0}, ehi[1] = {-1}, flo[1] = {0}, fhi[1] = {4};
    EXPECT_EQ(OrvexCopySection(interp, &a.t, alo, ahi, &b.t, blo, bhi), TCL_ERROR);
    // Both dimensions differ (2 x 3 against 3 x 2), and the message names the first.
    EXPECT_EQ(Result(), "dimension of index 0 of destination tensor section (=2) is not equal to corresponding "
                        "dimension of source tensor section (=3)");
    // Both sections hold six elements, but an equal count is not enough: the section orders must
    // match too.
    EXPECT_EQ(OrvexOpTensor(interp, &a.t, alo, ahi, '+', &c.t, clo, chi), TCL_ERROR);
    EXPECT_EQ(Result(), "destination section order (2) does not match source section order (1)");
    ref::Owned e2(interp, TENSOR_BYTE, {3, 0});
    int e2lo[2] = {0, 0}, e2hi[2] = {2, -1};
    // An empty section has the shape of order 1 with extent 0 whatever its tensor's order, so the
    // 3 x 0 section matches the one-dimensional empty one.
    EXPECT_EQ(OrvexCopySection(interp, &e.t, elo, ehi, &e2.t, e2lo, e2hi), TCL_OK);
    // An empty destination does not turn the copy into a no-op: extent 0 against 5 is still a
    // mismatch.
    EXPECT_EQ(OrvexCopySection(interp, &e.t, elo, ehi, &f.t, flo, fhi), TCL_ERROR);
    EXPECT_EQ(Result(), "dimension of index 0 of destination tensor section (=0) is not equal to corresponding "
                        "dimension of source tensor section (=5)");
}

TEST_F(SectionArith, SectionShapesDropSingleIndexDimensions) {
    // The extents are 3, 1 and 4. The middle one is dropped, and map records that the two kept
    // ones come from tensor dimensions 0 and 2.
    int lo[3] = {0, 1, 0}, hi[3] = {2, 1, 3}, so, sd[16], map[16];
    OrvexSectionDims(3, lo, hi, &so, sd, map);
    EXPECT_EQ(so, 2);
    EXPECT_EQ(sd[0], 3);
    EXPECT_EQ(sd[1], 4);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 2);
    // One reversed range is enough to collapse the section to a single extent of 0, so the 3 of
    // the first dimension does not appear.
    int elo[3] = {0, 0, 1}, ehi[3] = {2, -1, 0};
    OrvexSectionDims(3, elo, ehi, &so, sd, map);
    EXPECT_EQ(so, 1);
    EXPECT_EQ(sd[0], 0);
    int plo[2] = {1, 1}, phi[2] = {1, 1};
    OrvexSectionDims(2, plo, phi, &so, sd, map);
    EXPECT_EQ(so, 0);
}

TEST_F(SectionArith, ZeroDivisorsAndNaN) {
    ref::Owned t(interp, TENSOR_DOUBLE, {3}), z(interp, TENSOR_DOUBLE, {3});
    double *p = static_cast<double *>(t.t.data), *q = static_cast<double *>(z.t.data);
    p[0] = 6, p[1] = 8, p[2] = 10;
    q[0] = 2, q[1] = 0, q[2] = -0.0;
    int lo[1] = {0}, hi[1] = {2};
    // A scalar divisor of either zero leaves the tensor as it was, which the check on p[0] relies
    // on.
    OrvexOpScalar(interp, &t.t, lo, hi, '/', 0.0);
    OrvexOpScalar(interp, &t.t, lo, hi, '/', -0.0);
    EXPECT_EQ(p[0], 6);
    // The zero rule applies per element: 6 / 2 gives 3, while 8 and 10 meet 0 and -0.0 and are
    // kept.
    ASSERT_EQ(OrvexOpTensor(interp, &t.t, lo, hi, '/', &z.t, lo, hi), TCL_OK);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 8);
    EXPECT_EQ(p[2], 10);
    OrvexOpScalar(interp, &t.t, lo, hi, '/', NAN);
    EXPECT_TRUE(std::isnan(p[0]) && std::isnan(p[2]));
}

TEST_F(SectionArith, CopyConvertsThroughTheDestinationType) {
    ref::Owned d(interp, TENSOR_DOUBLE, {2}), i(interp, TENSOR_INT, {2});
    static_cast<double *>(d.t.data)[0] = 2.7;
    static_cast<double *>(d.t.data)[1] = -2.7;
    int lo[1] = {0}, hi[1] = {1};
    ASSERT_EQ(OrvexCopySection(interp, &i.t, lo, hi, &d.t, lo, hi), TCL_OK);
    // Conversion to int truncates toward zero; rounding down would turn -2.7 into -3.
    EXPECT_EQ(static_cast<int *>(i.t.data)[0], 2);
    EXPECT_EQ(static_cast<int *>(i.t.data)[1], -2);
}

}  // namespace
