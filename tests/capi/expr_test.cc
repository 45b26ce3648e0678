// Products of orvex::expr against the plain walk: every combination of all
// index names visited in row-major order (the last name fastest), each
// result element accumulating l*r (or l/r, l for a zero divisor) from 0.0.
// Results must agree bit for bit.  Also: clean failure and no leaked
// storage when any allocation of a statement fails.  Reductions against
// their plain loop, and the functions of the apply table added from C.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/storage.h"
#include "interp_fixture.h"

namespace {

struct Named {
    std::vector<std::string> names;
    std::vector<int> dims;
    const double *data;
};

// The plain walk of a product of two named tensors.
std::vector<double> ReferenceProduct(const Named &L, const Named &R, char op, std::vector<int> *resultDims) {
    std::vector<std::string> all = L.names;
    std::vector<int> ext = L.dims;
    std::vector<bool> shared(L.names.size(), false);
    for (size_t q = 0; q < R.names.size(); q++) {
        bool found = false;
        for (size_t p = 0; p < L.names.size(); p++)
            if (L.names[p] == R.names[q]) {
                shared[p] = true;
                found = true;
            }
        if (!found) {
            all.push_back(R.names[q]);
            ext.push_back(R.dims[q]);
            shared.push_back(false);
        }
    }
    auto pos = [&](const std::string &n) {
        for (size_t i = 0; i < all.size(); i++)
            if (all[i] == n) return static_cast<int>(i);
        return -1;
    };
    std::vector<int> resPos;
    resultDims->clear();
    for (size_t i = 0; i < all.size(); i++)
        if (!shared[i]) {
            resPos.push_back(static_cast<int>(i));
            resultDims->push_back(ext[i]);
        }
    size_t total = 1;
    for (int d : *resultDims) total *= d;
    std::vector<double> e(total, 0.0);
    int n = static_cast<int>(all.size());
    std::vector<int> lo(n, 0), hi(n), idx(n, 0);
    for (int i = 0; i < n; i++) hi[i] = ext[i] - 1;
    auto offset = [&](const Named &t) {
        size_t off = 0;
        for (size_t d = 0; d < t.names.size(); d++) off = off * t.dims[d] + idx[pos(t.names[d])];
        return off;
    };
    do {
        size_t eo = 0;
        for (size_t k = 0; k < resPos.size(); k++) eo = eo * ext[resPos[k]] + idx[resPos[k]];
        double l = L.data[offset(L)], r = R.data[offset(R)];
        if (op == '*')
            e[eo] += l * r;
        else
            e[eo] += r == 0.0 ? l : l / r;
    } while (Orvex_NextIndex(n, lo.data(), hi.data(), idx.data()));
    return e;
}

class ExprProducts : public InterpTest {
public:
    std::mt19937 gen{20240601};
    // Values of many magnitudes, so that a different order of additions
    // would show in the last bits.
    double Value() {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::uniform_int_distribution<int> ex(-12, 12);
        return std::ldexp(u(gen), ex(gen));
    }
    Tensor *MakeTensor(const std::string &name, const std::vector<int> &dims, double zeroShare = 0.0) {
        std::string sz;
        for (int d : dims) sz += std::to_string(d) + " ";
        EXPECT_EQ(Eval("orvex::create " + name + " -type double -size {" + sz + "}"), "");
        Tensor *t = Orvex_Lookup(interp, name.c_str());
        double *p = static_cast<double *>(t->data);
        std::bernoulli_distribution zero(zeroShare);
        for (int i = 0; i < Orvex_NElements(t); i++) p[i] = zero(gen) ? 0.0 : Value();
        return t;
    }
    static Named N(const Tensor *t, std::vector<std::string> names) {
        return Named{names, std::vector<int>(t->dims, t->dims + t->order), static_cast<const double *>(t->data)};
    }
    // Runs the statement and compares the target's storage with want.
    void ExpectSame(const std::string &stmt, const std::string &target, const std::vector<double> &want) {
        ASSERT_EQ(Eval("orvex::expr {" + stmt + "}"), "") << stmt;
        Tensor *c = Orvex_Lookup(interp, target.c_str());
        ASSERT_EQ(static_cast<size_t>(Orvex_NElements(c)), want.size());
        EXPECT_EQ(std::memcmp(c->data, want.data(), want.size() * sizeof(double)), 0) << stmt;
    }
    // Makes every allocation of the statement fail in turn: each such run
    // fails with the allocator's message, leaves the target's storage as it
    // was and leaves no storage behind; some later run succeeds.
    void ExpectAllocationFailuresClean(const std::string &stmt, const Tensor *target) {
        const size_t bytes = sizeof(double) * static_cast<size_t>(Orvex_NElements(target));
        std::vector<char> before(static_cast<const char *>(target->data), static_cast<const char *>(target->data) + bytes);
        const long live = orvex::StorageLiveCount();
        bool succeeded = false;
        for (long n = 1; n < 400 && !succeeded; n++) {
            orvex::StorageFailAfter(n, false);
            std::string r = Eval(stmt);
            orvex::StorageFailAfter(0, false);
            ASSERT_EQ(orvex::StorageLiveCount(), live) << "failing allocation " << n;
            if (r.empty()) {
                succeeded = true;
            } else {
                ASSERT_EQ(r, "ERROR: couldn't allocate memory for tensor") << "failing allocation " << n;
                ASSERT_EQ(std::memcmp(target->data, before.data(), bytes), 0);
            }
        }
        EXPECT_TRUE(succeeded);
    }
};

TEST_F(ExprProducts, MatrixProductsMatchThePlainWalk) {
    const int sizes[][3] = {{1, 1, 1}, {3, 5, 2}, {37, 53, 29}, {70, 131, 90}, {2, 300, 3}};
    for (auto &s : sizes) {
        Tensor *A = MakeTensor("A", {s[0], s[1]});
        Tensor *B = MakeTensor("B", {s[1], s[2]});
        MakeTensor("C", {s[0], s[2]});
        std::vector<int> rd;
        std::vector<double> want = ReferenceProduct(N(A, {"i", "j"}), N(B, {"j", "k"}), '*', &rd);
        ExpectSame("C(i,k) = A(i,j) * B(j,k)", "C", want);
        Eval("rename A {}; rename B {}; rename C {}");
    }
}

TEST_F(ExprProducts, OuterProductAndTrace) {
    Tensor *A = MakeTensor("A", {17});
    Tensor *B = MakeTensor("B", {23});
    MakeTensor("O", {17, 23});
    std::vector<int> rd;
    ExpectSame("O(i,j) = A(i) * B(j)", "O", ReferenceProduct(N(A, {"i"}), N(B, {"j"}), '*', &rd));

    Tensor *M = MakeTensor("M", {41, 41});
    MakeTensor("x", {});
    double tr = 0.0;
    const double *m = static_cast<const double *>(M->data);
    for (int j = 0; j < 41; j++) tr += m[j * 41 + j];
    ExpectSame("x() = M(i,i)", "x", {tr});

    // A dot product: every name shared, an order-0 tensor.
    Tensor *D = MakeTensor("D", {17});
    ExpectSame("x() = A(i) * D(i)", "x", ReferenceProduct(N(A, {"i"}), N(D, {"i"}), '*', &rd));
}

TEST_F(ExprProducts, SharedNamesInAnyPositionSumInTheLeftFactorsOrder) {
    std::vector<int> rd;
    // A(i,j,k) * B(j,l): result (i,k,l)
    Tensor *A = MakeTensor("A", {6, 11, 5});
    Tensor *B = MakeTensor("B", {11, 7});
    MakeTensor("C", {6, 5, 7});
    ExpectSame("C(i,k,l) = A(i,j,k) * B(j,l)", "C", ReferenceProduct(N(A, {"i", "j", "k"}), N(B, {"j", "l"}), '*', &rd));
    EXPECT_EQ(rd, (std::vector<int>{6, 5, 7}));

    // Shared names in the opposite order on the right: the sum still runs
    // over (j, k) row-major.
    Tensor *R = MakeTensor("R", {5, 11});
    MakeTensor("v", {6});
    ExpectSame("v(i) = A(i,j,k) * R(k,j)", "v", ReferenceProduct(N(A, {"i", "j", "k"}), N(R, {"k", "j"}), '*', &rd));

    // Free and shared names interleaved on both sides.
    Tensor *P = MakeTensor("P", {4, 3, 9});
    Tensor *Q = MakeTensor("Q", {9, 8, 4});
    MakeTensor("S", {3, 8});
    ExpectSame("S(i,l) = P(j,i,k) * Q(k,l,j)", "S", ReferenceProduct(N(P, {"j", "i", "k"}), N(Q, {"k", "l", "j"}), '*', &rd));
    // The target's written order decides the layout: the same numbers transposed.
    std::vector<double> want = ReferenceProduct(N(P, {"j", "i", "k"}), N(Q, {"k", "l", "j"}), '*', &rd);
    std::vector<double> t(want.size());
    for (int i = 0; i < 3; i++)
        for (int l = 0; l < 8; l++) t[l * 3 + i] = want[i * 8 + l];
    MakeTensor("T", {8, 3});
    ExpectSame("T(l,i) = P(j,i,k) * Q(k,l,j)", "T", t);
}

TEST_F(ExprProducts, DivisionProductsMatchThePlainWalk) {
    std::vector<int> rd;
    Tensor *A = MakeTensor("A", {9, 31}, 0.1);
    Tensor *B = MakeTensor("B", {31, 12}, 0.3);
    MakeTensor("C", {9, 12});
    ExpectSame("C(i,k) = A(i,j) / B(j,k)", "C", ReferenceProduct(N(A, {"i", "j"}), N(B, {"j", "k"}), '/', &rd));
    Tensor *D = MakeTensor("D", {12, 31}, 0.3);
    ExpectSame("C(i,k) = A(i,j) / D(k,j)", "C", ReferenceProduct(N(A, {"i", "j"}), N(D, {"k", "j"}), '/', &rd));
}

// Every allocation a statement makes is made to fail in turn: the statement
// fails with the allocator's message, stores nothing, and leaves no storage
// behind.
TEST_F(ExprProducts, FailedAllocationsLeaveNothingBehind) {
    MakeTensor("A", {4, 5});
    MakeTensor("B", {5, 3});
    MakeTensor("V", {3});
    Tensor *C = MakeTensor("C", {3, 4});
    const std::string stmt =
        "orvex::expr {C(k,i) = A(i,j) * B(j,k) * A(l=0:2, l=1:3) + 2 - A(i,j=(0,1)) * B(j=(1,2),k) / V(k) * V(k)"
        " + -(1 - C(k,i))}";
    ExpectAllocationFailuresClean(stmt, C);
}

// A reduction over the middle name of a 3-index tensor, and over the outer
// two, by the plain loop: for each kept index, the reduced indices in
// increasing row-major order from the start value (max/min from the first
// term), the mean being the sum over the count.
TEST_F(ExprProducts, ReductionsMatchThePlainLoop) {
    const int d0 = 7, d1 = 33, d2 = 5;
    Tensor *A = MakeTensor("A", {d0, d1, d2});
    MakeTensor("M", {d0, d2});
    MakeTensor("V", {d1});
    const double *a = static_cast<const double *>(A->data);
    auto at = [&](int i, int j, int k) { return a[(i * d1 + j) * d2 + k]; };
    auto step = [](const std::string &op, double acc, double x, bool first) {
        if (first && (op == "max" || op == "min")) return x;
        if (op == "prod") return acc * x;
        if (op == "max") return x > acc || std::isnan(x) ? x : acc;
        if (op == "min") return x < acc || std::isnan(x) ? x : acc;
        return acc + x;
    };
    for (std::string op : {"sum", "prod", "max", "min", "mean"}) {
        const double start = op == "prod" ? 1.0 : 0.0;
        std::vector<double> want;
        for (int i = 0; i < d0; i++)
            for (int k = 0; k < d2; k++) {
                double acc = start;
                for (int j = 0; j < d1; j++) acc = step(op, acc, at(i, j, k), j == 0);
                want.push_back(op == "mean" ? acc / d1 : acc);
            }
        ExpectSame("M(i,k) = " + op + "(j : A(i,j,k))", "M", want);
        want.clear();
        for (int j = 0; j < d1; j++) {
            double acc = start;
            for (int i = 0; i < d0; i++)
                for (int k = 0; k < d2; k++) acc = step(op, acc, at(i, j, k), i == 0 && k == 0);
            want.push_back(op == "mean" ? acc / (d0 * d2) : acc);
        }
        ExpectSame("V(j) = " + op + "(k, i : A(i,j,k))", "V", want);
    }
}

double Halve(double x) { return x / 2; }
double Negated(double x) { return -x; }
double RealCbrt(double x) { return std::cbrt(x); }

// Functions added from C are called by statements like the built-in ones;
// a replaced built-in calls the replacement; a name registered without a
// function is no function, so the statement is read as a section.
TEST_F(ExprProducts, StatementsCallFunctionsAddedFromC) {
    ASSERT_EQ(Eval("orvex::create v -type double -initial {1 -8 27}; orvex::create w -type double -size {3}"), "");
    Orvex_AddApplyFunc("exprhalve", Halve);
    EXPECT_EQ(Eval("orvex::expr {w(i) = exprhalve(v(i)) + exprhalve(1)}; w"), "1.0 -3.5 14.0");
    Orvex_AddApplyFunc("cbrt", Negated);
    EXPECT_EQ(Eval("orvex::expr {w(i) = cbrt(v(i))}; w"), "-1.0 8.0 -27.0");
    Orvex_AddApplyFunc("cbrt", RealCbrt);
    EXPECT_EQ(Eval("orvex::expr {w(i) = cbrt(v(i))}; w"), Eval("orvex::create u -initial {1 -8 27}; u apply cbrt; u"));
    Orvex_AddApplyFunc("exprhalve", nullptr);
    EXPECT_EQ(Eval("orvex::expr {w(i) = exprhalve(v(i))}"), "ERROR: Expected ',' or ')'");
}

// Every allocation of a statement with calls and reductions may fail: the
// statement then fails cleanly, stores nothing and leaves no storage behind.
TEST_F(ExprProducts, FailedAllocationsInCallsAndReductionsLeaveNothingBehind) {
    MakeTensor("A", {4, 5});
    MakeTensor("V", {5});
    Tensor *C = MakeTensor("C", {4});
    const std::string stmt =
        "orvex::expr {C(i) = sqrt(sum(j : square(A(i,j)))) + max(j : A(i,j) - 2 * A(i,j)) * exp(-mean(j, i : A(i,j)))"
        " - prod(j : abs(A(i,j)))}";
    ExpectAllocationFailuresClean(stmt, C);
}

}  // namespace
