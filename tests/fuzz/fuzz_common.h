// Shared pieces of the fuzz targets: one interpreter per process with the
// package loaded, and the checks every target makes after each input.
#ifndef ORVEX_TESTS_FUZZ_COMMON_H
#define ORVEX_TESTS_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/elem_types.h"
#include "core/storage.h"
#include "core/tcl_compat.h"
#include "orvex.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ORVEX_FUZZ_ASAN)
#define ORVEX_FUZZ_ASAN 1
#endif
#if defined(ORVEX_FUZZ_ASAN) && defined(ORVEX_SYSTEM_ALLOC) && ORVEX_SYSTEM_ALLOC
#include <sanitizer/allocator_interface.h>
#define ORVEX_FUZZ_EXACT_SIZE 1
#endif

namespace orvex_fuzz {

// Largest element storage a fuzz input may obtain.  Bigger requests fail as
// the allocator refusing them would, so headers asking for gigabytes are
// exercised without using the memory; anything large allocated outside the
// checked path trips the fuzzer's single-allocation limit instead.
constexpr uint64_t kStorageCap = 16u << 20;

[[noreturn]] inline void Fail(const char *what, Tcl_Interp *interp) {
    std::fprintf(stderr, "orvex fuzz check failed: %s\n", what);
    if (interp) std::fprintf(stderr, "interpreter result: %s\n", Tcl_GetStringResult(interp));
    std::abort();
}

inline Tcl_Interp *Interp() {
    static Tcl_Interp *interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp *i = Tcl_CreateInterp();
        if (Orvex_Init(i) != TCL_OK) Fail("Orvex_Init", i);
        orvex::StorageSetCap(kStorageCap);
        return i;
    }();
    return interp;
}

// A Tcl string holding the bytes as a script would get them from a channel
// in the "utf-8" encoding: well-formed sequences are their characters, any
// other byte is the character of that code.  Raw bytes must not go to
// Tcl_NewStringObj: Tcl's own parsers assume its internal form and overrun
// their buffers on some malformed sequences (a backslash before a cut-short
// four-byte sequence writes one byte past the element it parses into), and
// the damage to Tcl's memory pools shows up later as a crash in an
// unrelated input.
inline Tcl_Obj *TextObj(const uint8_t *data, size_t size) {
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8, reinterpret_cast<const char *>(data), static_cast<int>(size), &ds);
    Tcl_Obj *o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return o;
}

// The record is sound: order in range, no negative extent, storage present
// exactly when there are elements, and (when the allocator can tell) the
// storage block is exactly the size the shape needs.
inline void CheckTensor(const Tensor *t, const char *what) {
    if (!orvex::ValidType(t->type)) Fail(what, nullptr);
    if (t->order < 0 || t->order > TENSOR_MAX_ORDER) Fail(what, nullptr);
    int64_t n = 1;
    for (int i = 0; i < t->order; i++) {
        if (t->dims[i] < 0) Fail(what, nullptr);
        if (t->dims[i] == 0) n = 0;
    }
    for (int i = 0; i < t->order && n; i++) {
        n *= t->dims[i];
        if (n > 2147483647) Fail(what, nullptr);
    }
    if ((n == 0) != (t->data == nullptr)) Fail(what, nullptr);
#ifdef ORVEX_FUZZ_EXACT_SIZE
    if (t->data) {
        size_t want = static_cast<size_t>(n) * static_cast<size_t>(Orvex_ElemSize(t->type));
        if (__sanitizer_get_allocated_size(t->data) != want) Fail(what, nullptr);
    }
#endif
}

// A cursor over the fuzz input for targets that decode it into choices.
struct Bytes {
    const uint8_t *p;
    size_t n;
    size_t pos = 0;
    Bytes(const uint8_t *data, size_t size) : p(data), n(size) {}
    bool done() const { return pos >= n; }
    uint8_t next() { return pos < n ? p[pos++] : 0; }
    unsigned pick(unsigned count) { return count ? next() % count : 0; }
};

}  // namespace orvex_fuzz

#endif
