// The object command's dimension-editing subcommands: flipindices,
// permuteindices, reshape, swap, permute, delete and insert.
//
// Every argument is read and checked before the tensor is touched; the
// operation itself is the last step, and it leaves the tensor as it was when
// it fails.
#include <cstring>

#include "cmd/commands.h"
#include "cmd/words.h"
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
        if (v < 0 || v >= TENSOR_MAX_ORDER) return SetMsg(interp, Err::Index, "Dimension number out of range");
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
    if (!out.p) return SetMsg(interp, Err::Memory, "out of storage");
    return TCL_OK;
}

// An index list: the name of an order-1 tensor, whose elements are
// truncated toward zero, or a Tcl list of integers.
int GetIndexList(Tcl_Interp *interp, Tcl_Obj *word, IndexArray &out) {
    if (const Tensor *src = FindTensor(interp, word)) {
        if (src->order != 1) return SetMsg(interp, Err::Shape, "index list must be order-one tensor");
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
    Tcl_Size n;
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
    if (!seen) return SetMsg(interp, Err::Memory, "out of storage");
    std::memset(seen, 0, nvalues / 8 + 1);
    int rc = TCL_OK;
    for (int p = 0; p < count; p++) {
        const int v = list[p];
        if (v < 0 || v > largest) {
            rc = SetMsg(interp, Err::Index, "Index ", v, " at position ", p, " is out of range");
            break;
        }
        unsigned char bit = static_cast<unsigned char>(1u << (v & 7));
        if (seen[v >> 3] & bit) {
            rc = SetMsg(interp, Err::Value, "Index ", v, " at position ", p, " is a duplicate");
            break;
        }
        seen[v >> 3] |= bit;
    }
    StorageFree(seen);
    return rc;
}

int Done(Tcl_Interp *interp, int rc) {
    if (rc == TCL_OK) Tcl_ResetResult(interp);
    return rc;
}

// flipindices and permuteindices: one index list, checked by the operation.
int IndexReorder(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[], bool flip) {
    if (objc != 3)
        return SetMsg(interp, Err::Usage, flip ? "tensor flipindices command must be followed by exactly one argument"
                                   : "tensor permuteindices command must be followed by exactly one argument");
    int n, list[TENSOR_MAX_ORDER];
    if (OrvexGetDims(interp, objv[2], &n, list) != TCL_OK) return TCL_ERROR;
    return Done(interp, flip ? OrvexFlipIndices(interp, t, list, n) : OrvexPermuteIndices(interp, t, list, n));
}

int Reshape(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) return SetMsg(interp, Err::Usage, "tensor reshape command must be followed by exactly one argument");
    int n, dims[TENSOR_MAX_ORDER];
    if (OrvexGetDims(interp, objv[2], &n, dims) != TCL_OK) return TCL_ERROR;
    // 64-bit counts: no overflow can make two different sizes look equal.
    if (ElementCount64(t->order, t->dims) != ElementCount64(n, dims))
        return SetMsg(interp, Err::Shape, "reshape tensor command changes tensor size");
    t->order = n;
    for (int i = 0; i < n; i++) t->dims[i] = dims[i];
    return Done(interp, TCL_OK);
}

enum class SliceOp { Swap, Permute, Delete };

// swap, permute, delete: a dimension and a list of slice positions.
int SliceEdit(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[], SliceOp op) {
    if (objc != 4) {
        return SetMsg(interp, Err::Usage, op == SliceOp::Swap      ? "Usage: <tensor> swap <index> <swapList>"
                              : op == SliceOp::Permute ? "Usage: <tensor> permute <index> <permuteList>"
                                                       : "Usage: <tensor> delete <index> <deleteList>");
    }
    int dim;
    if (GetDimensionNo(interp, objv[2], &dim) != TCL_OK) return TCL_ERROR;
    if (dim >= t->order) return SetMsg(interp, Err::Index, "out-of-range dimension number");
    IndexArray list;
    if (GetIndexList(interp, objv[3], list) != TCL_OK) return TCL_ERROR;
    const int ext = t->dims[dim];
    if (op == SliceOp::Swap && list.n != 2) return SetMsg(interp, Err::Value, "swap list must contain exactly two elements");
    if (op == SliceOp::Permute && list.n != ext)
        return SetMsg(interp, Err::Shape, "length of permute list doesn't match tensor size");
    if (IntListItemsUnique(interp, list.n, list.p, ext - 1) != TCL_OK) return TCL_ERROR;
    switch (op) {
    case SliceOp::Swap: return Done(interp, OrvexSwap(interp, t, dim, list.p));
    case SliceOp::Permute: return Done(interp, OrvexPermute(interp, t, dim, list.p));
    default: return Done(interp, OrvexDelete(interp, t, dim, list.n, list.p));
    }
}

// The side of the position on which "insert" puts the new slices.
struct Side {
    const char *word;
    bool after;
};
const Side sides[] = {{"before", false}, {"after", true}};

int Insert(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    if (objc != 6) return SetMsg(interp, Err::Usage, "Usage: <tensor> insert <num> <index> {before|after} <pos>");
    int count;
    if (Tcl_GetIntFromObj(interp, objv[2], &count) != TCL_OK) return TCL_ERROR;
    if (count < 0) return SetMsg(interp, Err::Value, "Cannot insert a negative number of items!");
    if (count == 0) return Done(interp, TCL_OK);
    int dim;
    if (GetDimensionNo(interp, objv[3], &dim) != TCL_OK) return TCL_ERROR;
    if (dim >= t->order) return SetMsg(interp, Err::Index, "out-of-range dimension number");
    const Side *side = FindWord(sides, objv[4]);
    if (!side) return SetMsg(interp, Err::Usage, "Usage: <tensorName> insert <num> <dimNumber> {before|after} <pos>");
    const bool after = side->after;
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
    if (pos < 0 || pos > ext) return SetMsg(interp, Err::Index, "insertion position out of range");
    return Done(interp, OrvexInsert(interp, t, count, dim, static_cast<int>(pos)));
}

}  // namespace

int ObjFlipIndices(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    return IndexReorder(interp, t, objc, objv, true);
}
int ObjPermuteIndices(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    return IndexReorder(interp, t, objc, objv, false);
}
int ObjReshape(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    return Reshape(interp, t, objc, objv);
}
int ObjSwap(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    return SliceEdit(interp, t, objc, objv, SliceOp::Swap);
}
int ObjPermute(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    return SliceEdit(interp, t, objc, objv, SliceOp::Permute);
}
int ObjDelete(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    return SliceEdit(interp, t, objc, objv, SliceOp::Delete);
}
int ObjInsert(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]) {
    return Insert(interp, t, objc, objv);
}

}  // namespace orvex
