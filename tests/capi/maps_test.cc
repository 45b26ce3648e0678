// Element maps, min/max, summary statistics, export to arrays and C arrays:
// the run kernels against reference walks over random sections of every
// type, the apply function table (also from several threads), and the
// C-array functions.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cmd/commands.h"
#include "core/storage.h"
#include "core/tcl_compat.h"
#include "interp_fixture.h"
#include "ops/stats.h"
#include "reference_walk.h"

namespace {

using Maps = InterpTest;

// A random tensor and a random section of it (sometimes with an empty range,
// often with dimensions holding one index).
struct RandomSection {
    // The length of this vector is the order of the section; an empty vector describes a scalar.
    std::vector<int> dims;
    // Inclusive bounds per dimension. MakeSection sets the first dims.size() entries and leaves
    // the others uninitialized, so every reader has to stop at the order.
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
};

// Draws an order from 0 to 4, then an extent and a range for each dimension. An empty range arises
// here from an extent of 0 alone; with a positive extent lo never exceeds hi.
RandomSection MakeSection(ref::Rng &r) {
    RandomSection s;
    int order = r.Int(0, 4);
    for (int k = 0; k < order; k++) {
        int ext = r.Int(0, 20) == 0 ? 0 : r.Int(1, 6);
        s.dims.push_back(ext);
        if (ext == 0) {
            // With extent 0 there is no index to draw, so the range is written as 0 to -1. Falling
            // through to the draws below would ask for a number between 0 and -1.
            s.lo[k] = 0;
            s.hi[k] = -1;
        } else if (r.Int(0, 3) == 0) {
            s.lo[k] = s.hi[k] = r.Int(0, ext - 1);
        } else {
            // hi is drawn from lo upwards to keep the range in order: with extent 6 and lo 2, hi
            // is one of 2 to 5.
            s.lo[k] = r.Int(0, ext - 1);
            s.hi[k] = r.Int(s.lo[k], ext - 1);
        }
    }
    return s;
}

// Random contents, with NaNs in the floating types.
void FillWithNaNs(ref::Owned &o, ref::Rng &r) {
    o.Fill(r);
    // Integer elements cannot hold a NaN, so those tensors keep what Fill gave them.
    if (o.t.type != TENSOR_DOUBLE && o.t.type != TENSOR_FLOAT) return;
    int n = Orvex_NElements(&o.t);
    int es = Orvex_ElemSize(o.t.type);
    // The loop covers the whole tensor rather than the section, so NaNs also lie outside the range
    // a kernel may touch.
    for (int i = 0; i < n; i++)
        if (r.Int(0, 7) == 0)
            Orvex_SetElemValue(static_cast<char *>(o.t.data) + i * es, o.t.type,
                               std::numeric_limits<double>::quiet_NaN());
}

// Visits every element of a section with the index-vector odometer.
template <class F>
void RefWalk(Tensor *t, const int *lo, const int *hi, F &&f) {
    // The loop below runs its body before it asks for the next index, so a tensor without storage
    // or an empty range has to leave here; otherwise the callback would receive an element that
    // does not exist.
    if (!t->data || ref::Empty(t->order, lo, hi)) return;
    int idx[TENSOR_MAX_ORDER];
    // For order 0 this copies nothing and the body still runs once, which is how a scalar gets
    // visited.
    std::memcpy(idx, lo, sizeof(int) * t->order);
    do {
        f(idx, Orvex_GetElemPtr(t, idx));
    } while (Orvex_NextIndex(t->order, lo, hi, idx));
}

// Writes an index vector in the braced form that the index result of OrvexMinMax is compared with:
// {1 2} for two indices, {} for a scalar.
std::string IndexText(const int *idx, int n) {
    std::string s = "{";
    for (int i = 0; i < n; i++) s += (i ? " " : "") + std::to_string(idx[i]);
    return s + "}";
}

// Lets Tcl format the two numbers as a list, so the expected text follows the same rules as an
// interpreter result, 1.0 and not 1 for example. Formatting with std::to_string would not match.
std::string DoublePair(double a, double b) {
    Tcl_Obj *l = Tcl_NewObj();
    // The reference keeps the list alive while it is filled and read. The text belongs to the
    // object, so it is copied into s before the reference is dropped.
    Tcl_IncrRefCount(l);
    Tcl_ListObjAppendElement(nullptr, l, Tcl_NewDoubleObj(a));
    Tcl_ListObjAppendElement(nullptr, l, Tcl_NewDoubleObj(b));
    std::string s = Tcl_GetString(l);
    Tcl_DecrRefCount(l);
    return s;
}

// Reference for the comparison that OrvexPutIntoArray picks by number. With a NaN element only 0
// and 2 hold, since every ordered comparison and the equality are false. A number outside 0 to 6
// selects nothing.
bool Holds(int pos, double e, double v) {
    switch (pos) {
    case 0: return true;
    case 1: return e == v;
    case 2: return e != v;
    case 3: return e > v;
    case 4: return e >= v;
    case 5: return e < v;
    case 6: return e <= v;
    default: return false;
    }
}

// Functions with the signature Orvex_AddApplyFunc takes. Their effects differ, so a chain of
// applies shows in its numbers which function each name reached.
double Twice(double x) { return 2 * x; }
double PlusOne(double x) { return x + 1; }
double PlusTwo(double x) { return x + 2; }
// Gives std::sin, which is overloaded, one plain address. It serves as the reference for the
// built-in and is registered again after a test has replaced it.
double RealSin(double x) { return std::sin(x); }

// The type comes from iter % 6 and the kernel from (iter / 6) % 4, so each block of 24 iterations
// meets all type and kernel pairs, 25 times over the run. Iteration 20, for instance, is type 2
// with kind 3.
TEST_F(Maps, MapKernelsMatchReferenceWalksOverRandomSections) {
    ref::Rng r(2024);
    for (int iter = 0; iter < 600; iter++) {
        RandomSection s = MakeSection(r);
        int type = iter % 6;
        ref::Owned t(interp, type, s.dims);
        FillWithNaNs(t, r);
        const int *lo = s.lo, *hi = s.hi;
        const int kind = (iter / 6) % 4;
        // The reference starts from the same contents, NaNs included, and is changed inside the
        // section only. The comparison at the end covers the whole tensor, so a kernel that writes
        // outside its section fails too.
        ref::Owned want(t);
        switch (kind) {
        case 0: {
            const char *name = r.Int(0, 1) ? "floor" : "sin";
            // The cast selects the double overload of std::floor; without it the conditional
            // expression could not tell which function is meant.
            double (*f)(double) = name[0] == 'f' ? static_cast<double (*)(double)>(std::floor) : RealSin;
            RefWalk(&want.t, lo, hi, [&](const int *, void *p) {
                Orvex_SetElemValue(p, type, f(Orvex_GetElemValue(p, type)));
            });
            ASSERT_EQ(OrvexApplyFunc(interp, &t.t, lo, hi, name), TCL_OK);
            break;
        }
        case 1: {
            // The two bounds are drawn independently, so low may be greater than high. The order
            // of the tests then matters: with low 5 and high 2, an element 3 becomes 5 and an
            // element 7 becomes 2.
            double low = r.Value(type), high = r.Value(type);
            RefWalk(&want.t, lo, hi, [&](const int *, void *p) {
                // A NaN element fails both comparisons and keeps its bytes.
                double e = Orvex_GetElemValue(p, type);
                if (low > e) Orvex_SetElemValue(p, type, low);
                else if (e > high) Orvex_SetElemValue(p, type, high);
            });
            OrvexSaturate(&t.t, lo, hi, low, high);
            break;
        }
        case 2: {
            // Each element is used as an index into the table, cut to a whole number and held
            // within its ends. With three entries, -2 takes entry 0, 1.9 takes entry 1 and 7 takes
            // entry 2.
            std::vector<double> table(r.Int(1, 5));
            for (double &v : table) v = r.Value(type);
            const int n = static_cast<int>(table.size());
            RefWalk(&want.t, lo, hi, [&](const int *, void *p) {
                double e = Orvex_GetElemValue(p, type);
                // A NaN would slip past both range tests below and reach the conversion to int,
                // which is undefined for it; the rule is that such an element stays as it is.
                if (std::isnan(e)) return;
                // The range is tested on the double, before the conversion, because converting a
                // value that does not fit an int is undefined.
                int i = e < 0 ? 0 : e >= n ? n - 1 : static_cast<int>(e);
                Orvex_SetElemValue(p, type, table[i]);
            });
            OrvexSubst(&t.t, lo, hi, n, table.data());
            break;
        }
        default: {
            // k is both the value stored and, after the walk, the number of elements visited,
            // which is what OrvexSequ has to return. A 2 by 3 section gets 0 to 5 and the call
            // returns 6; an empty one returns 0.
            int k = 0;
            RefWalk(&want.t, lo, hi, [&](const int *, void *p) { Orvex_SetElemValue(p, type, k++); });
            EXPECT_EQ(OrvexSequ(&t.t, lo, hi), k);
            break;
        }
        }
        ASSERT_TRUE(t.SameBytes(want)) << "iter " << iter << " type " << type << " kind " << kind;
    }
}

TEST_F(Maps, MinMaxMatchesReferenceWalkOverRandomSections) {
    ref::Rng r(77);
    for (int iter = 0; iter < 600; iter++) {
        RandomSection s = MakeSection(r);
        int type = iter % 6;
        ref::Owned t(interp, type, s.dims);
        FillWithNaNs(t, r);
        // Small whole numbers replace the entire contents, NaNs included, so the extremes occur
        // many times and the index check depends on which of several equal elements is reported.
        if (r.Int(0, 3) == 0 && t.t.data) {  // plenty of ties
            int n = Orvex_NElements(&t.t);
            for (int i = 0; i < n; i++)
                Orvex_SetElemValue(static_cast<char *>(t.t.data) + i * Orvex_ElemSize(type), type, r.Int(0, 2));
        }
        const int order = t.t.order;
        std::string wantValues, wantIndices;
        // Nothing to look at: the values are the inverted pair 1.0 and 0.0, and each index is -1,
        // so an order 2 section gives {-1 -1} {-1 -1}.
        if (!t.t.data || ref::Empty(order, s.lo, s.hi)) {
            int none[TENSOR_MAX_ORDER];
            for (int i = 0; i < order; i++) none[i] = -1;
            wantValues = DoublePair(1.0, 0.0);
            wantIndices = IndexText(none, order) + " " + IndexText(none, order);
        } else {
            int minI[TENSOR_MAX_ORDER], maxI[TENSOR_MAX_ORDER];
            // Both positions start at the first element of the section, matching the starting
            // values below. They stay there when no later element is strictly smaller or larger.
            std::memcpy(minI, s.lo, sizeof(int) * order);
            std::memcpy(maxI, s.lo, sizeof(int) * order);
            // Starting from the first element decides how NaNs behave. If it is a NaN, no
            // comparison ever succeeds and both results stay NaN at that index; a NaN further on
            // is skipped, so 3, NaN, 1 gives 1 and 3.
            double mn = Orvex_GetElemValue(Orvex_GetElemPtr(&t.t, s.lo), type), mx = mn;
            RefWalk(&t.t, s.lo, s.hi, [&](const int *idx, void *p) {
                double e = Orvex_GetElemValue(p, type);
                // The strict comparisons keep the earliest of equal elements in walk order.
                if (e > mx) { mx = e; std::memcpy(maxI, idx, sizeof(int) * order); }
                if (e < mn) { mn = e; std::memcpy(minI, idx, sizeof(int) * order); }
            });
            wantValues = DoublePair(mn, mx);
            wantIndices = IndexText(minI, order) + " " + IndexText(maxI, order);
        }
        // The last argument chooses the answer: 0 asks for the two values, 1 for their index
        // vectors. Both forms are run on the same section.
        ASSERT_EQ(OrvexMinMax(interp, &t.t, s.lo, s.hi, 0), TCL_OK);
        ASSERT_EQ(Result(), wantValues) << "iter " << iter;
        ASSERT_EQ(OrvexMinMax(interp, &t.t, s.lo, s.hi, 1), TCL_OK);
        ASSERT_EQ(Result(), wantIndices) << "iter " << iter;
    }
}

TEST_F(Maps, StatsMatchReferenceWalkOverRandomSections) {
    ref::Rng r(78);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Compares bits, because a NaN is unequal to itself under == and a negative zero would pass
    // for a positive one.
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int iter = 0; iter < 600; iter++) {
        RandomSection s = MakeSection(r);
        int type = iter % 6;
        ref::Owned t(interp, type, s.dims);
        FillWithNaNs(t, r);
        int64_t n = 0;
        double sum = 0.0, mn = 0.0, mx = 0.0;
        bool sawNaN = false;
        RefWalk(&t.t, s.lo, s.hi, [&](const int *, void *p) {
            double e = Orvex_GetElemValue(p, type);
            // The first element seeds both extremes whatever its value, so the starting 0.0 never
            // takes part in the comparison.
            if (n == 0 || e < mn) mn = e;
            if (n == 0 || e > mx) mx = e;
            sawNaN |= std::isnan(e);
            sum += e;
            n++;
        });
        // For an empty section this divides by zero and gives a NaN, which has no effect: the
        // second walk visits nothing and the expected values are set explicitly below.
        double mean = sum / n, ss = 0.0;
        // The deviations need the finished mean, hence a second walk. The divisor is n and not n -
        // 1: for 1 and 3 the mean is 2, the squares add up to 2, and the result is the root of 2 /
        // 2, which is 1.
        RefWalk(&t.t, s.lo, s.hi, [&](const int *, void *p) {
            double d = Orvex_GetElemValue(p, type) - mean;
            ss += d * d;
        });
        // Every NaN reported is the positive quiet one; nothing sums to 0.0.
        double want[5] = {sum, mean, mn, mx, std::sqrt(ss / n)};
        // One NaN element turns all five values into NaN, the minimum and maximum included, unlike
        // OrvexMinMax. Assigning the constant also replaces the sign and payload that arithmetic
        // may have left in a NaN, which the bit comparison would notice.
        for (double &w : want)
            if (n == 0 || sawNaN || std::isnan(w)) w = nan;
        if (n == 0) want[0] = 0.0;
        orvex::SectionStats got = orvex::StatsOf(&t.t, s.lo, s.hi);
        ASSERT_EQ(got.count, n) << "iter " << iter;
        const double gotv[5] = {got.sum, got.mean, got.min, got.max, got.std};
        for (int k = 0; k < 5; k++) ASSERT_TRUE(same(gotv[k], want[k])) << "iter " << iter << " value " << k;
    }
}

// Collects the expected array as text, keyed by element name, and compares it with what the script
// level reports for the real one.
TEST_F(Maps, PutIntoArrayMatchesReferenceWalk) {
    ref::Rng r(99);
    for (int iter = 0; iter < 300; iter++) {
        RandomSection s = MakeSection(r);
        int type = iter % 6;
        ref::Owned t(interp, type, s.dims);
        FillWithNaNs(t, r);
        const int order = t.t.order;
        // 7 is one past the last comparison, so those rounds expect the call to succeed and store
        // nothing.
        int pos = r.Int(0, 7);
        double v = r.Int(-2, 3);
        int offsets[TENSOR_MAX_ORDER];
        // The offsets change the names and not the elements read, so an index in a name may be
        // negative.
        for (int i = 0; i < order; i++) offsets[i] = r.Int(-3, 3);
        std::map<std::string, std::string> want;
        RefWalk(&t.t, s.lo, s.hi, [&](const int *idx, void *p) {
            if (!Holds(pos, Orvex_GetElemValue(p, type), v)) return;
            std::string name;
            // Index 1 2 with offsets -3 0 gives the name -2,2. A scalar has no indices and is
            // stored under the empty name.
            for (int i = 0; i < order; i++) name += (i ? "," : "") + std::to_string(idx[i] + offsets[i]);
            // The expected text is taken from the element's own Tcl object, so integer and
            // floating types each appear in their usual form. The reference holds it until the
            // text has been copied.
            Tcl_Obj *o = Orvex_GetElemObj(p, type);
            Tcl_IncrRefCount(o);
            want[name] = Tcl_GetString(o);
            Tcl_DecrRefCount(o);
        });
        // Elements left from the previous round would otherwise show up as extra entries. The
        // option keeps the first round, when no array exists yet, from failing.
        Eval("unset -nocomplain arr");
        Tcl_Obj *name = Tcl_NewStringObj("arr", -1);
        Tcl_IncrRefCount(name);
        ASSERT_EQ(OrvexPutIntoArray(interp, &t.t, s.lo, s.hi, name, pos, v, offsets), TCL_OK) << Result();
        Tcl_DecrRefCount(name);
        std::map<std::string, std::string> got;
        Eval("array get arr");
        Tcl_Obj *l = Tcl_GetObjResult(interp);
        Tcl_Size n;
        Tcl_Obj **items;
        ASSERT_EQ(Tcl_ListObjGetElements(interp, l, &n, &items), TCL_OK);
        // The list alternates names and values. Tcl returns them in no particular order, so they
        // go into a map before the comparison.
        for (int i = 0; i + 1 < n; i += 2) got[Tcl_GetString(items[i])] = Tcl_GetString(items[i + 1]);
        ASSERT_EQ(got, want) << "iter " << iter << " type " << type << " pos " << pos;
    }
}

TEST_F(Maps, AddApplyFuncReplacesAddsAndRejectsNull) {
    // The values carry through the test: the sines here are doubled by the replacement function in
    // the next check.
    ASSERT_EQ(Eval("orvex::create t -initial {0.5 1}; t apply sin; t"), "0.479425538604203 0.8414709848078965");
    Orvex_AddApplyFunc("sin", Twice);
    EXPECT_EQ(Eval("t apply sin; t"), "0.958851077208406 1.682941969615793");
    EXPECT_EQ(Eval("t apply fabs; t apply floor; t"), "0.0 1.0");  // other built-ins untouched
    Orvex_AddApplyFunc("plusone", PlusOne);
    Orvex_AddApplyFunc("plustwo", PlusTwo);
    // Starting from 0 and 1, adding 1 and then 2 gives 3 and 4; sin still means Twice, so the
    // result is 6 and 8.
    EXPECT_EQ(Eval("t apply plusone; t apply plustwo; t apply sin; t"), "6.0 8.0");
    // t holds 6 and 8 at this point, so a new tensor with those values has to take the same path
    // through the untouched built-ins.
    EXPECT_EQ(Eval("t apply cos; t apply sqrt; t"), Eval("orvex::create c -initial {6 8}; c apply cos; c apply sqrt; c"));
    // A null function makes the name unknown from here on, although it had worked before.
    Orvex_AddApplyFunc("plusone", nullptr);
    EXPECT_EQ(Eval("t apply plusone"), "ERROR: unknown function \"plusone\" in tensor apply");
    // With no element to map, the rejected name gives an empty result and no error.
    EXPECT_EQ(Eval("orvex::create z -size {0}; z apply plusone"), "");
    // Registration takes no interpreter, so the replacement would outlive this test's own one.
    // Other tests apply sin and need the real function back.
    Orvex_AddApplyFunc("sin", RealSin);
    EXPECT_EQ(Eval("orvex::create u -initial {0.5 1}; u apply sin; u"), "0.479425538604203 0.8414709848078965");
}

// Equal as doubles, with the sign of a zero, and NaN equal to NaN.
bool SameDouble(double a, double b) {
    // The plain == accepts 0.0 against -0.0, hence the separate sign test. The payload and sign of
    // a NaN are ignored.
    return std::isnan(a) ? std::isnan(b) : a == b && std::signbit(a) == std::signbit(b);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Maps the values through the named function in a one-dimensional tensor of
// the type; returns the elements read back as doubles.
std::vector<double> ApplyTo(Tcl_Interp *interp, int type, const char *name, const std::vector<double> &in,
                            int *code) {
    ref::Owned t(interp, type, {static_cast<int>(in.size())});
    const int es = Orvex_ElemSize(type);
    char *p = static_cast<char *>(t.t.data);
    // Storing converts to the element type, so the function sees the stored value and not the one
    // in the list.
    for (size_t i = 0; i < in.size(); i++) Orvex_SetElemValue(p + i * es, type, in[i]);
    int lo[1] = {0}, hi[1] = {static_cast<int>(in.size()) - 1};
    *code = OrvexApplyFunc(interp, &t.t, lo, hi, name);
    std::vector<double> out;
    // The elements are read back even when the call failed; callers check code before they use
    // them.
    for (size_t i = 0; i < in.size(); i++) out.push_back(Orvex_GetElemValue(p + i * es, type));
    return out;
}

TEST_F(Maps, AddedBuiltInFunctionsGiveTheCLibraryResultInEveryType) {
    // pi as the C library computes it, so that a wrong constant in rad or
    // deg shows.
    static const double pi = std::acos(-1.0);
    struct Fn {
        const char *name;
        double (*ref)(double);
    };
    // Each lambda captures nothing and so converts to a plain function pointer; pi can be used
    // inside because it is static. The wrappers also settle which overload of the library function
    // is taken.
    const Fn fns[] = {
        {"abs", [](double x) { return std::fabs(x); }},   {"round", [](double x) { return std::round(x); }},
        {"ceil", [](double x) { return std::ceil(x); }},  {"trunc", [](double x) { return std::trunc(x); }},
        {"log2", [](double x) { return std::log2(x); }},  {"log1p", [](double x) { return std::log1p(x); }},
        {"expm1", [](double x) { return std::expm1(x); }}, {"cbrt", [](double x) { return std::cbrt(x); }},
        {"exp2", [](double x) { return std::exp2(x); }},  {"erf", [](double x) { return std::erf(x); }},
        {"rad", [](double x) { return x * (pi / 180.0); }}, {"deg", [](double x) { return x * (180.0 / pi); }},
    };
    // Halves and their neighbours separate the rounding functions, the large values exceed the
    // integer types or the range of a float, and zeros of both signs, infinities and a NaN cover
    // the special cases.
    const std::vector<double> in = {0.3,   -0.3, 0.5,   -0.5,  1.5,    2.5,  -2.5,   1.7,  -1.7, 3,    8,
                                    27,    -27,  1e-10, -1e-9, 100.25, 1e300, -1e300, 45,   -90,  180,  0.0,
                                    -0.0,  kInf, -kInf, kNaN,  -0.999, 4e9,  -3e9,   255.7, 65536.5};
    for (const Fn &f : fns) {
        for (int type = 0; type < 6; type++) {
            int code;
            std::vector<double> got = ApplyTo(interp, type, f.name, in, &code);
            ASSERT_EQ(code, TCL_OK) << f.name << ": " << Result();
            // The element as stored, then the function's result as stored,
            // both through the type's own conversion.
            ref::Owned e(interp, type, {1});
            for (size_t i = 0; i < in.size(); i++) {
                // The expected value passes through the type twice, once as operand and once as
                // result. In a float tensor 0.3 is first rounded to single, and the reference
                // function is given that single.
                Orvex_SetElemValue(e.t.data, type, in[i]);
                const double x = Orvex_GetElemValue(e.t.data, type);
                Orvex_SetElemValue(e.t.data, type, f.ref(x));
                const double w = Orvex_GetElemValue(e.t.data, type);
                EXPECT_TRUE(SameDouble(got[i], w))
                    << f.name << "(" << x << ") type " << type << ": " << got[i] << " want " << w;
            }
        }
    }
}

TEST_F(Maps, AddedBuiltInFunctionsOnExactValues) {
    struct Case {
        const char *name;
        double x, want;
    };
    // Whole-number rounding sends halves away from zero. The case just below 0.5 must give 0:
    // adding 0.5 and taking the floor would give 1, because the sum rounds up. The tiny values
    // near 5e-324 still have a sign, both zeros have sign 0.0, and 1e200 squared overflows to
    // infinity.
    const Case cases[] = {
        {"round", 0.5, 1},        {"round", -0.5, -1},      {"round", 2.5, 3},        {"round", -2.5, -3},
        {"round", 0.49999999999999994, 0}, {"round", -0.4, -0.0}, {"round", -0.0, -0.0}, {"round", kInf, kInf},
        {"ceil", -0.5, -0.0},     {"ceil", 1.2, 2},         {"trunc", -1.7, -1},      {"trunc", -0.5, -0.0},
        {"abs", -0.0, 0.0},       {"abs", -kInf, kInf},     {"abs", -3.5, 3.5},       {"abs", kNaN, kNaN},
        {"sign", -3, -1},         {"sign", 7.5, 1},         {"sign", 5e-324, 1},      {"sign", -5e-324, -1},
        {"sign", 0.0, 0.0},       {"sign", -0.0, 0.0},      {"sign", kInf, 1},        {"sign", -kInf, -1},
        {"sign", kNaN, kNaN},     {"recip", 0.0, kInf},     {"recip", -0.0, -kInf},   {"recip", 4, 0.25},
        {"recip", -kInf, -0.0},   {"recip", kInf, 0.0},     {"recip", kNaN, kNaN},    {"square", -3, 9},
        {"square", -0.0, 0.0},    {"square", -kInf, kInf},  {"square", 1e200, kInf},  {"square", kNaN, kNaN},
        {"log2", 8, 3},           {"log2", 0.0, -kInf},     {"log2", -1, kNaN},       {"exp2", 10, 1024},
        {"exp2", -kInf, 0.0},     {"log1p", -1, -kInf},     {"log1p", -0.0, -0.0},    {"expm1", -kInf, -1},
        {"expm1", -0.0, -0.0},    {"cbrt", -0.0, -0.0},     {"cbrt", -kInf, -kInf},   {"erf", kInf, 1},
        {"erf", -0.0, -0.0},      {"rad", 0.0, 0.0},        {"rad", -0.0, -0.0},      {"deg", -kInf, -kInf},
        {"deg", kNaN, kNaN},
    };
    for (const Case &c : cases) {
        int code;
        // Double is the type to use here: storing does not round, so each result can be compared
        // exactly.
        std::vector<double> got = ApplyTo(interp, TENSOR_DOUBLE, c.name, {c.x}, &code);
        ASSERT_EQ(code, TCL_OK) << c.name;
        EXPECT_TRUE(SameDouble(got[0], c.want)) << c.name << "(" << c.x << ") = " << got[0] << " want " << c.want;
    }
}

double RealAbs(double x) { return std::fabs(x); }
double RealRound(double x) { return std::round(x); }

// An extension that registers one of these names gets its own function, as
// it did before they were built in; a null registration still rejects it.
TEST_F(Maps, RegisteredFunctionReplacesANewBuiltInName) {
    // Both names are built in, so this shows that a registration takes precedence: -1.5 is doubled
    // to -3 instead of losing its sign.
    Orvex_AddApplyFunc("abs", Twice);
    Orvex_AddApplyFunc("round", nullptr);
    EXPECT_EQ(Eval("orvex::create t -initial {-1.5 2}; t apply abs; t"), "-3.0 4.0");
    EXPECT_EQ(Eval("t apply round"), "ERROR: unknown function \"round\" in tensor apply");
    // The neighbouring names keep their meaning: ceil leaves -3 alone and fabs makes it 3.
    EXPECT_EQ(Eval("t apply ceil; t apply fabs; t"), "3.0 4.0");
    // The table is put back for the tests that follow; the last check confirms it, with 1.5
    // rounding to 2.
    Orvex_AddApplyFunc("abs", RealAbs);
    Orvex_AddApplyFunc("round", RealRound);
    EXPECT_EQ(Eval("orvex::create u -initial {-1.5 2}; u apply abs; u apply round; u"), "2.0 2.0");
}

TEST_F(Maps, ApplyFromSeveralThreadsWhileFunctionsAreRegistered) {
    // Registered before any thread starts, so the workers can count on finding the name; later
    // registrations swap one function for another and never remove it.
    Orvex_AddApplyFunc("step", PlusOne);
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    // The workers report through the atomic counter instead of asserting, and leave their loop at
    // the first fault.
    auto worker = [&](int id) {
        // A Tcl interpreter may be used only by the thread that created it, so each worker makes
        // its own. The function table is what they share.
        Tcl_Interp *ip = Tcl_CreateInterp();
        if (Orvex_Init(ip) != TCL_OK) {
            faults++;
        } else {
            std::string name = "t" + std::to_string(id);
            Tcl_Eval(ip, ("orvex::create " + name + " -size {64}").c_str());
            // Each round sets all 64 elements to 0, applies step once and asks for the extremes. A
            // call that changed functions halfway would leave a mixture and report 1.0 2.0.
            for (int i = 0; i < 300; i++) {
                // One call looks the function up once: every element gets
                // the same increment, 1 or 2.
                if (Tcl_Eval(ip, (name + " saturate 0 0; " + name + " apply step; " + name + " minmax").c_str()) !=
                    TCL_OK) {
                    faults++;
                    break;
                }
                std::string mm = Tcl_GetStringResult(ip);
                if (mm != "1.0 1.0" && mm != "2.0 2.0") {
                    faults++;
                    break;
                }
                // Names the registrar is adding while this runs.
                if (Tcl_Eval(ip, (name + " apply extra" + std::to_string(i % 50)).c_str()) != TCL_OK &&
                    std::strncmp(Tcl_GetStringResult(ip), "unknown function", 16) != 0) {
                    // An unregistered name is an accepted answer, as the registrar may not have
                    // reached it yet; any other error counts as a fault.
                    faults++;
                    break;
                }
            }
        }
        // The interpreter goes first, then the data Tcl keeps for this thread, which has to be
        // released by the thread itself before it ends.
        Tcl_DeleteInterp(ip);
        Tcl_FinalizeThread();
    };
    std::thread registrar([&] {
        // It runs for at least 200 rounds even if the workers finish early, so extra0 to extra199
        // all exist afterwards and the final check can rely on extra7.
        for (int i = 0; !stop || i < 200; i++) {
            Orvex_AddApplyFunc("step", i % 2 ? PlusOne : PlusTwo);
            Orvex_AddApplyFunc(("extra" + std::to_string(i % 200)).c_str(), PlusOne);
        }
    });
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    // Set after both workers are done, so registrations continue throughout their run. Without it
    // the registrar would not end and the join below would hang.
    stop = true;
    registrar.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(Eval("orvex::create t -initial {4}; t apply extra7; t apply sqrt; t"), "2.23606797749979");
}

TEST_F(Maps, FloatArrayOfFloatTensorIsItsStorage) {
    ASSERT_EQ(Eval("orvex::create f -type float -initial {0.1 2 3 4}"), "");
    Tensor *t = Orvex_Lookup(interp, "f");
    float *fa = nullptr;
    // Both start at -1 so that a value the call failed to write is noticed.
    int n = -1, mustFree = -1;
    ASSERT_EQ(Orvex_GetFloatArray(interp, "f", &fa, &n, &mustFree), TCL_OK);
    EXPECT_EQ(static_cast<void *>(fa), t->data);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(mustFree, 0);
    // Writing through the pointer changes the tensor, which the script then sees: there is no copy
    // in between.
    fa[1] = 7.5f;
    EXPECT_EQ(Eval("f section {1}"), "7.5");

    double *da = nullptr;
    // Another element type needs a converted copy. The flag is then 1 and the caller releases the
    // block with Tcl_Free.
    ASSERT_EQ(Orvex_GetDoubleArray(interp, "f", &da, &n, &mustFree), TCL_OK);
    EXPECT_NE(static_cast<void *>(da), t->data);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(mustFree, 1);
    // The single is widened as it stands, so it equals 0.1f and not the double 0.1.
    EXPECT_EQ(da[0], static_cast<double>(0.1f));
    EXPECT_EQ(da[1], 7.5);
    Tcl_Free(reinterpret_cast<char *>(da));

    ASSERT_EQ(Eval("orvex::create d -initial {1 2}"), "");
    ASSERT_EQ(Orvex_GetDoubleArray(interp, "d", &da, &n, &mustFree), TCL_OK);
    EXPECT_EQ(static_cast<void *>(da), Orvex_Lookup(interp, "d")->data);
    EXPECT_EQ(mustFree, 0);
}

TEST_F(Maps, CArraysConvertEveryElementType) {
    // The numbers expose each conversion: 16777217 has no exact float, -1 in a short reads back as
    // 65535, 300 in a byte keeps its low 8 bits, 44, and 1e300 becomes infinity as a float.
    struct Case {
        const char *script;
        std::vector<float> f;
        std::vector<double> d;
    } cases[] = {
        {"orvex::create x -type int -initial {16777217 -3}", {16777216.0f, -3.0f}, {16777217.0, -3.0}},
        {"orvex::create x -type unsigned -initial {4294967295 1}", {4294967296.0f, 1.0f}, {4294967295.0, 1.0}},
        {"orvex::create x -type short -initial {-1 7}", {65535.0f, 7.0f}, {65535.0, 7.0}},
        {"orvex::create x -type byte -initial {255 300}", {255.0f, 44.0f}, {255.0, 44.0}},
        {"orvex::create x -initial {0.1 1e300}", {0.1f, std::numeric_limits<float>::infinity()}, {0.1, 1e300}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Eval(c.script), "");
        float *fa;
        double *da;
        int n, mustFree;
        ASSERT_EQ(Orvex_GetFloatArray(interp, "x", &fa, &n, &mustFree), TCL_OK);
        ASSERT_EQ(n, 2);
        EXPECT_EQ(mustFree, 1);
        EXPECT_EQ(std::vector<float>(fa, fa + n), c.f) << c.script;
        Tcl_Free(reinterpret_cast<char *>(fa));
        ASSERT_EQ(Orvex_GetDoubleArray(interp, "x", &da, &n, &mustFree), TCL_OK);
        // Of these cases the double tensor alone can lend its own storage for a double array; the
        // others hand out a copy.
        const bool isDouble = Orvex_Lookup(interp, "x")->type == TENSOR_DOUBLE;
        EXPECT_EQ(mustFree, isDouble ? 0 : 1) << c.script;
        EXPECT_EQ(std::vector<double>(da, da + n), c.d) << c.script;
        if (mustFree) Tcl_Free(reinterpret_cast<char *>(da));
        // Deleting the command frees the name for the next case. It comes after the comparison
        // because a lent pointer refers to the tensor's storage.
        Eval("rename x {}");
    }
    // An extent-0 tensor: no elements, the pointer of its own type is null.
    ASSERT_EQ(Eval("orvex::create e -type float -size {0}"), "");
    float *fa;
    int n, mustFree;
    ASSERT_EQ(Orvex_GetFloatArray(interp, "e", &fa, &n, &mustFree), TCL_OK);
    EXPECT_EQ(fa, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(mustFree, 0);
}

TEST_F(Maps, CArraysFromListsAndTheirErrors) {
    double *da;
    float *fa;
    int n, mustFree;
    ASSERT_EQ(Orvex_GetDoubleArray(interp, "1 2.5 3e2", &da, &n, &mustFree), TCL_OK);
    EXPECT_EQ(std::vector<double>(da, da + n), (std::vector<double>{1, 2.5, 300}));
    EXPECT_EQ(mustFree, 1);
    Tcl_Free(reinterpret_cast<char *>(da));
    ASSERT_EQ(Orvex_GetFloatArray(interp, "0.1 {-2}", &fa, &n, &mustFree), TCL_OK);
    EXPECT_EQ(std::vector<float>(fa, fa + n), (std::vector<float>{0.1f, -2.0f}));
    Tcl_Free(reinterpret_cast<char *>(fa));
    // An empty list still yields a block that the caller has to free, unlike the extent-0 tensor
    // with its null pointer.
    ASSERT_EQ(Orvex_GetDoubleArray(interp, "", &da, &n, &mustFree), TCL_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(mustFree, 1);
    Tcl_Free(reinterpret_cast<char *>(da));

    // The word set names a command that is not a tensor, so it is read as a list and fails as a
    // number. m has order 2 and s order 0, and both are refused.
    struct Bad {
        const char *source;
        const char *msg;
    } bad[] = {
        {"1 x 3", "expected floating-point number but got \"x\""},
        {"1 {2", "unmatched open brace in list"},
        {"set", "expected floating-point number but got \"set\""},
        {"m", "array must be order 1 tensor"},
        {"s", "array must be order 1 tensor"},
    };
    ASSERT_EQ(Eval("orvex::create m -type float -size {2 2}; orvex::create s -initial 3"), "");
    for (const Bad &b : bad) {
        // The call has to write 0 even when it fails, so a caller that tests the flag does not
        // free a pointer it was never given.
        mustFree = -1;
        EXPECT_EQ(Orvex_GetDoubleArray(interp, b.source, &da, &n, &mustFree), TCL_ERROR);
        EXPECT_EQ(Result(), b.msg);
        EXPECT_EQ(mustFree, 0);
        mustFree = -1;
        EXPECT_EQ(Orvex_GetFloatArray(interp, b.source, &fa, &n, &mustFree), TCL_ERROR);
        EXPECT_EQ(Result(), b.msg);
        EXPECT_EQ(mustFree, 0);
    }
}

TEST_F(Maps, SubstituteTablesAreFreedOnEveryPath) {
    ASSERT_EQ(Eval("orvex::create t -initial {0 1 2}; orvex::create tab -type int -initial {5 6 7}"), "");
    // Counted once both tensors exist, so any difference at the end comes from the tables made by
    // the substitute calls.
    long live = orvex::StorageLiveCount();
    // An argument of 1 makes the next storage request fail, and 0 switches failing off. The
    // request is made to fail for a table read from a tensor and again for one read from a list.
    orvex::StorageFailAfter(1, false);
    EXPECT_EQ(Eval("t substitute tab"), "ERROR: out of storage");
    orvex::StorageFailAfter(1, false);
    EXPECT_EQ(Eval("t substitute {1 2}"), "ERROR: out of storage");
    orvex::StorageFailAfter(0, false);
    // The first word is a valid number and the second is not, so reading stops partway through the
    // table.
    EXPECT_EQ(Eval("t substitute {1 a}"), "ERROR: expected floating-point number but got \"a\"");
    EXPECT_EQ(Eval("t"), "0.0 1.0 2.0");
    // The elements 0, 1 and 2 select entries 0, 1 and 2 of the table. The failed calls before this
    // left them unchanged.
    EXPECT_EQ(Eval("t substitute tab; t"), "5.0 6.0 7.0");
    EXPECT_EQ(orvex::StorageLiveCount(), live);
}

TEST_F(Maps, AnalysisWordsRouteAndOtherWordsFallThrough) {
    ASSERT_EQ(Eval("orvex::create t -size {2 2}"), "");
    const std::string usage = "ERROR: Usage:\n\tt order\n";
    // The words after a cross-section: listindices belongs to this group,
    // so whatever it answers, the operator form does not get it.
    EXPECT_EQ(Eval("t section {* *} listindices"),
              "ERROR: Usage: tensor ?sectionSpec? listindices ?componentList? where comparisonOp operand");
    EXPECT_EQ(Eval("t section {* *} listindices where > scalar 0"), "");
    EXPECT_EQ(Eval("t section {* *} minmax"), "0.0 0.0");
    // Only the beginning is compared, since the usage text continues with further lines.
    EXPECT_EQ(Eval("t section {* *} sx").compare(0, usage.size(), usage), 0);
    // Operator words reach the operator form; any other word gets the usage text.
    EXPECT_EQ(Eval("t section {* *} += scalar 1"), "");
    // The line before made every element 1, so the comparison with 2 holds for the section as a
    // whole.
    EXPECT_EQ(Eval("t section {* *} < scalar 2"), "1");
    // These are near misses: another capital letter, one letter too many, and a word that is a
    // tensor command but not one that may follow a section.
    for (const char *w : {"bogus", "order", "Minmax", "putt"})
        EXPECT_EQ(Eval(std::string("t section {* *} ") + w + " 0").compare(0, usage.size(), usage), 0) << w;
}

}  // namespace
