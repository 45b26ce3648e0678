// Element storage.  Every block whose size a script, file or image decides
// comes through StorageAlloc: the size is computed in 64 bits, refused past
// the limits, and only then requested from the non-panicking allocator.
#include "core/storage.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/elem_types.h"
#include "core/message.h"

namespace orvex {

const char *const kTooLargeMsg = "Number of tensor elements is too large";
const char *const kNoMemoryMsg = "couldn't allocate memory for tensor";

namespace {
std::atomic<long> gLive{0};
std::atomic<long> gFailCountdown{0};
std::atomic<bool> gFailPersistent{false};
std::atomic<uint64_t> gCapBytes{0};

bool InjectedFailure() {
    long n = gFailCountdown.load(std::memory_order_relaxed);
    if (n <= 0) return false;
    if (n == 1) {
        if (!gFailPersistent.load(std::memory_order_relaxed)) gFailCountdown.store(0);
        return true;
    }
    gFailCountdown.store(n - 1);
    return false;
}
}  // namespace

int64_t ElementCount64(int order, const int *dims) {
    int64_t n = 1;
    bool negative = false;
    for (int i = 0; i < order; i++) {
        int64_t d = dims[i];
        if (d < 0) { negative = true; d = -d; }
        if (d == 0) return 0;
        if (n > INT64_MAX / d) n = INT64_MAX; else n *= d;
    }
    return negative ? -1 : n;
}

bool SizeFits(Tcl_Interp *interp, int64_t count, int elemSize) {
    if (count > kMaxElements ||
        static_cast<uint64_t>(count) * static_cast<uint64_t>(elemSize) > kMaxBlockBytes) {
        SetMsg(interp, Err::Limit, kTooLargeMsg);
        return false;
    }
    return true;
}

void *StorageAlloc(Tcl_Interp *interp, uint64_t nbytes) {
    if (nbytes > kMaxBlockBytes) {
        SetMsg(interp, Err::Limit, kTooLargeMsg);
        return nullptr;
    }
    void *p = nullptr;
    uint64_t cap = gCapBytes.load(std::memory_order_relaxed);
    if (!InjectedFailure() && (cap == 0 || nbytes <= cap)) {
#if defined(ORVEX_SYSTEM_ALLOC) && ORVEX_SYSTEM_ALLOC
        // Sanitizer builds: the C library's allocator, so that every overrun
        // is seen (the interpreter's pools hide small blocks).
        p = std::malloc(nbytes ? nbytes : 1);
#else
        p = Tcl_AttemptAlloc(static_cast<unsigned int>(nbytes ? nbytes : 1));
#endif
    }
    if (!p) {
        SetMsg(interp, Err::Memory, kNoMemoryMsg);
        return nullptr;
    }
    gLive.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void StorageFree(void *p) {
    if (!p) return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
#if defined(ORVEX_SYSTEM_ALLOC) && ORVEX_SYSTEM_ALLOC
    std::free(p);
#else
    Tcl_Free(static_cast<char *>(p));
#endif
}

namespace {
void AdviseLargeBlock(void *p, uint64_t nbytes);
struct MappedBlock;
bool FindMapped(const void *data, MappedBlock *out);
}  // namespace

void *StorageRealloc(Tcl_Interp *interp, void *p, uint64_t nbytes) {
    // A mapped file is never resized here (callers refuse before).
    if (FindMapped(p, nullptr)) {
        SetMsg(interp, Err::Usage, "Cannot resize a tensor mapped to a file: its storage cannot be replaced");
        return nullptr;
    }
    if (nbytes > kMaxBlockBytes) {
        SetMsg(interp, Err::Limit, kTooLargeMsg);
        return nullptr;
    }
    void *q = nullptr;
    uint64_t cap = gCapBytes.load(std::memory_order_relaxed);
    if (!InjectedFailure() && (cap == 0 || nbytes <= cap)) {
#if defined(ORVEX_SYSTEM_ALLOC) && ORVEX_SYSTEM_ALLOC
        q = std::realloc(p, nbytes ? nbytes : 1);
#else
        q = Tcl_AttemptRealloc(static_cast<char *>(p), static_cast<unsigned int>(nbytes ? nbytes : 1));
#endif
    }
    if (!q) {
        SetMsg(interp, Err::Memory, kNoMemoryMsg);
        return nullptr;
    }
    // The block may have moved to pages that were never advised.
    AdviseLargeBlock(q, nbytes);
    return q;
}

void StorageFailAfter(long n, bool persistent) {
    gFailPersistent.store(persistent);
    gFailCountdown.store(n < 0 ? 0 : n);
}

long StorageLiveCount() { return gLive.load(); }

long StorageFailRemaining() { return gFailCountdown.load(); }

void StorageSetCap(uint64_t nbytes) { gCapBytes.store(nbytes); }

namespace {

struct MappedBlock {
    const void *data;
    void *base;
    uint64_t length;
    bool readOnly;
    uint64_t dev, ino;
};

// The live mappings, few at any time, in an array searched from the start.
// The count lets every free of ordinary storage skip the table while
// nothing is mapped.
std::atomic<long> gMapped{0};
std::mutex gMapLock;
MappedBlock *gMaps = nullptr;
long gMapRoom = 0;

long FindSlot(const void *data) {
    const long n = gMapped.load(std::memory_order_relaxed);
    for (long i = 0; i < n; i++)
        if (gMaps[i].data == data) return i;
    return -1;
}

bool FindMapped(const void *data, MappedBlock *out) {
    if (!data || gMapped.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(gMapLock);
    const long i = FindSlot(data);
    if (i < 0) return false;
    if (out) *out = gMaps[i];
    return true;
}

// Unmaps the block when data is a mapped one; true when it was.
bool UnmapBlock(const void *data) {
    if (!data || gMapped.load(std::memory_order_acquire) == 0) return false;
    MappedBlock b;
    {
        std::lock_guard<std::mutex> lock(gMapLock);
        const long i = FindSlot(data);
        if (i < 0) return false;
        b = gMaps[i];
        const long n = gMapped.load(std::memory_order_relaxed);
        gMaps[i] = gMaps[n - 1];
        gMapped.store(n - 1, std::memory_order_release);
    }
    munmap(b.base, static_cast<size_t>(b.length));
    return true;
}

}  // namespace

bool AddMappedBlock(void *data, void *base, uint64_t length, bool readOnly, uint64_t dev, uint64_t ino) {
    std::lock_guard<std::mutex> lock(gMapLock);
    const long n = gMapped.load(std::memory_order_relaxed);
    if (n == gMapRoom) {
        const long room = gMapRoom ? 2 * gMapRoom : 16;
        void *p = std::realloc(gMaps, static_cast<size_t>(room) * sizeof(MappedBlock));
        if (!p) return false;
        gMaps = static_cast<MappedBlock *>(p);
        gMapRoom = room;
    }
    gMaps[n] = MappedBlock{data, base, length, readOnly, dev, ino};
    gMapped.store(n + 1, std::memory_order_release);
    return true;
}

bool FileIsMapped(uint64_t dev, uint64_t ino) {
    if (gMapped.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(gMapLock);
    const long n = gMapped.load(std::memory_order_relaxed);
    for (long i = 0; i < n; i++)
        if (gMaps[i].dev == dev && gMaps[i].ino == ino) return true;
    return false;
}

bool FileIsMapped(Tcl_Obj *path) {
    if (gMapped.load(std::memory_order_acquire) == 0) return false;
    const char *native = static_cast<const char *>(Tcl_FSGetNativePath(path));
    struct stat st;
    if (!native || stat(native, &st) != 0) return false;
    return FileIsMapped(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

bool IsMapped(const Tensor *t) { return FindMapped(t->data, nullptr); }

bool IsReadOnlyMapped(const Tensor *t) {
    MappedBlock b;
    return FindMapped(t->data, &b) && b.readOnly;
}

bool SharesStorage(const Tensor *a, const Tensor *b) {
    if (!a->data || !b->data) return false;
    const char *pa = static_cast<const char *>(a->data), *pb = static_cast<const char *>(b->data);
    const uint64_t na = static_cast<uint64_t>(Orvex_NElements(a)) * Orvex_ElemSize(a->type);
    const uint64_t nb = static_cast<uint64_t>(Orvex_NElements(b)) * Orvex_ElemSize(b->type);
    return pa < pb + nb && pb < pa + na;
}

int RefuseMapped(Tcl_Interp *interp, const Tensor *t, const char *what) {
    if (!IsMapped(t)) return TCL_OK;
    return SetMsg(interp, Err::Usage, "Cannot ", what, " a tensor mapped to a file: its storage cannot be replaced");
}

int RefuseReadOnly(Tcl_Interp *interp, const Tensor *t) {
    if (!IsReadOnlyMapped(t)) return TCL_OK;
    return SetMsg(interp, Err::Usage, "Tensor is mapped read-only: it cannot be changed");
}

void MoveTensor(Tensor *dst, Tensor *src) {
    Orvex_FreeData(dst);
    dst->type = src->type;
    dst->order = src->order;
    for (int i = 0; i < TENSOR_MAX_ORDER; i++) dst->dims[i] = src->dims[i];
    dst->data = src->data;
    src->data = nullptr;
}

namespace {

// Large blocks that are about to be filled in one go: ask for huge pages, so
// that the first writes fault in a few large pages instead of many small
// ones.  Only a hint, which changes no byte.  Every page the block touches
// is advised, partial ones at either end included: a block of this size
// usually has a mapping of its own, whose header sits in the first page, and
// advising exactly that mapping keeps it one piece, so the allocator can
// still grow or shrink it by remapping instead of copying (a mapping split
// at an inner page boundary cannot be remapped).  When the block shares its
// end pages with others, the hint on them is just as harmless.
void AdviseLargeBlock(void *p, uint64_t nbytes) {
#ifdef MADV_HUGEPAGE
    constexpr uint64_t kLarge = uint64_t(8) << 20;
    constexpr uintptr_t kPage = 4096;
    if (nbytes < kLarge) return;
    uintptr_t b = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
    uintptr_t e = (reinterpret_cast<uintptr_t>(p) + nbytes + kPage - 1) & ~(kPage - 1);
    if (e > b) madvise(reinterpret_cast<void *>(b), e - b, MADV_HUGEPAGE);
#else
    (void)p;
    (void)nbytes;
#endif
}

}  // namespace

int AllocDataUninitialised(Tcl_Interp *interp, Tensor *t) {
    if (!ValidType(t->type)) InvalidType(t->type);
    if (static_cast<unsigned>(t->order) > TENSOR_MAX_ORDER) {
        std::fprintf(stderr, "Illegal tensor order %1d\n", t->order);
        std::abort();
    }
    // Any negative extent is refused, even when an even number of them
    // would make the product positive.
    for (int i = 0; i < t->order; i++) {
        if (t->dims[i] < 0) {
            SetMsg(interp, Err::Format, "Number of tensor elements is negative!");
            return TCL_ERROR;
        }
    }
    int64_t n = ElementCount64(t->order, t->dims);
    if (n == 0) {
        t->data = nullptr;
        return TCL_OK;
    }
    int esize = ElemSize(t->type);
    if (!SizeFits(interp, n, esize)) {
        t->data = nullptr;
        return TCL_ERROR;
    }
    uint64_t nbytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(esize);
    void *p = StorageAlloc(interp, nbytes);
    t->data = p;
    if (!p) return TCL_ERROR;
    AdviseLargeBlock(p, nbytes);
    return TCL_OK;
}

}  // namespace orvex

using namespace orvex;

extern "C" int Orvex_AllocData(Tcl_Interp *interp, Tensor *t) {
    if (AllocDataUninitialised(interp, t) != TCL_OK) return TCL_ERROR;
    if (t->data)
        std::memset(t->data, 0, static_cast<size_t>(ElementCount64(t->order, t->dims)) *
                                    static_cast<size_t>(ElemSize(t->type)));
    return TCL_OK;
}

extern "C" void Orvex_FreeData(Tensor *t) {
    if (t->data) {
        if (!UnmapBlock(t->data)) StorageFree(t->data);
        t->data = nullptr;
    }
}
