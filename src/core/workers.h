// Work split into pieces that may run on several threads.
//
// A kernel hands a range [0, n) and a grain to ForPieces; the range is cut
// into pieces of `grain` indices (the last one shorter).  The cut depends
// only on n and grain, never on the number of threads, so a kernel that
// computes each output element inside one piece, or combines per-piece
// partial results in piece order afterwards, gives the same bits whatever
// the thread count.  Pieces may run at the same time on different threads
// and in any order; each runs exactly once, and ForPieces returns when all
// have run.
//
// With one piece, with a thread count of 1, or when called from inside a
// piece, the pieces run in order on the calling thread: small work pays
// nothing.  Bodies never call Tcl and never throw.
#ifndef ORVEX_CORE_WORKERS_H
#define ORVEX_CORE_WORKERS_H

#include <cstddef>
#include <utility>

namespace orvex::workers {

// The most threads a process uses.
constexpr int kMaxThreads = 64;

// Grains for kernels of different cost per index: the smallest range worth
// handing to another thread.  Measured with bench/grain.tcl (1 thread and
// P threads alternately on the same work of P pieces, medians of 7, on a
// shared 15-core machine), time on 2 threads over time on 1 at 2 pieces:
// cheap, 65536 doubles: "+=" tensor 0.84, "*=" scalar 0.87, "=" double to
// byte 0.52, saturate 0.88, minmax 0.74, "<" scalar (holds everywhere)
// 0.86; costly, 4096 doubles: apply sin 0.55.
constexpr size_t kGrainCheap = 1 << 15;   // a load, an operation, a store
constexpr size_t kGrainCostly = 1 << 11;  // a libm call or a short inner loop

// The number of threads work may use (1 .. kMaxThreads).
int Threads();
// Sets it; values outside 1 .. kMaxThreads are clamped.
void SetThreads(int n);

inline size_t PieceCount(size_t n, size_t grain) { return n == 0 ? 0 : (n - 1) / grain + 1; }

// For kernels that keep one partial result per piece in a fixed array: the
// grain (at least `grain`) that cuts [0, n) into at most maxPieces pieces.
// It depends on n, grain and maxPieces only.
inline size_t CappedGrain(size_t n, size_t grain, size_t maxPieces) {
    if (grain == 0) grain = 1;
    size_t least = n == 0 ? 1 : (n - 1) / maxPieces + 1;
    return least > grain ? least : grain;
}

// Runs run(ctx, piece) for piece in [0, pieces).
void RunPieces(size_t pieces, void (*run)(void *ctx, size_t piece), void *ctx);

// body(piece, begin, end) for each piece of [0, n).
template <class Body>
void ForPieces(size_t n, size_t grain, Body &&body) {
    if (grain == 0) grain = 1;
    size_t pieces = PieceCount(n, grain);
    if (pieces == 0) return;
    if (pieces == 1) {
        body(size_t{0}, size_t{0}, n);
        return;
    }
    struct Ctx {
        Body *body;
        size_t n, grain;
    } ctx{&body, n, grain};
    RunPieces(
        pieces,
        [](void *c, size_t piece) {
            Ctx &x = *static_cast<Ctx *>(c);
            size_t b = piece * x.grain;
            size_t e = x.n - b < x.grain ? x.n : b + x.grain;
            (*x.body)(piece, b, e);
        },
        &ctx);
}

// body(begin, end) for each piece of [0, n).
template <class Body>
void ForRanges(size_t n, size_t grain, Body &&body) {
    ForPieces(n, grain, [&body](size_t, size_t b, size_t e) { body(b, e); });
}

}  // namespace orvex::workers

#endif
