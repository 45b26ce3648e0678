// The workloads: each names what it times on the Orvex side, its baseline
// and its target.  Tensors are created with orvex::create -size and filled
// through their storage, so a workload depends only on the command it times.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "baselines.h"
#include "harness.h"

namespace bench {
namespace {

// The enumeration values of the CBLAS interface for storage order and transposition, written out
// because dgemm is reached through dlsym and not through a BLAS header.
constexpr int kRowMajor = 101, kNoTrans = 111, kTrans = 112;

// The steps look a tensor up by name each time they run instead of keeping a pointer, because a
// preparation step may have deleted and recreated it since. Null when the lookup function was not
// found in the library.
Tensor *T(Ctx &ctx, const char *name) {
    return ctx.api.Lookup ? ctx.api.Lookup(ctx.interp, name) : nullptr;
}

// The caller names the element type, and it has to agree with the type the tensor was created
// with: the cast is unchecked. A tensor that cannot be looked up gives null.
template <typename E>
E *P(Ctx &ctx, const char *name) {
    Tensor *t = T(ctx, name);
    return t ? static_cast<E *>(t->data) : nullptr;
}

// Small deterministic generator so every run sees the same data.
struct Lcg {
    // Each new Lcg starts from this same state and so repeats the same sequence. The file checks
    // rely on that: they generate the expected values a second time instead of keeping a copy.
    uint64_t s = 88172645463325252ull;
    // The state advances modulo 2 to the 64th by unsigned wrap-around. The shift drops the low 33
    // bits, which have the shortest periods in such a generator, and leaves 31 bits.
    uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    double Unit() { return Next() / 2147483648.0; }   // [0, 2)
};

// Cleanup: deletes the named tensors and removes the named files.
std::function<void(Ctx &)> Drop(std::vector<std::string> names, std::vector<std::string> files = {}) {
    // The names are captured by value because the closure outlives the call that made it: it is
    // stored in the row and runs after the row has been measured.
    return [names, files](Ctx &ctx) {
        for (const std::string &n : names) DropTensor(ctx, n);
        for (const std::string &f : files) std::remove(f.c_str());
    };
}

// Preparation before each repetition: the tensor the step creates is gone.
std::function<bool(Ctx &, std::string &)> DropFirst(const std::string &name) {
    return [name](Ctx &ctx, std::string &) {
        DropTensor(ctx, name);
        return true;
    };
}

// A timed step that also checks the command's result.
std::function<bool(Ctx &, std::string &)> TclStepExpect(const std::string &script,
                                                        const std::string &want) {
    // One script object is made here and evaluated on every call, so Tcl can keep its compiled
    // form with it and the repetitions need not parse the text again. The reference taken here
    // keeps it alive for the closure.
    Tcl_Obj *obj = Tcl_NewStringObj(script.c_str(), -1);
    Tcl_IncrRefCount(obj);
    return [obj, want](Ctx &ctx, std::string &err) {
        int rc = Tcl_EvalObjEx(ctx.interp, obj, TCL_EVAL_GLOBAL);
        // The result is copied before the reset, since the pointer Tcl returns belongs to the
        // result being cleared. The comparison below is of exact text, so "1" and "1.0" would
        // differ.
        std::string res = Tcl_GetStringResult(ctx.interp);
        Tcl_ResetResult(ctx.interp);
        if (rc != TCL_OK) {
            err = res;
            return false;
        }
        if (res != want) {
            err = "result " + res + ", expected " + want;
            return false;
        }
        return true;
    };
}

// A megabyte here is 1e6 bytes, and unit is only the label printed after the number. 8e7 bytes in
// 0.02 s give "4000 MB/s".
std::string Rate(double bytes, double sec, const char *unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f %s", bytes / sec / 1e6, unit);
    return buf;
}

std::string Gflops(double flops, double orvexSec, double baseSec) {
    char buf[96];
    if (baseSec > 0)
        std::snprintf(buf, sizeof buf, "%.2f vs %.2f GFLOP/s", flops / orvexSec / 1e9,
                      flops / baseSec / 1e9);
    else
        std::snprintf(buf, sizeof buf, "%.2f GFLOP/s", flops / orvexSec / 1e9);
    return buf;
}

std::string Dims(long a) { return std::to_string(a); }

// The loop finds the first power of ten that is not below n. So 10000000 becomes "1e7", 5000000
// becomes "5e6" and 200000 becomes "200e3", while 100 stays "100" because exact powers are
// shortened from 1e3 on.
std::string Human(long n) {
    long p = 1;
    int e = 0;
    while (p < n) {
        p *= 10;
        ++e;
    }
    if (p == n && e >= 3) return "1e" + std::to_string(e);
    if (n >= 1000000 && n % 1000000 == 0) return std::to_string(n / 1000000) + "e6";
    if (n >= 1000 && n % 1000 == 0) return std::to_string(n / 1000) + "e3";
    return std::to_string(n);
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Runs a shell command and gives the first line of its output (without the
// line end); false with the reason in err when it gives none.
bool ChildLine(const std::string &cmd, std::string &line, std::string &err) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        err = "popen failed";
        return false;
    }
    // A line longer than 511 characters is cut to fit. Success depends on a line having been read
    // and not on the exit status, so callers have to parse the text and show it as the reason when
    // it is not what they expect.
    char buf[512] = {0};
    bool got = std::fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    line = buf;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (!got) err = "no output";
    return got;
}

// Writes a fixture file; on failure says so in err.
bool WriteFixture(const std::string &f, const std::string &content, std::string &err) {
    if (WriteFile(f, content)) return true;
    err = "cannot write " + f;
    return false;
}

// The file is read in binary so that the byte comparisons in the checks see it unchanged. A file
// that cannot be opened gives an empty string.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Binary tensor file header: magic, order, extents (native order).
std::string BinaryTensorHeader(int type, const std::vector<int> &dims) {
    char magic[4];
    // The number is always odd and written with two digits: type 2 would give "T05". Three
    // characters are kept without the terminator, so a header has 3 + 4 + 4 bytes per extent: 11
    // bytes for a vector, 19 for an image of three extents.
    std::snprintf(magic, sizeof magic, "T%02d", 2 * type + 1);
    std::string s(magic, 3);
    int32_t order = static_cast<int32_t>(dims.size());
    s.append(reinterpret_cast<const char *>(&order), 4);
    for (int d : dims) {
        int32_t v = d;
        s.append(reinterpret_cast<const char *>(&v), 4);
    }
    return s;
}

// The whole file: the header, then the storage.
std::string BinaryTensorImage(int type, const std::vector<int> &dims,
                              const void *data, size_t bytes) {
    // The byte count must be the product of the extents times the element size, as nothing here
    // compares the two.
    return BinaryTensorHeader(type, dims).append(static_cast<const char *>(data), bytes);
}

// "a,b,c" for a twin's shape parameter.
std::string Shape(const std::vector<long> &dims) {
    // Shape({1000, 1000, 3}) gives "1000,1000,3"; the comma goes before each extent except the
    // first.
    std::string s;
    for (long d : dims) s += (s.empty() ? "" : ",") + std::to_string(d);
    return s;
}

// Fills a new tensor with deterministic values (below).
bool FillRandom(Ctx &c, const char *name, const char *type, const std::vector<int> &dims,
                std::string &err, uint64_t seed);

// ---- element-wise ---------------------------------------------------------

void AddElementwise(Ctx &ctx, std::vector<Workload> &out) {
    const long n = ctx.quick ? 1000000 : 10000000;
    const int ni = static_cast<int>(n);
    const std::string sz = Human(n);

    // The second tensor is not attempted when the first fails, so err keeps the first reason. The
    // values 0 to 499.5 in steps of 0.5, and 1.25, are exact in binary, and repeated additions
    // therefore start from data without rounding noise.
    auto twoDoubles = [n, ni](Ctx &c, std::string &err) {
        Tensor *a = MakeTensor(c, "a", "double", {ni}, err);
        Tensor *b = a ? MakeTensor(c, "b", "double", {ni}, err) : nullptr;
        if (!b) return false;
        double *pa = static_cast<double *>(a->data), *pb = static_cast<double *>(b->data);
        for (long i = 0; i < n; ++i) {
            pa[i] = 0.5 * static_cast<double>(i % 1000);
            pb[i] = 1.25;
        }
        return true;
    };

    {
        Workload w;
        w.name = "$a += tensor b (double, " + sz + ")";
        w.target = 1.2;
        w.numpyTarget = 0.5;
        w.setup = twoDoubles;
        w.run = TclStep("a += tensor b");
        w.numpy = Twin("add", {{"n", Dims(n)}});
        // The baseline works on the storage of the same two tensors as the command, so both sides
        // deal with the same memory and alignment. The pointers are fetched by name when the step
        // runs, not when the row is built.
        w.base = [n](Ctx &c, std::string &) {
            AddArrays(P<double>(c, "a"), P<double>(c, "b"), n);
            return true;
        };
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$a *= scalar 2 (double, " + sz + ")";
        w.target = 1.2;
        w.numpyTarget = 0.5;
        w.setup = twoDoubles;
        w.run = TclStep("a *= scalar 2");
        // The twin's parameters are built from the same n as the tensors, so quick and full runs
        // stay comparable with numpy without a second size table.
        w.numpy = Twin("scale", {{"n", Dims(n)}});
        w.base = [n](Ctx &c, std::string &) {
            ScaleArray(P<double>(c, "a"), 2.0, n);
            return true;
        };
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$a = tensor b (double->double, " + sz + ")";
        w.target = 1.2;
        w.setup = twoDoubles;
        w.run = TclStep("a = tensor b");
        // Source and destination types are parameters of one "convert" twin, which serves the
        // conversion rows of this section as well as the copy without a type change.
        w.numpy = Twin("convert", {{"n", Dims(n)}, {"from", "double"}, {"to", "double"}});
        w.base = [n](Ctx &c, std::string &) {
            CopyArray(P<double>(c, "a"), P<double>(c, "b"), n);
            return true;
        };
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$a = tensor b (int->double, " + sz + ")";
        w.target = 1.2;
        w.setup = [n, ni](Ctx &c, std::string &err) {
            Tensor *a = MakeTensor(c, "a", "double", {ni}, err);
            Tensor *b = a ? MakeTensor(c, "b", "int", {ni}, err) : nullptr;
            if (!b) return false;
            int32_t *pb = static_cast<int32_t *>(b->data);
            // The values run from -n to 6n - 7. For n = 1e7 that is -10000000 to 59999993: both
            // signs occur and the largest still fits an int32.
            for (long i = 0; i < n; ++i) pb[i] = static_cast<int32_t>(i * 7 - n);
            return true;
        };
        w.run = TclStep("a = tensor b");
        w.numpy = Twin("convert", {{"n", Dims(n)}, {"from", "int"}, {"to", "double"}});
        w.base = [n](Ctx &c, std::string &) {
            IntToDouble(P<double>(c, "a"), P<int32_t>(c, "b"), n);
            return true;
        };
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$a = tensor b (double->byte, " + sz + ")";
        w.target = 1.2;
        w.numpyTarget = 0.5;
        w.setup = [n, ni](Ctx &c, std::string &err) {
            Tensor *a = MakeTensor(c, "a", "byte", {ni}, err);
            Tensor *b = a ? MakeTensor(c, "b", "double", {ni}, err) : nullptr;
            if (!b) return false;
            double *pb = static_cast<double *>(b->data);
            // The values run from -100 to 599.3 and repeat after 1000 elements, so the conversion
            // meets numbers below 0 and above 255 as well as fractions inside the byte range.
            for (long i = 0; i < n; ++i) pb[i] = 0.7 * static_cast<double>(i % 1000) - 100.0;
            return true;
        };
        w.run = TclStep("a = tensor b");
        w.numpy = Twin("convert", {{"n", Dims(n)}, {"from", "double"}, {"to", "byte"}});
        w.base = [n](Ctx &c, std::string &) {
            DoubleToByte(P<uint8_t>(c, "a"), P<double>(c, "b"), n);
            return true;
        };
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }

    // The same kernels through the C interface, without the operand copy
    // the object command makes.
    {
        Workload w;
        w.name = "C OrvexOpTensor a += b (double, " + sz + ")";
        w.target = 1.2;
        w.setup = twoDoubles;
        w.numpy = Twin("add", {{"n", Dims(n)}});
        w.run = [ni](Ctx &c, std::string &err) {
            if (!c.api.OpTensor) {
                err = "OrvexOpTensor not exported";
                return false;
            }
            // Both bounds are inclusive: for 1000000 elements the section is 0 to 999999. One pair
            // serves both operands because they have the same extent.
            int lo[1] = {0}, hi[1] = {ni - 1};
            Tensor *a = T(c, "a"), *b = T(c, "b");
            // The C function reports failure as a Tcl command does, through its return code and
            // the interpreter's result, so the message is taken from there.
            if (c.api.OpTensor(c.interp, a, lo, hi, '+', b, lo, hi) != TCL_OK) {
                err = Tcl_GetStringResult(c.interp);
                return false;
            }
            return true;
        };
        w.base = [n](Ctx &c, std::string &) {
            AddArrays(P<double>(c, "a"), P<double>(c, "b"), n);
            return true;
        };
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "C OrvexOpScalar a *= 2 (double, " + sz + ")";
        w.target = 1.2;
        w.setup = twoDoubles;
        w.numpy = Twin("scale", {{"n", Dims(n)}});
        w.run = [ni](Ctx &c, std::string &err) {
            // The pointer is null when the library does not export the symbol. The row then fails
            // with a reason instead of calling through null, and the rest of the benchmark goes
            // on.
            if (!c.api.OpScalar) {
                err = "OrvexOpScalar not exported";
                return false;
            }
            int lo[1] = {0}, hi[1] = {ni - 1};
            if (c.api.OpScalar(c.interp, T(c, "a"), lo, hi, '*', 2.0) != TCL_OK) {
                err = Tcl_GetStringResult(c.interp);
                return false;
            }
            return true;
        };
        w.base = [n](Ctx &c, std::string &) {
            ScaleArray(P<double>(c, "a"), 2.0, n);
            return true;
        };
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "C OrvexCopySection double->byte (" + sz + ")";
        w.target = 1.2;
        w.numpy = Twin("convert", {{"n", Dims(n)}, {"from", "double"}, {"to", "byte"}});
        // The data are those of the double->byte command row above, so the two rows differ only in
        // how the conversion is reached.
        w.setup = [n, ni](Ctx &c, std::string &err) {
            Tensor *a = MakeTensor(c, "a", "byte", {ni}, err);
            Tensor *b = a ? MakeTensor(c, "b", "double", {ni}, err) : nullptr;
            if (!b) return false;
            double *pb = static_cast<double *>(b->data);
            for (long i = 0; i < n; ++i) pb[i] = 0.7 * static_cast<double>(i % 1000) - 100.0;
            return true;
        };
        w.run = [ni](Ctx &c, std::string &err) {
            if (!c.api.CopySection) {
                err = "OrvexCopySection not exported";
                return false;
            }
            int lo[1] = {0}, hi[1] = {ni - 1};
            // The destination and its bounds come first, then the source. The element types
            // differ, but the bounds count elements, so both sides use the same pair.
            if (c.api.CopySection(c.interp, T(c, "a"), lo, hi, T(c, "b"), lo, hi) != TCL_OK) {
                err = Tcl_GetStringResult(c.interp);
                return false;
            }
            return true;
        };
        w.base = [n](Ctx &c, std::string &) {
            DoubleToByte(P<uint8_t>(c, "a"), P<double>(c, "b"), n);
            return true;
        };
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }

    {
        const int m = ctx.quick ? 1000 : 4000;
        Workload w;
        w.name = "$m section {* 7} += scalar 1 (" + Dims(m) + "x" + Dims(m) + ")";
        w.target = 2.0;
        w.setup = [m](Ctx &c, std::string &err) {
            return MakeTensor(c, "m", "double", {m, m}, err) != nullptr;
        };
        w.run = TclStep("m section {* 7} += scalar 1");
        w.numpy = Twin("column_add", {{"m", Dims(m)}, {"col", "7"}});
        w.base = [m](Ctx &c, std::string &) {
            // Column 7 of a row-major matrix starts at element 7 and its entries lie m elements
            // apart. With m = 4000 that is 4000 additions, each 32000 bytes from the last, so the
            // row measures strided access and not arithmetic.
            AddStrided(P<double>(c, "m") + 7, m, m, 1.0);
            return true;
        };
        // One call touches only m elements, too few to time well, so a sample holds several calls.
        // The quick matrix has a quarter of the rows and gets four times the calls: 20 against 5.
        w.inner = ctx.quick ? 20 : 5;
        w.cleanup = Drop({"m"});
        out.push_back(w);
    }

    // Comparison, mask and the maps.  The tensor that is compared holds 3
    // everywhere, so the comparison walks it all.
    {
        Workload w;
        w.name = "$a == scalar 3 (double, " + sz + ", holds)";
        w.target = 1.5;
        w.numpyTarget = 0.5;
        w.setup = [n, ni](Ctx &c, std::string &err) {
            Tensor *a = MakeTensor(c, "a", "double", {ni}, err);
            if (!a) return false;
            double *pa = static_cast<double *>(a->data);
            for (long i = 0; i < n; ++i) pa[i] = 3.0;
            return true;
        };
        // The expected "1" proves that the comparison held. A command that stopped early with a
        // false result would otherwise look fast.
        w.run = TclStepExpect("a == scalar 3", "1");
        w.numpy = Twin("all_equal", {{"n", Dims(n)}});
        w.base = [n](Ctx &c, std::string &why) {
            // The baseline returns its verdict too: if the data no longer hold 3 throughout, the
            // row fails with a reason instead of comparing a short scan with a full one.
            if (!AllEqual(P<double>(c, "a"), n, 3.0)) {
                why = "data changed";
                return false;
            }
            return true;
        };
        w.cleanup = Drop({"a"});
        out.push_back(w);
    }
    // The generator is made inside the function, so the rows that use this setup see identical
    // values whichever of them --only selects.
    auto signedDoubles = [n, ni](Ctx &c, std::string &err) {
        Tensor *a = MakeTensor(c, "a", "double", {ni}, err);
        if (!a) return false;
        double *pa = static_cast<double *>(a->data);
        Lcg g;
        for (long i = 0; i < n; ++i) pa[i] = 10.0 * (g.Unit() - 1.0);
        return true;
    };
    {
        Workload w;
        w.name = "$m = boolean a > scalar 0 (" + sz + ")";
        w.target = 1.5;
        w.numpyTarget = 0.5;
        w.setup = [signedDoubles, ni](Ctx &c, std::string &err) {
            // The mask tensor is created in setup with its final type and size, so the C baseline
            // can write into it even before the command has run.
            return signedDoubles(c, err) && MakeTensor(c, "m", "byte", {ni}, err);
        };
        w.run = TclStep("m = boolean a > scalar 0");
        w.numpy = Twin("greater", {{"n", Dims(n)}});
        w.base = [n](Ctx &c, std::string &) {
            GreaterMask(P<uint8_t>(c, "m"), P<double>(c, "a"), n, 0.0);
            return true;
        };
        w.cleanup = Drop({"a", "m"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$a minmax (double, " + sz + ")";
        w.target = 1.5;
        w.numpyTarget = 0.5;
        w.setup = signedDoubles;
        w.run = TclStep("a minmax");
        w.numpy = Twin("minmax", {{"n", Dims(n)}});
        w.base = [n](Ctx &c, std::string &) {
            double lo, hi;
            MinMax(P<double>(c, "a"), n, &lo, &hi);
            // Passing the results on gives them a use; a loop whose results are dropped could be
            // removed by the compiler.
            Sink(lo + hi);
            return true;
        };
        w.cleanup = Drop({"a"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$a stats (double, " + sz + ")";
        w.target = 1.5;
        w.setup = signedDoubles;
        w.run = TclStep("a stats");
        w.numpy = Twin("stats", {{"n", Dims(n)}});
        w.base = [n](Ctx &c, std::string &) {
            double r[5];
            Stats(P<double>(c, "a"), n, r);
            // The five results land in r. Using two of them is enough to keep the single pass that
            // computes them.
            Sink(r[0] + r[4]);
            return true;
        };
        w.cleanup = Drop({"a"});
        out.push_back(w);
    }
    // Maps change the data; each repetition starts from the same values.
    auto saved = std::make_shared<std::vector<double>>();
    // The saved copy is shared by the two map rows that follow. Setup refills it for the row about
    // to run and that row's cleanup empties it, which works because rows run one after the other.
    auto withSaved = [signedDoubles, saved, n](Ctx &c, std::string &err) {
        if (!signedDoubles(c, err)) return false;
        double *pa = P<double>(c, "a");
        saved->assign(pa, pa + n);
        return true;
    };
    // The values are copied into the tensor's existing storage, so its size must not have changed
    // since setup. Saturate and substitute both keep the shape.
    auto restore = [saved](Ctx &c) {
        CopyBytes(P<double>(c, "a"), saved->data(),
                  static_cast<long>(saved->size() * sizeof(double)));
    };
    // The preparation hook of the Orvex side can fail and returns bool, while the baseline's hook
    // returns nothing; this wrapper gives the same restore the first form.
    auto restoreStep = [restore](Ctx &c, std::string &) {
        restore(c);
        return true;
    };
    {
        Workload w;
        w.name = "$a saturate -5 5 (double, " + sz + ")";
        w.target = 1.5;
        w.numpyTarget = 0.5;
        w.setup = withSaved;
        // Without a restore, the first saturation would leave values already within the limits,
        // and later repetitions would time data of another kind. Both sides restore, so neither
        // starts from the other's output.
        w.prep = restoreStep;
        w.basePrep = restore;
        w.run = TclStep("a saturate -5 5");
        w.numpy = Twin("clip", {{"n", Dims(n)}, {"lo", "-5"}, {"hi", "5"}});
        // The limits appear three times, in the script, in the twin's parameters and here, and
        // must be changed together.
        w.base = [n](Ctx &c, std::string &) {
            Saturate(P<double>(c, "a"), n, -5.0, 5.0);
            return true;
        };
        w.cleanup = [saved](Ctx &c) {
            DropTensor(c, "a");
            saved->clear();
        };
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$a substitute {16 entries} (double, " + sz + ")";
        w.target = 1.5;
        w.setup = withSaved;
        w.prep = restoreStep;
        w.basePrep = restore;
        w.run = TclStep("a substitute {1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16}");
        w.numpy = Twin("take", {{"n", Dims(n)}, {"entries", "16"}});
        w.base = [n](Ctx &c, std::string &) {
            // These are the sixteen entries of the script's list. The count passed to Substitute
            // and the twin's entries parameter have to follow any change of the table.
            static const double table[16] = {1, 2, 3, 4, 5, 6, 7, 8,
                                             9, 10, 11, 12, 13, 14, 15, 16};
            Substitute(P<double>(c, "a"), n, table, 16);
            return true;
        };
        w.cleanup = [saved](Ctx &c) {
            DropTensor(c, "a");
            saved->clear();
        };
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$a sequence (double, " + sz + ")";
        w.target = 1.5;
        w.setup = signedDoubles;
        // The command overwrites the whole tensor without depending on the old values, so this row
        // needs no restore between repetitions, unlike the two maps before it.
        w.run = TclStep("a sequence");
        w.numpy = Twin("arange", {{"n", Dims(n)}});
        w.base = [n](Ctx &c, std::string &) {
            Sequence(P<double>(c, "a"), n);
            return true;
        };
        w.cleanup = Drop({"a"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "peak RSS of $a += tensor b / storage (" + sz + ")";
        w.kind = Kind::Report;
        w.target = 1.10;
        // The measurement needs a process of its own: a process's peak memory does not go down
        // again, so one that had already run other rows would report their peak.
        w.report = [n](Ctx &c, double &value, std::string &text) {
            char exe[4096];
            // readlink does not terminate the text it returns. The size given to it leaves one
            // byte free for the null character written below.
            ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (len <= 0) {
                text = "cannot find own executable";
                return false;
            }
            exe[len] = '\0';
            // The executable and library paths are in single quotes because popen hands the
            // command to a shell, which would otherwise split them at spaces.
            std::string cmd = std::string("'") + exe + "' --rss-child " +
                              std::to_string(n) + " '" + c.libPath + "'";
            std::string line;
            if (!ChildLine(cmd, line, text)) return false;
            long r0, r1, peak;
            // When the child could not load the package it prints an error line instead of
            // numbers. The parse then fails and that line becomes the row's reason.
            if (std::sscanf(line.c_str(), "%ld %ld %ld", &r0, &r1, &peak) != 3) {
                text = line;
                return false;
            }
            // Two double tensors of n elements: for n = 1e7 that is 156250 KB. A temporary copy of
            // one operand would add 78125 KB and bring the ratio to about 1.5, well over the
            // target of 1.10.
            double storageKb = 2.0 * static_cast<double>(n) * 8.0 / 1024.0;
            value = static_cast<double>(peak - r0) / storageKb;
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "peak %.1f MB above start, tensors %.1f MB (ratio = peak/storage)",
                          (peak - r0) / 1024.0, storageKb / 1024.0);
            text = buf;
            return true;
        };
        out.push_back(w);
    }

    // What a short command costs: 1e3 elements, many calls per sample.
    {
        // Being constexpr, the size can be used in the lambdas below without a capture.
        constexpr long small = 1000;
        Workload w;
        w.name = "$a += tensor b (double, " + Human(small) + ")";
        w.hasTarget = false;
        w.setup = [](Ctx &c, std::string &err) {
            Tensor *a = MakeTensor(c, "a", "double", {static_cast<int>(small)}, err);
            Tensor *b = a ? MakeTensor(c, "b", "double", {static_cast<int>(small)}, err)
                          : nullptr;
            if (!b) return false;
            double *pa = static_cast<double *>(a->data), *pb = static_cast<double *>(b->data);
            for (long i = 0; i < small; ++i) {
                pa[i] = 0.5 * static_cast<double>(i);
                pb[i] = 1.25;
            }
            return true;
        };
        w.run = TclStep("a += tensor b");
        w.base = [](Ctx &c, std::string &) {
            AddArrays(P<double>(c, "a"), P<double>(c, "b"), small);
            return true;
        };
        w.numpy = Twin("add", {{"n", Dims(small)}});
        // At this size the time for parsing and dispatching the command is a large part of the
        // whole. Thousands of calls make a sample long enough to time, and the same count applies
        // to the numpy twin's work per sample.
        w.inner = ctx.quick ? 2000 : 10000;
        w.cleanup = Drop({"a", "b"});
        out.push_back(w);
    }
    {
        const int m = ctx.quick ? 1000 : 4000;
        // The product is formed in long because it is used as an element count, here up to
        // 16000000.
        const long mm = static_cast<long>(m) * m;
        Workload w;
        w.name = "$t = tensor m (double " + Dims(m) + "x" + Dims(m) + ")";
        // Clearing hasTarget switches off judging against the C baseline only. The numpy target on
        // the next line still applies.
        w.hasTarget = false;
        w.numpyTarget = 0.5;
        w.setup = [m](Ctx &c, std::string &err) {
            return FillRandom(c, "m", "double", {m, m}, err, 16) &&
                   MakeTensor(c, "t", "double", {m, m}, err);
        };
        w.run = TclStep("t = tensor m");
        w.base = [mm](Ctx &c, std::string &) {
            CopyArray(P<double>(c, "t"), P<double>(c, "m"), mm);
            return true;
        };
        w.numpy = Twin("copy2", {{"m", Dims(m)}});
        w.cleanup = Drop({"m", "t"});
        out.push_back(w);
    }
}

// ---- products ---------------------------------------------------------------

bool FillRandom(Ctx &c, const char *name, const char *type, const std::vector<int> &dims,
                std::string &err, uint64_t seed) {
    // The branches below go by the type the tensor reports after creation and not by the type
    // string, so the cast always agrees with the storage being filled.
    Tensor *t = MakeTensor(c, name, type, dims, err);
    if (!t) return false;
    long n = NElements(t);
    Lcg g;
    // The seed changes the starting state, so two operands filled with seeds 1 and 2 differ, while
    // the same seed and extents give the same data in every run.
    g.s ^= seed;
    if (t->type == TENSOR_DOUBLE) {
        double *p = static_cast<double *>(t->data);
        for (long i = 0; i < n; ++i) p[i] = g.Unit() - 1.0;
    } else if (t->type == TENSOR_FLOAT) {
        float *p = static_cast<float *>(t->data);
        for (long i = 0; i < n; ++i) p[i] = static_cast<float>(g.Unit() - 1.0);
    } else if (t->type == TENSOR_INT) {
        int32_t *p = static_cast<int32_t *>(t->data);
        // The values lie between -1000 and 1000. In the 512 x 512 int product an entry is a sum of
        // 512 products of at most 1e6 in size, so at most 512000000, which an int32 can hold.
        for (long i = 0; i < n; ++i) p[i] = static_cast<int32_t>(g.Next() % 2001) - 1000;
    }
    return true;
}

void AddProducts(Ctx &ctx, std::vector<Workload> &out) {
    const int g = ctx.quick ? 256 : 1024;
    // The leading 2.0 makes the whole product a double. For g = 1024 it is 2147483648, one more
    // than the largest int.
    const double gflop = 2.0 * g * g * g;
    const std::string gs = Dims(g) + "x" + Dims(g);
    // Returns a setup closure for one set of names, so that the command rows with a, b, c and the
    // expression rows with A, B, C share the code. The names are copied into strings, which the
    // closure owns.
    auto gemmSetup = [](int g, const char *a, const char *b, const char *c) {
        std::string sa = a, sb = b, sc = c;
        return [g, sa, sb, sc](Ctx &x, std::string &err) {
            // The result tensor is only created, not filled: both sides overwrite it. The operands
            // get different seeds so that the product is not that of a matrix with itself.
            return FillRandom(x, sa.c_str(), "double", {g, g}, err, 1) &&
                   FillRandom(x, sb.c_str(), "double", {g, g}, err, 2) &&
                   MakeTensor(x, sc, "double", {g, g}, err);
        };
    };
    auto gemmBase = [](int g, const char *a, const char *b, const char *c) {
        std::string sa = a, sb = b, sc = c;
        return [g, sa, sb, sc](Ctx &x, std::string &why) {
            // Without OpenBLAS the baseline gives the reason LoadBlas recorded. The Orvex side
            // does not depend on this pointer.
            if (!x.dgemm) {
                why = x.blasWhy;
                return false;
            }
            // The matrices are square and stored by rows without gaps, so each leading dimension
            // is g. The factor 0.0 for the result makes dgemm overwrite it; with 1.0 the
            // repetitions would accumulate.
            x.dgemm(kRowMajor, kNoTrans, kNoTrans, g, g, g, 1.0,
                    P<double>(x, sa.c_str()), g, P<double>(x, sb.c_str()), g, 0.0,
                    P<double>(x, sc.c_str()), g);
            return true;
        };
    };
    auto gemmNote = [gflop](Ctx &, double o, double b) { return Gflops(gflop, o, b); };
    {
        Workload w;
        w.name = "$c = multensor a b {1 0} (double " + gs + ", 1 thread)";
        // For a speed row the target is a lower bound on baseline time over Orvex time: 0.5 asks
        // for at least half of dgemm's speed. The numpy target keeps the other direction, Orvex
        // time over numpy time, so 1.2 allows 20 percent more time than numpy.
        w.kind = Kind::Speed;
        w.target = 0.5;
        w.numpyTarget = 1.2;
        w.setup = gemmSetup(g, "a", "b", "c");
        w.run = TclStep("c = multensor a b {1 0}");
        w.base = gemmBase(g, "a", "b", "c");
        w.numpy = Twin("matmul", {{"n", Dims(g)}, {"dtype", "double"}});
        // AllWorkloads looks for this flag at the end and wraps the row so that its Orvex side
        // runs on one thread as well.
        w.numpyOneThread = true;
        w.note = gemmNote;
        w.cleanup = Drop({"a", "b", "c"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "expr C(i,k) = A(i,j) * B(j,k) (double " + gs + ", 1 thread)";
        w.kind = Kind::Speed;
        w.target = 0.5;
        w.numpyTarget = 1.2;
        w.setup = gemmSetup(g, "A", "B", "C");
        // The tensor names are part of the expression text, so they must be the ones given to
        // gemmSetup and gemmBase here.
        w.run = TclStep("orvex::expr {C(i,k) = A(i,j) * B(j,k)}");
        w.base = gemmBase(g, "A", "B", "C");
        w.numpy = Twin("matmul", {{"n", Dims(g)}, {"dtype", "double"}});
        w.numpyOneThread = true;
        w.note = gemmNote;
        w.cleanup = Drop({"A", "B", "C"});
        out.push_back(w);
    }
    const int p = ctx.quick ? 128 : 512;
    for (const char *type : {"float", "int"}) {
        std::string ty = type;
        Workload w;
        w.name = "$c = multensor a b {1 0} (" + ty + " " + Dims(p) + "x" + Dims(p) + ")";
        w.kind = Kind::Speed;
        // The baseline goes through the exported element functions one value at a time and is slow
        // by design, hence a target of twenty times its speed instead of a fraction of BLAS.
        w.target = 20.0;
        w.setup = [p, ty](Ctx &x, std::string &err) {
            return FillRandom(x, "a", ty.c_str(), {p, p}, err, 3) &&
                   FillRandom(x, "b", ty.c_str(), {p, p}, err, 4) &&
                   MakeTensor(x, "c", ty.c_str(), {p, p}, err);
        };
        w.run = TclStep("c = multensor a b {1 0}");
        w.numpy = Twin("matmul", {{"n", Dims(p)}, {"dtype", ty}});
        w.base = [](Ctx &x, std::string &why) {
            // All three function pointers are tested up front because ReaderProduct receives the
            // whole table.
            if (!x.api.GetElemValue || !x.api.SetElemValue || !x.api.GetElemPtr) {
                why = "element reader not exported";
                return false;
            }
            ReaderProduct(x.api, T(x, "a"), T(x, "b"), T(x, "c"));
            return true;
        };
        // Starting from 2.0 keeps the count in floating point. For p = 512 it is 268435456
        // operations.
        double fl = 2.0 * p * p * p;
        w.note = [fl](Ctx &, double o, double b) { return Gflops(fl, o, b); };
        w.cleanup = Drop({"a", "b", "c"});
        out.push_back(w);
    }
    // On one thread against einsum on one, and on all threads against
    // einsum with numpy's default threads.
    for (bool one : {true, false}) {
        const int ni = ctx.quick ? 50 : 100, nj = ctx.quick ? 100 : 200,
                  nk = ctx.quick ? 50 : 100, nl = ctx.quick ? 75 : 150;
        // Each of the ni * nk * nl results takes nj multiplications and as many additions. The
        // full size gives 2 * 100 * 200 * 100 * 150 = 6e8 operations.
        double fl = 2.0 * ni * nj * nk * nl;
        Workload w;
        w.name = "expr C(i,k,l) = A(i,j,k) * B(j,l) (" + Dims(ni) + "x" + Dims(nj) + "x" +
                 Dims(nk) + ", " + Dims(nj) + "x" + Dims(nl) + (one ? ", 1 thread)" : ", numpy threaded)");
        w.kind = Kind::Speed;
        w.target = 0.4;
        w.hasTarget = one;  // on all threads, judged against numpy only
        w.numpyTarget = 1.0;
        // The extents are captured by value, as the loop's variables are gone by the time the row
        // runs. The shared index j is the middle extent of A and the first of B, so both must use
        // nj.
        w.setup = [=](Ctx &x, std::string &err) {
            return FillRandom(x, "A", "double", {ni, nj, nk}, err, 5) &&
                   FillRandom(x, "B", "double", {nj, nl}, err, 6) &&
                   MakeTensor(x, "C", "double", {ni, nk, nl}, err);
        };
        w.run = TclStep("orvex::expr {C(i,k,l) = A(i,j,k) * B(j,l)}");
        w.numpy = Twin("einsum", {{"i", Dims(ni)}, {"j", Dims(nj)}, {"k", Dims(nk)},
                                  {"l", Dims(nl)}});
        // The same body serves both rows: with the flag set, the numpy twin and Orvex both run on
        // one thread, and with it clear both keep their defaults.
        w.numpyOneThread = one;
        w.base = [=](Ctx &x, std::string &why) {
            if (!x.dgemm) {
                why = x.blasWhy;
                return false;
            }
            // The slices lie one after another, so slice i of A begins at i * nj * nk and that of
            // C at i * nk * nl. At full size slice 1 starts at element 20000 of A and 15000 of C.
            // A slice is stored j by k, so its leading dimension is nk even though it is used
            // transposed.
            const double *a = P<double>(x, "A"), *b = P<double>(x, "B");
            double *c = P<double>(x, "C");
            // For each i: C_i (k x l) = A_i^T (k x j) * B (j x l).
            for (int i = 0; i < ni; ++i)
                x.dgemm(kRowMajor, kTrans, kNoTrans, nk, nl, nj, 1.0,
                        a + static_cast<long>(i) * nj * nk, nk, b, nl, 0.0,
                        c + static_cast<long>(i) * nk * nl, nl);
            return true;
        };
        w.note = [fl](Ctx &, double o, double b) { return Gflops(fl, o, b); };
        w.cleanup = Drop({"A", "B", "C"});
        out.push_back(w);
    }
    const int m = ctx.quick ? 1000 : 4000;
    const std::string ms = Dims(m) + "x" + Dims(m);
    // Both trace rows read a matrix of the same size and differ only in its name, so the baseline
    // is made once with the name as parameter. The sum goes to Sink so that the loop has a use.
    auto traceBase = [m](const char *name) {
        std::string s = name;
        return [m, s](Ctx &x, std::string &) {
            Sink(Trace(P<double>(x, s.c_str()), m));
            return true;
        };
    };
    {
        Workload w;
        w.name = "expr t() = A(i,i) (" + ms + ")";
        w.target = 1.5;
        // The empty extent list makes a tensor of order zero, a single value, which matches t() in
        // the expression.
        w.setup = [m](Ctx &x, std::string &err) {
            return FillRandom(x, "A", "double", {m, m}, err, 7) &&
                   MakeTensor(x, "t", "double", {}, err);
        };
        w.run = TclStep("orvex::expr {t() = A(i,i)}");
        w.base = traceBase("A");
        w.numpy = Twin("trace", {{"m", Dims(m)}});
        // A trace reads just m of the m * m elements, so one call is short. Fifty calls per sample
        // make the time measurable.
        w.inner = 50;
        w.cleanup = Drop({"A", "t"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "$t = contraction u {0 1} (" + ms + ")";
        w.target = 1.5;
        w.setup = [m](Ctx &x, std::string &err) {
            return FillRandom(x, "u", "double", {m, m}, err, 8) &&
                   MakeTensor(x, "t", "double", {}, err);
        };
        // The pair {0 1} names the two indices summed together, which is the same sum over the
        // diagonal as A(i,i) in the row before; the two rows compare the two ways of asking for
        // it.
        w.run = TclStep("t = contraction u {0 1}");
        w.base = traceBase("u");
        w.numpy = Twin("trace", {{"m", Dims(m)}});
        w.inner = 50;
        w.cleanup = Drop({"u", "t"});
        out.push_back(w);
    }

    // The double products against numpy as it runs by default, with
    // OpenBLAS's threads (the C baseline stays single-threaded).
    for (int s : {ctx.quick ? 256 : 1024, ctx.quick ? 512 : 2048}) {
        const std::string ss = Dims(s) + "x" + Dims(s);
        const double fl = 2.0 * s * s * s;
        // The script and the three tensor names of an entry belong together: setup creates the
        // tensors under the names that the script uses.
        struct { const char *name, *script, *a, *b, *c; } forms[] = {
            {"$c = multensor a b {1 0}", "c = multensor a b {1 0}", "a", "b", "c"},
            {"expr C(i,k) = A(i,j) * B(j,k)", "orvex::expr {C(i,k) = A(i,j) * B(j,k)}",
             "A", "B", "C"},
        };
        for (const auto &f : forms) {
            Workload w;
            w.name = std::string(f.name) + " (double " + ss + ", numpy threaded)";
            w.kind = Kind::Speed;
            // Only the numpy target is judged. dgemm runs on one thread here, so its ratio would
            // compare different numbers of threads; it still appears in the row for orientation.
            w.hasTarget = false;
            w.numpyTarget = 1.5;
            w.setup = gemmSetup(s, f.a, f.b, f.c);
            w.run = TclStep(f.script);
            w.base = gemmBase(s, f.a, f.b, f.c);
            w.numpy = Twin("matmul", {{"n", Dims(s)}, {"dtype", "double"}});
            w.note = [fl](Ctx &, double o, double b) { return Gflops(fl, o, b); };
            w.cleanup = Drop({f.a, f.b, f.c});
            out.push_back(w);
        }
    }
}

// ---- lists ------------------------------------------------------------------

void AddLists(Ctx &ctx, std::vector<Workload> &out) {
    const long n = ctx.quick ? 200000 : 1000000;
    const int ni = static_cast<int>(n);
    {
        Workload w;
        w.name = "list of a double tensor ($a, " + Human(n) + ")";
        w.target = 1.3;
        w.numpyTarget = 1.0;
        w.oneThread = true;   // Tcl objects: made on the calling thread
        w.setup = [ni](Ctx &x, std::string &err) {
            return FillRandom(x, "a", "double", {ni}, err, 9);
        };
        // The tensor's name alone, with no further words, is the command that returns its elements
        // as a list.
        w.run = TclStep("a");
        w.numpy = Twin("tolist", {{"n", Dims(n)}});
        w.base = [n](Ctx &x, std::string &) {
            BuildDoubleList(P<double>(x, "a"), n);
            return true;
        };
        w.cleanup = Drop({"a"});
        out.push_back(w);
    }
    {
        // Tcl's own cost of such a list, with no Orvex in it: each value a
        // new object from Tcl's allocator, each freed with the list.  The
        // row above cannot be faster than this one.
        Workload w;
        w.name = "Tcl alone: " + Human(n) + " Tcl_NewDoubleObj in a list, made and freed";
        w.hasTarget = false;
        // Seed and size are those of the row above, so both rows turn the same doubles into Tcl
        // objects and their times can be set side by side.
        w.setup = [ni](Ctx &x, std::string &err) {
            return FillRandom(x, "a", "double", {ni}, err, 9);
        };
        w.run = [n](Ctx &x, std::string &) {
            BuildDoubleListInRuns(P<double>(x, "a"), n);
            return true;
        };
        w.numpy = Twin("tolist", {{"n", Dims(n)}});
        w.base = [n](Ctx &x, std::string &) {
            BuildDoubleList(P<double>(x, "a"), n);
            return true;
        };
        w.cleanup = Drop({"a"});
        out.push_back(w);
    }
    {
        Workload w;
        w.name = "orvex::create -initial (" + Human(n) + " doubles)";
        w.target = 1.3;
        w.setup = [n](Ctx &x, std::string &) {
            std::vector<Tcl_Obj *> objs(static_cast<size_t>(n));
            Lcg g;
            // The objects hold doubles from the start and have no string form, so neither side
            // pays for parsing text; the row measures taking numbers out of a list.
            for (long i = 0; i < n; ++i) objs[i] = Tcl_NewDoubleObj(g.Unit());
            // The list takes a reference to each element and the variable one to the list. That
            // leaves the variable as the owner of the data, and unsetting it in cleanup releases
            // them.
            Tcl_SetVar2Ex(x.interp, "L", nullptr,
                          Tcl_NewListObj(static_cast<int>(n), objs.data()), TCL_GLOBAL_ONLY);
            return true;
        };
        w.prep = DropFirst("t");
        w.run = TclStep("orvex::create t -initial $L");
        w.numpy = Twin("array", {{"n", Dims(n)}});
        w.base = [](Ctx &x, std::string &why) {
            // The vector is made anew in each call, so the baseline pays for allocating its
            // destination as the create command pays for the tensor's storage.
            std::vector<double> values;
            Tcl_Obj *list = Tcl_GetVar2Ex(x.interp, "L", nullptr, TCL_GLOBAL_ONLY);
            if (!list || !ReadDoubleList(x.interp, list, values)) {
                why = "list unreadable";
                return false;
            }
            return true;
        };
        w.cleanup = [](Ctx &x) {
            // The tensor of the last repetition is still there after the timing, because DropFirst
            // removes a tensor only before the next run.
            DropTensor(x, "t");
            Tcl_UnsetVar(x.interp, "L", TCL_GLOBAL_ONLY);
        };
        out.push_back(w);
    }
}

// ---- files and images -------------------------------------------------------

void AddFiles(Ctx &ctx, std::vector<Workload> &out) {
    const std::string dir = ctx.tmpDir;
    {
        const long n = ctx.quick ? 1000000 : 10000000;
        const int ni = static_cast<int>(n);
        // Despite its name the variable holds bytes: 8e7 for 1e7 doubles. The label divides by 1e6
        // to print "80 MB", and Rate does its own division.
        const double mb = n * 8.0;
        // Orvex, the baseline and numpy each write a path of their own, so no side ever overwrites
        // what another one wrote. Cleanup removes all three.
        const std::string f = dir + "/bin.t", fb = dir + "/bin.raw", fn = dir + "/bin.npy-raw";
        Workload w;
        w.name = "binary write " + std::to_string(static_cast<long>(mb / 1e6)) + " MB ($a write)";
        w.kind = Kind::Speed;
        w.target = 0.7;
        w.numpyTarget = 1.2;
        w.oneThread = true;   // large writes from the calling thread
        w.setup = [ni](Ctx &x, std::string &err) {
            return FillRandom(x, "a", "double", {ni}, err, 10);
        };
        w.run = TclStep("a write {" + f + "}");
        // The baseline writes the same header in front of the data, so both sides put the same
        // number of bytes into their files: 11 + 8n.
        const std::string head = BinaryTensorHeader(TENSOR_DOUBLE, {ni});
        // The baseline writes a new file each time: rewriting its old one
        // would have the file system start writing the old blocks out at
        // the close, and that flush would land in the next Orvex sample.
        w.basePrep = [fb](Ctx &) { std::remove(fb.c_str()); };
        w.base = [fb, n, head](Ctx &x, std::string &why) {
            if (!PlainWrite(fb, head, reinterpret_cast<const char *>(P<double>(x, "a")),
                            n * 8)) {
                why = "write(2) failed";
                return false;
            }
            return true;
        };
        w.numpy = Twin("tofile", {{"n", Dims(n)}, {"path", fn}});
        w.note = [mb](Ctx &, double o, double b) {
            return Rate(mb, o, "MB/s") + " vs " + Rate(mb, b, "MB/s");
        };
        w.cleanup = Drop({"a"}, {f, fb, fn});
        out.push_back(w);
    }
    {
        const long n = ctx.quick ? 1000000 : 10000000;
        const double mb = n * 8.0;
        const std::string f = dir + "/binread.t";
        // The baseline's destination. Setup sizes it to the file, and resize writes zeros to it,
        // so its pages are already in memory before the first timed read.
        auto buf = std::make_shared<std::vector<char>>();
        Workload w;
        w.name = "binary read " + std::to_string(static_cast<long>(mb / 1e6)) + " MB (-initfile)";
        w.kind = Kind::Speed;
        w.target = 0.7;
        w.numpyTarget = 1.0;
        w.oneThread = true;   // large reads into the storage on the calling thread
        w.setup = [f, n, buf](Ctx &, std::string &err) {
            std::vector<double> v(static_cast<size_t>(n));
            Lcg g;
            for (double &d : v) d = g.Unit();
            // The fixture is assembled by this file's own code and not by the package's write
            // command, so a fault in writing cannot hide one in reading.
            std::string img = BinaryTensorImage(TENSOR_DOUBLE, {static_cast<int>(n)},
                                                v.data(), v.size() * 8);
            buf->resize(img.size());
            return WriteFixture(f, img, err);
        };
        w.prep = DropFirst("t");
        w.run = TclStep("orvex::create t -initfile {" + f + "}");
        w.base = [f, buf](Ctx &, std::string &why) {
            // The whole file is read, header included, into a buffer of exactly the file's size.
            if (!PlainRead(f, buf->data(), static_cast<long>(buf->size()))) {
                why = "read(2) failed";
                return false;
            }
            return true;
        };
        // The offset tells numpy where the values begin. It is computed from the header function,
        // so it follows if the header changes; for a vector it is 11.
        const long headBytes = static_cast<long>(
            BinaryTensorHeader(TENSOR_DOUBLE, {static_cast<int>(n)}).size());
        w.numpy = Twin("fromfile", {{"path", f}, {"dtype", "double"}, {"shape", Shape({n})},
                                    {"offset", Dims(headBytes)}});
        w.note = [mb](Ctx &, double o, double b) {
            return Rate(mb, o, "MB/s") + " vs " + Rate(mb, b, "MB/s");
        };
        w.cleanup = [f, buf](Ctx &x) {
            DropTensor(x, "t");
            std::remove(f.c_str());
            // clear alone keeps the memory. shrink_to_fit asks for the 80 MB to be given back
            // before later rows run.
            buf->clear();
            buf->shrink_to_fit();
        };
        out.push_back(w);
    }

    const long na = ctx.quick ? 200000 : 1000000;
    // The decimal exponents range from -20 to 19, so formatting and parsing meet short and long
    // numbers of very different size. The remainder is cast to int before 20 is subtracted; in
    // unsigned arithmetic 5 - 20 would wrap to a huge value.
    auto asciiValues = [na]() {
        std::vector<double> v(static_cast<size_t>(na));
        Lcg g;
        for (long i = 0; i < na; ++i)
            v[i] = (g.Unit() - 1.0) * std::pow(10.0, static_cast<int>(g.Next() % 40) - 20);
        return v;
    };
    // Builds the complete expected file: the magic line, a line with the extent, then the values
    // as FormatDoubles writes them. It serves as the input fixture of the read row and as the
    // reference in the write row's check.
    auto asciiImage = [na](const std::vector<double> &v) {
        std::string s = "T001\n" + std::to_string(na) + "\n", body;
        FormatDoubles(v.data(), na, body);
        return s + body;
    };
    {
        const std::string f = dir + "/ascii_out.t", fn = dir + "/ascii_out.npy-txt";
        // The text buffer belongs to the row and is passed to the formatter on each repetition.
        // The baseline stops at this text and writes no file, so it stands for the cost of
        // formatting alone.
        auto formatted = std::make_shared<std::string>();
        Workload w;
        w.name = "ASCII write " + Human(na) + " doubles ($a write ascii)";
        w.target = 0.5;
        w.numpyTarget = 0.03;
        w.setup = [na, asciiValues](Ctx &x, std::string &err) {
            Tensor *t = MakeTensor(x, "a", "double", {static_cast<int>(na)}, err);
            if (!t) return false;
            std::vector<double> v = asciiValues();
            // The values are copied straight into the storage, bit for bit. Going through a
            // command's text arguments could change them before the test of the output begins.
            std::memcpy(t->data, v.data(), v.size() * 8);
            return true;
        };
        w.run = TclStep("a write {" + f + "} ascii");
        w.numpy = Twin("savetxt", {{"n", Dims(na)}, {"path", fn}});
        w.base = [na, formatted](Ctx &x, std::string &) {
            FormatDoubles(P<double>(x, "a"), na, *formatted);
            return true;
        };
        w.check = [f, asciiValues, asciiImage](Ctx &, std::string &text) {
            // The expected file is built from freshly generated values and not from the tensor, so
            // a write that altered its own tensor would show up as a difference.
            std::string want = asciiImage(asciiValues()), got = ReadFile(f);
            if (got == want) {
                text = "output byte-identical";
                return true;
            }
            // Finds the first position where the files differ. When one is a prefix of the other,
            // the loop ends at the shorter length, and the two sizes in the message tell the cases
            // apart.
            size_t i = 0;
            while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
            text = "OUTPUT DIFFERS at byte " + std::to_string(i) + " (" +
                   std::to_string(got.size()) + " vs " + std::to_string(want.size()) +
                   " bytes)";
            return false;
        };
        w.cleanup = [f, fn, formatted](Ctx &x) {
            DropTensor(x, "a");
            std::remove(f.c_str());
            std::remove(fn.c_str());
            formatted->clear();
        };
        out.push_back(w);
    }
    {
        const std::string f = dir + "/ascii_in.t";
        Workload w;
        w.name = "ASCII read " + Human(na) + " doubles (-initfile)";
        w.kind = Kind::Speed;
        w.target = 3.0;
        w.numpyTarget = 0.1;
        w.setup = [f, asciiValues, asciiImage](Ctx &, std::string &err) {
            // The fixture has the same values and layout that the write row checks its output
            // against, so the two rows cover the same format in both directions.
            return WriteFixture(f, asciiImage(asciiValues()), err);
        };
        w.prep = DropFirst("t");
        w.run = TclStep("orvex::create t -initfile {" + f + "}");
        // The file's first two lines are the magic and the extent.
        w.numpy = Twin("loadtxt", {{"path", f}, {"skip", "2"}});
        w.base = [f](Ctx &x, std::string &why) {
            long lines = 0;
            // The baseline opens the file through Tcl's own channel layer, which is why it needs
            // the interpreter.
            if (!ChannelGetsDoubles(x.interp, f, &lines)) {
                why = "line reader failed";
                return false;
            }
            return true;
        };
        w.cleanup = Drop({"t"}, {f});
        out.push_back(w);
    }
    // CSV tables of na values in rows of 1000, as numpy.savetxt writes them;
    // the read is judged against numpy.loadtxt of the same file.
    const long csvCols = 1000, csvRows = na / csvCols;
    {
        const std::string f = dir + "/table_in.csv";
        auto parsed = std::make_shared<std::vector<double>>();
        Workload w;
        w.name = "CSV read " + Human(na) + " doubles (-format csv)";
        w.target = 0.5;
        // The target applies to the ratio against numpy and not to the one against the strtod
        // baseline: 0.5 asks for at most half of loadtxt's time.
        w.judgeNumpy = true;
        // Both value counts are multiples of 1000, giving 200 or 1000 rows, so rows times columns
        // is exactly na and the readers can expect na numbers.
        w.setup = [f, asciiValues, csvRows, csvCols](Ctx &, std::string &err) {
            std::string text;
            std::vector<double> v = asciiValues();
            FormatCsv(v.data(), csvRows, csvCols, text);
            return WriteFixture(f, text, err);
        };
        w.prep = DropFirst("t");
        w.run = TclStep("orvex::create t -initfile {" + f + "} -format csv");
        w.numpy = Twin("loadcsv", {{"path", f}});
        w.base = [f, na, parsed](Ctx &, std::string &why) {
            // After the first call the size no longer changes and this line costs nothing, so the
            // later repetitions time the parsing without the allocation.
            parsed->resize(static_cast<size_t>(na));
            if (StrtodCsv(f, parsed->data(), na)) return true;
            why = "strtod reader failed";
            return false;
        };
        // This looks at the tensor left by the last repetition, so it has to run before cleanup
        // drops it. The count is compared first, which keeps memcmp within both arrays; comparing
        // bits also tells apart values that are equal as numbers, such as 0.0 and -0.0.
        w.check = [asciiValues](Ctx &x, std::string &text) {
            Tensor *t = T(x, "t");
            std::vector<double> v = asciiValues();
            const bool same = t && NElements(t) == static_cast<long>(v.size()) &&
                              std::memcmp(t->data, v.data(), v.size() * sizeof(double)) == 0;
            text = same ? "values bit-identical" : "VALUES DIFFER";
            return same;
        };
        w.cleanup = [f, parsed](Ctx &x) {
            DropTensor(x, "t");
            std::remove(f.c_str());
            parsed->clear();
        };
        out.push_back(w);
    }
    {
        const std::string f = dir + "/table_out.csv", fn = dir + "/table_out.npy-csv";
        auto text = std::make_shared<std::string>();
        Workload w;
        w.name = "CSV write " + Human(na) + " doubles ($a write csv)";
        w.hasTarget = false;
        w.setup = [na, asciiValues, csvRows, csvCols](Ctx &x, std::string &err) {
            // The tensor has two extents because the writer needs to know where a line ends; the
            // storage itself is the same run of na doubles that the generator produces.
            Tensor *t = MakeTensor(x, "a", "double", {static_cast<int>(csvRows), static_cast<int>(csvCols)}, err);
            if (!t) return false;
            std::vector<double> v = asciiValues();
            std::memcpy(t->data, v.data(), v.size() * 8);
            return true;
        };
        w.run = TclStep("a write {" + f + "} csv");
        w.numpy = Twin("savecsv", {{"n", Dims(na)}, {"cols", Dims(csvCols)}, {"path", fn}});
        // The C floor: the numbers formatted by snprintf and written by write(2).
        w.base = [csvRows, csvCols, fn, text](Ctx &x, std::string &why) {
            // The text is formatted completely in memory and then written in one go with an empty
            // header. The baseline uses the same path as the numpy twin, so cleanup has two files
            // to remove.
            FormatCsv(P<double>(x, "a"), csvRows, csvCols, *text);
            if (PlainWrite(fn, "", text->data(), static_cast<long>(text->size()))) return true;
            why = "write failed";
            return false;
        };
        w.cleanup = [f, fn, text](Ctx &x) {
            DropTensor(x, "a");
            std::remove(f.c_str());
            std::remove(fn.c_str());
            text->clear();
        };
        out.push_back(w);
    }
    {
        const int s = ctx.quick ? 1000 : 4000;
        const std::string f = dir + "/img.ppm", ft = dir + "/img.t";
        const double bytes = 3.0 * s * s;
        // This header is 17 bytes long for both image sizes: 3 for the magic line, 10 for "4000
        // 4000" with its line end and 4 for the maximum.
        const std::string hdr = "P6\n" + std::to_string(s) + " " + std::to_string(s) + "\n255\n";
        Workload w;
        w.name = "P6 image read " + Dims(s) + "x" + Dims(s) + " vs binary tensor file";
        w.kind = Kind::Speed;
        w.target = 0.5;
        w.numpyTarget = 1.5;
        w.oneThread = true;   // the raster is read on the calling thread
        w.setup = [s, f, ft, hdr](Ctx &, std::string &err) {
            // The raster has three bytes per pixel, 48000000 for the full size. The factor 3L
            // makes the product a long.
            std::string raster(static_cast<size_t>(3L * s * s), '\0');
            Lcg g;
            for (char &ch : raster) ch = static_cast<char>(g.Next() & 0xff);
            // Both files hold the same raster behind different headers, so the two reads have to
            // deliver equal tensors of s x s x 3 bytes and the ratio shows what the image format
            // adds.
            if (!WriteFile(f, hdr + raster) ||
                !WriteFile(ft, BinaryTensorImage(TENSOR_BYTE, {s, s, 3}, raster.data(),
                                                 raster.size()))) {
                err = "cannot write image files";
                return false;
            }
            return true;
        };
        w.prep = DropFirst("img");
        w.run = TclStep("orvex::create img -initfile {" + f + "}");
        w.numpy = Twin("fromfile", {{"path", f}, {"dtype", "byte"}, {"shape", Shape({s, s, 3})},
                                    {"offset", Dims(static_cast<long>(hdr.size()))}});
        // The baseline of this row is an Orvex command too, and it creates a tensor of its own,
        // which has to be gone before each repetition just as img has.
        w.basePrep = [](Ctx &x) { DropTensor(x, "img2"); };
        w.base = [ft](Ctx &x, std::string &why) {
            std::string err;
            if (!Eval(x, "orvex::create img2 -initfile {" + ft + "}", &err)) {
                why = "binary tensor read not built yet (" + FirstLine(err) + ")";
                return false;
            }
            return true;
        };
        w.note = [bytes](Ctx &, double o, double b) {
            // A zero baseline time means that the tensor read failed; the note then leaves out the
            // second rate instead of dividing by it.
            return Rate(bytes, o, "MB/s") + (b > 0 ? " vs " + Rate(bytes, b, "MB/s") : "");
        };
        w.cleanup = Drop({"img", "img2"}, {f, ft});
        out.push_back(w);
    }
    {
        const int s = ctx.quick ? 1000 : 4000;
        const std::string f = dir + "/out.pgm", fb = dir + "/out.raw";
        const std::string hdr = "P5\n" + std::to_string(s) + " " + std::to_string(s) + "\n255\n";
        const double bytes = 1.0 * s * s;
        Workload w;
        w.name = "P5 image write " + Dims(s) + "x" + Dims(s) + " ($img write pgm)";
        w.kind = Kind::Speed;
        // The limit is meant as a time: at most 1.5 times that of the plain write. Speed rows take
        // the inverse, so it becomes a ratio of at least 0.667.
        w.target = 1.0 / 1.5;
        w.setup = [s](Ctx &x, std::string &err) { return FillRandom(x, "img", "byte", {s, s}, err, 11); };
        w.run = TclStep("img write {" + f + "} pgm");
        // A new file each time, as for the binary tensor write above.
        w.basePrep = [fb](Ctx &) { std::remove(fb.c_str()); };
        w.base = [fb, hdr, s](Ctx &x, std::string &why) {
            // The baseline writes the same header and the tensor's bytes unchanged, so its file is
            // also the reference for the check below.
            if (!PlainWrite(fb, hdr, reinterpret_cast<const char *>(P<uint8_t>(x, "img")), 1L * s * s)) {
                why = "write(2) failed";
                return false;
            }
            return true;
        };
        w.note = [bytes](Ctx &, double o, double b) {
            return Rate(bytes, o, "MB/s") + " vs " + Rate(bytes, b, "MB/s");
        };
        // Compares the last file of either side, so both must have run. The baseline's hook
        // deletes its file before a repetition and not after it, which leaves the last one in
        // place.
        w.check = [f, fb](Ctx &, std::string &text) {
            const bool same = ReadFile(f) == ReadFile(fb);
            text = same ? "output byte-identical" : "OUTPUT DIFFERS";
            return same;
        };
        w.cleanup = Drop({"img"}, {f, fb});
        out.push_back(w);
    }
    {
        const int s = ctx.quick ? 500 : 2000;
        const std::string f = dir + "/img.pgm";
        Workload w;
        w.name = "P2 image read " + Dims(s) + "x" + Dims(s) + " vs per-char reads";
        w.kind = Kind::Speed;
        w.target = 3.0;
        w.setup = [s, f](Ctx &, std::string &err) {
            std::string text = "P2\n" + std::to_string(s) + " " + std::to_string(s) + "\n255\n";
            Lcg g;
            long total = static_cast<long>(s) * s;
            // Eight bytes are plenty: masking with 0xff limits a value to 255, three digits and
            // the terminator.
            char num[8];
            for (long i = 0; i < total; ++i) {
                std::snprintf(num, sizeof num, "%u", g.Next() & 0xff);
                text += num;
                // Every 17th value ends a line, first at i = 16. Seventeen numbers of up to three
                // digits with their separators come to at most 68 characters, under the 70 that
                // the plain PGM format allows for a line.
                text += (i % 17 == 16) ? '\n' : ' ';
            }
            text += '\n';
            return WriteFixture(f, text, err);
        };
        w.prep = DropFirst("img");
        w.run = TclStep("orvex::create img -initfile {" + f + "}");
        // The twin skips the three header lines, magic, size and maximum, before it parses the
        // values.
        w.numpy = Twin("fromtext", {{"path", f}, {"lines", "3"}, {"shape", Shape({s, s})}});
        w.base = [f](Ctx &x, std::string &why) {
            long count = 0;
            // The baseline goes through the file character by character on a Tcl channel, which is
            // what the target of three times the speed refers to. It counts and does not build a
            // tensor.
            if (!ChannelReadChars(x.interp, f, &count)) {
                why = "channel read failed";
                return false;
            }
            return true;
        };
        w.cleanup = Drop({"img"}, {f});
        out.push_back(w);
    }
}

// ---- .npy files and mapped files -----------------------------------------------

double MedianOf(std::vector<double> v) {
    // The argument is a copy, so sorting leaves the caller's samples in order. At least one sample
    // is needed. {3, 1, 2} gives 2 and {1, 2, 3, 4} gives 2.5.
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Times an Orvex script as the harness does (one untimed warm-up, then the
// median of the repetitions, prep untimed before each run); false with the
// message when it fails.
bool TimeScript(Ctx &c, const std::string &script, const std::function<void(Ctx &)> &prep, double &sec,
                std::string &err) {
    std::vector<double> t;
    // The loop makes reps + 1 runs and run 0 is not recorded, so files and memory are warm for
    // those that count. The preparation comes before the clock starts and the result is cleared
    // after it stops.
    for (int r = 0; r <= c.reps; ++r) {
        if (prep) prep(c);
        const double t0 = Now();
        if (!Eval(c, script, &err)) return false;
        const double dt = Now() - t0;
        Tcl_ResetResult(c.interp);
        if (r > 0) t.push_back(dt);
    }
    sec = MedianOf(t);
    return true;
}

// A row whose baseline is numpy itself: the ratio is Orvex's median time over
// the numpy twin's, both measured here in the same run.
Workload AgainstNumpy(const std::string &name, double target, const std::string &script,
                      std::function<void(Ctx &)> prep, const std::string &twin, double bytes) {
    Workload w;
    w.name = name;
    w.kind = Kind::Report;
    w.target = target;
    w.judgeNumpy = true;
    w.oneThread = true;   // .npy files are read and written on the calling thread
    w.report = [script, prep, twin, bytes](Ctx &c, double &value, std::string &text) {
        // Numpy is tested before anything is timed, because without it the row has no ratio to
        // report and the Orvex runs would be wasted.
        if (!c.npDefault) {
            text = "numpy: " + c.npWhy;
            return false;
        }
        double o = 0, np = 0;
        std::string err;
        if (!TimeScript(c, script, prep, o, err)) {
            text = FirstLine(err);
            return false;
        }
        // The twin is asked for as many repetitions as the Orvex side, with one call in each, so
        // both medians come from the same number of samples.
        if (!c.npDefault->Time(twin, c.reps, 1, np, err)) {
            text = "numpy: " + FirstLine(err);
            return false;
        }
        value = o / np;
        char buf[96];
        std::snprintf(buf, sizeof buf, "orvex %.1f ms, numpy %.1f ms (ratio = orvex/numpy); ", o * 1e3, np * 1e3);
        text = buf + Rate(bytes, o, "MB/s");
        return true;
    };
    return w;
}

// The header of a version 1.0 .npy file of n little-endian doubles, padded
// so that the data begin at byte 128.
std::string NpyDoublesHeader(long n) {
    std::string h = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(n) + ",), }";
    // The data begin at byte 128: 10 bytes of magic, version and length, then 117 characters and
    // the newline. The text itself must not exceed 117 characters, or the unsigned difference
    // would wrap; with a nine-digit n it is far shorter.
    h.append(117 - h.size(), ' ');
    h += '\n';
    std::string pre = "\x93NUMPY";
    pre += '\x01';
    // Appended as a single character so that the zero byte is kept. As part of a string literal it
    // would end the text.
    pre += '\x00';
    // The length is stored low byte first. Here it is 118 including the newline, so the two bytes
    // are 118 and 0.
    pre += static_cast<char>(h.size() & 0xff);
    pre += static_cast<char>(h.size() >> 8);
    return pre + h;
}

void AddNpy(Ctx &ctx, std::vector<Workload> &out) {
    const std::string dir = ctx.tmpDir;
    const long n = ctx.quick ? 1000000 : 10000000;
    const double bytes = n * 8.0;
    const std::string mb = std::to_string(static_cast<long>(bytes / 1e6)) + " MB";
    {
        const std::string f = dir + "/w.npy", fn = dir + "/w-numpy.npy";
        // The preparation deletes the old file, so each timed write creates a new one instead of
        // rewriting blocks that already exist.
        Workload w = AgainstNumpy(".npy write " + mb + " ($a write npy) vs numpy.save", 1.2,
                                  "a write {" + f + "} npy", [f](Ctx &) { std::remove(f.c_str()); },
                                  Twin("npy_save", {{"n", Dims(n)}, {"path", fn}}), bytes);
        const int ni = static_cast<int>(n);
        w.setup = [ni](Ctx &x, std::string &err) { return FillRandom(x, "a", "double", {ni}, err, 12); };
        w.cleanup = Drop({"a"}, {f, fn});
        out.push_back(w);
    }
    {
        const std::string f = dir + "/r.npy";
        Workload w = AgainstNumpy(".npy read " + mb + " (-initfile) vs numpy.load", 1.2,
                                  "orvex::create t -initfile {" + f + "}", [](Ctx &c) { DropTensor(c, "t"); },
                                  Twin("npy_load", {{"path", f}}), bytes);
        const int ni = static_cast<int>(n);
        // The package writes its own fixture here, and renaming the command to the empty string
        // deletes the tensor, which frees its memory before the read is timed. Cleanup names a
        // again in case the write failed before the rename.
        w.setup = [ni, f](Ctx &x, std::string &err) {
            if (!FillRandom(x, "a", "double", {ni}, err, 13)) return false;
            return Eval(x, "a write {" + f + "} npy; rename a {}", &err);
        };
        w.cleanup = Drop({"t", "a"}, {f});
        out.push_back(w);
    }
    {
        // A sparse file: mapping it must not depend on its pages.
        const long nm = ctx.quick ? (1L << 24) : (1L << 27);
        // The element count is 2 to the 24th or 27th, so the file is 128 MiB or 1 GiB long; the
        // shift by 20 in the label turns bytes into MiB.
        const std::string f = dir + "/m.npy";
        Workload w;
        w.name = "open a " + std::to_string((nm * 8) >> 20) + " MiB -mapfile (ms)";
        w.kind = Kind::Report;
        w.target = 1.0;
        w.setup = [f, nm](Ctx &, std::string &err) {
            if (!WriteFixture(f, NpyDoublesHeader(nm), err)) return false;
            // Extending the file leaves a hole after the header that reads as zeros and needs no
            // data written. The 128 has to match the length NpyDoublesHeader produces.
            if (truncate(f.c_str(), 128 + nm * 8) != 0) {
                err = "truncate failed";
                return false;
            }
            return true;
        };
        const std::string twin = Twin("npy_mmap", {{"path", f}});
        w.report = [f, twin](Ctx &c, double &value, std::string &text) {
            double o = 0;
            std::string err;
            if (!TimeScript(c, "orvex::create m -mapfile {" + f + "}", [](Ctx &x) { DropTensor(x, "m"); }, o, err)) {
                text = FirstLine(err);
                return false;
            }
            // The last mapping is removed before numpy opens the same file, so the two are not
            // mapped at the same time.
            DropTensor(c, "m");
            // The row's value is a time in milliseconds and not a ratio. The target of 1.0
            // therefore means that opening must take at most one millisecond, whatever the file's
            // size.
            value = o * 1e3;
            char buf[96];
            std::snprintf(buf, sizeof buf, "orvex %.1f us (value = ms)", o * 1e6);
            text = buf;
            double np = 0;
            // Numpy is optional here: the row is judged on the Orvex time alone, and a missing or
            // failing twin only leaves its figure out of the text.
            if (c.npDefault && c.npDefault->Time(twin, c.reps, 1, np, err)) {
                std::snprintf(buf, sizeof buf, ", numpy.load(mmap_mode='r+') %.1f us", np * 1e6);
                text += buf;
            }
            return true;
        };
        w.cleanup = Drop({"m"}, {f});
        out.push_back(w);
    }
}

// ---- rearrangement ----------------------------------------------------------

void AddRearrangement(Ctx &ctx, std::vector<Workload> &out) {
    auto scratch = std::make_shared<std::vector<char>>();
    // Makes a baseline that copies as many bytes as the ideal operation would move and, if asked,
    // clears some. In the buffer the source comes first, the destination at offset bytes and the
    // cleared part at 2 * bytes, so the areas do not overlap.
    auto memcpyBase = [scratch](long bytes, long zeroBytes) {
        return [scratch, bytes, zeroBytes](Ctx &, std::string &) {
            // The buffer grows on the first call that needs it and is reused afterwards. Filling
            // it with ones touches its pages, so later copies do not pay for mapping them.
            if (scratch->size() < static_cast<size_t>(2 * bytes + zeroBytes)) {
                scratch->assign(static_cast<size_t>(2 * bytes + zeroBytes), 1);
            }
            CopyBytes(scratch->data() + bytes, scratch->data(), bytes);
            if (zeroBytes) ZeroBytes(scratch->data() + 2 * bytes, zeroBytes);
            return true;
        };
    };
    // The scratch buffer is shared by the rows of this section, and each row hands its memory back
    // at the end because it can reach 240 MB, which the following rows should not have to carry.
    auto freeScratch = [scratch](std::vector<std::string> names) {
        return [scratch, names](Ctx &x) {
            for (const std::string &n : names) DropTensor(x, n);
            scratch->clear();
            scratch->shrink_to_fit();
        };
    };
    {
        const int m = ctx.quick ? 1000 : 4000;
        const long bytes = 8L * m * m;
        Workload w;
        w.name = "permuteindices {1 0} (double " + Dims(m) + "x" + Dims(m) + ")";
        w.kind = Kind::Speed;
        w.target = 0.4;
        w.numpyTarget = 0.3;
        w.setup = [m](Ctx &x, std::string &err) {
            return FillRandom(x, "m", "double", {m, m}, err, 11);
        };
        // The matrix is square, so swapping its indices keeps the shape, and the command can be
        // repeated on the same tensor without a preparation step.
        w.run = TclStep("m permuteindices {1 0}");
        w.numpy = Twin("transpose", {{"rows", Dims(m)}, {"cols", Dims(m)}});
        w.base = memcpyBase(bytes, 0);
        w.note = [bytes](Ctx &, double o, double b) {
            return Rate(bytes, o, "MB/s") + " vs memcpy " + Rate(bytes, b, "MB/s");
        };
        w.cleanup = freeScratch({"m"});
        out.push_back(w);
    }
    const long n = ctx.quick ? 1000000 : 10000000;
    const int rows = static_cast<int>(n / 1000);
    const std::string sz = Human(n);
    auto matrix = [rows](Ctx &x, std::string &err) {
        return FillRandom(x, "m", "double", {rows, 1000}, err, 12);
    };
    // Delete and insert change the number of rows, so a second run on the same tensor would work
    // on another shape. Their rows therefore rebuild the matrix before each repetition, which
    // flipping and swapping do not need.
    auto remake = [matrix](Ctx &x, std::string &err) { return matrix(x, err); };
    {
        Workload w;
        w.name = "flipindices {1} (double " + Dims(rows) + "x1000)";
        w.target = 2.0;
        w.setup = matrix;
        w.run = TclStep("m flipindices {1}");
        w.numpy = Twin("flip", {{"rows", Dims(rows)}, {"cols", "1000"}});
        // A flip moves every element once, so the yardstick is one copy of the whole matrix: 8n
        // bytes.
        w.base = memcpyBase(8 * n, 0);
        w.cleanup = freeScratch({"m"});
        out.push_back(w);
    }
    {
        // Two slices of n / 2 elements keep the total size equal to that of the other rows here.
        const int half = static_cast<int>(n / 2);
        Workload w;
        w.name = "swap 0 {0 1} (double 2x" + Human(half) + ")";
        w.target = 2.0;
        w.setup = [half](Ctx &x, std::string &err) {
            return FillRandom(x, "m", "double", {2, half}, err, 13);
        };
        w.run = TclStep("m swap 0 {0 1}");
        w.numpy = Twin("swap", {{"rows", "2"}, {"cols", Dims(half)}});
        // Three slice copies: one out to a temporary, two back.
        w.base = memcpyBase(8L * 3 * half, 0);
        w.cleanup = freeScratch({"m"});
        out.push_back(w);
    }
    {
        std::string list;
        // Lists rows 0, 2, 4 and so on, which leaves no two neighbouring rows in place and so no
        // long block that could be moved at once.
        for (int r = 0; r < rows; r += 2) list += std::to_string(r) + " ";
        // Of 10000 rows, (10000 + 1) / 2 = 5000 are deleted and 5000 stay, each of 8000 bytes: the
        // baseline copies 40000000 bytes. Adding one before the division counts row 0 when the
        // number of rows is odd.
        const long kept = 8L * (rows - (rows + 1) / 2) * 1000;
        Workload w;
        w.name = "delete 0 {every other row} (double " + Dims(rows) + "x1000)";
        w.target = 2.0;
        w.setup = matrix;
        w.prep = remake;
        w.run = TclStep("m delete 0 {" + list + "}");
        w.numpy = Twin("delete", {{"rows", Dims(rows)}, {"cols", "1000"}});
        w.base = memcpyBase(kept, 0);
        w.cleanup = freeScratch({"m"});
        out.push_back(w);
    }
    {
        const int add = rows / 10;
        Workload w;
        w.name = "insert " + Dims(add) + " 0 after end (double " + Dims(rows) + "x1000)";
        w.target = 2.0;
        w.setup = matrix;
        w.prep = remake;
        w.run = TclStep("m insert " + std::to_string(add) + " 0 after end");
        w.numpy = Twin("append", {{"rows", Dims(rows)}, {"cols", "1000"}, {"add", Dims(add)}});
        // The result holds the old data and a tenth more rows, so the baseline copies 8n bytes and
        // clears the new part. At full size that is 80 MB copied and 8 MB set to zero.
        w.base = memcpyBase(8 * n, 8L * add * 1000);
        w.cleanup = freeScratch({"m"});
        out.push_back(w);
    }
    (void)sz;
}

// ---- expression overhead ----------------------------------------------------

void AddExprOverhead(Ctx &ctx, std::vector<Workload> &out) {
    const int runs = ctx.quick ? 2000 : 10000;
    Workload w;
    w.name = std::to_string(runs) + "x expr c(i) = a(i) + b(i) (3 elements)";
    w.target = 3.0;
    w.setup = [](Ctx &x, std::string &err) {
        if (!FillRandom(x, "a", "double", {3}, err, 14) ||
            !FillRandom(x, "b", "double", {3}, err, 15) ||
            !MakeTensor(x, "c", "double", {3}, err))
            return false;
        // Both loops are procedures so that Tcl compiles their bodies once and the loop overhead
        // is the same on both sides. With three elements the arithmetic hardly counts, and the
        // ratio shows what an expression costs against two operator commands.
        return Eval(x,
                    "proc ::benchExpr {n} {for {set i 0} {$i < $n} {incr i} "
                    "{orvex::expr {c(i) = a(i) + b(i)}}}\n"
                    "proc ::benchOps {n} {for {set i 0} {$i < $n} {incr i} "
                    "{c = tensor a; c += tensor b}}",
                    &err);
    };
    w.run = TclStep("benchExpr " + std::to_string(runs));
    w.numpy = Twin("add_loop", {{"runs", Dims(runs)}});
    // The step is made once, outside the closure, so that the repetitions share its script object.
    auto opsStep = TclStep("benchOps " + std::to_string(runs));
    w.base = [opsStep](Ctx &x, std::string &why) {
        std::string err;
        if (!opsStep(x, err)) {
            why = "operators not built yet (" + FirstLine(err) + ")";
            return false;
        }
        return true;
    };
    w.cleanup = [](Ctx &x) {
        // Drop returns a closure, which is called on the spot because this cleanup has more to do
        // than delete tensors.
        Drop({"a", "b", "c"})(x);
        // The catch covers a setup that failed before it defined the procedures.
        Eval(x, "catch {rename ::benchExpr {}}; catch {rename ::benchOps {}}");
    };
    out.push_back(w);
}

// ---- the Tk photo bridge -----------------------------------------------------

// orvex::tk::put needs a display: the row runs bench/tk_put.tcl in a tclsh
// under xvfb-run, with the OrvexTk built beside the library, and reports
// the median time of one put in milliseconds (target: 20 ms).
void AddTkBridge(Ctx &ctx, std::vector<Workload> &out) {
    Workload w;
    w.name = "orvex::tk::put (double 1000x1000, viridis) ms";
    w.kind = Kind::Report;
    w.target = 20.0;
    // At least nine puts are timed, even in a quick run, where the other rows take fewer samples.
    const int runs = ctx.reps < 9 ? 9 : ctx.reps;
    w.report = [runs](Ctx &c, double &value, std::string &text) {
#if defined(ORVEX_BENCH_XVFB) && defined(ORVEX_BENCH_TCLSH) && defined(ORVEX_BENCH_TK_SCRIPT)
        // Keeps the path up to and including the last slash: "build/libOrvex4.0.so" gives
        // "build/". Without a slash find_last_of returns npos, adding 1 wraps to 0, and the empty
        // result is replaced by the current directory.
        std::string dir = c.libPath.substr(0, c.libPath.find_last_of('/') + 1);
        if (dir.empty()) dir = ".";
        // Error output is joined to the standard output so that a message from xvfb-run or tclsh
        // becomes the line that is read, and so the reason shown in the row.
        std::string cmd = std::string("'") + ORVEX_BENCH_XVFB + "' -a '" + ORVEX_BENCH_TCLSH + "' '" +
                          ORVEX_BENCH_TK_SCRIPT + "' '" + dir + "' " + std::to_string(runs) + " 2>&1";
        std::string line;
        if (!ChildLine(cmd, line, text)) return false;
        double copyMs = 0;
        // The script's line must start with two numbers, both in milliseconds: the put, which is
        // the row's value, and the photo's own copy, which only goes into the text.
        if (std::sscanf(line.c_str(), "%lf %lf", &value, &copyMs) != 2) {
            text = line;
            return false;
        }
        char buf[160];
        std::snprintf(buf, sizeof buf, "median of %d puts under xvfb-run; the photo's own copy of "
                      "the same size: %.2f ms", runs, copyMs);
        text = buf;
        return true;
#else
        (void)runs;
        (void)c;
        (void)value;
        text = "OrvexTk is not part of this build (no Tk or no xvfb-run)";
        return false;
#endif
    };
    out.push_back(w);
}

// Runs a row's Orvex side with orvex::configure -threads 1, putting the
// setting back afterwards (the rows given to it have a one-thread numpy
// twin).
void OnOneThread(Workload &w) {
    w.oneThread = true;
    // The old hooks are copied before they are replaced, so the new ones can call them. A row must
    // therefore have its setup, preparation and cleanup in place before it is passed in; ones
    // assigned later would undo the wrapping. Setup is called without a test and must be present.
    auto setup = w.setup;
    w.setup = [setup](Ctx &x, std::string &err) {
        // The count is kept in a Tcl variable because setup and cleanup are separate closures with
        // no state in common. It is read after the row's own setup has succeeded.
        return setup(x, err) && Eval(x, "set ::benchThreads [orvex::configure -threads]", &err);
    };
    auto prep = w.prep;
    w.prep = [prep](Ctx &x, std::string &err) {
        // The setting is made before each repetition and outside the timed part, after the row's
        // own preparation, which may still use all threads.
        return (!prep || prep(x, err)) && Eval(x, "orvex::configure -threads 1", &err);
    };
    auto cleanup = w.cleanup;
    w.cleanup = [cleanup](Ctx &x) {
        // The thread count is restored before the row's own cleanup, so the rows that follow run
        // with the setting the benchmark started with.
        Eval(x, "orvex::configure -threads $::benchThreads");
        if (cleanup) cleanup(x);
    };
}

// ---- reductions and element functions in expressions -------------------------

// Row sums and column maxima of a 4000 x 4000 matrix and square roots of
// 1e7 doubles, judged against numpy writing into an existing result: on
// one thread (orvex::configure -threads 1 around the Orvex side; numpy's
// reductions use one thread anyway) and with the default threads.
void AddReductions(Ctx &ctx, std::vector<Workload> &out) {
    const int m = ctx.quick ? 1000 : 4000;
    const std::string ms = Dims(m) + "x" + Dims(m);
    const long n = ctx.quick ? 1000000 : 10000000;
    const std::string ns = Human(n);
    for (bool one : {true, false}) {
        const std::string th = one ? ", 1 thread)" : ")";
        {
            Workload w;
            w.name = "expr r(i) = sum(j : M(i,j)) (" + ms + th;
            // On one thread the row must be no slower than numpy. With all threads it may take at
            // most 0.3 of numpy's time, as only the Orvex side gains from them.
            w.target = one ? 1.0 : 0.3;
            w.judgeNumpy = true;
            w.setup = [m](Ctx &x, std::string &err) {
                return FillRandom(x, "M", "double", {m, m}, err, 21) && MakeTensor(x, "r", "double", {m}, err);
            };
            w.run = TclStep("orvex::expr {r(i) = sum(j : M(i,j))}");
            w.base = [m](Ctx &x, std::string &) {
                const double *a = P<double>(x, "M");
                double *r = P<double>(x, "r");
                // The index is a long, so i * m + j is computed in long. The sum is kept in a
                // local variable and stored once per row, which spares a memory write for each
                // element.
                for (long i = 0; i < m; ++i) {
                    double s = 0.0;
                    for (long j = 0; j < m; ++j) s += a[i * m + j];
                    r[i] = s;
                }
                return true;
            };
            w.numpy = Twin("rowsum", {{"m", Dims(m)}});
            w.cleanup = Drop({"M", "r"});
            // The wrapping comes last because it captures the hooks set above. These rows leave
            // numpyOneThread unset, so AllWorkloads does not wrap them a second time.
            if (one) OnOneThread(w);
            out.push_back(w);
        }
        {
            Workload w;
            w.name = "expr c(j) = max(i : M(i,j)) (" + ms + th;
            w.target = one ? 1.0 : 0.3;
            w.judgeNumpy = true;
            w.setup = [m](Ctx &x, std::string &err) {
                return FillRandom(x, "M", "double", {m, m}, err, 22) && MakeTensor(x, "c", "double", {m}, err);
            };
            w.run = TclStep("orvex::expr {c(j) = max(i : M(i,j))}");
            w.base = [m](Ctx &x, std::string &) {
                const double *a = P<double>(x, "M");
                double *c = P<double>(x, "c");
                // The maxima start as the first row, so no artificial lowest value is needed, and
                // the loop below begins at row 1. It goes through the matrix row by row and
                // updates all columns, which follows the storage order instead of jumping m
                // elements per step.
                for (long j = 0; j < m; ++j) c[j] = a[j];
                for (long i = 1; i < m; ++i)
                    for (long j = 0; j < m; ++j) c[j] = a[i * m + j] > c[j] ? a[i * m + j] : c[j];
                return true;
            };
            w.numpy = Twin("colmax", {{"m", Dims(m)}});
            w.cleanup = Drop({"M", "c"});
            if (one) OnOneThread(w);
            out.push_back(w);
        }
    }
    {
        Workload w;
        w.name = "expr y(i) = sqrt(x(i)) (double, " + ns + ", 1 thread)";
        w.target = 1.0;
        w.judgeNumpy = true;
        w.setup = [n](Ctx &x, std::string &err) {
            if (!FillRandom(x, "x", "double", {static_cast<int>(n)}, err, 23) ||
                !MakeTensor(x, "y", "double", {static_cast<int>(n)}, err))
                return false;
            double *a = P<double>(x, "x");
            // The square root of a negative number is not a number, and such results could take a
            // different time, so the operand is made non-negative once in setup.
            for (long i = 0; i < n; ++i) a[i] = std::fabs(a[i]);
            return true;
        };
        w.run = TclStep("orvex::expr {y(i) = sqrt(x(i))}");
        // The result tensor already exists, so the baseline, like the expression, writes into
        // storage made beforehand and no allocation is timed.
        w.base = [n](Ctx &x, std::string &) {
            const double *a = P<double>(x, "x");
            double *y = P<double>(x, "y");
            for (long i = 0; i < n; ++i) y[i] = std::sqrt(a[i]);
            return true;
        };
        w.numpy = Twin("sqrt", {{"n", Dims(n)}});
        w.cleanup = Drop({"x", "y"});
        OnOneThread(w);
        out.push_back(w);
    }
}

}  // namespace

// ---- scaling with the thread count ----------------------------------------

// One row per workload: its step timed at 1, 2, 4, 8 and all online cores
// (orvex::configure -threads; a warm-up run, then the median of the
// repetitions at each count), the ratio being the time on all threads over
// the time on one.  Reported, not judged.
void AddScaling(Ctx &ctx, std::vector<Workload> &out) {
    // Builds a complete row from a label, a setup, a script and the tensors to delete. The
    // measurement is the same for each of them, so a new scaling row needs only another call.
    auto row = [&ctx](const std::string &name, std::function<bool(Ctx &, std::string &)> setup,
                      const std::string &step, std::vector<std::string> names) {
        Workload w;
        w.name = "threads 1/2/4/8/all: " + name;
        w.kind = Kind::Report;
        w.hasTarget = false;
        w.setup = setup;
        auto run = TclStep(step);
        w.report = [run](Ctx &c, double &value, std::string &text) {
            const long online = sysconf(_SC_NPROCESSORS_ONLN);
            // The count is kept between 1 and 64: a failed sysconf, which returns -1, gives 1.
            const int all = online < 1 ? 1 : online > 64 ? 64 : static_cast<int>(online);
            std::vector<int> counts = {1, 2, 4, 8};
            // The core count is added only when it is not in the list yet, so that no count is
            // measured twice. With 16 cores the list is 1, 2, 4, 8, 16.
            if (all != 1 && all != 2 && all != 4 && all != 8) counts.push_back(all);
            std::string err;
            if (!Eval(c, "orvex::configure -threads", &err)) {
                text = err;
                return false;
            }
            // The text is copied because the next evaluated command replaces the interpreter's
            // result.
            const std::string saved = Tcl_GetStringResult(c.interp);
            std::vector<double> ms;
            for (int t : counts) {
                Eval(c, "orvex::configure -threads " + std::to_string(t));
                // This untimed run warms the new thread setting up and also catches errors, so the
                // timed calls below can leave the return value aside. On failure the old setting
                // is put back before returning.
                if (!run(c, err)) {
                    text = err;
                    Eval(c, "orvex::configure -threads " + saved);
                    return false;
                }
                std::vector<double> v;
                for (int r = 0; r < c.reps; ++r) {
                    double t0 = Now();
                    run(c, err);
                    v.push_back(Now() - t0);
                }
                std::sort(v.begin(), v.end());
                // With the odd repetition counts used here the middle element is the median: for
                // seven samples it is index 3.
                ms.push_back(1e3 * v[v.size() / 2]);
            }
            Eval(c, "orvex::configure -threads " + saved);
            // Last count over first: 0.25 means that the step took a quarter of its one-thread
            // time.
            value = ms.back() / ms.front();
            char buf[64];
            text = "ms at";
            for (size_t i = 0; i < counts.size(); ++i) {
                std::snprintf(buf, sizeof buf, " %d: %.1f%s", counts[i], ms[i], i + 1 < counts.size() ? "," : "");
                text += buf;
            }
            std::snprintf(buf, sizeof buf, " (%ld cores)", online);
            text += buf;
            return true;
        };
        w.cleanup = Drop(names);
        return w;
    };
    const int g = ctx.quick ? 512 : 2048;
    out.push_back(row("$c = multensor a b {1 0} (double " + Dims(g) + "x" + Dims(g) + ")",
                      [g](Ctx &x, std::string &err) {
                          return FillRandom(x, "a", "double", {g, g}, err, 1) &&
                                 FillRandom(x, "b", "double", {g, g}, err, 2) &&
                                 MakeTensor(x, "c", "double", {g, g}, err);
                      },
                      "c = multensor a b {1 0}", {"a", "b", "c"}));
    // At the full size each tensor takes 800 MB, so this row needs 1.6 GB of memory. The arrays
    // are meant to be far larger than the caches.
    const int n = ctx.quick ? 10000000 : 100000000;
    out.push_back(row("$a += tensor b (double, " + Human(n) + ")",
                      [n](Ctx &x, std::string &err) {
                          return FillRandom(x, "a", "double", {n}, err, 3) &&
                                 FillRandom(x, "b", "double", {n}, err, 4);
                      },
                      "a += tensor b", {"a", "b"}));
    const int m = ctx.quick ? 1000 : 4000;
    // The setup has the same size and seed as the permutation row in the rearrangement section, so
    // the two can be compared.
    out.push_back(row("permuteindices {1 0} (double " + Dims(m) + "x" + Dims(m) + ")",
                      [m](Ctx &x, std::string &err) { return FillRandom(x, "m", "double", {m, m}, err, 11); },
                      "m permuteindices {1 0}", {"m"}));
}

// Only the descriptions are built here; tensors and fixture files are made when a row's setup
// runs, so listing rows that --only then skips costs little. The order of the calls is the order
// of the printed rows.
std::vector<Workload> AllWorkloads(Ctx &ctx) {
    std::vector<Workload> all;
    AddElementwise(ctx, all);
    AddProducts(ctx, all);
    AddLists(ctx, all);
    AddFiles(ctx, all);
    AddNpy(ctx, all);
    AddRearrangement(ctx, all);
    AddExprOverhead(ctx, all);
    AddTkBridge(ctx, all);
    AddReductions(ctx, all);
    AddScaling(ctx, all);
    // Rows compared with single-threaded BLAS run Orvex on one thread too.
    for (Workload &w : all)
        if (w.numpyOneThread) OnOneThread(w);
    return all;
}

}  // namespace bench
