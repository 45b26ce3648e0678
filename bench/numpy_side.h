// The numpy side of the benchmark: a python3 running bench/numpy_side.py,
// started once per BLAS configuration and kept for the whole run, asked for
// the median time of each workload's numpy twin.
#ifndef ORVEX_BENCH_NUMPY_SIDE_H
#define ORVEX_BENCH_NUMPY_SIDE_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class NumpySide {
public:
    NumpySide() = default;
    NumpySide(const NumpySide &) = delete;
    NumpySide &operator=(const NumpySide &) = delete;
    ~NumpySide() { Stop(); }

    // Starts python on the script and waits for its first line.  The
    // child's environment is this process's without OPENBLAS_CORETYPE and
    // OPENBLAS_L2_SIZE, and with OPENBLAS_NUM_THREADS=1 when oneThread is
    // set, without the variable otherwise (OpenBLAS's default).  False with
    // the reason when python cannot be started or numpy cannot be imported.
    bool Start(const std::string &python, const std::string &script, bool oneThread,
               std::string &why);
    // The median seconds per call of one twin over reps repetitions of
    // inner calls.  The first request for a twin makes its arrays and runs
    // one untimed warm-up call; the script keeps them while the following
    // requests ask for the same twin, until Forget.
    bool Time(const std::string &twin, int reps, int inner, double &sec, std::string &why);
    // Drops the kept twin and its arrays.
    void Forget();
    void Stop();

    bool Running() const { return pid_ > 0; }
    const std::string &Version() const { return version_; }
    const std::string &Python() const { return python_; }

private:
    bool ReadLine(std::string &line);

    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    FILE *from_ = nullptr;
    std::string version_, python_;
};

// A request for a twin: its name and its parameters as key=value fields.
std::string Twin(const std::string &name,
                 const std::vector<std::pair<std::string, std::string>> &params = {});

}  // namespace bench

#endif
