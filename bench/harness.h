// Benchmark harness: an interpreter with the package loaded, the C entry
// points looked up in the loaded library, workloads timed as the median of
// several repetitions against a baseline measured in the same run.
#ifndef ORVEX_BENCH_HARNESS_H
#define ORVEX_BENCH_HARNESS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tcl.h>
#include "orvex.h"
#include "numpy_side.h"

namespace bench {

// Entry points of the loaded library, found with dlsym; null when the
// library does not define them (yet).
struct Api {
    Tensor *(*Lookup)(Tcl_Interp *, const char *) = nullptr;
    double (*GetElemValue)(const void *, int) = nullptr;
    void (*SetElemValue)(void *, int, double) = nullptr;
    void *(*GetElemPtr)(const Tensor *, const int *) = nullptr;
    int (*OpScalar)(Tcl_Interp *, Tensor *, const int *, const int *, int,
                    double) = nullptr;
    int (*OpTensor)(Tcl_Interp *, Tensor *, const int *, const int *, int,
                    const Tensor *, const int *, const int *) = nullptr;
    int (*CopySection)(Tcl_Interp *, Tensor *, const int *, const int *,
                       const Tensor *, const int *, const int *) = nullptr;
};

// cblas_dgemm, when OpenBLAS could be loaded.
typedef void (*DgemmFn)(int order, int transA, int transB, int m, int n,
                        int k, double alpha, const double *a, int lda,
                        const double *b, int ldb, double beta, double *c,
                        int ldc);

// The threaded rows' numpy targets assume at least this many cores.
constexpr int kJudgeCores = 8;

struct Ctx {
    Tcl_Interp *interp = nullptr;
    int cores = 1;           // the cores this process may run on
    bool quick = false;
    bool verbose = false;
    int reps = 7;
    std::string libPath;
    std::string tmpDir;
    Api api;
    DgemmFn dgemm = nullptr;
    std::string blasWhy;     // why OpenBLAS is absent
    // numpy with OpenBLAS's default threads, and with one thread (started
    // on first use); npDefault is null when numpy is absent, for npWhy.
    std::shared_ptr<NumpySide> npDefault, npOne;
    std::string npScript, npWhy, npOneWhy;
};

// How a row is judged.
enum class Kind {
    Time,    // ratio = orvex time / baseline time, met when <= target
    Speed,   // ratio = baseline time / orvex time, met when >= target
    Report   // a measured figure, judged by the workload itself
};

struct Workload {
    std::string name;
    Kind kind = Kind::Time;
    double target = 1.0;
    bool hasTarget = true;   // false: target unused (only numpyTarget judges)
    bool judgeNumpy = false; // target applies to the ratio to numpy, not the baseline's
    // A second target beside the baseline one, on orvex time / numpy time
    // (met when <=); 0 for none.  A row carrying both meets its target only
    // when both hold.
    double numpyTarget = 0;
    // Both sides run on one thread: Orvex under orvex::configure -threads 1
    // or with a command that does all its work on the calling thread, numpy
    // without BLAS threads.  Other rows are judged against numpy only on a
    // machine with kJudgeCores cores this process may use.
    bool oneThread = false;
    // Untimed, once.  Returns false with a message when the workload cannot
    // be set up (a command it needs fails).
    std::function<bool(Ctx &, std::string &)> setup;
    // Untimed, before every timed repetition of the Orvex side (optional).
    std::function<bool(Ctx &, std::string &)> prep;
    // Timed: the Orvex side.  False with a message when the command fails.
    std::function<bool(Ctx &, std::string &)> run;
    // Untimed, before every timed repetition of the baseline (optional).
    std::function<void(Ctx &)> basePrep;
    // Timed: the baseline.  False with a reason means "skipped".
    std::function<bool(Ctx &, std::string &)> base;
    // After the timings: extra text for the row (checks, rates).
    std::function<std::string(Ctx &, double orvexSec, double baseSec)> note;
    // After the timings (optional): false when the Orvex side's result is
    // not the expected one, and the row then misses; text for the note
    // either way.
    std::function<bool(Ctx &, std::string &)> check;
    // Untimed, once at the end (always called).
    std::function<void(Ctx &)> cleanup;
    // A Report row fills these itself instead of being timed.
    std::function<bool(Ctx &, double &value, std::string &text)> report;
    int inner = 1;   // calls per timed sample, for very short workloads
    // The numpy twin (Twin(...)), timed with the same repetitions and inner
    // calls; empty when the workload has no sensible numpy counterpart.
    std::string numpy;
    // The twin runs with one BLAS thread (the rows compared with
    // single-threaded BLAS), else with numpy's default configuration.
    bool numpyOneThread = false;
};

double Now();
bool Eval(Ctx &ctx, const std::string &script, std::string *err = nullptr);
std::string FirstLine(const std::string &s);

// Creates (or replaces) a tensor through orvex::create -size and returns its
// record, or null with the error in err.
Tensor *MakeTensor(Ctx &ctx, const std::string &name, const char *type,
                   const std::vector<int> &dims, std::string &err);
void DropTensor(Ctx &ctx, const std::string &name);
long NElements(const Tensor *t);

// A timed step that evaluates one script; the script object is compiled on
// first use and kept, and the result is reset inside the timed region.
std::function<bool(Ctx &, std::string &)> TclStep(const std::string &script);

// Runs one workload and prints its row.  fewCores: a numpy target left
// unjudged because the row is threaded and ctx.cores < kJudgeCores.
struct RowOutcome { bool built = false; bool met = false; bool judged = false; bool fewCores = false; };
RowOutcome RunWorkload(Ctx &ctx, Workload &w);
void PrintHeader(const Ctx &ctx);

std::vector<Workload> AllWorkloads(Ctx &ctx);

}  // namespace bench

#endif
