// The process-wide thread setting read by the runner of pieces.
//
// Its first value comes from ORVEX_THREADS when that holds a positive
// integer in decimal digits (larger values count as kMaxThreads), else
// from the number of online processors, at most kMaxThreads.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/workers.h"

namespace orvex::workers {

namespace {

std::atomic<int> threadSetting{0};  // 0: not read yet

int Clamp(long n) { return n < 1 ? 1 : n > kMaxThreads ? kMaxThreads : static_cast<int>(n); }

int InitialThreads() {
    const char *env = std::getenv("ORVEX_THREADS");
    if (env && *env >= '0' && *env <= '9') {
        char *end = nullptr;
        errno = 0;
        long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1) return errno == ERANGE ? kMaxThreads : Clamp(n);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return Clamp(online);
}

}  // namespace

int Threads() {
    int n = threadSetting.load(std::memory_order_relaxed);
    if (n != 0) return n;
    int expected = 0;
    threadSetting.compare_exchange_strong(expected, InitialThreads(), std::memory_order_relaxed);
    return threadSetting.load(std::memory_order_relaxed);
}

void SetThreads(int n) { threadSetting.store(Clamp(n), std::memory_order_relaxed); }

}  // namespace orvex::workers
