// Element storage: the one checked allocation path, and scratch tensors.
#ifndef ORVEX_CORE_STORAGE_H
#define ORVEX_CORE_STORAGE_H

#include <cstdint>

#include "orvex.h"

namespace orvex {

// Largest element count of a tensor, and largest single block of storage
// the interpreter's allocator can be asked for (its size argument is an
// unsigned int, and it adds a small header of its own).
constexpr int64_t kMaxElements = 2147483647;
constexpr uint64_t kMaxBlockBytes = 0xFFFFFFFFull - 0x10000ull;

extern const char *const kTooLargeMsg;   // "Number of tensor elements is too large"
extern const char *const kNoMemoryMsg;   // "couldn't allocate memory for tensor"

// Element count of an order/extents pair in 64-bit arithmetic.  Negative
// when any extent is negative; saturates at INT64_MAX.
int64_t ElementCount64(int order, const int *dims);

// Checks that count elements of elemSize bytes fit the limits; on failure
// sets the too-large message and returns false.
bool SizeFits(Tcl_Interp *interp, int64_t count, int elemSize);

// Allocates nbytes (> 0) through the non-panicking allocator, after the size
// checks.  Returns null with a message in interp on failure.  Memory from
// here is released with StorageFree.
void *StorageAlloc(Tcl_Interp *interp, uint64_t nbytes);
void StorageFree(void *p);

// Resizes a block from StorageAlloc to nbytes (> 0), keeping its first
// min(old, new) bytes, through the same checks, accounting and allocator.
// Returns the block's new address, or null with a message in interp (which
// may be null) and the old block still valid and unchanged.  A caller that
// only shrinks may ignore a failure and keep the old, larger block.
void *StorageRealloc(Tcl_Interp *interp, void *p, uint64_t nbytes);

// Orvex_AllocData without clearing the storage, with the same checks and
// messages.  Only for readers that overwrite every byte before the tensor is
// used, and free the storage when they cannot.
int AllocDataUninitialised(Tcl_Interp *interp, Tensor *t);

// Test builds: make the n-th following storage allocation fail (n >= 1),
// once or from then on; n = 0 switches it off.  Returns the number of live
// allocations made through StorageAlloc.
void StorageFailAfter(long n, bool persistent);
long StorageLiveCount();
// How many storage allocations are still to come before the armed failure
// (0 once it has fired, or when none is armed).
long StorageFailRemaining();

// Test builds: every storage request above nbytes fails as if the allocator
// had refused it; 0 removes the cap.  Lets the fuzz targets accept headers
// that ask for huge tensors without actually touching that much memory.
void StorageSetCap(uint64_t nbytes);

// A tensor record local to one call that frees its storage on every path.
struct ScratchTensor {
    Tensor t;
    ScratchTensor() : t() { t.data = nullptr; }
    explicit ScratchTensor(int type) : t() { t.type = type; t.data = nullptr; }
    ~ScratchTensor() { Orvex_FreeData(&t); }
    ScratchTensor(const ScratchTensor &) = delete;
    ScratchTensor &operator=(const ScratchTensor &) = delete;
    Tensor *operator->() { return &t; }
    Tensor *get() { return &t; }
    // Gives the storage away (to a record that now owns it).
    void *release() { void *d = t.data; t.data = nullptr; return d; }
};

// Takes over src's shape and storage into dst, freeing dst's old storage.
void MoveTensor(Tensor *dst, Tensor *src);

// ---- storage that is a file mapped in place ----
//
// A tensor made with "orvex::create t -mapfile F" has as its storage the
// data of the file, mapped shared.  Orvex_FreeData unmaps such a block
// instead of freeing it; nothing else may free, resize or replace it.

// Records a mapping: data is the tensor's storage inside the mapping of
// length bytes at base.  False when the table has no room (the caller
// unmaps).
// The file is named by its device and inode numbers.
bool AddMappedBlock(void *data, void *base, uint64_t length, bool readOnly, uint64_t dev, uint64_t ino);
// True when a live mapping is of the file with these device and inode
// numbers; the second form takes a path of the native file system (false
// for any other path, or a file that does not exist).
bool FileIsMapped(uint64_t dev, uint64_t ino);
bool FileIsMapped(Tcl_Obj *path);
// True when t's storage is a mapped file; IsReadOnlyMapped when it is
// mapped without write access.
bool IsMapped(const Tensor *t);
bool IsReadOnlyMapped(const Tensor *t);
// True when the storage of a and b share a byte (at the same addresses:
// two mappings of one file are not seen).
bool SharesStorage(const Tensor *a, const Tensor *b);
// TCL_OK for a tensor whose storage is its own; for a mapped one TCL_ERROR
// with "Cannot <what> a tensor mapped to a file: its storage cannot be
// replaced".
int RefuseMapped(Tcl_Interp *interp, const Tensor *t, const char *what);
// TCL_OK unless t is mapped read-only: then TCL_ERROR with the message for
// a change to it.
int RefuseReadOnly(Tcl_Interp *interp, const Tensor *t);

}  // namespace orvex

#endif
