// The baseline loops.  Each is the straightforward C a programmer would
// write for the same job, with no tricks beyond what the compiler does.
#include "baselines.h"

#include "core/tcl_compat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

// The pointers are not declared restrict, so the compiler must allow for overlap; passing the same
// array twice is well defined and doubles each element.
void AddArrays(double *a, const double *b, long n) {
    for (long i = 0; i < n; ++i) a[i] += b[i];
}

void ScaleArray(double *a, double s, long n) {
    for (long i = 0; i < n; ++i) a[i] *= s;
}

void CopyArray(double *a, const double *b, long n) {
    for (long i = 0; i < n; ++i) a[i] = b[i];
}

// The conversion is exact, since a double holds each 32-bit integer without rounding.
void IntToDouble(double *a, const int32_t *b, long n) {
    for (long i = 0; i < n; ++i) a[i] = b[i];
}

// Truncation toward zero into 32 bits (out of range and NaN give the most
// negative value), then the low 8 bits: the "byte" store rule.
void DoubleToByte(uint8_t *a, const double *b, long n) {
    for (long i = 0; i < n; ++i) {
        double v = b[i];
        // The lower bound is one below INT32_MIN because the cast drops the fraction:
        // -2147483648.5 still truncates to a value that fits. NaN fails both comparisons and takes
        // the fallback, so the cast never sees a value it has no defined result for.
        int32_t t = (v > -2147483649.0 && v < 2147483648.0)
                        ? static_cast<int32_t>(v) : INT32_MIN;
        // Going through uint32_t keeps the low bits of negative values: 300.7 becomes 300 and
        // stores 44, -1.5 becomes -1 and stores 255, and the INT32_MIN fallback stores 0.
        a[i] = static_cast<uint8_t>(static_cast<uint32_t>(t));
    }
}

// count is the number of elements touched, not the extent of the array: the last one written is
// a[(count - 1) * stride].
void AddStrided(double *a, long count, long stride, double s) {
    for (long i = 0; i < count; ++i) a[i * stride] += s;
}

// Stops at the first mismatch. A NaN on either side compares unequal and gives false, while an
// empty array gives true.
bool AllEqual(const double *a, long n, double v) {
    for (long i = 0; i < n; ++i)
        if (!(a[i] == v)) return false;
    return true;
}

// The mask holds 0 or 1 per element; a NaN compares false and gives 0.
void GreaterMask(uint8_t *m, const double *a, long n, double v) {
    for (long i = 0; i < n; ++i) m[i] = a[i] > v;
}

// Needs n >= 1, because a[0] seeds both results. A later NaN fails both comparisons and is passed
// over, but a NaN in a[0] stays as the answer.
void MinMax(const double *a, long n, double *mn, double *mx) {
    double lo = a[0], hi = a[0];
    for (long i = 1; i < n; ++i) {
        if (a[i] < lo) lo = a[i];
        if (a[i] > hi) hi = a[i];
    }
    *mn = lo;
    *mx = hi;
}

// Needs n >= 1, for the seed a[0] and the divisions. For {1, 2, 3, 4} the first pass gives sum 10
// and mean 2.5, the second gives ss = 5, and out[4] is sqrt(5 / 4), about 1.118.
void Stats(const double *a, long n, double out[5]) {
    double sum = 0.0, lo = a[0], hi = a[0];
    for (long i = 0; i < n; ++i) {
        sum += a[i];
        if (a[i] < lo) lo = a[i];
        if (a[i] > hi) hi = a[i];
    }
    const double mean = sum / n;
    double ss = 0.0;
    // The deviations need the finished mean, hence a second loop over the data.
    for (long i = 0; i < n; ++i) ss += (a[i] - mean) * (a[i] - mean);
    out[0] = sum;
    out[1] = mean;
    out[2] = lo;
    out[3] = hi;
    out[4] = std::sqrt(ss / n);
}

// An element is changed at most once, and the low bound is tested first. NaN fails both tests and
// stays as it is.
void Saturate(double *a, long n, double lo, double hi) {
    for (long i = 0; i < n; ++i) {
        if (lo > a[i]) a[i] = lo;
        else if (a[i] > hi) a[i] = hi;
    }
}

// Replaces each element by the table entry it indexes, clamping the index to 0..tn-1, so tn must
// be at least 1.
void Substitute(double *a, long n, const double *table, int tn) {
    for (long i = 0; i < n; ++i) {
        double e = a[i];
        // Only NaN differs from itself. It would fail both range tests below and reach the integer
        // cast, which is undefined for it.
        if (e != e) continue;
        // With tn = 4, -2.5 picks entry 0, 2.9 truncates to entry 2, and 4 or more picks entry 3.
        // Comparing before the cast keeps huge values out of the int conversion.
        int k = e < 0 ? 0 : e >= tn ? tn - 1 : static_cast<int>(e);
        a[i] = table[k];
    }
}

void Sequence(double *a, long n) {
    for (long i = 0; i < n; ++i) a[i] = static_cast<double>(i);
}

double Trace(const double *a, long side) {
    double s = 0.0;
    // The matrix is square and stored without gaps, so diagonal elements lie side + 1 apart: 0, 4
    // and 8 for side 3.
    for (long i = 0; i < side; ++i) s += a[i * side + i];
    return s;
}

// Multiplies an n x kk matrix by a kk x p one into c, which must be n x p. The type of a alone
// selects the product rule; b's values are converted to match.
void ReaderProduct(const Api &api, const Tensor *a, const Tensor *b, Tensor *c) {
    int n = a->dims[0], kk = a->dims[1], p = b->dims[1];
    int ia[2], ib[2], ic[2];
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < p; ++j) {
            double sum = 0.0;
            for (int k = 0; k < kk; ++k) {
                ia[0] = i; ia[1] = k;
                ib[0] = k; ib[1] = j;
                double x = api.GetElemValue(api.GetElemPtr(a, ia), a->type);
                double y = api.GetElemValue(api.GetElemPtr(b, ib), b->type);
                if (a->type == TENSOR_FLOAT) {
                    // Each product is rounded to float, but the running sum stays in double.
                    sum += static_cast<float>(static_cast<float>(x) * static_cast<float>(y));
                } else if (a->type == TENSOR_INT) {
                    // Unsigned multiplication wraps modulo 2^32 where signed overflow would be
                    // undefined: 65536 * 65536 gives 0. Only the products wrap; their sum is kept
                    // in double.
                    uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(x)) *
                                 static_cast<uint32_t>(static_cast<int32_t>(y));
                    sum += static_cast<int32_t>(w);
                } else {
                    sum += x * y;
                }
            }
            ic[0] = i; ic[1] = j;
            api.SetElemValue(api.GetElemPtr(c, ic), c->type, sum);
        }
    }
}

void BuildDoubleList(const double *a, long n) {
    std::vector<Tcl_Obj *> objs(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) objs[i] = Tcl_NewDoubleObj(a[i]);
    Tcl_Obj *list = Tcl_NewListObj(static_cast<int>(n), objs.data());
    // A new object starts with reference count 0. Taking one reference and dropping it frees the
    // list, and with it the elements that only the list holds.
    Tcl_IncrRefCount(list);
    Tcl_DecrRefCount(list);
}

void BuildDoubleListInRuns(const double *a, long n) {
    // With a null element array Tcl makes an empty list and treats n as room to reserve, so the
    // runs below need not regrow it.
    Tcl_Obj *list = Tcl_NewListObj(static_cast<int>(n), nullptr);
    Tcl_IncrRefCount(list);
    constexpr long kRun = 256;
    Tcl_Obj *run[kRun];
    for (long i = 0; i < n; i += kRun) {
        // The last run may be short: n = 600 goes in as 256, 256 and 88.
        const long k = n - i < kRun ? n - i : kRun;
        for (long j = 0; j < k; ++j) run[j] = Tcl_NewDoubleObj(a[i + j]);
        // Index i equals the current length and nothing is deleted, so this appends the run.
        Tcl_ListObjReplace(nullptr, list, static_cast<int>(i), 0, static_cast<int>(k), run);
    }
    Tcl_DecrRefCount(list);
}

// On failure the message is left in interp, and out may already be resized and partly filled.
bool ReadDoubleList(Tcl_Interp *interp, Tcl_Obj *list, std::vector<double> &out) {
    Tcl_Size n;
    Tcl_Obj **items;
    // items points into the list's own storage, so it is not freed here.
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK) return false;
    out.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (Tcl_GetDoubleFromObj(interp, items[i], &out[i]) != TCL_OK) return false;
    return true;
}

static Tcl_Channel Open(Tcl_Interp *interp, const std::string &path,
                        const char *mode, bool binary) {
    Tcl_Channel ch = Tcl_OpenFileChannel(interp, path.c_str(), mode, 0666);
    if (ch && binary) Tcl_SetChannelOption(interp, ch, "-translation", "binary");
    return ch;
}

static bool WriteAll(int fd, const char *p, long n) {
    while (n > 0) {
        ssize_t k = write(fd, p, static_cast<size_t>(n));
        // write may accept fewer bytes than asked, so the loop advances by k. An interrupted call
        // is retried; a return of 0 counts as failure, which rules out looping without progress.
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= k;
    }
    return true;
}

bool PlainWrite(const std::string &path, const std::string &head, const char *data,
                long nbytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, head.data(), static_cast<long>(head.size())) &&
              WriteAll(fd, data, nbytes);
    // close comes first so that the descriptor is released even after a failed write, and an error
    // it reports also fails the call.
    return close(fd) == 0 && ok;
}

bool PlainRead(const std::string &path, char *data, long nbytes) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    long got = 0;
    char extra;
    bool ok = true;
    while (got < nbytes) {
        ssize_t k = read(fd, data + got, static_cast<size_t>(nbytes - got));
        if (k < 0 && errno == EINTR) continue;
        // Zero means the file ended before nbytes arrived, which is a failure here just like a
        // read error.
        if (k <= 0) {
            ok = false;
            break;
        }
        got += k;
    }
    // The file holds nothing more.
    ok = ok && read(fd, &extra, 1) == 0;
    close(fd);
    return ok;
}

// One Tcl_Gets, one Tcl_SplitList and one Tcl_GetDouble per line.
bool ChannelGetsDoubles(Tcl_Interp *interp, const std::string &path, long *lines) {
    Tcl_Channel ch = Open(interp, path, "r", false);
    if (!ch) return false;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    long count = 0;
    volatile double sink = 0;
    bool ok = true;
    // The first line carries the magic before the order; it is read like
    // the others but not converted.
    bool first = true;
    while (Tcl_Gets(ch, &ds) >= 0) {
        Tcl_Size argc;
        const char **argv;
        if (Tcl_SplitList(interp, Tcl_DStringValue(&ds), &argc, &argv) != TCL_OK) {
            ok = false;
            break;
        }
        double v = 0;
        // Each line after the first must hold exactly one number. A failure only clears ok, so
        // that argv is still freed before the loop ends; the failing line is counted.
        if (!first && (argc != 1 || Tcl_GetDouble(interp, argv[0], &v) != TCL_OK)) ok = false;
        sink = sink + v;
        Tcl_Free(reinterpret_cast<char *>(argv));
        // Tcl_Gets appends to the string, so it must be emptied or the next line would be joined
        // to this one.
        Tcl_DStringSetLength(&ds, 0);
        first = false;
        ++count;
        if (!ok) break;
    }
    Tcl_DStringFree(&ds);
    Tcl_Close(interp, ch);
    *lines = count;
    return ok;
}

bool ChannelReadChars(Tcl_Interp *interp, const std::string &path, long *count) {
    Tcl_Channel ch = Open(interp, path, "r", false);
    if (!ch) return false;
    char c;
    long n = 0;
    while (Tcl_Read(ch, &c, 1) == 1) ++n;
    Tcl_Close(interp, ch);
    *count = n;
    return true;
}

void FormatDoubles(const double *a, long n, std::string &out) {
    out.clear();
    // 26 is the 25-character field plus the newline. The longest 17-digit value takes 24
    // characters, so the field never widens.
    out.reserve(static_cast<size_t>(n) * 26);
    char buf[64];
    for (long i = 0; i < n; ++i) {
        int len = std::snprintf(buf, sizeof buf, "%25.17g\n", a[i]);
        out.append(buf, static_cast<size_t>(len));
    }
}

void FormatCsv(const double *a, long rows, long cols, std::string &out) {
    out.clear();
    // A non-negative value with a two-digit exponent takes 24 characters plus its separator;
    // longer ones merely let the string grow.
    out.reserve(static_cast<size_t>(rows * cols) * 25);
    char buf[64];
    for (long i = 0; i < rows; ++i) {
        for (long j = 0; j < cols; ++j) {
            int len = std::snprintf(buf, sizeof buf, "%.18e", a[i * cols + j]);
            out.append(buf, static_cast<size_t>(len));
            out.push_back(j + 1 == cols ? '\n' : ',');
        }
    }
}

bool StrtodCsv(const std::string &path, double *out, long n) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    // The buffer has the size stat reported, and PlainRead demands exactly that many bytes, so a
    // file that changes length in between is rejected.
    if (!PlainRead(path, &text[0], static_cast<long>(text.size()))) return false;
    const char *p = text.c_str();
    long k = 0;
    while (*p && k < n) {
        char *end;
        out[k++] = std::strtod(p, &end);
        // Rejects a field with no number and one not followed by a comma or newline; the last
        // value therefore needs its newline too.
        if (end == p || (*end != ',' && *end != '\n')) return false;
        p = end + 1;
    }
    // Both tests are needed: the first catches too few values, the second text left over after n
    // of them.
    return k == n && *p == '\0';
}

volatile double g_sink;

// A store to a volatile object counts as observable, so the compiler must compute v.
void Sink(double v) { g_sink = v; }

void CopyBytes(void *dst, const void *src, long n) {
    std::memcpy(dst, src, static_cast<size_t>(n));
}

void ZeroBytes(void *dst, long n) {
    std::memset(dst, 0, static_cast<size_t>(n));
}

// Returns the number following field, such as 1234 from "VmRSS: 1234 kB": atol skips the blanks
// and stops at the unit. The result is -1 when no line starts with field.
static long StatusKb(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t len = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len);
    return -1;
}

// Prints "rss0 rss1 peak" in kB: before the two tensors exist, after they
// are filled, and the high-water mark while $a += tensor b runs.
int RssChild(Ctx &ctx, long n) {
    long r0 = StatusKb("VmRSS:");
    std::string err;
    Tensor *a = MakeTensor(ctx, "a", "double", {static_cast<int>(n)}, err);
    Tensor *b = a ? MakeTensor(ctx, "b", "double", {static_cast<int>(n)}, err) : nullptr;
    if (!a || !b) {
        std::printf("error %s\n", FirstLine(err).c_str());
        return 1;
    }
    double *pa = static_cast<double *>(a->data), *pb = static_cast<double *>(b->data);
    // Writing each element makes the pages resident, so r1 includes both tensors: about 16 * n
    // bytes, or 15625 kB for a million elements.
    for (long i = 0; i < n; ++i) {
        pa[i] = static_cast<double>(i);
        pb[i] = 1.0;
    }
    long r1 = StatusKb("VmRSS:");
    {
        // Reset the high-water mark to the current size (Linux 4.0 and
        // later); without it the peak still cannot be below r1.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    if (!Eval(ctx, "a += tensor b", &err)) {
        std::printf("error %s\n", FirstLine(err).c_str());
        return 1;
    }
    // Read straight after the operation; the excess over r1 shows the extra memory it needed.
    long peak = StatusKb("VmHWM:");
    std::printf("%ld %ld %ld\n", r0, r1, peak);
    return 0;
}

}  // namespace bench
