// Summary statistics of a section: count, sum, mean, smallest, largest and
// population standard deviation.
#ifndef ORVEX_OPS_STATS_H
#define ORVEX_OPS_STATS_H

#include <cstdint>

#include "orvex.h"

namespace orvex {

struct SectionStats {
    int64_t count;
    double sum, mean, min, max, std;
};

// The statistics of the section lo..hi of t, elements read as doubles.
// Sums run in row-major order from 0.0, so they equal the plain loop: sum
// adds the elements, mean is sum / count, and std is the square root of the
// sum of (e - mean)^2 divided by count.  Any NaN element makes every value
// but count NaN; with no elements count is 0, sum 0.0 and the others NaN.
// Every NaN returned is the positive quiet NaN.
SectionStats StatsOf(const Tensor *t, const int *lo, const int *hi);

}  // namespace orvex

#endif
