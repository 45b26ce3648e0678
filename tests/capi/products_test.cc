// Contraction, tensor product, outer product and the contraction engine,
// against plain loops written from the product rules: every result index in
// row-major order, the sum from 0.0 in increasing k, each term formed by the
// rule of the factors' element types, the sum stored by the element writer.
#include <cmath>
#include <cstring>

#include "core/isa.h"
#include "core/storage.h"
#include "interp_fixture.h"
#include "ops/contraction_engine.h"
#include "reference_walk.h"

namespace {

using Products = InterpTest;

void *At(const Tensor *t, const int *idx) { return Orvex_GetElemPtr(t, idx); }

// One term of a product sum, by the element types of the two factors.
double Term(const Tensor *f, const void *a, const Tensor *g, const void *b) {
    // Factors of different types are both widened and multiplied as doubles, so nothing wraps even
    // if each of them is an integer type.
    if (f->type != g->type) return Orvex_GetElemValue(a, f->type) * Orvex_GetElemValue(b, g->type);
    switch (f->type) {
    case TENSOR_DOUBLE: return *static_cast<const double *>(a) * *static_cast<const double *>(b);
    case TENSOR_FLOAT: {
        // Keeping the product in a float rounds it to single before it joins the double sum.
        // Adding the expression directly could keep extra digits.
        float p = *static_cast<const float *>(a) * *static_cast<const float *>(b);
        return p;
    }
    case TENSOR_INT: {
        // Signed overflow is undefined in C++, so the factors are multiplied as unsigned and the
        // low 32 bits read back as signed: 46341 squared is 2147488281 and becomes -2147479015.
        uint32_t p = static_cast<uint32_t>(*static_cast<const int32_t *>(a)) *
                     static_cast<uint32_t>(*static_cast<const int32_t *>(b));
        return static_cast<int32_t>(p);
    }
    case TENSOR_UNSIGNED: return static_cast<uint32_t>(*static_cast<const uint32_t *>(a) * *static_cast<const uint32_t *>(b));
    default: return Orvex_GetElemValue(a, f->type) * Orvex_GetElemValue(b, g->type);  // byte, short
    }
}

// The product, element by element.
void RefMultiply(const Tensor *f, int cf, const Tensor *g, int cg, Tensor *res) {
    // The type of the factors survives if they agree; otherwise the result is double. Each factor
    // loses one index, so two matrices give order 2 and two vectors give a scalar.
    res->type = f->type == g->type ? f->type : TENSOR_DOUBLE;
    res->order = f->order + g->order - 2;
    int r = 0;
    // The kept dimensions of the first factor come first, then those of the second, each in their
    // old order.
    for (int d = 0; d < f->order; d++)
        if (d != cf) res->dims[r++] = f->dims[d];
    for (int d = 0; d < g->order; d++)
        if (d != cg) res->dims[r++] = g->dims[d];
    res->data = nullptr;
    ASSERT_EQ(Orvex_AllocData(nullptr, res), TCL_OK);
    // A kept extent of 0 leaves no storage. The loop below would visit one element before testing,
    // so it must not start.
    if (!res->data) return;
    int lo[TENSOR_MAX_ORDER] = {}, hi[TENSOR_MAX_ORDER], ri[TENSOR_MAX_ORDER] = {};
    for (int d = 0; d < res->order; d++) hi[d] = res->dims[d] - 1;
    const int n = f->dims[cf];
    do {
        int fi[TENSOR_MAX_ORDER], gi[TENSOR_MAX_ORDER];
        int p = 0;
        // p runs on from the first factor into the second, splitting the result index between
        // them. With an order 3 first factor contracted at 1, ri[0] and ri[1] go to its places 0
        // and 2, and the second factor starts at ri[2].
        for (int d = 0; d < f->order; d++) fi[d] = d == cf ? 0 : ri[p++];
        for (int d = 0; d < g->order; d++) gi[d] = d == cg ? 0 : ri[p++];
        // A contracted extent of 0 adds no terms, so the element is stored as zero.
        double sum = 0.0;
        for (int k = 0; k < n; k++) {
            fi[cf] = k;
            gi[cg] = k;
            sum += Term(f, At(f, fi), g, At(g, gi));
        }
        Orvex_SetElemValue(Orvex_GetElemPtr(res, ri), res->type, sum);
    } while (Orvex_NextIndex(res->order, lo, hi, ri));
}

// Sums over the selected dimensions, all moved by the same k. The result is double for every
// source type, and the selected extents have to be equal, as the count is taken from the first of
// them.
void RefContract(const Tensor *s, int count, const int *sel, Tensor *res) {
    bool selected[TENSOR_MAX_ORDER] = {};
    for (int b = 0; b < count; b++) selected[sel[b]] = true;
    res->type = TENSOR_DOUBLE;
    res->order = 0;
    for (int d = 0; d < s->order; d++)
        if (!selected[d]) res->dims[res->order++] = s->dims[d];
    res->data = nullptr;
    ASSERT_EQ(Orvex_AllocData(nullptr, res), TCL_OK);
    if (!res->data) return;
    int lo[TENSOR_MAX_ORDER] = {}, hi[TENSOR_MAX_ORDER], ri[TENSOR_MAX_ORDER] = {};
    for (int d = 0; d < res->order; d++) hi[d] = res->dims[d] - 1;
    do {
        int si[TENSOR_MAX_ORDER];
        int p = 0;
        // Selected places get a placeholder here and are overwritten with k in the loop below.
        for (int d = 0; d < s->order; d++) si[d] = selected[d] ? 0 : ri[p++];
        double sum = 0.0;
        for (int k = 0; k < s->dims[sel[0]]; k++) {
            // Moving the selected indices together walks a diagonal: with dimensions 0 and 1 of a
            // matrix this is the trace.
            for (int b = 0; b < count; b++) si[sel[b]] = k;
            sum += Orvex_GetElemValue(At(s, si), s->type);
        }
        Orvex_SetElemValue(Orvex_GetElemPtr(res, ri), TENSOR_DOUBLE, sum);
    } while (Orvex_NextIndex(res->order, lo, hi, ri));
}

// Type and shape are compared before the contents, so the byte count taken from a is valid for b
// as well. Comparing bytes also tells zeros of different sign apart.
bool SameTensor(const Tensor &a, const Tensor &b) {
    if (a.type != b.type || a.order != b.order) return false;
    for (int d = 0; d < a.order; d++)
        if (a.dims[d] != b.dims[d]) return false;
    // One tensor with storage and one without are different; two without are equal once their
    // shapes agree, and the comparison of bytes is skipped.
    if ((a.data == nullptr) != (b.data == nullptr)) return false;
    size_t bytes = static_cast<size_t>(Orvex_NElements(&a)) * Orvex_ElemSize(a.type);
    return !a.data || std::memcmp(a.data, b.data, bytes) == 0;
}

// Owns the result of a product. It starts zeroed, so the destructor finds a null data pointer if
// the call under test never allocated, and the storage is released when a test leaves early.
struct Made {
    Tensor t{};
    ~Made() { Orvex_FreeData(&t); }
};

std::vector<int> RandomDims(ref::Rng &r, int order, int maxExt) {
    std::vector<int> d;
    // Extents start at 1, so an extent of 0 enters through the contracted index, which the callers
    // set themselves.
    for (int i = 0; i < order; i++) d.push_back(r.Int(1, maxExt));
    return d;
}

TEST_F(Products, MultiplyMatchesPlainLoopsForEveryTypePair) {
    ref::Rng r(2024);
    for (int iter = 0; iter < 720; iter++) {
        // The two remainders run through all 36 pairs of types, each 20 times in 720 iterations.
        const int ft = iter % 6, gt = (iter / 6) % 6;
        std::vector<int> fd = RandomDims(r, r.Int(1, 4), 4), gd = RandomDims(r, r.Int(1, 4), 4);
        const int cf = r.Int(0, static_cast<int>(fd.size()) - 1), cg = r.Int(0, static_cast<int>(gd.size()) - 1);
        // The contracted extents are overwritten with one shared number, as the product demands.
        // It may be 0, in which case the result consists of zeros.
        fd[cf] = gd[cg] = r.Int(0, 7);
        ref::Owned f(interp, ft, fd), g(interp, gt, gd);
        f.Fill(r);
        g.Fill(r);
        Made want, got;
        RefMultiply(&f.t, cf, &g.t, cg, &want.t);
        Tensor *fs[2] = {&f.t, &g.t};
        const int idx[2] = {cf, cg};
        ASSERT_EQ(OrvexMultiply(interp, fs, idx, &got.t), TCL_OK) << Result();
        ASSERT_TRUE(SameTensor(got.t, want.t)) << "iter " << iter << " types " << ft << "," << gt;
    }
}

TEST_F(Products, LargeProductsTakeTheBlockedPathAndStayBitIdentical) {
    // Shapes that cross the engine's k block and leave partial register
    // tiles on both edges; the factor layouts need packing on both sides.
    ref::Rng r(77);
    for (int ft = 0; ft < 6; ft++) {
        // One pair of equal types, which uses that type's own rule, and one of different types,
        // which goes through double.
        for (int gt : {ft, (ft + 1) % 6}) {
            // The contracted index is first in f and last in g, so neither factor lies in memory
            // the way the engine reads it. The product has 39 rows, 46 columns and sums of 301
            // terms.
            ref::Owned f(interp, ft, {301, 13, 3}), g(interp, gt, {2, 23, 301});
            f.Fill(r);
            g.Fill(r);
            Made want, got;
            RefMultiply(&f.t, 0, &g.t, 2, &want.t);
            Tensor *fs[2] = {&f.t, &g.t};
            const int idx[2] = {0, 2};
            ASSERT_EQ(OrvexMultiply(interp, fs, idx, &got.t), TCL_OK) << Result();
            EXPECT_TRUE(SameTensor(got.t, want.t)) << "types " << ft << "," << gt;
        }
    }
}

TEST_F(Products, TypeRulesOnKnownValues) {
    // Each case contracts two vectors of length 2 to a scalar, so want is a[0] * b[0] + a[1] *
    // b[1] under the rules of the type. In the first case 65536 * 65536 wraps to 0 and 3 * 5
    // leaves 15.
    struct Case {
        int type;
        std::vector<double> a, b;
        double want;
    } cases[] = {
        {TENSOR_INT, {65536, 3}, {65536, 5}, 15},                   // 2^32 wraps to 0
        {TENSOR_INT, {46341, 0}, {46341, 0}, -2147479015.0},        // wraps negative
        {TENSOR_DOUBLE, {46341, 0}, {46341, 0}, 2147488281.0},      // exact in double
        {TENSOR_BYTE, {200, 200}, {200, 200}, 128},                 // 80000 mod 256
        {TENSOR_SHORT, {65535, 1}, {2, 0}, 65534},                  // 131070 low 16 bits
        {TENSOR_UNSIGNED, {4294967295.0, 0}, {2, 0}, 4294967294.0}, // low 32 bits
        {TENSOR_FLOAT, {16777217, 0}, {1, 0}, 16777216},             // operands are singles
        {TENSOR_FLOAT, {3, 0}, {0.1, 0}, 0.30000001192092896},       // product rounded to single
    };
    for (const Case &c : cases) {
        ref::Owned a(interp, c.type, {2}), b(interp, c.type, {2});
        for (int i = 0; i < 2; i++) {
            Orvex_SetElemValue(static_cast<char *>(a.t.data) + i * Orvex_ElemSize(c.type), c.type, c.a[i]);
            Orvex_SetElemValue(static_cast<char *>(b.t.data) + i * Orvex_ElemSize(c.type), c.type, c.b[i]);
        }
        Made got;
        Tensor *fs[2] = {&a.t, &b.t};
        const int idx[2] = {0, 0};
        ASSERT_EQ(OrvexMultiply(interp, fs, idx, &got.t), TCL_OK);
        EXPECT_EQ(got.t.type, c.type);
        EXPECT_EQ(got.t.order, 0);
        EXPECT_EQ(Orvex_GetElemValue(got.t.data, c.type), c.want) << "type " << c.type;
    }
}

// The levels of the instruction-set dispatch this processor has, each run
// with the ceiling at that level; the ceiling is restored afterwards.
template <class F>
void AtEveryIsa(F &&f) {
    // The ceiling is an upper bound, so a processor without a level settles for a lower one. The
    // comparison skips that level instead of running the lower one again under the wrong name.
    for (orvex::Isa level : {orvex::Isa::Base, orvex::Isa::Avx2, orvex::Isa::Avx512}) {
        orvex::SetIsaCeiling(level);
        if (orvex::ChosenIsa() == level) f(level);
    }
    orvex::SetIsaCeiling(orvex::Isa::Avx512);
}

TEST_F(Products, GemmMatchesThePlainLoopForEveryRuleAndInstructionSet) {
    ref::Rng r(9);
    // Partial register tiles of every blocking on both edges; k blocks, row
    // blocks and column panels crossed; products large enough to be cut
    // into pieces of rows and of columns, blocked or (too few rows or
    // columns for a tile) plain.
    struct Shape {
        // M rows and N columns in the result, with K terms in each sum. A is stored as M rows of K
        // and B as K rows of N.
        int64_t M, N, K;
    } shapes[] = {{1, 1, 1},     {3, 7, 5},      {4, 8, 1024},   {133, 21, 259}, {5, 2053, 7},   {130, 9, 300},
                  {6, 10, 0},    {261, 50, 513}, {70, 3100, 20}, {17, 600, 130}, {3, 4000, 400}, {5000, 5, 200}};
    // The rule is passed for its type alone, which supplies the element type and the function for
    // one term. gen produces the random elements.
    auto check = [&](auto rule, auto gen) {
        using Rule = decltype(rule);
        using T = typename Rule::T;
        for (const Shape &s : shapes) {
            std::vector<T> A(s.M * s.K), B(s.K * s.N);
            for (auto &x : A) x = gen();
            for (auto &x : B) x = gen();
            std::vector<double> want(s.M * s.N);
            for (int64_t i = 0; i < s.M; i++)
                for (int64_t j = 0; j < s.N; j++) {
                    double sum = 0.0;
                    // Terms are added in increasing k from 0.0. Floating-point addition depends on
                    // its order, so the engine has to keep the same order to match bit for bit.
                    for (int64_t k = 0; k < s.K; k++) sum += Rule::term(A[i * s.K + k], B[k * s.N + j]);
                    want[i * s.N + j] = sum;
                }
            AtEveryIsa([&](orvex::Isa level) {
                // The filler makes an element that was not written visible. It also shows that the
                // engine overwrites instead of adding, and that K = 0 still has to store zeros.
                std::vector<double> got(s.M * s.N, 12345.0);
                orvex::Gemm<Rule>(s.M, s.N, s.K, A.data(), B.data(), got.data());
                EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(double)), 0)
                    << s.M << "x" << s.N << "x" << s.K << " level " << static_cast<int>(level);
            });
        }
    };
    // Dividing by 7 gives numbers without an exact binary form, and the powers of ten spread their
    // sizes, so a sum taken in another order is likely to round differently.
    check(orvex::DoubleProduct{}, [&] { return r.Int(-1000000, 1000000) / 7.0 * std::pow(10.0, r.Int(-5, 5)); });
    check(orvex::FloatProduct{}, [&] { return static_cast<float>(r.Int(-1000000, 1000000) / 3.0); });
    // Values from the full range make most products exceed 32 bits, so the wrapping is tested and
    // not just the multiplication.
    check(orvex::IntProduct{}, [&] { return static_cast<int32_t>(r.Int(INT32_MIN, INT32_MAX)); });
    // The conversion from int is modulo 2^32, so negative draws supply the upper half of the
    // unsigned range.
    check(orvex::UnsignedProduct{}, [&] { return static_cast<uint32_t>(r.Int(INT32_MIN, INT32_MAX)); });
    check(orvex::WidenedProduct<uint8_t>{}, [&] { return static_cast<uint8_t>(r.Int(0, 255)); });
    check(orvex::WidenedProduct<uint16_t>{}, [&] { return static_cast<uint16_t>(r.Int(0, 65535)); });
}

TEST_F(Products, GemmAcrossRowGroupsAndKBlocksMatchesThePlainLoop) {
    // More than 2048 rows and a k block and a short one: on several threads
    // the blocked product works on more than one group of rows, in rounds
    // of packing and of tiles; more than one column chunk (130 columns), or
    // one (50), where each piece packs its own rows of A.
    ref::Rng r(31);
    auto check = [&](auto rule, auto gen, int64_t N) {
        using Rule = decltype(rule);
        using T = typename Rule::T;
        const int64_t M = 2053, K = 300;
        std::vector<T> A(M * K), B(K * N);
        for (auto &x : A) x = gen();
        for (auto &x : B) x = gen();
        std::vector<double> want(M * N, 0.0);
        // The k loop is outside the j loop here, which reads B row by row. Each element still
        // receives its terms in increasing k, so the sums equal those of the plain i, j, k order.
        for (int64_t i = 0; i < M; i++)
            for (int64_t k = 0; k < K; k++)
                for (int64_t j = 0; j < N; j++) want[i * N + j] += Rule::term(A[i * K + k], B[k * N + j]);
        AtEveryIsa([&](orvex::Isa level) {
            std::vector<double> got(M * N, 12345.0);
            orvex::Gemm<Rule>(M, N, K, A.data(), B.data(), got.data());
            EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(double)), 0)
                << M << "x" << N << "x" << K << " level " << static_cast<int>(level);
        });
    };
    // The column count is passed separately so that one check can run on both sides of the chunk
    // boundary.
    check(orvex::DoubleProduct{}, [&] { return r.Int(-1000000, 1000000) / 7.0 * std::pow(10.0, r.Int(-5, 5)); }, 130);
    check(orvex::IntProduct{}, [&] { return static_cast<int32_t>(r.Int(INT32_MIN, INT32_MAX)); }, 50);
}

TEST_F(Products, GemmKeepsSignedZerosInfinitiesAndNaNsAsThePlainLoop) {
    // Combined at random these give the awkward terms: infinity times zero is a NaN, infinities of
    // opposite sign add up to a NaN, and 1e308 times itself overflows.
    const double vals[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1e308, -1e308, 1.0, -3.5};
    ref::Rng r(5);
    const int64_t M = 9, N = 33, K = 300;
    std::vector<double> A(M * K), B(K * N), want(M * N), got(M * N);
    for (auto &x : A) x = vals[r.Int(0, 8)];
    for (auto &x : B) x = vals[r.Int(0, 8)];
    for (int64_t i = 0; i < M; i++)
        for (int64_t j = 0; j < N; j++) {
            double sum = 0.0;
            for (int64_t k = 0; k < K; k++) sum += A[i * K + k] * B[k * N + j];
            want[i * N + j] = sum;
        }
    AtEveryIsa([&](orvex::Isa level) {
        orvex::Gemm<orvex::DoubleProduct>(M, N, K, A.data(), B.data(), got.data());
        for (int64_t i = 0; i < M * N; i++) {
            // Which sign and payload a NaN ends up with may vary between instructions, so any NaN
            // is accepted in its place. All other results must agree in their bits, which includes
            // the sign of a zero.
            if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << i << " level " << static_cast<int>(level);
            else EXPECT_EQ(std::memcmp(&want[i], &got[i], sizeof(double)), 0) << i << " level " << static_cast<int>(level);
        }
    });
}

TEST_F(Products, ContractMatchesPlainLoops) {
    ref::Rng r(31);
    for (int iter = 0; iter < 300; iter++) {
        const int type = iter % 6;
        const int order = r.Int(1, 5);
        std::vector<int> dims = RandomDims(r, order, 4);
        const int count = r.Int(1, order);
        int sel[TENSOR_MAX_ORDER];
        bool used[TENSOR_MAX_ORDER] = {};
        // Draws dimensions until an unused one comes up. count is at most the order, so there is
        // one left to find each time. The selection is not sorted, so the list order varies as
        // well.
        for (int b = 0; b < count; b++) {
            int d;
            do d = r.Int(0, order - 1);
            while (used[d]);
            used[d] = true;
            sel[b] = d;
        }
        const int n = r.Int(0, 4);
        // All selected dimensions get the same extent, as contraction requires. With n = 0 the
        // sums have no terms and the kept elements are 0.0.
        for (int b = 0; b < count; b++) dims[sel[b]] = n;
        ref::Owned s(interp, type, dims);
        s.Fill(r);
        Made want, got;
        RefContract(&s.t, count, sel, &want.t);
        ASSERT_EQ(OrvexContract(interp, &s.t, count, sel, &got.t), TCL_OK) << Result();
        ASSERT_TRUE(SameTensor(got.t, want.t)) << "iter " << iter;
    }
}

TEST_F(Products, OuterProductMatchesPlainLoops) {
    ref::Rng r(8);
    for (int iter = 0; iter < 72; iter++) {
        // Orders start at 0, so scalars are multiplied too, and 72 iterations meet each of the 36
        // type pairs twice.
        ref::Owned f(interp, iter % 6, RandomDims(r, r.Int(0, 3), 4));
        ref::Owned g(interp, (iter / 6) % 6, RandomDims(r, r.Int(0, 3), 4));
        f.Fill(r);
        g.Fill(r);
        Made got;
        Tensor *fs[2] = {&f.t, &g.t};
        ASSERT_EQ(OrvexOuterProduct(interp, fs, &got.t), TCL_OK);
        ASSERT_EQ(got.t.type, TENSOR_DOUBLE);
        ASSERT_EQ(got.t.order, f.t.order + g.t.order);
        const int nf = Orvex_NElements(&f.t), ng = Orvex_NElements(&g.t);
        const int fe = Orvex_ElemSize(f.t.type), ge = Orvex_ElemSize(g.t.type);
        // The elements of the first factor vary slowest: with 6 elements in the second, pair 2 and
        // 3 lands at 2 * 6 + 3 = 15. Both factors are widened first, so products of integer types
        // do not wrap here.
        for (int i = 0; i < nf; i++)
            for (int j = 0; j < ng; j++) {
                double want = Orvex_GetElemValue(static_cast<char *>(f.t.data) + i * fe, f.t.type) *
                              Orvex_GetElemValue(static_cast<char *>(g.t.data) + j * ge, g.t.type);
                double have = static_cast<double *>(got.t.data)[i * ng + j];
                ASSERT_EQ(std::memcmp(&want, &have, sizeof want), 0);
            }
    }
}

TEST_F(Products, ErrorMessages) {
    ref::Owned m23(interp, TENSOR_DOUBLE, {2, 3}), m33(interp, TENSOR_DOUBLE, {3, 3}), v3(interp, TENSOR_INT, {3});
    // Extents of 1 reach a high order with a single element. Orders 9 and 9 contract to 16, which
    // is allowed, while 9 and 10 give 17, one too many.
    std::vector<int> ones9(9, 1), ones10(10, 1), ones8(8, 1);
    ref::Owned o9(interp, TENSOR_DOUBLE, ones9), o9b(interp, TENSOR_DOUBLE, ones9), o10(interp, TENSOR_DOUBLE, ones10),
        o8(interp, TENSOR_DOUBLE, ones8);
    auto mul = [&](Tensor *a, Tensor *b, int i, int j) {
        Made res;
        Tensor *fs[2] = {a, b};
        const int idx[2] = {i, j};
        int code = OrvexMultiply(interp, fs, idx, &res.t);
        // A failed product must leave no data behind in the result.
        EXPECT_TRUE(code == TCL_OK || res.t.data == nullptr);
        return code == TCL_OK ? std::string("ok") : Result();
    };
    EXPECT_EQ(mul(&m23.t, &m33.t, 2, 0), "Index # out of range for first tensor");
    EXPECT_EQ(mul(&m23.t, &m33.t, -1, 0), "Index # out of range for first tensor");
    EXPECT_EQ(mul(&m23.t, &m33.t, 1, 1), "ok");
    EXPECT_EQ(mul(&m23.t, &m33.t, 1, 2), "Index # out of range for second tensor");
    EXPECT_EQ(mul(&m23.t, &m33.t, 1, -1), "Index # out of range for second tensor");
    // Both positions are valid here, so the check of the extents is reached and reports 2 against
    // 3.
    EXPECT_EQ(mul(&m23.t, &m33.t, 0, 0), "Dimensions of contracted indices do not match (2 != 3)");
    EXPECT_EQ(mul(&o9.t, &o9b.t, 0, 0), "ok");
    EXPECT_EQ(mul(&o9.t, &o10.t, 0, 0), "Order of tensor product exceeds limit");
    EXPECT_EQ(mul(&m23.t, &v3.t, 1, 0), "ok");

    auto outer = [&](Tensor *a, Tensor *b) {
        Made res;
        Tensor *fs[2] = {a, b};
        return OrvexOuterProduct(interp, fs, &res.t) == TCL_OK ? std::string("ok") : Result();
    };
    // No index disappears in an outer product, so 8 and 9 already exceed the limit and 8 and 8
    // just meet it.
    EXPECT_EQ(outer(&o8.t, &o9.t), "dimension of outer product is too large");
    EXPECT_EQ(outer(&o8.t, &o8.t), "ok");

    // The number in a message is the position in the list and not the index given: for 0, 5 it
    // names #1. A list longer than the order is reported as such even though it also contains a
    // duplicate.
    struct {
        std::vector<int> sel;
        Tensor *t;
        const char *want;
    } cc[] = {
        {{0, 1}, &m33.t, "ok"},
        {{0, 1, 0}, &m33.t, "Length of index list is greater than tensor order"},
        {{0, 5}, &m33.t, "Index #1 is out of range"},
        {{-1}, &m33.t, "Index #0 is out of range"},
        {{0, 0}, &m33.t, "Index #1 is a duplicate of a previous index"},
        {{0, 1}, &m23.t, "selected indices do not all have the same dimension"},
    };
    for (auto &c : cc) {
        Made res;
        int code = OrvexContract(interp, c.t, static_cast<int>(c.sel.size()), c.sel.data(), &res.t);
        EXPECT_EQ(code == TCL_OK ? std::string("ok") : Result(), c.want);
    }
}

TEST_F(Products, TraceAndEmptyResults) {
    ref::Owned m(interp, TENSOR_INT, {3, 3});
    for (int i = 0; i < 9; i++) static_cast<int32_t *>(m.t.data)[i] = i;
    Made tr;
    const int sel[2] = {0, 1};
    ASSERT_EQ(OrvexContract(interp, &m.t, 2, sel, &tr.t), TCL_OK);
    EXPECT_EQ(tr.t.order, 0);
    // The diagonal of the numbers 0 to 8 is 0, 4 and 8, which add up to 12, as a double although
    // the matrix is int.
    EXPECT_EQ(*static_cast<double *>(tr.t.data), 12.0);

    // Zero-length contracted index: zeros of the result type.
    ref::Owned a(interp, TENSOR_FLOAT, {2, 0}), b(interp, TENSOR_FLOAT, {0, 3});
    // Neither factor has any elements, yet the result is 2 by 3 and has storage, because the
    // missing extent is the one summed over.
    Made z;
    Tensor *fs[2] = {&a.t, &b.t};
    const int idx[2] = {1, 0};
    ASSERT_EQ(OrvexMultiply(interp, fs, idx, &z.t), TCL_OK);
    ASSERT_EQ(z.t.type, TENSOR_FLOAT);
    ASSERT_NE(z.t.data, nullptr);
    for (int i = 0; i < 6; i++) EXPECT_EQ(static_cast<float *>(z.t.data)[i], 0.0f);

    // A kept extent 0: no storage.
    ref::Owned c(interp, TENSOR_DOUBLE, {0, 2}), d(interp, TENSOR_DOUBLE, {2, 4});
    // The reverse case: the sums have two terms each, but there are no rows to store them in. The
    // shape 0 by 4 is still filled in.
    Made e;
    Tensor *gs[2] = {&c.t, &d.t};
    ASSERT_EQ(OrvexMultiply(interp, gs, idx, &e.t), TCL_OK);
    EXPECT_EQ(e.t.data, nullptr);
    EXPECT_EQ(e.t.order, 2);
    EXPECT_EQ(e.t.dims[0], 0);
    EXPECT_EQ(e.t.dims[1], 4);
}

TEST_F(Products, ResultShapesGoThroughTheSizeLimit) {
    // The factors are small, while either product would have 65536 * 65536 = 2^32 elements, a
    // count that wraps to 0 in 32 bits. The calls have to refuse the shape without leaving storage
    // behind.
    ref::Owned a(interp, TENSOR_BYTE, {65536, 1}), b(interp, TENSOR_BYTE, {1, 65536});
    Made res;
    Tensor *fs[2] = {&a.t, &b.t};
    const int idx[2] = {1, 0};
    // Taken after the factors exist, so the comparison at the end concerns what the two failed
    // calls allocated.
    long live = orvex::StorageLiveCount();
    EXPECT_EQ(OrvexMultiply(interp, fs, idx, &res.t), TCL_ERROR);
    EXPECT_EQ(Result(), "Number of tensor elements is too large");
    EXPECT_EQ(res.t.data, nullptr);
    Made outer;
    EXPECT_EQ(OrvexOuterProduct(interp, fs, &outer.t), TCL_ERROR);
    EXPECT_EQ(Result(), "Number of tensor elements is too large");
    EXPECT_EQ(orvex::StorageLiveCount(), live);
}

TEST_F(Products, AllocationFailuresLeaveNothingAllocated) {
    // Both factors need packing (contracted index first in the first factor,
    // last in the second) and the result is not double, so the product asks
    // for four blocks: result, two packed factors, the sums.  Fail each.
    ref::Owned a(interp, TENSOR_INT, {3, 4}), b(interp, TENSOR_INT, {5, 3});
    ref::Rng r(3);
    a.Fill(r);
    b.Fill(r);
    Tensor *fs[2] = {&a.t, &b.t};
    const int idx[2] = {0, 1};
    // n says which request fails. At n = 4 three blocks have already been granted, and all of them
    // have to be given back.
    for (long n = 1; n <= 4; n++) {
        long live = orvex::StorageLiveCount();
        Made res;
        orvex::StorageFailAfter(n, false);
        EXPECT_EQ(OrvexMultiply(interp, fs, idx, &res.t), TCL_ERROR) << n;
        // Failing is switched off before the checks, so it cannot reach storage requested later.
        orvex::StorageFailAfter(0, false);
        EXPECT_EQ(Result(), "couldn't allocate memory for tensor");
        EXPECT_EQ(res.t.data, nullptr);
        EXPECT_EQ(orvex::StorageLiveCount(), live) << n;
    }
}

}  // namespace
