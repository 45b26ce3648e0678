// The thread setting and the runner of pieces.  This runner executes every
// piece on the calling thread, in order.
#include "core/workers.h"

#include <atomic>

namespace orvex::workers {

namespace {
std::atomic<int> threadSetting{1};
}

int Threads() { return threadSetting.load(std::memory_order_relaxed); }

void SetThreads(int n) {
    if (n < 1) n = 1;
    if (n > kMaxThreads) n = kMaxThreads;
    threadSetting.store(n, std::memory_order_relaxed);
}

void RunPieces(size_t pieces, void (*run)(void *ctx, size_t piece), void *ctx) {
    for (size_t p = 0; p < pieces; ++p) run(ctx, p);
}

}  // namespace orvex::workers
