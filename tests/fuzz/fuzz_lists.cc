// Fuzz target: the three list forms scripts hand to the package.  The first
// byte chooses extents list (OrvexGetDims), cross-section (against one of a
// few fixed tensors, then read out with OrvexPutSection) or nested list
// (OrvexGet into a tensor of a chosen type, then OrvexPut); the rest of the
// input is the Tcl value.
#include <cstring>

#include <tcl.h>

#include "fuzz_common.h"

using namespace orvex_fuzz;

namespace {

// Builds the five tensors on the first call and keeps them for the life of the process. Any
// selector byte is valid because it is reduced modulo 5.
Tensor *Fixed(unsigned which) {
    static Tensor t[5];
    static bool made = false;
    if (!made) {
        // Each row holds the order and then that many extents: {3, 2, 0, 3} is an empty 2x0x3
        // tensor, and {0} is order 0 with one element.
        const int shapes[5][5] = {{0}, {1, 5}, {2, 3, 4}, {3, 2, 0, 3}, {4, 2, 1, 3, 2}};
        const int types[5] = {TENSOR_DOUBLE, TENSOR_INT, TENSOR_FLOAT, TENSOR_BYTE, TENSOR_UNSIGNED};
        for (int k = 0; k < 5; k++) {
            std::memset(&t[k], 0, sizeof t[k]);
            t[k].type = types[k];
            t[k].order = shapes[k][0];
            for (int i = 0; i < t[k].order; i++) t[k].dims[i] = shapes[k][i + 1];
            t[k].data = nullptr;
            if (Orvex_AllocData(Interp(), &t[k]) != TCL_OK) Fail("fixed tensor", Interp());
            int n = Orvex_NElements(&t[k]);
            for (int e = 0; e < n; e++) {
                Orvex_SetElemValue(static_cast<char *>(t[k].data) + e * Orvex_ElemSize(t[k].type),
                                   t[k].type, e % 7);
            }
        }
        made = true;
    }
    return &t[which % 5];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Two selector bytes are needed: data[0] picks the mode, data[1] the element type or the fixed
    // tensor. An input of exactly two bytes tests the empty value.
    if (size < 2) return 0;
    Tcl_Interp *interp = Interp();
    Fixed(0);  // made before the count below
    long live0 = orvex::StorageLiveCount();
    Tcl_Obj *value = TextObj(data + 2, size - 2);
    // Holds a reference across the calls below, since a new Tcl object starts with none and a
    // callee that takes and drops one would free it.
    Tcl_IncrRefCount(value);
    unsigned mode = data[0] % 3;
    if (mode == 0) {
        // Starting count at -1 makes a success that never sets it fail the range check.
        int count = -1, dims[TENSOR_MAX_ORDER];
        if (OrvexGetDims(interp, value, &count, dims) == TCL_OK) {
            if (count < 0 || count > TENSOR_MAX_ORDER) Fail("extents count", interp);
            Tensor t;
            std::memset(&t, 0, sizeof t);
            t.type = data[1] % 6;
            t.order = count;
            for (int i = 0; i < count; i++) {
                if (dims[i] < 0) Fail("negative extent accepted", interp);
                t.dims[i] = dims[i];
            }
            t.data = nullptr;
            // A refusal is an acceptable outcome here, since accepted extents may still ask for
            // more than the storage cap; it must then leave data null.
            if (Orvex_AllocData(interp, &t) == TCL_OK) CheckTensor(&t, "allocated");
            else if (t.data) Fail("failed allocation left storage", interp);
            Orvex_FreeData(&t);
        }
    } else if (mode == 1) {
        Tensor *t = Fixed(data[1]);
        int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
        if (OrvexGetSectionIndex(interp, value, t, lo, hi) == TCL_OK) {
            for (int i = 0; i < t->order; i++) {
                // Bounds are inclusive, so an extent of 0 has no ordinary range and is written as
                // 0 to -1. For an extent of 4, 1 to 3 passes, while 3 to 1 or 0 to 4 fails.
                bool whole0 = t->dims[i] == 0 && lo[i] == 0 && hi[i] == -1;
                if (!whole0 && (lo[i] < 0 || hi[i] < lo[i] || hi[i] >= t->dims[i]))
                    Fail("section bounds", interp);
            }
            OrvexPutSection(interp, t, lo, hi);
        }
        // Checked even when the section was rejected, because later inputs use the same tensor
        // again.
        CheckTensor(t, "fixed tensor");
    } else {
        Tensor t;
        // Only the type is chosen here; the order and extents start at zero and have to come from
        // the nested list.
        std::memset(&t, 0, sizeof t);
        t.type = data[1] % 6;
        t.data = nullptr;
        if (OrvexGet(interp, value, &t) == TCL_OK) {
            CheckTensor(&t, "tensor from list");
            OrvexPut(interp, &t);
            Orvex_FreeData(&t);
        } else if (t.data) {
            Fail("failed list read left storage", interp);
        }
    }
    Tcl_DecrRefCount(value);
    Tcl_ResetResult(interp);
    // The fixed tensors were counted in live0 and each branch has finished with its local tensor,
    // so the two counts must match whether the value was accepted or rejected.
    if (orvex::StorageLiveCount() != live0) Fail("storage leaked", interp);
    return 0;
}
