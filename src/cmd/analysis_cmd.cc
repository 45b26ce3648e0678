// The analysis subcommands of the object command, at position k after the
// optional cross-section:
//
//   minmax ?-indices?
//   stats
//   saturate <low> <high>
//   substitute <table>
//   sequence
//   put into <arrayName> ?if <comparisonOp> <number>? ?-offset <offsetList>? ...
//   apply <functionName>
//   listindices ...
//
// Each checks all its words before the tensor is touched.
#include <cstring>

#include "cmd/commands.h"
#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"
#include "ops/compare.h"
#include "ops/stats.h"

namespace orvex {

namespace {

// Matches the whole word, case included, so an abbreviation such as "-ind" for "-indices" is not
// recognised.
bool Is(Tcl_Obj *word, const char *s) { return std::strcmp(Tcl_GetString(word), s) == 0; }

// A table of doubles that may be borrowed (the storage of a "double"
// tensor) or owned (allocated for this command and freed with it).
struct SubstTable {
    // Null for an empty table, so n must be consulted before this is read.
    double *values = nullptr;
    int n = 0;
    // Set only by a successful Allocate. A borrowed pointer must leave it false, or the destructor
    // would free another tensor's storage.
    bool owned = false;
    ~SubstTable() {
        if (owned) StorageFree(values);
    }
    // Allocates n entries; false when that fails.
    bool Allocate(int count) {
        // A count of zero succeeds with values still null, so that false means only that storage
        // ran out.
        n = count;
        if (count == 0) return true;
        // The count is widened before the multiplication: 600,000,000 entries need 4,800,000,000
        // bytes, more than 32 bits hold.
        values = static_cast<double *>(StorageAlloc(nullptr, static_cast<uint64_t>(count) * sizeof(double)));
        owned = values != nullptr;
        return owned;
    }
};

}  // namespace

int ObjMinMax(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
              int k) {
    int withIndices = 0;
    // objv[k] is the subcommand word itself, so its arguments start at k + 1. For "t minmax
    // -indices", k is 1 and objc is 3.
    if (objc > k + 1) {
        if (!Is(objv[k + 1], "-indices")) return SetMsg(interp, Err::Value, "Illegal option to minmax tensor command");
        withIndices = 1;
    }
    // Tested after the option, so a wrong first word is reported as an illegal option even when
    // more words follow it.
    if (objc > k + 2) return SetMsg(interp, Err::Usage, "extraneous arguments follow minmax tensor command");
    return OrvexMinMax(interp, t, lo, hi, withIndices);
}

int ObjStats(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const[], int k) {
    if (objc > k + 1) return SetMsg(interp, Err::Usage, "extraneous arguments follow stats tensor command");
    const SectionStats s = StatsOf(t, lo, hi);
    Tcl_Obj *r = Tcl_NewObj();
    const struct {
        const char *key;
        double value;
    } entries[] = {{"sum", s.sum}, {"mean", s.mean}, {"min", s.min}, {"max", s.max}, {"std", s.std}};
    // The result is a flat list of alternating keys and values, which a script can also read as a
    // dict. The count stands outside the table because it is a wide integer and the other entries
    // are doubles.
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewStringObj("count", -1));
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewWideIntObj(s.count));
    for (const auto &e : entries) {
        Tcl_ListObjAppendElement(nullptr, r, Tcl_NewStringObj(e.key, -1));
        Tcl_ListObjAppendElement(nullptr, r, Tcl_NewDoubleObj(e.value));
    }
    Tcl_SetObjResult(interp, r);
    return TCL_OK;
}

int ObjSaturate(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                int k) {
    if (objc != k + 3) return OrvexObjUsage(interp, objv[0]);
    // Comes before the numbers are parsed, so a read-only tensor is refused whatever the bounds
    // look like.
    if (RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    double low, high;
    if (Tcl_GetDoubleFromObj(interp, objv[k + 1], &low) != TCL_OK) return TCL_ERROR;
    if (Tcl_GetDoubleFromObj(interp, objv[k + 2], &high) != TCL_OK) return TCL_ERROR;
    OrvexSaturate(t, lo, hi, low, high);
    return TCL_OK;
}

int ObjSubstitute(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                  int k) {
    if (objc != k + 2) return OrvexObjUsage(interp, objv[0]);
    if (RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    SubstTable table;
    // The tensor lookup goes first: a word that names a tensor is taken as that tensor even if it
    // would also parse as a list. A failed lookup leaves no message, so falling through to the
    // list form is clean.
    if (const Tensor *src = FindTensor(interp, objv[k + 1])) {
        if (src->order != 1) return SetMsg(interp, Err::Shape, "tensor substitution table must be order-1 tensor");
        if (StoredAs<double>(src->type)) {
            // Doubles are used in place without a copy; owned stays false.
            table.values = static_cast<double *>(src->data);
            // Without storage the length is forced to 0, so a null pointer is never paired with a
            // positive length.
            table.n = src->data ? src->dims[0] : 0;
        } else {
            if (!table.Allocate(src->dims[0])) return SetMsg(interp, Err::Memory, "out of storage");
            // Other element types are converted one by one into the owned copy, with the lambda
            // instantiated for the source's stored type.
            dispatch(src->type, [&](auto tr) {
                using Tr = decltype(tr);
                const typename Tr::type *p = static_cast<const typename Tr::type *>(src->data);
                for (int i = 0; i < table.n; i++) table.values[i] = Tr::get(p[i]);
            });
        }
    } else {
        Tcl_Size n;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, objv[k + 1], &n, &items) != TCL_OK) return TCL_ERROR;
        if (!table.Allocate(static_cast<int>(n))) return SetMsg(interp, Err::Memory, "out of storage");
        // A bad element returns before the target is changed, and the table's destructor releases
        // the partly filled storage.
        for (int i = 0; i < table.n; i++)
            if (Tcl_GetDoubleFromObj(interp, items[i], &table.values[i]) != TCL_OK) return TCL_ERROR;
    }
    OrvexSubst(t, lo, hi, table.n, table.values);
    return TCL_OK;
}

int ObjSequence(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                int k) {
    if (objc != k + 1) return OrvexObjUsage(interp, objv[0]);
    if (RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    OrvexSequ(t, lo, hi);
    return TCL_OK;
}

int ObjPut(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k) {
    if (objc < k + 3) return OrvexObjUsage(interp, objv[0]);
    if (!Is(objv[k + 1], "into")) return SetMsg(interp, Err::Usage, "\"put\" must be followed by \"into\" and an array name");
    Tcl_Obj *arrayName = objv[k + 2];
    int comparison = 0;
    double value = 0.0;
    // With k = 1, "t put into a if > 3 -offset {1 1}" has "if" at 4; the clause takes three words,
    // so the options start at 7.
    int i = k + 3;
    // The condition is recognised only straight after the array name; an "if" after an -offset is
    // rejected as an unknown option.
    if (i < objc && Is(objv[i], "if")) {
        if (i + 1 >= objc) return SetMsg(interp, Err::Usage, "\"if\" must be followed by a comparison operator");
        if (Tcl_GetIndexFromObjStruct(interp, objv[i + 1], CompOpTab, sizeof(char *),
                                      "illegal comparison operator", TCL_EXACT, &comparison) != TCL_OK)
            return TCL_ERROR;
        if (i + 2 >= objc) return SetMsg(interp, Err::Usage, "comparison operator must be followed by a number");
        if (Tcl_GetDoubleFromObj(interp, objv[i + 2], &value) != TCL_OK) return TCL_ERROR;
        i += 3;
    }
    // Dimensions start with offset 0, which holds when no -offset is given.
    int offsets[TENSOR_MAX_ORDER] = {};
    for (; i < objc; i++) {
        if (!Is(objv[i], "-offset"))
            return SetMsg(interp, Err::Value, "unknown option \"", objv[i], "\" of tensor \"put into\" command");
        if (i + 1 >= objc) return SetMsg(interp, Err::Usage, "-offset must be followed by an index offset");
        Tcl_Size n;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, objv[++i], &n, &items) != TCL_OK) return TCL_ERROR;
        // This check must precede the loop below, which reads one list item per dimension.
        if (n != t->order) return SetMsg(interp, Err::Shape, "offset vector length doesn't match tensor order");
        int next[TENSOR_MAX_ORDER];
        for (int d = 0; d < t->order; d++)
            if (Tcl_GetIntFromObj(interp, items[d], &next[d]) != TCL_OK) return TCL_ERROR;
        // A repeated -offset replaces the earlier one and does not add to it: {1 1} then {0 2}
        // leaves {0 2}.
        for (int d = 0; d < t->order; d++) offsets[d] = next[d];
    }
    return OrvexPutIntoArray(interp, t, lo, hi, arrayName, comparison, value, offsets);
}

int ObjApply(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k) {
    if (objc < k + 2) return SetMsg(interp, Err::Usage, "\"apply\" must be followed by a function name");
    if (objc > k + 2) return SetMsg(interp, Err::Usage, "extraneous arguments follow apply tensor command");
    // The name is passed on as written; only the number of words is checked here.
    return OrvexApplyFunc(interp, t, lo, hi, Tcl_GetString(objv[k + 1]));
}

}  // namespace orvex
