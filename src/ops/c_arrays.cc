// Plain C arrays of floats or doubles from an order-1 tensor or a Tcl list.
//
// A tensor that already holds the requested type hands out its own storage
// (no copy, free flag 0).  Otherwise a new array is allocated from the
// interpreter's allocator, which the caller releases with Tcl_Free (free
// flag 1).  Nothing stays allocated after a failure.
#include <cstdint>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"

using namespace orvex;

namespace {

// An array of count elements of size bytes each for the caller to free with
// Tcl_Free, or null.  The size is checked before the allocator, whose size
// argument is an unsigned int, is called.
void *CallerArray(int64_t count, size_t size) {
    if (count < 0) return nullptr;
    uint64_t nbytes = static_cast<uint64_t>(count ? count : 1) * size;
    if (nbytes > kMaxBlockBytes) return nullptr;
    return Tcl_AttemptAlloc(static_cast<unsigned int>(nbytes));
}

template <class R>
int GetArray(Tcl_Interp *interp, const char *source, R **array, int *count, int *mustFree) {
    *mustFree = 0;
    if (const Tensor *t = Orvex_Lookup(interp, source)) {
        if (t->order != 1) return SetMsg(interp, Err::Shape, "array must be order 1 tensor");
        const int n = t->dims[0];
        *count = n;
        if (StoredAs<R>(t->type)) {
            *array = static_cast<R *>(t->data);
            return TCL_OK;
        }
        R *out = static_cast<R *>(CallerArray(n, sizeof(R)));
        if (!out) return SetMsg(interp, Err::Memory, "out of memory");
        dispatch(t->type, [&](auto tr) {
            using Tr = decltype(tr);
            const typename Tr::type *p = static_cast<const typename Tr::type *>(t->data);
            // Every integer value is exact as a double; a float result is
            // then rounded once to the nearest single-precision value.
            for (int i = 0; i < n; i++) out[i] = static_cast<R>(Tr::get(p[i]));
        });
        *array = out;
        *mustFree = 1;
        return TCL_OK;
    }

    Tcl_Size argc;
    const char **argv;
    if (Tcl_SplitList(interp, source, &argc, &argv) != TCL_OK) return TCL_ERROR;
    R *out = static_cast<R *>(CallerArray(argc, sizeof(R)));
    if (!out) {
        Tcl_Free(reinterpret_cast<char *>(argv));
        return SetMsg(interp, Err::Memory, "out of memory");
    }
    for (int i = 0; i < argc; i++) {
        double v;
        if (Tcl_GetDouble(interp, argv[i], &v) != TCL_OK) {
            Tcl_Free(reinterpret_cast<char *>(out));
            Tcl_Free(reinterpret_cast<char *>(argv));
            return TCL_ERROR;
        }
        out[i] = static_cast<R>(v);
    }
    Tcl_Free(reinterpret_cast<char *>(argv));
    *array = out;
    *count = argc;
    *mustFree = 1;
    return TCL_OK;
}

}  // namespace

extern "C" int Orvex_GetFloatArray(Tcl_Interp *interp, const char *source, float **array, int *count,
                                   int *mustFree) {
    return GetArray<float>(interp, source, array, count, mustFree);
}

extern "C" int Orvex_GetDoubleArray(Tcl_Interp *interp, const char *source, double **array, int *count,
                                    int *mustFree) {
    return GetArray<double>(interp, source, array, count, mustFree);
}
