// Element maps: apply a named function, clamp, substitute through a table,
// number the elements; and export of a section into a Tcl array variable.
//
// Every map reads an element as a double, computes the new value and
// stores it through the element type's writer.  The kernels are templates
// over the element traits and run over the inner runs of the section walk,
// in row-major order.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "ops/apply_funcs.h"
#include "ops/compare.h"

using namespace orvex;

namespace {

// ---- The table of apply functions ----------------------------------------
//
// One table for the whole process, shared by every interpreter that loads
// the package.  It is created on first use and never freed.  Interpreters
// in several threads may call "apply" and Orvex_AddApplyFunc at the same
// time, so every access holds the table's mutex.

std::mutex funcTransMutex;
Tcl_HashTable funcTransTable;
bool funcTransTableInitialized = false;
bool funcTransTableDefaultsAdded = false;

struct ApplyFuncDef {
    const char *name;
    Orvex_ApplyFuncProc *func;
};

double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Floor(double x) { return std::floor(x); }
double Fabs(double x) { return std::fabs(x); }
double Round(double x) { return std::round(x); }  // halfway cases away from zero
double Ceil(double x) { return std::ceil(x); }
double Trunc(double x) { return std::trunc(x); }
double Log2(double x) { return std::log2(x); }
double Log1p(double x) { return std::log1p(x); }
double Expm1(double x) { return std::expm1(x); }
double Cbrt(double x) { return std::cbrt(x); }
double Exp2(double x) { return std::exp2(x); }
double Erf(double x) { return std::erf(x); }

// The functions below have no C library counterpart; each is the formula
// given, in double arithmetic.

// -1 for a negative x, +1 for a positive x, +0 for +0 and -0, NaN for NaN.
double Sign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : x == 0 ? 0.0 : x; }
// x * x.
double Square(double x) { return x * x; }
// 1.0 / x, IEEE division: recip(+0) is +Inf and recip(-0) is -Inf.
double Recip(double x) { return 1.0 / x; }
// The double nearest pi (M_PI); pi / 180 and 180 / pi are each rounded
// once to a double.
constexpr double kPi = 3.14159265358979323846;
// x * (pi / 180).
double Rad(double x) { return x * (kPi / 180.0); }
// x * (180 / pi).
double Deg(double x) { return x * (180.0 / kPi); }

const ApplyFuncDef defApplyFuncs[] = {
    {"sin", Sin},     {"cos", Cos},   {"tan", Tan},     {"asin", Asin},   {"acos", Acos},
    {"atan", Atan},   {"sinh", Sinh}, {"cosh", Cosh},   {"tanh", Tanh},   {"sqrt", Sqrt},
    {"exp", Exp},     {"log", Log},   {"log10", Log10}, {"floor", Floor}, {"fabs", Fabs},
    {"abs", Fabs},    {"round", Round}, {"ceil", Ceil},   {"trunc", Trunc}, {"sign", Sign},
    {"log2", Log2},   {"log1p", Log1p}, {"expm1", Expm1}, {"cbrt", Cbrt},   {"exp2", Exp2},
    {"erf", Erf},     {"square", Square}, {"recip", Recip}, {"rad", Rad},   {"deg", Deg},
    {nullptr, nullptr}};

void SetEntry(const char *name, Orvex_ApplyFuncProc *func) {
    int isNew;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(&funcTransTable, name, &isNew);
    Tcl_SetHashValue(e, reinterpret_cast<ClientData>(func));
}

// Initialises the table and enters the built-in functions, each once.
// Orvex_AddApplyFunc calls this before it sets its entry, so a function
// registered under a built-in name always replaces the built-in one,
// whichever comes first.  The caller holds funcTransMutex.
void AddApplyFuncDefaults() {
    if (!funcTransTableInitialized) {
        Tcl_InitHashTable(&funcTransTable, TCL_STRING_KEYS);
        funcTransTableInitialized = true;
    }
    if (!funcTransTableDefaultsAdded) {
        for (const ApplyFuncDef *d = defApplyFuncs; d->name; d++) SetEntry(d->name, d->func);
        funcTransTableDefaultsAdded = true;
    }
}

// The function registered under name, or null.
Orvex_ApplyFuncProc *FindApplyFunc(const char *name) {
    std::lock_guard<std::mutex> lock(funcTransMutex);
    AddApplyFuncDefaults();
    Tcl_HashEntry *e = Tcl_FindHashEntry(&funcTransTable, name);
    if (!e) return nullptr;
    return reinterpret_cast<Orvex_ApplyFuncProc *>(Tcl_GetHashValue(e));
}

// ---- Run kernels ----------------------------------------------------------

// True when the section holds no element to visit.
bool NothingToVisit(const Tensor *t, const int *lo, const int *hi) {
    return !t->data || SectionEmpty(t->order, lo, hi);
}

RunWalk<1> WalkOf(const Tensor *t, const int *lo, const int *hi) {
    SectionRef refs[1] = {{t, lo, hi}};
    return MakeWalk(refs);
}

// Replaces each element e of the section by g(e), where g receives the
// element as a double and either returns true with the new value or false
// to leave the element as it is (not rewritten).
// Elements per piece of the maps: the cheap ones (clamp, table, numbering)
// and apply, whose function is a library call (figures at
// workers::kGrainCheap and kGrainCostly).
constexpr size_t kMapGrain = workers::kGrainCheap;
constexpr size_t kApplyGrain = workers::kGrainCostly;

template <class Tr, class G>
void MapRuns(const RunWalk<1> &w, size_t grain, void *data, G &&g) {
    using T = typename Tr::type;
    T *base = static_cast<T *>(data);
    ForEachRunSplit(w, grain, [&](const int64_t *off, int64_t len, const int64_t *str) {
        T *p = base + off[0];
        const int64_t s = str[0];
        for (int64_t i = 0; i < len; i++) {
            double nv;
            if (g(Tr::get(p[i * s]), nv)) p[i * s] = Tr::put(nv);
        }
    });
}

template <class Tr>
void ApplyRuns(const RunWalk<1> &w, void *data, Orvex_ApplyFuncProc *f) {
    using T = typename Tr::type;
    T *base = static_cast<T *>(data);
    ForEachRunSplit(w, kApplyGrain, [&](const int64_t *off, int64_t len, const int64_t *str) {
        T *p = base + off[0];
        const int64_t s = str[0];
        if (s == 1) {
            for (int64_t i = 0; i < len; i++) p[i] = Tr::put(f(Tr::get(p[i])));
        } else {
            for (int64_t i = 0; i < len; i++) p[i * s] = Tr::put(f(Tr::get(p[i * s])));
        }
    });
}

// Numbers the walk's elements by their place in it; each piece starts at
// the number of its first element.
template <class Tr>
void SequRuns(const RunWalk<1> &w, void *data) {
    using T = typename Tr::type;
    T *base = static_cast<T *>(data);
    workers::ForRanges(static_cast<size_t>(w.total), kMapGrain, [&](size_t b, size_t e) {
        int64_t k = static_cast<int64_t>(b);
        ForEachRunIn(w, k, static_cast<int64_t>(e), [&](const int64_t *off, int64_t len, const int64_t *str) {
            T *p = base + off[0];
            const int64_t s = str[0];
            if (s == 1) {
                // Contiguous runs in a loop of their own, which the compiler
                // turns into vector stores.
                for (int64_t i = 0; i < len; i++) p[i] = Tr::put(static_cast<double>(k + i));
                k += len;
            } else {
                for (int64_t i = 0; i < len; i++, k++) p[i * s] = Tr::put(static_cast<double>(k));
            }
        });
    });
}

// ---- Comparison positions of "put into ... if" ----------------------------
//
// Positions in the word table "true", "==", "!=", ">", ">=", "<", "<=";
// e is the element and v the given value.  Comparisons follow IEEE-754, so
// a NaN fails every one of them except "!=".

template <int POS>
inline bool Selected(double e, double v) {
    if constexpr (POS == 0) return true;
    else if constexpr (POS > 0 && POS < 7) return Holds<kPositionCode[POS]>(e, v);
    else return false;
}

// The positions of the word table, each a compile-time constant inside the
// kernels; any other position selects nothing.
using Positions = CodeList<0, 1, 2, 3, 4, 5, 6>;

// Writes the element name of index + offsets ("1,0,12"; empty for order 0)
// into buf and returns its length.  The sums are formed in 64 bits, so an
// offset near the integer limits gives the true sum.
int FormatElementName(char *buf, size_t size, int order, const int *index, const int *offsets) {
    int len = 0;
    for (int i = 0; i < order; i++) {
        long long c = static_cast<long long>(index[i]) + (offsets ? offsets[i] : 0);
        len += std::snprintf(buf + len, size - static_cast<size_t>(len), i ? ",%lld" : "%lld", c);
    }
    return len;
}

// Sets arrayName(name) to each selected element of the compact copy
// `copy` of the section lo..hi.  Stops at the first element that cannot be
// set, with Tcl's message.
template <class Tr, int POS>
int PutRuns(Tcl_Interp *interp, const Tensor *copy, int order, const int *lo, const int *hi, Tcl_Obj *arrayName,
            double value, const int *offsets) {
    using T = typename Tr::type;
    const T *p = static_cast<const T *>(copy->data);
    const int64_t n = ElementCount64(copy->order, copy->dims);
    int index[TENSOR_MAX_ORDER];
    for (int i = 0; i < order; i++) index[i] = lo[i];
    char name[TENSOR_MAX_ORDER * 24 + 1];
    for (int64_t e = 0; e < n; e++) {
        if (Selected<POS>(Tr::get(p[e]), value)) {
            int len = FormatElementName(name, sizeof name, order, index, offsets);
            Tcl_Obj *nameObj = Tcl_NewStringObj(name, len);
            Tcl_Obj *valObj = Tr::obj(p[e]);
            Tcl_IncrRefCount(nameObj);
            Tcl_IncrRefCount(valObj);
            Tcl_Obj *set = Tcl_ObjSetVar2(interp, arrayName, nameObj, valObj, TCL_LEAVE_ERR_MSG);
            Tcl_DecrRefCount(nameObj);
            Tcl_DecrRefCount(valObj);
            if (!set) return TCL_ERROR;
        }
        NextIndexInBounds(order, lo, hi, index);
    }
    return TCL_OK;
}

}  // namespace

Orvex_ApplyFuncProc *orvex::LookupApplyFunc(const char *name) { return FindApplyFunc(name); }

bool orvex::IsBuiltinSqrt(Orvex_ApplyFuncProc *f) { return f == Sqrt; }

extern "C" void Orvex_AddApplyFunc(const char *name, Orvex_ApplyFuncProc *func) {
    std::lock_guard<std::mutex> lock(funcTransMutex);
    AddApplyFuncDefaults();
    SetEntry(name, func);
}

extern "C" int OrvexApplyFunc(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi,
                              const char *name) {
    if (RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    if (NothingToVisit(t, lo, hi)) return TCL_OK;
    Orvex_ApplyFuncProc *f = FindApplyFunc(name);
    if (!f) return SetMsg(interp, Code(Err::NotFound, name), "unknown function \"", name, "\" in tensor apply");
    RunWalk<1> w = WalkOf(t, lo, hi);
    dispatch(t->type, [&](auto tr) { ApplyRuns<decltype(tr)>(w, t->data, f); });
    return TCL_OK;
}

// A tensor mapped read-only is left as it is by the three maps below that
// cannot report an error (the object command refuses before).
extern "C" void OrvexSaturate(Tensor *t, const int *lo, const int *hi, double low, double high) {
    if (NothingToVisit(t, lo, hi) || IsReadOnlyMapped(t)) return;
    RunWalk<1> w = WalkOf(t, lo, hi);
    dispatch(t->type, [&](auto tr) {
        MapRuns<decltype(tr)>(w, kMapGrain, t->data, [low, high](double e, double &nv) {
            // The low bound is tested first; a NaN passes neither test.
            if (low > e) {
                nv = low;
                return true;
            }
            if (e > high) {
                nv = high;
                return true;
            }
            return false;
        });
    });
}

// An empty table cannot be indexed: the section is left as it is.  The
// table is read element by element during the walk, so a table that is the
// storage of the tensor being changed sees the values already replaced.
extern "C" void OrvexSubst(Tensor *t, const int *lo, const int *hi, int n, const double *table) {
    if (n <= 0 || !table) return;
    if (NothingToVisit(t, lo, hi) || IsReadOnlyMapped(t)) return;
    RunWalk<1> w = WalkOf(t, lo, hi);
    const double top = static_cast<double>(n);
    // A table inside the tensor's storage is read on one thread, in order.
    const char *d0 = static_cast<const char *>(t->data);
    const char *d1 = d0 + ElementCount64(t->order, t->dims) * ElemSize(t->type);
    const char *t0 = reinterpret_cast<const char *>(table), *t1 = reinterpret_cast<const char *>(table + n);
    const size_t grain = (t1 <= d0 || d1 <= t0) ? kMapGrain : static_cast<size_t>(w.total);
    dispatch(t->type, [&](auto tr) {
        MapRuns<decltype(tr)>(w, grain, t->data, [&](double e, double &nv) {
            if (e != e) return false;
            int entry;
            if (e < 0.0) entry = 0;
            else if (e >= top) entry = n - 1;
            else entry = static_cast<int>(e);
            nv = table[entry];
            return true;
        });
    });
}

// Numbers the section's elements 0, 1, 2, ... in row-major order and
// returns how many were numbered.
extern "C" int OrvexSequ(Tensor *t, const int *lo, const int *hi) {
    if (NothingToVisit(t, lo, hi) || IsReadOnlyMapped(t)) return 0;
    RunWalk<1> w = WalkOf(t, lo, hi);
    dispatch(t->type, [&](auto tr) { SequRuns<decltype(tr)>(w, t->data); });
    return static_cast<int>(w.total);
}

// The section is copied first, so that a variable trace that changes or
// deletes the tensor while the array is being set cannot pull the storage
// from under the walk; the values are those of the moment of the call.
extern "C" int OrvexPutIntoArray(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi,
                                 Tcl_Obj *arrayName, int comparison, double value,
                                 const int *offsets) {
    if (NothingToVisit(t, lo, hi)) return TCL_OK;
    if (comparison < 0 || comparison > 6) return TCL_OK;
    const int order = t->order;
    int start[TENSOR_MAX_ORDER], end[TENSOR_MAX_ORDER];
    for (int i = 0; i < order; i++) {
        start[i] = lo[i];
        end[i] = hi[i];
    }
    ScratchTensor copy;
    if (CopyToScratch(interp, t, lo, hi, copy) != TCL_OK) return TCL_ERROR;
    int offs[TENSOR_MAX_ORDER] = {};
    if (offsets)
        for (int i = 0; i < order; i++) offs[i] = offsets[i];
    int code = TCL_OK;
    dispatch(copy->type, [&](auto tr) {
        DispatchCode<Positions, -1>(comparison, [&](auto pc) {
            code = PutRuns<decltype(tr), decltype(pc)::value>(interp, copy.get(), order, start, end,
                                                              arrayName, value, offs);
        });
    });
    return code;
}
