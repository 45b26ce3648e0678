// Fuzz target: orvex::expr statements over a few fixed tensors of several
// shapes and types.  The input is the statement text; each byte 0x01 starts
// a new argument word.  Tensors are refilled before every input so that a
// finding replays alone, and their shapes must survive every statement.
#include <cstring>

#include <tcl.h>

#include "fuzz_common.h"

using namespace orvex_fuzz;

namespace {

struct Named {
    const char *name;
    const char *script;
};

// A 3x4 "double", a 4x2 "float", a 3-element "int", an order-0 "byte", a
// 2x2x2 "short", a 5-element "unsigned" and a 0x3 "double".
const Named kTensors[] = {
    {"A", "orvex::create A -type double -size {3 4}"},
    {"B", "orvex::create B -type float -size {4 2}"},
    {"C", "orvex::create C -type int -size {3}"},
    {"D", "orvex::create D -type byte -size {}"},
    {"E", "orvex::create E -type short -size {2 2 2}"},
    {"F", "orvex::create F -type unsigned -size {5}"},
    {"G", "orvex::create G -type double -size {0 3}"},
};
constexpr int kCount = sizeof kTensors / sizeof kTensors[0];

struct Shape {
    int order;
    int dims[TENSOR_MAX_ORDER];
};
Shape gShapes[kCount];

void Setup(Tcl_Interp *interp) {
    static bool made = false;
    if (made) return;
    for (int k = 0; k < kCount; k++) {
        if (Tcl_Eval(interp, kTensors[k].script) != TCL_OK) Fail("create", interp);
        Tensor *t = Orvex_Lookup(interp, kTensors[k].name);
        gShapes[k].order = t->order;
        std::memcpy(gShapes[k].dims, t->dims, sizeof t->dims);
    }
    made = true;
}

void Refill(Tcl_Interp *interp) {
    for (int k = 0; k < kCount; k++) {
        Tensor *t = Orvex_Lookup(interp, kTensors[k].name);
        if (!t) Fail("fixed tensor vanished", interp);
        if (t->order != gShapes[k].order ||
            std::memcmp(t->dims, gShapes[k].dims, sizeof t->dims) != 0)
            Fail("statement changed a tensor's shape", interp);
        CheckTensor(t, kTensors[k].name);
        int n = Orvex_NElements(t);
        for (int e = 0; e < n; e++) {
            Orvex_SetElemValue(static_cast<char *>(t->data) + e * Orvex_ElemSize(t->type), t->type,
                               (e * 5 + k) % 9 - 3);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Tcl_Interp *interp = Interp();
    Setup(interp);
    Refill(interp);
    long live0 = orvex::StorageLiveCount();
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj("orvex::expr", -1));
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == 0x01) {
            Tcl_ListObjAppendElement(nullptr, cmd, TextObj(data + start, i - start));
            start = i + 1;
        }
    }
    Tcl_Size objc;
    Tcl_Obj **objv;
    Tcl_ListObjGetElements(nullptr, cmd, &objc, &objv);
    Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    Tcl_ResetResult(interp);
    Refill(interp);
    if (orvex::StorageLiveCount() != live0) Fail("statement leaked storage", interp);
    if (Tcl_Eval(interp, "set ::ok 1") != TCL_OK) Fail("interpreter unusable", interp);
    return 0;
}
