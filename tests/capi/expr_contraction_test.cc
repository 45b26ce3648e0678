// Contraction of names repeated within one orvex::expr factor, bit for bit
// against a plain model: the section is read element by element into a
// "double" array (the n-th index visited along a dimension at position n),
// then the first pair of equal names is contracted, each result element
// summing its terms for j increasing from 0.0, until all names differ.
//
// Every statement is run twice: as written (each index set one range, read
// straight from the source) and with every index set spelled out as a list
// of single indices (several ranges, read whole first).  Both must give the
// model's bits, for sources of every element type.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interp_fixture.h"

namespace {

struct Range {
    int low, high, step;   // resolved
};

int Count(const Range &r) {
    if (r.step > 0) return r.high < r.low ? 1 : (r.high - r.low) / r.step + 1;
    return r.high > r.low ? 1 : (r.low - r.high) / (-r.step) + 1;
}

std::vector<int> Visited(const Range &r) {
    std::vector<int> v;
    for (int k = 0, x = r.low; k < Count(r); k++, x += r.step) v.push_back(x);
    return v;
}

struct Model {
    std::vector<std::string> names;
    std::vector<int> dims;
    std::vector<double> data;
};

// Contracts the first pair of equal names, as long as there is one.
// Returns false when a pair's extents differ.
bool ContractAll(Model *m) {
    for (;;) {
        int n = static_cast<int>(m->names.size()), a = -1, b = -1;
        for (int i = 0; i < n && a < 0; i++)
            for (int j = i + 1; j < n; j++)
                if (m->names[i] == m->names[j]) {
                    a = i;
                    b = j;
                    break;
                }
        if (a < 0) return true;
        if (m->dims[a] != m->dims[b]) return false;
        std::vector<int> st(n);
        for (int d = n - 1, s = 1; d >= 0; s *= m->dims[d], d--) st[d] = s;
        Model r;
        for (int p = 0; p < n; p++)
            if (p != a && p != b) {
                r.names.push_back(m->names[p]);
                r.dims.push_back(m->dims[p]);
            }
        size_t total = 1;
        for (int d : r.dims) total *= d;
        r.data.assign(total, 0.0);
        std::vector<int> idx(r.dims.size(), 0);
        for (size_t e = 0; e < total; e++) {
            size_t base = 0;
            for (int p = 0, q = 0; p < n; p++)
                if (p != a && p != b) base += static_cast<size_t>(idx[q++]) * st[p];
            double sum = 0.0;
            for (int j = 0; j < m->dims[a]; j++) sum += m->data[base + static_cast<size_t>(j) * (st[a] + st[b])];
            r.data[e] = sum;
            for (int q = static_cast<int>(idx.size()) - 1; q >= 0; q--) {
                if (++idx[q] < r.dims[q]) break;
                idx[q] = 0;
            }
        }
        *m = r;
    }
}

const char *kTypes[] = {"double", "float", "int", "byte", "short", "unsigned"};

class ExprContraction : public InterpTest {
public:
    std::mt19937 gen{7031};
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }

    // A value the element type holds exactly; doubles and floats of many
    // magnitudes, so that another order of additions would show.
    double Value(int type) {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        switch (type) {
        case TENSOR_DOUBLE: return std::ldexp(u(gen), Uniform(-30, 30));
        case TENSOR_FLOAT: return static_cast<float>(std::ldexp(u(gen), Uniform(-20, 20)));
        case TENSOR_INT: return Uniform(-2000000000, 2000000000);
        case TENSOR_BYTE: return Uniform(0, 255);
        case TENSOR_SHORT: return Uniform(0, 65535);
        default: return static_cast<double>(Uniform(0, 2147483647)) * 2.0 + Uniform(0, 1);
        }
    }

    Tensor *Create(const std::string &name, const std::string &type, const std::vector<int> &dims) {
        std::string sz;
        for (int d : dims) sz += std::to_string(d) + " ";
        EXPECT_EQ(Eval("orvex::create " + name + " -type " + type + " -size {" + sz + "}"), "");
        return Orvex_Lookup(interp, name.c_str());
    }

    // The section text of one index: as a range, and as a list of indices.
    static std::string RangeText(const Range &r, int extent, bool whole) {
        if (whole) return "";
        auto bound = [&](int x) { return x == extent - 1 && x % 2 ? std::string("end") : std::to_string(x); };
        std::string s = "=" + bound(r.low);
        if (r.high != r.low || r.step != 1) s += ":" + bound(r.high);
        if (r.step != 1) s += ":" + std::string(r.step < 0 ? "-" : "") + std::to_string(std::abs(r.step));
        return s;
    }
    static std::string ListText(const Range &r) {
        std::string s = "=(";
        std::vector<int> v = Visited(r);
        for (size_t k = 0; k < v.size(); k++) s += (k ? ", " : "") + std::to_string(v[k]);
        return s + ")";
    }

    // Runs target = A(section) and returns the target's storage, or the
    // error message in *err.
    std::vector<double> Run(const std::string &stmt, const std::string &target, std::string *err) {
        std::string r = Eval("orvex::expr {" + stmt + "}");
        err->clear();
        if (!r.empty()) {
            *err = r;
            return {};
        }
        Tensor *t = Orvex_Lookup(interp, target.c_str());
        const double *p = static_cast<const double *>(t->data);
        return std::vector<double>(p, p + Orvex_NElements(t));
    }
};

TEST_F(ExprContraction, RandomSectionsMatchTheModelBitForBit) {
    const char *letters[] = {"i", "j", "k", "l", "m"};
    int cases = 0, mismatches = 0, multiRange = 0;
    for (int round = 0; round < 600; round++) {
        const int type = round % 6;
        const int n = Uniform(2, 5);
        std::vector<int> dims(n);
        for (int &d : dims) d = Uniform(1, 6);
        // Names: one repeated pair at random positions, sometimes a second.
        std::vector<std::string> names(n);
        for (int p = 0; p < n; p++) names[p] = letters[p];
        int a = Uniform(0, n - 2), b = Uniform(a + 1, n - 1);
        names[b] = names[a];
        if (n >= 4 && Uniform(0, 2) == 0) {
            std::vector<int> rest;
            for (int p = 0; p < n; p++)
                if (p != a && p != b) rest.push_back(p);
            names[rest[1]] = names[rest[0]] = "q";
        }
        // Ranges: whole, one index, low:high, with steps either way.  The
        // pair is mostly given equal counts; now and then not.
        std::vector<Range> ranges(n);
        std::vector<bool> whole(n, false);
        for (int p = 0; p < n; p++) {
            int e = dims[p];
            switch (Uniform(0, 4)) {
            case 0: ranges[p] = {0, e - 1, 1}; whole[p] = true; break;
            case 1: { int x = Uniform(0, e - 1); ranges[p] = {x, x, 1}; break; }
            case 2: { int lo = Uniform(0, e - 1); ranges[p] = {lo, Uniform(lo, e - 1), 1}; break; }
            case 3: { int lo = Uniform(0, e - 1); ranges[p] = {lo, e - 1, Uniform(1, 3)}; break; }
            default: { int hi = Uniform(0, e - 1); ranges[p] = {Uniform(hi, e - 1), hi, -Uniform(1, 3)}; break; }
            }
        }
        if (Uniform(0, 5) != 0) {
            // Give the pair's partner the same number of indices.
            int c = Count(ranges[a]);
            dims[b] = std::max(dims[b], c + Uniform(0, 2));
            int lo = Uniform(0, dims[b] - c);
            ranges[b] = {lo, lo + c - 1, 1};
            whole[b] = false;
            if (Uniform(0, 1)) ranges[b] = {lo + c - 1, lo, -1};
        }

        Tensor *A = Create("A", kTypes[type], dims);
        for (int i = 0; i < Orvex_NElements(A); i++)
            Orvex_SetElemValue(static_cast<char *>(A->data) + i * Orvex_ElemSize(type), type, Value(type));

        // The model: read the section, then contract.
        Model m;
        m.names = names;
        for (int p = 0; p < n; p++) m.dims.push_back(Count(ranges[p]));
        {
            std::vector<int> st(n);
            for (int d = n - 1, s = 1; d >= 0; s *= dims[d], d--) st[d] = s;
            std::vector<std::vector<int>> vis(n);
            for (int p = 0; p < n; p++) vis[p] = Visited(ranges[p]);
            std::vector<int> ord(n, 0);
            for (;;) {
                size_t off = 0;
                for (int p = 0; p < n; p++) off += static_cast<size_t>(vis[p][ord[p]]) * st[p];
                m.data.push_back(Orvex_GetElemValue(static_cast<char *>(A->data) + off * Orvex_ElemSize(type), type));
                int q = n - 1;
                for (; q >= 0; q--) {
                    if (++ord[q] < m.dims[q]) break;
                    ord[q] = 0;
                }
                if (q < 0) break;
            }
        }
        bool ok = ContractAll(&m);

        // Target: the remaining names in order; a scalar into an order-0 x.
        std::string tnames;
        for (size_t k = 0; k < m.names.size(); k++) tnames += (k ? "," : "") + m.names[k];
        const std::string target = m.names.empty() ? "x" : "C";
        if (ok) Create(target, "double", m.dims);
        std::string fast = "A(", slow = "A(";
        for (int p = 0; p < n; p++) {
            fast += (p ? ", " : "") + names[p] + RangeText(ranges[p], dims[p], whole[p]);
            slow += (p ? ", " : "") + names[p] + ListText(ranges[p]);
        }
        fast += ")";
        slow += ")";
        const std::string lhs = target + "(" + tnames + ") = ";
        std::string errFast, errSlow;
        std::vector<double> gotFast = Run(lhs + fast, target, &errFast);
        std::vector<double> gotSlow = Run(lhs + slow, target, &errSlow);
        bool single = true;
        for (int p = 0; p < n; p++)
            if (Count(ranges[p]) > 1) single = false;
        if (!single) multiRange++;
        cases++;
        if (!ok) {
            EXPECT_EQ(errFast, "ERROR: Contraction dimensions don't match") << fast;
            EXPECT_EQ(errSlow, "ERROR: Contraction dimensions don't match") << slow;
        } else {
            ASSERT_EQ(errFast, "") << fast;
            ASSERT_EQ(errSlow, "") << slow;
            ASSERT_EQ(gotFast.size(), m.data.size()) << fast;
            ASSERT_EQ(gotSlow.size(), m.data.size()) << slow;
            if (std::memcmp(gotFast.data(), m.data.data(), m.data.size() * sizeof(double)) != 0 ||
                std::memcmp(gotSlow.data(), m.data.data(), m.data.size() * sizeof(double)) != 0) {
                mismatches++;
                ADD_FAILURE() << "different bits: " << lhs << fast << " (" << kTypes[type] << ")";
            }
        }
        Eval("rename A {}; catch {rename C {}}; catch {rename x {}}");
    }
    EXPECT_EQ(mismatches, 0);
    // Most statements really spell several ranges in their second form.
    EXPECT_GT(multiRange, 300);
    EXPECT_EQ(cases, 600);
}

// The checks of a section keep their order whichever way it is read: the
// tensor, its order, the ranges, then the extents of the pair.
TEST_F(ExprContraction, ChecksComeInTheirOrder) {
    Create("A", "int", {3, 4, 5});
    Create("x", "double", {});
    Create("c", "double", {5});
    Create("y", "double", {1});
    struct Case {
        const char *stmt, *want;
    } const cases[] = {
        {"c(k) = Q(i,i,k)", "ERROR: Tensor \"Q\" does not exist"},
        {"c(k) = A(i,i)", "ERROR: Order of tensor \"A\" (= 3) doesn't match number of indices (= 2)"},
        {"c(k) = A(i,i,k=9)", "ERROR: Index out of range (max = 9, max allowed =4)"},
        {"c(k) = A(i,i=0:7:2,k)", "ERROR: Index out of range (max = 6, max allowed =3)"},
        {"c(k) = A(i,i,k)", "ERROR: Contraction dimensions don't match"},
        {"c(k) = A(i=(0,1),i,k)", "ERROR: Contraction dimensions don't match"},
        {"c(k) = A(i,i=1:3,k=end:0:-1)", ""},
        {"x() = A(i, i=0:end:2, j=4)", "ERROR: Contraction dimensions don't match"},
        {"y(j) = A(i=0:1, i=(0,3), j=4)", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(Eval(std::string("orvex::expr {") + c.stmt + "}"), c.want) << c.stmt;
}


// Number tokens: the value orvex::expr uses is the one Tcl's own conversion
// gives, bit for bit, for short and long mantissas, fractions, exponents of
// every size and leading zeros (read as octal by Tcl when there is neither
// fraction nor exponent).
TEST_F(ExprContraction, NumbersConvertLikeTcl) {
    Create("x", "double", {});
    std::vector<std::string> numbers = {"0", "7", "012", "007", "0.5", "00.5", "09.5", "1.", "0e5", "1e22", "1e23",
                                        "123456789012345", "1234567890123456", "9007199254740993", "0.1", "3.14159",
                                        "1e-22", "1e-23", "2.5e-3", "1E+3", "0012e1", "1e400", "1e-400",
                                        "123456789012345678901234567890", "0.000000000000000000000000123"};
    std::uniform_int_distribution<int> digit(0, 9);
    for (int k = 0; k < 400; k++) {
        std::string s;
        int intDigits = Uniform(1, 18), fracDigits = Uniform(-1, 18);
        for (int i = 0; i < intDigits; i++) s += static_cast<char>('0' + digit(gen));
        if (fracDigits >= 0) {
            s += '.';
            for (int i = 0; i < fracDigits; i++) s += static_cast<char>('0' + digit(gen));
        }
        if (Uniform(0, 1)) s += "e" + std::string(Uniform(0, 1) ? "-" : "") + std::to_string(Uniform(0, 40));
        numbers.push_back(s);
    }
    for (const std::string &s : numbers) {
        double want;
        if (Tcl_GetDouble(nullptr, s.c_str(), &want) != TCL_OK) {
            EXPECT_EQ(Eval("orvex::expr {x() = " + s + "}"), "ERROR: Expecting factor, got \"" + s + "\"") << s;
            continue;
        }
        ASSERT_EQ(Eval("orvex::expr {x() = " + s + "}"), "") << s;
        double got = *static_cast<const double *>(Orvex_Lookup(interp, "x")->data);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << s << ": " << got << " != " << want;
    }
    // Index bounds and steps likewise, by the interpreter's own rule for a
    // leading zero: 012 is 10 and 08 no integer under Tcl 8.6, 12 and 8 under
    // Tcl 9.
    auto tclInt = [&](const char *s) {
        int v = -1;
        return Tcl_GetInt(nullptr, s, &v) == TCL_OK ? v : -1;
    };
    Create("v", "double", {20});
    Create("w", "double", {2});
    EXPECT_EQ(Eval("orvex::expr {v(i=" + std::to_string(tclInt("012")) + ") = 5; w(i) = v(i=012:013)}"), "");
    EXPECT_EQ(Eval("w"), "5.0 0.0");
    EXPECT_EQ(Eval("orvex::expr {x() = v(i=031)}"),
              "ERROR: Index out of range (max = " + std::to_string(tclInt("031")) + ", max allowed =19)");
    std::string err = Eval("orvex::expr {x() = v(i=08)}");
    if (tclInt("08") < 0) {
        EXPECT_EQ(err.rfind("ERROR: ", 0), 0u) << err;
    } else {
        EXPECT_EQ(err, Eval("orvex::expr {x() = v(i=8)}"));
    }
    EXPECT_EQ(Eval("orvex::expr {w(i) = v(i=0:19:012)}"), "");
    EXPECT_EQ(Eval("w"), "0.0 5.0");
    EXPECT_EQ(Eval("orvex::expr {v(i) = 0; v(i=0:19:07) = 1; x() = v(i) * v(i)}"), "");
    EXPECT_EQ(Eval("x"), "3.0");   // 0, 7, 14
    EXPECT_EQ(Eval("orvex::expr {x() = v(i=4294967295)}"), "ERROR: Indices cannot be negative");
}

// Products read large sections straight into the layout they multiply in
// (or use a whole "double" tensor in place).  The same statement with each
// factor in parentheses reads every section into a tensor of its own first;
// both must give the same bits, for every element type, ranges with steps
// and several ranges, shared names at any position, "*" and "/", and with
// the negated and scaled forms that read the section first.
TEST_F(ExprContraction, ProductsOfSectionsReadInPlaceMatchReadFirst) {
    const char *letters[] = {"i", "j", "k"};
    const char *own[] = {"p", "q", "r"};
    // A range of `count` indices (any count when count < 0) on a dimension
    // of the given extent; returns the count and sets the text.
    auto rangeFor = [&](int extent, int count, std::string *text) {
        int form = Uniform(0, 3);
        if (count < 0) {
            switch (form) {
            case 0: *text = ""; return extent;
            case 1: { int lo = Uniform(0, extent - 2); *text = "=" + std::to_string(lo) + ":end"; return extent - lo; }
            case 2: *text = "=end:0:-2"; return (extent - 1) / 2 + 1;
            default: *text = "=(0:1, 2:end)"; return extent;
            }
        }
        if (form == 3 && count >= 2) *text = "=" + std::to_string(count - 1) + ":0:-1";
        else if (form == 2 && count >= 2) *text = "=(0, 1:" + std::to_string(count - 1) + ")";
        else *text = "=0:" + std::to_string(count - 1);
        return count;
    };
    int compared = 0;
    for (int round = 0; round < 240; round++) {
        const int types[2] = {round % 6, (round / 6) % 6};
        const int na = Uniform(1, 3), nb = Uniform(1, 3);
        std::vector<int> adims(na), acount(na);
        std::string asec = "A(";
        for (int p = 0; p < na; p++) {
            std::string t;
            adims[p] = na == 1 ? Uniform(60, 150) : Uniform(3, 12);   // often over 64 elements
            acount[p] = rangeFor(adims[p], -1, &t);
            asec += (p ? "," : "") + std::string(letters[p]) + t;
        }
        asec += ")";
        // B: each name shared with an unused name of A, or its own.
        std::vector<int> bdims, shared;
        std::vector<std::string> rn;   // result names: A's free, then B's own
        std::vector<int> rd;
        std::vector<bool> usedA(na, false);
        std::string bsec = "B(";
        std::vector<std::string> bOwn;
        std::vector<int> bOwnCount;
        for (int q = 0; q < nb; q++) {
            std::string t;
            int p = Uniform(0, na - 1);
            if (Uniform(0, 1) && !usedA[p]) {
                usedA[p] = true;
                bdims.push_back(acount[p] + Uniform(0, 3));
                rangeFor(bdims.back(), acount[p], &t);
                bsec += (q ? "," : "") + std::string(letters[p]) + t;
            } else {
                bdims.push_back(nb == 1 ? Uniform(60, 150) : Uniform(3, 12));
                bOwnCount.push_back(rangeFor(bdims.back(), -1, &t));
                bOwn.push_back(own[q]);
                bsec += (q ? "," : "") + std::string(own[q]) + t;
            }
        }
        bsec += ")";
        for (int p = 0; p < na; p++)
            if (!usedA[p]) {
                rn.push_back(letters[p]);
                rd.push_back(acount[p]);
            }
        for (size_t k = 0; k < bOwn.size(); k++) {
            rn.push_back(bOwn[k]);
            rd.push_back(bOwnCount[k]);
        }
        const std::vector<int> *dims[2] = {&adims, &bdims};
        for (int f = 0; f < 2; f++) {
            Tensor *t = Create(f ? "B" : "A", kTypes[types[f]], *dims[f]);
            for (int i = 0; i < Orvex_NElements(t); i++) {
                double v = Uniform(0, 9) == 0 ? 0.0 : Value(types[f]);   // zero divisors for "/"
                Orvex_SetElemValue(static_cast<char *>(t->data) + i * Orvex_ElemSize(types[f]), types[f], v);
            }
        }
        std::string names;
        for (size_t k = 0; k < rn.size(); k++) names += (k ? "," : "") + rn[k];
        const std::string target = rn.empty() ? "x" : "C";
        Create(target, "double", rd);
        const std::string lhs = target + "(" + names + ") = ";
        const std::string op = round % 3 == 2 ? " / " : " * ";
        const std::string pairs[][2] = {
            {asec + op + bsec, "(" + asec + ")" + op + "(" + bsec + ")"},
            {"-" + asec + " * 2" + op + "- -" + bsec, "(-(" + asec + ") * 2)" + op + "(" + bsec + ")"},
        };
        for (const auto &pr : pairs) {
            std::string e1, e2;
            std::vector<double> inPlace = Run(lhs + pr[0], target, &e1);
            std::vector<double> readFirst = Run(lhs + pr[1], target, &e2);
            ASSERT_EQ(e1, "") << lhs + pr[0];
            ASSERT_EQ(e2, "") << lhs + pr[1];
            ASSERT_EQ(inPlace.size(), readFirst.size());
            EXPECT_EQ(std::memcmp(inPlace.data(), readFirst.data(), inPlace.size() * sizeof(double)), 0)
                << lhs + pr[0] << " (" << kTypes[types[0]] << ", " << kTypes[types[1]] << ")";
            compared++;
        }
        Eval("rename A {}; rename B {}; rename " + target + " {}");
    }
    EXPECT_EQ(compared, 480);
}

// A whole "double" tensor is used in place only when the section covers
// it exactly; sections that leave out a row, a column or every other
// element are read.
TEST_F(ExprContraction, InPlaceOnlyForWholeDoubleTensors) {
    Tensor *A = Create("A", "double", {12, 10});
    Tensor *B = Create("B", "double", {10, 11});
    Tensor *F = Create("F", "float", {12, 10});
    for (Tensor *t : {A, B, F})
        for (int i = 0; i < Orvex_NElements(t); i++)
            Orvex_SetElemValue(static_cast<char *>(t->data) + i * Orvex_ElemSize(t->type), t->type, Value(t->type));
    struct Case {
        const char *stmt;
        std::vector<int> dims;
    } const cases[] = {
        {"C(i,k) = A(i,j) * B(j,k)", {12, 11}},
        {"C(i,k) = A(i=0:10,j) * B(j,k)", {11, 11}},
        {"C(i,k) = A(i,j=0:8) * B(j=1:9,k)", {12, 11}},
        {"C(i,k) = A(i=0:end:2,j) * B(j,k=0:end)", {6, 11}},
        {"C(i,k) = A(i,j=end:0:-1) * B(j,k)", {12, 11}},
        {"C(i,k) = A(i=(0:5,6:end),j) * B(j,k)", {12, 11}},
        {"C(i,k) = F(i,j) * B(j,k)", {12, 11}},
        {"C(k,i) = B(j,k) * A(i,j)", {11, 12}},
        {"C(i,k) = A(i,j) / B(j,k)", {12, 11}},
    };
    for (const Case &c : cases) {
        Create("C", "double", c.dims);
        // The same statement with every factor read into a tensor first.
        std::string stmt = c.stmt, readFirst;
        size_t eq = stmt.find('=');
        readFirst = stmt.substr(0, eq + 1);
        std::string rhs = stmt.substr(eq + 2);
        size_t op = rhs.find(") ") + 1;
        readFirst += " (" + rhs.substr(0, op) + ")" + rhs.substr(op, 3) + "(" + rhs.substr(op + 3) + ")";
        std::string e1, e2;
        std::vector<double> a = Run(stmt, "C", &e1);
        std::vector<double> b = Run(readFirst, "C", &e2);
        ASSERT_EQ(e1, "") << stmt;
        ASSERT_EQ(e2, "") << readFirst;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << stmt << " / " << readFirst;
        Eval("rename C {}");
    }
}

}  // namespace
