// The per-call memory of orvex::expr: bump allocation from blocks, and free
// lists for the records and small storage of intermediate tensors.
#include "expr/arena.h"

#include <cstring>

#include "core/storage.h"

namespace orvex {

// Sits in the first kHeader bytes of each block Grow obtains; the inline buffer has none, so the
// destructor's block loop never meets it.
struct ExprArena::Block {
    Block *next;
    size_t size;
};

// While live, prev and next link the record into live_; once freed, next alone links it into
// freeRecords_.
struct ExprArena::ValueTensor {
    Tensor t;   // first member: a Tensor * handed out is a ValueTensor *
    ExprArena *arena;
    ValueTensor *prev;
    ValueTensor *next;
    bool small;   // storage from the arena's free list
};

// Overlays the first bytes of a freed small block, so the free list needs no memory of its own.
struct ExprArena::SmallData {
    SmallData *next;
};

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = (sizeof(void *) * 2 + kAlign - 1) & ~(kAlign - 1);
constexpr size_t kFirstBlock = 16384;
constexpr size_t kLargestBlock = size_t(1) << 20;

}  // namespace

ExprArena::ExprArena()
    : cur_(inline_), end_(inline_ + kInlineBytes), blocks_(nullptr), nextBlock_(kFirstBlock), live_(nullptr),
      freeRecords_(nullptr), freeSmall_(nullptr) {}

// Tensors go before blocks, because FreeTensor reads and relinks records that may lie inside those
// blocks. Each call unlinks the head of live_, which ends the loop.
ExprArena::~ExprArena() {
    while (live_) FreeTensor(&live_->t);
    while (blocks_) {
        Block *b = blocks_;
        blocks_ = b->next;
        StorageFree(b);
    }
}

// Whatever is left of the current block is given up. A request of 20000 bytes as the first growth
// gets a block of 20016, not 16384, so AllocRaw can carve without checking again. On failure the
// arena is unchanged.
bool ExprArena::Grow(Tcl_Interp *interp, size_t n) {
    size_t size = nextBlock_;
    if (size < n + kHeader) size = n + kHeader;
    void *mem = StorageAlloc(interp, size);
    if (!mem) return false;
    Block *b = static_cast<Block *>(mem);
    b->next = blocks_;
    b->size = size;
    blocks_ = b;
    cur_ = static_cast<char *>(mem) + kHeader;
    end_ = static_cast<char *>(mem) + size;
    if (nextBlock_ < kLargestBlock) nextBlock_ *= 2;
    return true;
}

void *ExprArena::Alloc(Tcl_Interp *interp, size_t n) {
    void *p = AllocRaw(interp, n);
    if (p) std::memset(p, 0, n);
    return p;
}

Tensor *ExprArena::NewRecord(Tcl_Interp *interp, int order, const int *dims) {
    ValueTensor *v = freeRecords_;
    if (v) {
        freeRecords_ = v->next;
    } else {
        v = static_cast<ValueTensor *>(AllocRaw(interp, sizeof(ValueTensor)));
        if (!v) return nullptr;
    }
    Tensor *t = &v->t;
    // A recycled record still holds its former tensor, so it is cleared here; the link fields
    // outside t are set below.
    std::memset(t, 0, sizeof(Tensor));
    t->type = TENSOR_DOUBLE;
    t->order = order;
    for (int i = 0; i < order; i++) t->dims[i] = dims[i];
    v->arena = this;
    v->small = false;
    v->prev = nullptr;
    v->next = live_;
    if (live_) live_->prev = v;
    live_ = v;
    return t;
}

int ExprArena::AllocStorage(Tcl_Interp *interp, Tensor *t, bool clear) {
    ValueTensor *v = reinterpret_cast<ValueTensor *>(t);
    // Shapes whose storage fits a small block take one from the free list
    // (or carve a new one); negative extents and larger shapes go through
    // the checked allocator with its messages.
    int64_t n = 1;
    bool plain = true;
    for (int i = 0; i < t->order && plain; i++) {
        if (t->dims[i] < 0) plain = false;
        n *= t->dims[i];
        // The limit is 512 / 8 = 64 elements: 8 x 8 fits, 5 x 13 does not. Testing after each
        // factor keeps n too small to overflow.
        if (n > static_cast<int64_t>(kSmallBytes / sizeof(double))) plain = false;
    }
    if (plain && n > 0) {
        void *d = freeSmall_;
        if (d) {
            freeSmall_ = freeSmall_->next;
        } else {
            // Carved at full size whatever n is, so a freed block can serve any later small shape.
            d = AllocRaw(interp, kSmallBytes);
            if (!d) return TCL_ERROR;
        }
        // Without clear, a reused block still starts with its old free-list link, so the caller
        // must write elements before reading them.
        if (clear) std::memset(d, 0, static_cast<size_t>(n) * sizeof(double));
        t->data = d;
        v->small = true;
        return TCL_OK;
    }
    return Orvex_AllocData(interp, t);
}

Tensor *ExprArena::NewTensor(Tcl_Interp *interp, int order, const int *dims, bool clear) {
    Tensor *t = NewRecord(interp, order, dims);
    if (!t) return nullptr;
    if (AllocStorage(interp, t, clear) != TCL_OK) {
        FreeTensor(t);
        return nullptr;
    }
    return t;
}

// Being static, it finds the owning arena through the record, so t must come from NewRecord and
// still be live.
void ExprArena::FreeTensor(Tensor *t) {
    if (!t) return;
    ValueTensor *v = reinterpret_cast<ValueTensor *>(t);
    ExprArena *a = v->arena;
    if (v->prev)
        v->prev->next = v->next;
    else
        a->live_ = v->next;
    if (v->next) v->next->prev = v->prev;
    if (v->small) {
        SmallData *d = static_cast<SmallData *>(t->data);
        d->next = a->freeSmall_;
        a->freeSmall_ = d;
        t->data = nullptr;
    } else {
        Orvex_FreeData(t);
    }
    v->next = a->freeRecords_;
    a->freeRecords_ = v;
}

}  // namespace orvex
