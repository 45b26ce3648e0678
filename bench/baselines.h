// Baselines: the plain C loops each workload is compared with.  They live
// in their own translation unit so the compiler sees them as ordinary
// functions over memory it cannot reason away.
#ifndef ORVEX_BENCH_BASELINES_H
#define ORVEX_BENCH_BASELINES_H

#include <cstdint>
#include <string>
#include <vector>

#include <tcl.h>
#include "harness.h"

namespace bench {

// Element-wise loops over n elements.
void AddArrays(double *a, const double *b, long n);
void ScaleArray(double *a, double s, long n);
void CopyArray(double *a, const double *b, long n);
void IntToDouble(double *a, const int32_t *b, long n);
void DoubleToByte(uint8_t *a, const double *b, long n);
void AddStrided(double *a, long count, long stride, double s);
bool AllEqual(const double *a, long n, double v);
void GreaterMask(uint8_t *m, const double *a, long n, double v);
void MinMax(const double *a, long n, double *mn, double *mx);
// Sum, mean, min, max and population std, two passes (the mean first).
void Stats(const double *a, long n, double out[5]);
void Saturate(double *a, long n, double lo, double hi);
void Substitute(double *a, long n, const double *table, int tn);
void Sequence(double *a, long n);
double Trace(const double *a, long side);

// The product through the element reader, one call per element access:
// type-specific product rules for "float" and "int" as the package defines.
void ReaderProduct(const Api &api, const Tensor *a, const Tensor *b, Tensor *c);

// Tcl lists of doubles.
void BuildDoubleList(const double *a, long n);   // Tcl_NewListObj + free
// The least Tcl asks for the same list: the values go into a list made with
// room for all of them, a short run at a time, then the list is freed.
void BuildDoubleListInRuns(const double *a, long n);
bool ReadDoubleList(Tcl_Interp *interp, Tcl_Obj *list, std::vector<double> &out);

// Plain files through write(2) and read(2): the head, then the data, into a
// new file; all nbytes of a file into data (false unless exactly nbytes).
bool PlainWrite(const std::string &path, const std::string &head, const char *data,
                long nbytes);
bool PlainRead(const std::string &path, char *data, long nbytes);

// Channels.
bool ChannelGetsDoubles(Tcl_Interp *interp, const std::string &path,
                        long *lines);
bool ChannelReadChars(Tcl_Interp *interp, const std::string &path, long *count);

// Formatting: one snprintf("%25.17g\n") per value appended to out.
void FormatDoubles(const double *a, long n, std::string &out);

// CSV tables: the text numpy.savetxt writes ("%.18e" joined by ","), and
// the plain C reading of such a file (read(2), strtod per field); false
// unless it holds exactly n values.
void FormatCsv(const double *a, long rows, long cols, std::string &out);
bool StrtodCsv(const std::string &path, double *out, long n);

// Keeps a computed value alive so the loop producing it is not dropped.
void Sink(double v);

// Memory.
void CopyBytes(void *dst, const void *src, long n);
void ZeroBytes(void *dst, long n);

// Peak memory probe run in a child process: prints the resident sizes.
int RssChild(Ctx &ctx, long n);

}  // namespace bench

#endif
