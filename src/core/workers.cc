// The runner of pieces.  This runner executes every piece on the calling
// thread, in order.
#include "core/workers.h"

namespace orvex::workers {

void RunPieces(size_t pieces, void (*run)(void *ctx, size_t piece), void *ctx) {
    for (size_t p = 0; p < pieces; ++p) run(ctx, p);
}

}  // namespace orvex::workers
