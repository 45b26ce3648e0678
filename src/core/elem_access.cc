// Element access: sizes, conversions to and from double and Tcl objects,
// row-major addressing, index checks and the odometer step.
#include <cstdio>
#include <cstdlib>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"

namespace orvex {

void InvalidType(int type) {
    std::fprintf(stderr, "Invalid tensor type %1d\n", type);
    std::abort();
}

}  // namespace orvex

using namespace orvex;

// The code is not checked: callers pass codes of existing tensors.
extern "C" int Orvex_ElemSize(int type) {
    constexpr auto &tensorElemSize = ElemTypes::sizes;
    return tensorElemSize[type];
}

extern "C" double Orvex_GetElemValue(const void *elem, int type) {
    return dispatch(type, [&](auto tr) {
        using T = typename decltype(tr)::type;
        return decltype(tr)::get(*static_cast<const T *>(elem));
    });
}

extern "C" Tcl_Obj *Orvex_GetElemObj(const void *elem, int type) {
    return dispatch(type, [&](auto tr) {
        using T = typename decltype(tr)::type;
        return decltype(tr)::obj(*static_cast<const T *>(elem));
    });
}

extern "C" void Orvex_SetElemValue(void *elem, int type, double value) {
    dispatch(type, [&](auto tr) {
        using T = typename decltype(tr)::type;
        *static_cast<T *>(elem) = decltype(tr)::put(value);
    });
}

// The signed product of the extents.  A record with a negative extent gets
// that product as it is (2 x -3 gives -6); a count that does not fit in an
// int gives -1, which no real tensor has.
extern "C" int Orvex_NElements(const Tensor *t) {
    int64_t n = ElementCount64(t->order, t->dims);
    if (n < 0) {
        n = 1;
        for (int i = 0; i < t->order; i++) {
            n *= t->dims[i];
            if (n > kMaxElements || n < -kMaxElements - 1) return -1;
        }
    }
    if (n > kMaxElements) return -1;
    return static_cast<int>(n);
}

extern "C" void *Orvex_GetElemPtr(const Tensor *t, const int *index) {
    return static_cast<char *>(t->data) + ElementOffset(t, index) * Orvex_ElemSize(t->type);
}

extern "C" int Orvex_CheckIndex(Tcl_Interp *interp, const Tensor *t, const int *index) {
    for (int i = 0; i < t->order; i++) {
        if (index[i] < 0 || index[i] >= t->dims[i])
            return SetMsg(interp, Err::Index, "tensor index ", i, " out of range");
    }
    return TCL_OK;
}

extern "C" int Orvex_NextIndex(int n, const int *lo, const int *hi, int *index) {
    return NextIndexInBounds(n, lo, hi, index) ? 1 : 0;
}
