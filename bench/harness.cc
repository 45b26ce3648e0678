// Timing, interpreter helpers and the table of results.
#include "harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bench {

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string FirstLine(const std::string &s) {
    size_t nl = s.find('\n');
    std::string line = nl == std::string::npos ? s : s.substr(0, nl);
    if (line.size() > 70) line = line.substr(0, 67) + "...";
    return line;
}

bool Eval(Ctx &ctx, const std::string &script, std::string *err) {
    if (Tcl_EvalEx(ctx.interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        if (err) *err = Tcl_GetStringResult(ctx.interp);
        Tcl_ResetResult(ctx.interp);
        return false;
    }
    return true;
}

long NElements(const Tensor *t) {
    long n = 1;
    for (int i = 0; i < t->order; ++i) n *= t->dims[i];
    return n;
}

Tensor *MakeTensor(Ctx &ctx, const std::string &name, const char *type,
                   const std::vector<int> &dims, std::string &err) {
    std::string script = "catch {rename " + name + " {}}; orvex::create " +
                         name + " -type " + type + " -size {";
    for (size_t i = 0; i < dims.size(); ++i) {
        if (i) script += ' ';
        script += std::to_string(dims[i]);
    }
    script += "}";
    if (!Eval(ctx, script, &err)) return nullptr;
    if (!ctx.api.Lookup) {
        err = "Orvex_Lookup is not exported";
        return nullptr;
    }
    Tensor *t = ctx.api.Lookup(ctx.interp, name.c_str());
    if (!t) err = "tensor " + name + " not found after creation";
    return t;
}

void DropTensor(Ctx &ctx, const std::string &name) {
    Eval(ctx, "catch {rename " + name + " {}}");
}

std::function<bool(Ctx &, std::string &)> TclStep(const std::string &script) {
    // The object lives as long as the closure (the workload list lives for
    // the whole run); it keeps its compiled form between repetitions.
    Tcl_Obj *obj = Tcl_NewStringObj(script.c_str(), -1);
    Tcl_IncrRefCount(obj);
    return [obj](Ctx &ctx, std::string &err) {
        int rc = Tcl_EvalObjEx(ctx.interp, obj, TCL_EVAL_GLOBAL);
        if (rc != TCL_OK) err = Tcl_GetStringResult(ctx.interp);
        Tcl_ResetResult(ctx.interp);
        return rc == TCL_OK;
    };
}

static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The columns of every row: workload, orvex ms, base ms, ratio, target,
// met, numpy ms, /numpy, note.
static const char kRowFormat[] = "%-64s %10s %10s %7s %15s  %-10s %10s %7s  %s\n";

void PrintHeader(const Ctx &ctx) {
    std::printf(kRowFormat, "workload", "orvex ms", "base ms", "ratio", "target", "met",
                "numpy ms", "/numpy", "note");
    (void)ctx;
}

static std::string Ms(double sec) {
    char buf[32];
    if (sec < 0.001)
        std::snprintf(buf, sizeof buf, "%.4f", sec * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.2f", sec * 1e3);
    return buf;
}

// The ratio to numpy a row is judged on, 0 when it carries no such target.
static double NumpyTarget(const Workload &w) {
    if (w.judgeNumpy) return w.hasTarget ? w.target : 0;
    return w.numpyTarget;
}

static bool HasBaseTarget(const Workload &w) { return w.hasTarget && !w.judgeNumpy; }

static std::string NumpyTargetText(const Workload &w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "<=%.2fnp", NumpyTarget(w));
    return buf;
}

static std::string BaseTargetText(const Workload &w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.2f", w.kind == Kind::Speed ? ">=" : "<=", w.target);
    return buf;
}

// "<=1.20", "<=0.50np", both ("<=1.20 <=0.50np") or "-".
static std::string TargetText(const Workload &w) {
    std::string s;
    if (HasBaseTarget(w)) s = BaseTargetText(w);
    if (NumpyTarget(w) > 0) s += (s.empty() ? "" : " ") + NumpyTargetText(w);
    return s.empty() ? "-" : s;
}

// The two numpy columns of a row; timed is false when numpy gave no time.
// The ratio is judged as printed, to two decimals.
struct NumpyCols {
    std::string ms = "-", text = "-";
    double ratio = 0;
    bool timed = false;
};

static void PrintRow(const Workload &w, const std::string &orvex,
                     const std::string &base, const std::string &ratio,
                     const std::string &met, const NumpyCols &np,
                     const std::string &note) {
    std::printf(kRowFormat, w.name.c_str(), orvex.c_str(), base.c_str(), ratio.c_str(),
                TargetText(w).c_str(), met.c_str(), np.ms.c_str(), np.text.c_str(), note.c_str());
    std::fflush(stdout);
}

static std::string Joined(const std::string &a, const std::string &b) {
    return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

// The numpy side a workload's twin runs on, started when first needed;
// null, with the reason in *why, when there is none.
static NumpySide *SideFor(Ctx &ctx, const Workload &w, std::string *why) {
    if (w.numpy.empty() || !ctx.npDefault) return nullptr;
    if (!w.numpyOneThread) return ctx.npDefault.get();
    if (!ctx.npOne && ctx.npOneWhy.empty()) {
        auto one = std::make_shared<NumpySide>();
        if (one->Start(ctx.npDefault->Python(), ctx.npScript, true, ctx.npOneWhy)) ctx.npOne = one;
    }
    if (!ctx.npOne) {
        *why = "numpy (1 thread): " + ctx.npOneWhy;
        return nullptr;
    }
    return ctx.npOne.get();
}

// The numpy columns from the median numpy time of a row.
static NumpyCols NumpyColumns(double orvexSec, double sec) {
    NumpyCols cols;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", orvexSec / sec);
    cols.ms = Ms(sec);
    cols.text = buf;
    cols.ratio = std::atof(buf);
    cols.timed = true;
    return cols;
}

// The verdict on a row's targets.  The baseline target is judged when the
// baseline ran; the numpy target when numpy gave a time and the row runs
// on one thread or the machine has kJudgeCores cores for it.  The row
// meets its target when every judged one holds.
struct Verdict {
    RowOutcome out;
    std::string met, note;
};

static Verdict Judge(const Ctx &ctx, const Workload &w, bool baseJudged, bool baseMet, bool npTimed,
                     double npRatio) {
    Verdict v;
    v.out.built = true;
    const double npTarget = NumpyTarget(w);
    const bool npCarried = npTarget > 0;
    v.out.fewCores = npCarried && !w.oneThread && ctx.cores < kJudgeCores;
    const bool npJudged = npCarried && !v.out.fewCores && npTimed;
    const bool npMet = npJudged && npRatio <= npTarget;
    baseJudged = baseJudged && HasBaseTarget(w);
    v.out.judged = baseJudged || npJudged;
    v.out.met = v.out.judged && (!baseJudged || baseMet) && (!npJudged || npMet);
    v.met = v.out.judged ? (v.out.met ? "yes" : "NO") : v.out.fewCores ? "not judged" : "-";
    if (baseJudged && npJudged && !v.out.met)
        v.note = "misses " + (baseMet ? NumpyTargetText(w) : npMet ? BaseTargetText(w)
                                                                   : TargetText(w));
    if (v.out.fewCores)
        v.note = NumpyTargetText(w) + " not judged: threaded, " + std::to_string(ctx.cores) +
                 " cores";
    return v;
}

RowOutcome RunWorkload(Ctx &ctx, Workload &w) {
    RowOutcome out;
    std::string err;
    const NumpyCols none;
    auto finish = [&]() {
        if (w.cleanup) w.cleanup(ctx);
        Tcl_ResetResult(ctx.interp);
    };
    auto notBuilt = [&](const std::string &why) {
        PrintRow(w, "-", "-", "-", "-", none, "not built yet" +
                 (ctx.verbose ? " (" + FirstLine(why) + ")" : std::string()));
        finish();
        return out;
    };

    if (w.setup && !w.setup(ctx, err)) return notBuilt(err);

    if (w.kind == Kind::Report) {
        double value = 0;
        std::string text;
        if (!w.report(ctx, value, text)) return notBuilt(text);
        char r[32];
        std::snprintf(r, sizeof r, "%.2f", value);
        Verdict v;
        if (w.judgeNumpy) {
            // The value is the ratio to numpy itself.
            v = Judge(ctx, w, false, false, true, value);
        } else {
            v.out.built = true;
            v.out.judged = w.hasTarget;
            v.out.met = !w.hasTarget || value <= w.target;
            v.met = w.hasTarget ? (v.out.met ? "yes" : "NO") : "-";
        }
        PrintRow(w, "-", "-", r, v.met, none, Joined(v.note, text));
        finish();
        return v.out;
    }

    // One untimed warm-up run of each side.
    if (w.prep && !w.prep(ctx, err)) return notBuilt(err);
    if (!w.run(ctx, err)) return notBuilt(err);
    std::string baseWhy;
    if (w.basePrep) w.basePrep(ctx);
    bool baseOk = w.base(ctx, baseWhy);

    // Each repetition times Orvex, the C baseline and numpy one after the
    // other, so that a change in the machine's speed during the row (other
    // work on a shared host) falls on all three alike.  Orvex and numpy
    // each start their turn with an untimed call.
    std::string npWhy;
    NumpySide *side = SideFor(ctx, w, &npWhy);
    std::vector<double> to, tb, tn;
    for (int r = 0; r < ctx.reps; ++r) {
        // After numpy's turn the caches hold numpy's arrays and the cores
        // may have slowed down: one untimed call first, as numpy's own
        // turn begins with one.
        if (side && r > 0) {
            if (w.prep && !w.prep(ctx, err)) return notBuilt(err);
            if (!w.run(ctx, err)) return notBuilt(err);
        }
        if (w.prep && !w.prep(ctx, err)) return notBuilt(err);
        double t0 = Now();
        for (int i = 0; i < w.inner; ++i)
            if (!w.run(ctx, err)) return notBuilt(err);
        to.push_back((Now() - t0) / w.inner);

        if (baseOk) {
            if (w.basePrep) w.basePrep(ctx);
            double t1 = Now();
            for (int i = 0; i < w.inner && baseOk; ++i)
                baseOk = w.base(ctx, baseWhy);
            tb.push_back((Now() - t1) / w.inner);
        }
        if (side) {
            double sec = 0;
            std::string why;
            if (side->Time(w.numpy, 1, w.inner, sec, why)) {
                tn.push_back(sec);
                // OpenBLAS's threads keep spinning for a while after a
                // threaded product (2^28 cycles by default, under 0.1 s
                // here): Orvex's next repetition waits until they sleep,
                // so that it does not share the cores with them.
                if (!w.numpyOneThread) usleep(150 * 1000);
            } else {
                npWhy = "numpy: " + FirstLine(why);
                side = nullptr;
                tn.clear();
            }
        }
    }
    if (side) side->Forget();
    double mo = Median(to);
    std::string note = w.note ? w.note(ctx, mo, baseOk ? Median(tb) : 0.0) : "";
    std::string checked;
    const bool right = !w.check || w.check(ctx, checked);
    note = Joined(note, checked);
    const NumpyCols np = tn.empty() ? NumpyCols() : NumpyColumns(mo, Median(tn));
    note = Joined(note, npWhy);
    double mb = 0, ratio = 0;
    bool baseMet = false;
    if (baseOk) {
        mb = Median(tb);
        ratio = w.kind == Kind::Speed ? mb / mo : mo / mb;
        baseMet = w.kind == Kind::Speed ? ratio >= w.target : ratio <= w.target;
    } else {
        note = Joined("baseline skipped: " + baseWhy, note);
    }
    Verdict v = Judge(ctx, w, baseOk, baseMet, np.timed, np.ratio);
    if (!baseOk && !v.out.judged && HasBaseTarget(w)) v.met = "skipped";
    if (!right) {
        v.out.judged = true;
        v.out.met = false;
        v.met = "NO";
    }
    char rt[32];
    std::snprintf(rt, sizeof rt, "%.2f", ratio);
    PrintRow(w, Ms(mo), baseOk ? Ms(mb) : "-", baseOk ? rt : "-", v.met, np, Joined(v.note, note));
    finish();
    return v.out;
}

}  // namespace bench
