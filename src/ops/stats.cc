// Summary statistics of a section, in two passes over its inner runs: the
// sum, extremes and NaN test first, then the squared deviations from the
// mean.  Both sums accumulate one element at a time in row-major order.
#include "ops/stats.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "core/elem_types.h"
#include "core/section_geometry.h"

namespace orvex {

namespace {

struct FirstPass {
    double sum = 0.0, min, max;
    bool nan = false;
};

template <class Tr>
FirstPass SumAndExtremes(const RunWalk<1> &w, const void *data) {
    using T = typename Tr::type;
    const T *base = static_cast<const T *>(data);
    FirstPass f;
    f.min = f.max = Tr::get(base[w.base[0]]);
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        const T *p = base + off[0];
        const int64_t s = str[0];
        double sum = f.sum, mn = f.min, mx = f.max;
        bool nan = f.nan;
        for (int64_t i = 0; i < len; i++) {
            const double e = Tr::get(p[i * s]);
            sum += e;
            mn = e < mn ? e : mn;
            mx = e > mx ? e : mx;
            nan |= e != e;
        }
        f.sum = sum;
        f.min = mn;
        f.max = mx;
        f.nan = nan;
    });
    return f;
}

template <class Tr>
double SquaredDeviations(const RunWalk<1> &w, const void *data, double mean) {
    using T = typename Tr::type;
    const T *base = static_cast<const T *>(data);
    double ss = 0.0;
    ForEachRun(w, [&](const int64_t *off, int64_t len, const int64_t *str) {
        const T *p = base + off[0];
        const int64_t s = str[0];
        double acc = ss;
        for (int64_t i = 0; i < len; i++) {
            const double d = Tr::get(p[i * s]) - mean;
            acc += d * d;
        }
        ss = acc;
    });
    return ss;
}

}  // namespace

SectionStats StatsOf(const Tensor *t, const int *lo, const int *hi) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SectionStats r{0, nan, nan, nan, nan, nan};
    if (!t->data || SectionEmpty(t->order, lo, hi)) {
        r.sum = 0.0;
        return r;
    }
    SectionRef refs[1] = {{t, lo, hi}};
    RunWalk<1> w = MakeWalk(refs);
    const FirstPass f = dispatch(t->type, [&](auto tr) { return SumAndExtremes<decltype(tr)>(w, t->data); });
    r.count = w.total;
    if (f.nan) return r;  // a NaN element makes every value NaN, the sum too
    r.sum = f.sum;
    r.mean = f.sum / static_cast<double>(w.total);
    r.min = f.min;
    r.max = f.max;
    const double ss =
        dispatch(t->type, [&](auto tr) { return SquaredDeviations<decltype(tr)>(w, t->data, r.mean); });
    r.std = std::sqrt(ss / static_cast<double>(w.total));
    // Infinities of both signs give NaN; whatever sign the hardware gave it,
    // it is reported as the one NaN.
    for (double *v : {&r.sum, &r.mean, &r.std})
        if (std::isnan(*v)) *v = nan;
    return r;
}

}  // namespace orvex
