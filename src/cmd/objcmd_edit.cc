// The object command's first-word subcommands: the queries (order, type,
// is_empty, dimensions) and the dimension editing (flipindices,
// permuteindices, reshape, swap, permute, delete, insert).
//
// Every argument is read and checked before the tensor is touched; the
// operation itself is the last step, and it leaves the tensor as it was when
// it fails.
#include <cstring>

#include "cmd/commands.h"
#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"

namespace orvex {

namespace {

// Dimension names and the dimension number each stands for.
const char *const GetDimNames[] = {"row", "rows", "col", "cols", "column", "columns", nullptr};
const int rowColTrans[] = {0, 0, 1, 1, 1, 1};

// An index array that belongs to one subcommand call and is freed on every
// path out of it.
struct IndexArray {
    int *p = nullptr;
    int n = 0;
    IndexArray() = default;
    IndexArray(const IndexArray &) = delete;
    IndexArray &operator=(const IndexArray &) = delete;
    ~IndexArray() { StorageFree(p); }
};

// A dimension given as a number 0..15 or as one of the dimension names.
int GetDimensionNo(Tcl_Interp *interp, Tcl_Obj *word, int *dim) {
    int v;
    if (Tcl_GetIntFromObj(nullptr, word, &v) == TCL_OK) {
        if (v < 0 || v >= TENSOR_MAX_ORDER) return SetMsg(interp, "Dimension number out of range");
        *dim = v;
        return TCL_OK;
    }
    int idx;
    if (Tcl_GetIndexFromObjStruct(interp, word, GetDimNames, sizeof(GetDimNames[0]), "dimension name",
                                  TCL_EXACT, &idx) != TCL_OK)
        return TCL_ERROR;
    *dim = rowColTrans[idx];
    return TCL_OK;
}

// Allocates room for n indices (at least one), or sets "out of storage".
int AllocIndices(Tcl_Interp *interp, int64_t n, IndexArray &out) {
    uint64_t bytes = static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(int);
    out.p = static_cast<int *>(StorageAlloc(nullptr, bytes));
    if (!out.p) return SetMsg(interp, "out of storage");
    return TCL_OK;
}

// An index list: the name of an order-1 tensor, whose elements are
// truncated toward zero, or a Tcl list of integers.
int GetIndexList(Tcl_Interp *interp, Tcl_Obj *word, IndexArray &out) {
    if (const Tensor *src = FindTensor(interp, word)) {
        if (src->order != 1) return SetMsg(interp, "index list must be order-one tensor");
        const int n = src->dims[0];
        if (AllocIndices(interp, n, out) != TCL_OK) return TCL_ERROR;
        out.n = n;
        if (n > 0 && src->data) {
            int *dst = out.p;
            dispatch(src->type, [&](auto tr) {
                using Tr = decltype(tr);
                const typename Tr::type *e = static_cast<const typename Tr::type *>(src->data);
                for (int i = 0; i < n; i++) dst[i] = TruncToInt32(Tr::get(e[i]));
            });
        }
        return TCL_OK;
    }
    int n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, word, &n, &items) != TCL_OK) return TCL_ERROR;
    if (AllocIndices(interp, n, out) != TCL_OK) return TCL_ERROR;
    out.n = n;
    for (int i = 0; i < n; i++)
        if (Tcl_GetIntFromObj(interp, items[i], &out.p[i]) != TCL_OK) return TCL_ERROR;
    return TCL_OK;
}

// Checks that every listed index lies in 0..largest and occurs once.
int IntListItemsUnique(Tcl_Interp *interp, int count, const int *list, int largest) {
    // One bit per allowed value.
    const uint64_t nvalues = largest >= 0 ? static_cast<uint64_t>(largest) + 1 : 0;
    unsigned char *seen = static_cast<unsigned char *>(StorageAlloc(nullptr, nvalues / 8 + 1));
    if (!seen) return SetMsg(interp, "out of storage");
    std::memset(seen, 0, nvalues / 8 + 1);
    int rc = TCL_OK;
    for (int p = 0; p < count; p++) {
        const int v = list[p];
        if (v < 0 || v > largest) {
            rc = SetMsg(interp, "Index ", v, " at position ", p, " is out of range");
            break;
        }
        unsigned char bit = static_cast<unsigned char>(1u << (v & 7));
        if (seen[v >> 3] & bit) {
            rc = SetMsg(interp, "Index ", v, " at position ", p, " is a duplicate");
            break;
        }
        seen[v >> 3] |= bit;
    }
    StorageFree(seen);
    return rc;
}

int Ok(Tcl_Interp *interp, Tcl_Obj *result) {
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

int Done(Tcl_Interp *interp, int rc) {
    if (rc == TCL_OK) Tcl_ResetResult(interp);
    return rc;
}

// flipindices and permuteindices: one index list, checked by the operation.
int IndexReorder(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[], bool flip) {
    if (objc != 3)
        return SetMsg(interp, flip ? "tensor flipindices command must be followed by exactly one argument"
                                   : "tensor permuteindices command must be followed by exactly one argument");
    int n, list[TENSOR_MAX_ORDER];
    if (OrvexGetDims(interp, objv[2], &n, list) != TCL_OK) return TCL_ERROR;
    return Done(interp, flip ? OrvexFlipIndices(interp, t, list, n) : OrvexPermuteIndices(interp, t, list, n));
}

int Reshape(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) return SetMsg(interp, "tensor reshape command must be followed by exactly one argument");
    int n, dims[TENSOR_MAX_ORDER];
    if (OrvexGetDims(interp, objv[2], &n, dims) != TCL_OK) return TCL_ERROR;
    // 64-bit counts: no overflow can make two different sizes look equal.
    if (ElementCount64(t->order, t->dims) != ElementCount64(n, dims))
        return SetMsg(interp, "reshape tensor command changes tensor size");
    t->order = n;
    for (int i = 0; i < n; i++) t->dims[i] = dims[i];
    return Done(interp, TCL_OK);
}

enum class SliceOp { Swap, Permute, Delete };

// swap, permute, delete: a dimension and a list of slice positions.
int SliceEdit(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[], SliceOp op) {
    if (objc != 4) {
        return SetMsg(interp, op == SliceOp::Swap      ? "Usage: <tensor> swap <index> <swapList>"
                              : op == SliceOp::Permute ? "Usage: <tensor> permute <index> <permuteList>"
                                                       : "Usage: <tensor> delete <index> <deleteList>");
    }
    int dim;
    if (GetDimensionNo(interp, objv[2], &dim) != TCL_OK) return TCL_ERROR;
    if (dim >= t->order) return SetMsg(interp, "out-of-range dimension number");
    IndexArray list;
    if (GetIndexList(interp, objv[3], list) != TCL_OK) return TCL_ERROR;
    const int ext = t->dims[dim];
    if (op == SliceOp::Swap && list.n != 2) return SetMsg(interp, "swap list must contain exactly two elements");
    if (op == SliceOp::Permute && list.n != ext)
        return SetMsg(interp, "length of permute list doesn't match tensor size");
    if (IntListItemsUnique(interp, list.n, list.p, ext - 1) != TCL_OK) return TCL_ERROR;
    switch (op) {
    case SliceOp::Swap: return Done(interp, OrvexSwap(interp, t, dim, list.p));
    case SliceOp::Permute: return Done(interp, OrvexPermute(interp, t, dim, list.p));
    default: return Done(interp, OrvexDelete(interp, t, dim, list.n, list.p));
    }
}

int Insert(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    if (objc != 6) return SetMsg(interp, "Usage: <tensor> insert <num> <index> {before|after} <pos>");
    int count;
    if (Tcl_GetIntFromObj(interp, objv[2], &count) != TCL_OK) return TCL_ERROR;
    if (count < 0) return SetMsg(interp, "Cannot insert a negative number of items!");
    if (count == 0) return Done(interp, TCL_OK);
    int dim;
    if (GetDimensionNo(interp, objv[3], &dim) != TCL_OK) return TCL_ERROR;
    if (dim >= t->order) return SetMsg(interp, "out-of-range dimension number");
    const char *where = Tcl_GetString(objv[4]);
    const bool after = std::strcmp(where, "after") == 0;
    if (!after && std::strcmp(where, "before") != 0)
        return SetMsg(interp, "Usage: <tensorName> insert <num> <dimNumber> {before|after} <pos>");
    const int ext = t->dims[dim];
    int64_t pos;
    if (std::strcmp(Tcl_GetString(objv[5]), "end") == 0) {
        pos = static_cast<int64_t>(ext) - 1;
    } else {
        int p;
        if (Tcl_GetIntFromObj(interp, objv[5], &p) != TCL_OK) return TCL_ERROR;
        pos = p;
    }
    if (after) pos++;
    if (pos < 0 || pos > ext) return SetMsg(interp, "insertion position out of range");
    return Done(interp, OrvexInsert(interp, t, count, dim, static_cast<int>(pos)));
}

int NoArgs(Tcl_Interp *interp, int objc, const char *msg) {
    return objc == 2 ? TCL_OK : SetMsg(interp, msg);
}

}  // namespace

int ObjFirstWordSubcommand(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    static const char *const words[] = {"order",   "type",    "is_empty", "dimensions", "flipindices", "permuteindices",
                                        "reshape", "swap",    "permute",  "delete",     "insert"};
    const char *w = Tcl_GetString(objv[1]);
    int which = -1;
    for (int i = 0; i < 11; i++) {
        if (std::strcmp(w, words[i]) == 0) {
            which = i;
            break;
        }
    }
    switch (which) {
    case 0:
        if (NoArgs(interp, objc, "tensor order command accepts no arguments") != TCL_OK) return TCL_ERROR;
        return Ok(interp, Tcl_NewIntObj(t->order));
    case 1:
        if (NoArgs(interp, objc, "tensor type command accepts no arguments") != TCL_OK) return TCL_ERROR;
        return Ok(interp, Tcl_NewStringObj(tensor_type_trans[t->type], -1));
    case 2:
        if (NoArgs(interp, objc, "tensor is_empty command accepts no arguments") != TCL_OK) return TCL_ERROR;
        return Ok(interp, Tcl_NewBooleanObj(t->data == nullptr));
    case 3: {
        if (NoArgs(interp, objc, "tensor dimensions command accepts no arguments") != TCL_OK) return TCL_ERROR;
        Tcl_Obj *list = Tcl_NewObj();
        for (int i = 0; i < t->order; i++) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(t->dims[i]));
        return Ok(interp, list);
    }
    case 4: return IndexReorder(interp, t, objc, objv, true);
    case 5: return IndexReorder(interp, t, objc, objv, false);
    case 6: return Reshape(interp, t, objc, objv);
    case 7: return SliceEdit(interp, t, objc, objv, SliceOp::Swap);
    case 8: return SliceEdit(interp, t, objc, objv, SliceOp::Permute);
    case 9: return SliceEdit(interp, t, objc, objv, SliceOp::Delete);
    case 10: return Insert(interp, t, objc, objv);
    default: return -1;
    }
}

}  // namespace orvex
