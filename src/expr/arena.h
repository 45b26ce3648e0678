// The memory of one orvex::expr call.
//
// Token texts, the token list and every record of the parse tree come from
// one arena that lives exactly as long as the call: records are carved from
// blocks (the first one inside the arena itself, so a short statement list
// costs no allocation at all) and are released all at once when the call
// returns.  The tree's strings are pointers into the token texts, so no
// name is ever copied.
//
// Intermediate tensors are handed out by the arena too.  Each one is freed
// as soon as it has been consumed: its record and, for small tensors, its
// storage go back to free lists of the arena and are reused by the next
// intermediate; larger storage comes from and returns to the checked
// allocator.  Every tensor still alive when the call ends (after a failed
// statement) is freed by the arena's destructor.
#ifndef ORVEX_EXPR_ARENA_H
#define ORVEX_EXPR_ARENA_H

#include <cstddef>
#include <cstdint>

#include "orvex.h"

namespace orvex {

class ExprArena {
public:
    ExprArena();
    ~ExprArena();
    ExprArena(const ExprArena &) = delete;
    ExprArena &operator=(const ExprArena &) = delete;

    // n zero-filled bytes aligned to 16, or null with a message in interp.
    void *Alloc(Tcl_Interp *interp, size_t n);
    // Like Alloc, but the bytes are not cleared.
    void *AllocRaw(Tcl_Interp *interp, size_t n) {
        n = n ? (n + 15) & ~static_cast<size_t>(15) : 16;
        if (static_cast<size_t>(end_ - cur_) < n && !Grow(interp, n)) return nullptr;
        void *p = cur_;
        cur_ += n;
        return p;
    }
    // A zero-filled record of type T (a plain record), or null.
    template <class T>
    T *New(Tcl_Interp *interp) {
        return static_cast<T *>(Alloc(interp, sizeof(T)));
    }

    // A new intermediate "double" tensor of the given shape, zero-filled
    // unless `clear` is false, or null with the allocator's message.
    Tensor *NewTensor(Tcl_Interp *interp, int order, const int *dims, bool clear = true);
    // A tensor record of the given shape without storage yet; AllocStorage
    // gives it storage later.
    Tensor *NewRecord(Tcl_Interp *interp, int order, const int *dims);
    int AllocStorage(Tcl_Interp *interp, Tensor *t, bool clear);
    // Releases a tensor made by NewTensor or NewRecord (null is allowed).
    static void FreeTensor(Tensor *t);

private:
    struct Block;
    struct ValueTensor;
    struct SmallData;
    static constexpr size_t kInlineBytes = 8192;
    static constexpr size_t kSmallBytes = 512;   // storage served from the free list

    char *cur_;
    char *end_;
    Block *blocks_;
    size_t nextBlock_;
    ValueTensor *live_;          // tensors handed out and not yet freed
    ValueTensor *freeRecords_;
    SmallData *freeSmall_;
    alignas(16) char inline_[kInlineBytes];

    bool Grow(Tcl_Interp *interp, size_t n);
};

}  // namespace orvex

#endif
