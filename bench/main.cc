// orvex_bench: runs every workload through the package's Tcl commands (and
// the C interface where that is the point) against plain baselines.
//
//   orvex_bench ?--quick? ?--verbose? ?--lib path? ?--only substring?
//   orvex_bench --rss-child count path      (internal: peak memory probe)
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "baselines.h"

#ifndef ORVEX_BENCH_LIB
#define ORVEX_BENCH_LIB "build/libOrvex4.0.so"
#endif
#ifndef ORVEX_BENCH_NUMPY
#define ORVEX_BENCH_NUMPY "bench/numpy_side.py"
#endif

using namespace bench;

template <typename F>
static void Sym(void *h, const char *name, F &fn) {
    // dlsym gives an untyped pointer, so the cast takes its type from the variable being filled. A
    // null handle or a missing symbol leaves fn null, and the workloads test for that before they
    // call through it.
    fn = h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

// The command is built as a list so that a library path with spaces or braces stays one word, and
// the prefix is given explicitly rather than derived from the file name. On failure err carries
// Tcl's message.
static bool LoadPackage(Ctx &ctx, std::string &err) {
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj("load", -1));
    Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(ctx.libPath.c_str(), -1));
    Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj("Orvex", -1));
    int rc = Tcl_EvalObjEx(ctx.interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    if (rc != TCL_OK) {
        err = Tcl_GetStringResult(ctx.interp);
        return false;
    }
    // RTLD_NOLOAD gives a handle only to a library that is already in memory, so the pointers
    // below belong to the very copy Tcl has just loaded. Symbols that cannot be found stay null
    // without failing the load; the rows that need them report it.
    void *h = dlopen(ctx.libPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    Sym(h, "Orvex_Lookup", ctx.api.Lookup);
    Sym(h, "Orvex_GetElemValue", ctx.api.GetElemValue);
    Sym(h, "Orvex_SetElemValue", ctx.api.SetElemValue);
    Sym(h, "Orvex_GetElemPtr", ctx.api.GetElemPtr);
    Sym(h, "OrvexOpScalar", ctx.api.OpScalar);
    Sym(h, "OrvexOpTensor", ctx.api.OpTensor);
    Sym(h, "OrvexCopySection", ctx.api.CopySection);
    return true;
}

static void LoadBlas(Ctx &ctx) {
    // Single-threaded comparison: the variable must be set before the
    // library starts its thread pool.
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    const char *names[] = {"libopenblas.so.0", "libopenblas.so"};
    void *h = nullptr;
    for (const char *n : names)
        if ((h = dlopen(n, RTLD_NOW | RTLD_LOCAL))) break;
    if (!h) {
        ctx.blasWhy = "OpenBLAS not installed";
        return;
    }
    ctx.dgemm = reinterpret_cast<DgemmFn>(dlsym(h, "cblas_dgemm"));
    void (*setThreads)(int) = nullptr;
    Sym(h, "openblas_set_num_threads", setThreads);
    if (setThreads) setThreads(1);
    if (!ctx.dgemm) ctx.blasWhy = "cblas_dgemm not found in OpenBLAS";
}

// Debian's numpy belongs to Debian's interpreter, which need not be the
// python3 that comes first on PATH: /usr/bin/python3 first, then PATH's.
static void StartNumpy(Ctx &ctx) {
    ctx.npScript = ORVEX_BENCH_NUMPY;
    std::string why;
    // The first interpreter that answers wins and ends the search. Each failure adds its reason to
    // npWhy, joined as "first; second", and npDefault stays null when both fail, which the numpy
    // rows take as numpy being absent.
    for (const char *python : {"/usr/bin/python3", "python3"}) {
        auto side = std::make_shared<NumpySide>();
        if (side->Start(python, ctx.npScript, false, why)) {
            ctx.npDefault = side;
            return;
        }
        ctx.npWhy += (ctx.npWhy.empty() ? "" : "; ") + why;
    }
}

static std::string NumpyText(const Ctx &ctx) {
    if (!ctx.npDefault) return "numpy absent: " + ctx.npWhy;
    return "numpy " + ctx.npDefault->Version() + " (" + ctx.npDefault->Python() +
           ", default threads; 1 thread on the rows compared with single-threaded BLAS)";
}

// The cores this process may run on (taskset, cgroup cpusets), which may be
// fewer than the machine's online cores; the online count when the
// affinity cannot be read.
static int UsableCores(long online) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Under taskset to 2 cores of a 16-core machine this returns 2, not 16. When the call fails,
    // the fallback below also turns sysconf's -1 into 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return online < 1 ? 1 : static_cast<int>(online);
}

// Tcl_FindExecutable has to run before the interpreter is created, since it sets up what Tcl needs
// to find its library. Whatever message Tcl_Init leaves is cleared so that it is not taken for a
// later command's result.
static Tcl_Interp *NewInterp(const char *argv0) {
    Tcl_FindExecutable(argv0);
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Init(interp);   // the bench needs only built-in commands
    Tcl_ResetResult(interp);
    return interp;
}

int main(int argc, char **argv) {
    Ctx ctx;
    ctx.libPath = ORVEX_BENCH_LIB;
    std::string only;
    // Options with values test that the values are there, so a trailing --lib falls through to the
    // usage message and exit code 2. The ++i steps over the value just taken.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            ctx.quick = true;
        } else if (a == "--verbose") {
            ctx.verbose = true;
        } else if (a == "--lib" && i + 1 < argc) {
            ctx.libPath = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--rss-child" && i + 2 < argc) {
            // The probe runs at once and returns from here, before BLAS, numpy or a temporary
            // directory are set up, so none of them counts in the memory it measures.
            ctx.libPath = argv[i + 2];
            ctx.interp = NewInterp(argv[0]);
            std::string err;
            if (!LoadPackage(ctx, err)) {
                // The message goes to standard output because the parent row reads the child's
                // first output line and shows it as the reason when it does not parse as three
                // numbers.
                std::printf("error %s\n", FirstLine(err).c_str());
                return 1;
            }
            return RssChild(ctx, std::atol(argv[i + 1]));
        } else {
            std::fprintf(stderr,
                "usage: %s ?--quick? ?--verbose? ?--lib path? ?--only text?\n",
                argv[0]);
            return 2;
        }
    }
    // Both counts are odd, so a median is one of the measured samples and not a mean of two.
    ctx.reps = ctx.quick ? 5 : 7;

    char tmpl[] = "/tmp/orvex-bench-XXXXXX";
    const char *tmpEnv = std::getenv("TMPDIR");
    std::string dirTmpl = tmpEnv && *tmpEnv ? std::string(tmpEnv) + "/orvex-bench-XXXXXX" : tmpl;
    // mkdtemp replaces the X characters in place and needs a writable, terminated buffer, hence
    // the copy with its own null byte.
    std::vector<char> dirBuf(dirTmpl.begin(), dirTmpl.end());
    dirBuf.push_back('\0');
    if (!mkdtemp(dirBuf.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ctx.tmpDir = dirBuf.data();

    ctx.interp = NewInterp(argv[0]);
    std::string err;
    if (!LoadPackage(ctx, err)) {
        std::fprintf(stderr, "cannot load %s: %s\n", ctx.libPath.c_str(), err.c_str());
        return 1;
    }
    LoadBlas(ctx);
    // A numpy side that ends early must not end the benchmark with it.
    signal(SIGPIPE, SIG_IGN);
    StartNumpy(ctx);

    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    ctx.cores = UsableCores(cores);
    int threads = 1;
    if (Eval(ctx, "orvex::configure -threads"))
        threads = std::atoi(Tcl_GetStringResult(ctx.interp));
    std::printf("Orvex benchmarks (%s): %ld cores online, %d usable by this process, Orvex on "
                "%d threads (rows marked \"1 thread\" on one), median of %d; "
                "OpenBLAS %s; %s\n", ctx.quick ? "quick" : "full", cores, ctx.cores, threads,
                ctx.reps, ctx.dgemm ? "loaded (1 thread)" : ("absent: " + ctx.blasWhy).c_str(),
                NumpyText(ctx).c_str());
    std::printf("ratio: time rows (target <=) orvex time / baseline time; "
                "speed rows (target >=) baseline time / orvex time; "
                "/numpy: orvex time / numpy time, judged by the targets marked np; "
                "met: yes when every target of the row holds\n");
    if (ctx.cores < kJudgeCores)
        std::printf("only %d usable cores: the numpy targets of threaded rows assume at least "
                    "%d and are not judged; one-thread rows and baseline targets are\n",
                    ctx.cores, kJudgeCores);
    std::printf("\n");
    PrintHeader(ctx);

    // The rows take their sizes and file names from ctx while they are being built, so quick and
    // tmpDir must be final by now.
    std::vector<Workload> all = AllWorkloads(ctx);
    int built = 0, judged = 0, met = 0, notBuilt = 0, fewCores = 0;
    for (Workload &w : all) {
        if (!only.empty() && w.name.find(only) == std::string::npos) continue;
        RowOutcome o = RunWorkload(ctx, w);
        if (!o.built) ++notBuilt;
        if (o.built) ++built;
        if (o.judged) ++judged;
        // A row counts as met only if it was also judged, which keeps the summary's "met of
        // judged" from exceeding its total.
        if (o.judged && o.met) ++met;
        if (o.fewCores) ++fewCores;
    }
    std::printf("\n%d workloads run, %d not built yet; %d of %d judged rows meet "
                "their target; %d rows not judged against numpy for the core count "
                "(%d usable, %d needed)\n", built, notBuilt, met, judged, fewCores, ctx.cores,
                kJudgeCores);

    // The files go first because file delete without -force refuses a directory that still has
    // entries.
    Eval(ctx, "foreach f [glob -nocomplain -directory " + ctx.tmpDir +
              " *] {file delete $f}; file delete " + ctx.tmpDir);
    // Dropping the last reference runs the NumpySide destructor, which closes the pipes and waits
    // for the python child to end.
    ctx.npDefault.reset();
    ctx.npOne.reset();
    Tcl_DeleteInterp(ctx.interp);
    return 0;
}
