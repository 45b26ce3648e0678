// The operator form of the object command,
//     t ?section cs? op operandKeyword operand...
// and the word handling of "listindices", which shares the operands.
//
// Every operand except a plain number becomes a temporary operand tensor,
// which the operator then meets as a whole: section arithmetic for the
// assignments, comparisons for the comparison operators, index listings for
// "listindices".  The operand tensor's storage is released on every path,
// and so is the component list of a listing.
#include <cstring>

#include "cmd/commands.h"
#include "cmd/words.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "core/tcl_compat.h"
#include "core/tensor_watch.h"
#include "ops/contraction_engine.h"

namespace orvex {
namespace {

// Recognises an operator word: its class and its code.  The assignment
// operators are the words of kAssignOps, the comparison operators the six
// comparison words of CompOpTab.
bool ParseOperator(const char *w, OpClass *cls, int *code) {
    if (const AssignOp *a = FindWord(kAssignOps, w)) {
        *cls = OpClass::Assign;
        *code = a->code;
        return true;
    }
    if (const int c = ComparisonCode(w)) {
        *cls = OpClass::Compare;
        *code = c;
        return true;
    }
    return false;
}

// Word comparison that settles most mismatches on the first character.
inline bool SameWord(const char *w, const char *word) { return w[0] == word[0] && std::strcmp(w, word) == 0; }

bool Is(Tcl_Obj *o, const char *word) { return SameWord(Tcl_GetString(o), word); }

// Owns a Tcl_Alloc'd component list.
struct Components {
    int *p;
    ~Components() {
        if (p) Tcl_Free(reinterpret_cast<char *>(p));
    }
};

// Reading a file or a channel can run scripts (a reflected channel's
// handlers, a scripted filesystem), and those may delete the target or give
// it another shape or storage: the watch makes sure the operator never walks
// bounds taken from a tensor that has since changed.
int TargetChanged(Tcl_Interp *interp, Tcl_Obj *cmdWord) {
    return SetMsg(interp, Err::Changed, "Tensor \"", cmdWord, "\" was deleted or changed while its operand was read");
}

// The operation of the class between the target section and a section of
// the operand tensor.
int ApplyTensor(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, OpClass cls, int code,
                const int *components, int ncomponents, const Tensor *src, const int *slo, const int *shi) {
    switch (cls) {
    case OpClass::Assign: {
        int code_ = OrvexOpTensor(interp, t, lo, hi, code, src, slo, shi);
        if (code_ == TCL_OK) Tcl_ResetResult(interp);
        return code_;
    }
    case OpClass::Compare: return OrvexCmpTensor(interp, t, lo, hi, code, src, slo, shi);
    case OpClass::ListIndices:
        return OrvexListIndicesTensor(interp, t, lo, hi, components, ncomponents, code, src, slo, shi);
    }
    return TCL_ERROR;
}

int ApplyWhole(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, OpClass cls, int code,
               const int *components, int ncomponents, const Tensor *src) {
    int slo[TENSOR_MAX_ORDER], shi[TENSOR_MAX_ORDER];
    WholeBounds(src, slo, shi);
    return ApplyTensor(interp, t, lo, hi, cls, code, components, ncomponents, src, slo, shi);
}

int ApplyScalar(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, OpClass cls, int code,
                const int *components, int ncomponents, double value) {
    switch (cls) {
    case OpClass::Assign:
        Tcl_ResetResult(interp);
        return OrvexOpScalar(interp, t, lo, hi, code, value);
    case OpClass::Compare: return OrvexCmpScalar(interp, t, lo, hi, code, value);
    case OpClass::ListIndices:
        return OrvexListIndicesScalar(interp, t, lo, hi, components, ncomponents, code, value);
    }
    return TCL_ERROR;
}

// What a "boolean" clause compares with, after its comparison operator.
enum class MaskOperand { Scalar, Tensor };
struct MaskWord {
    const char *word;
    MaskOperand kind;
};
const MaskWord maskWords[] = {{"scalar", MaskOperand::Scalar}, {"tensor", MaskOperand::Tensor}};

// "boolean <A> ?section cs? <cmp> scalar <n>" or "... <cmp> tensor <B> ?section cs?"
// from position p (the word after "boolean"): fills the mask T.
int BooleanMask(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int p, Tcl_Obj *cmdWord, Tensor *T) {
    if (objc < p + 4)
        return SetMsg(interp, Err::Usage, "\"boolean\" clause syntax is \"boolean <tensor> ?<section>? <comparisonOp> <operand>\"");
    Tensor *a = FindTensor(interp, objv[p]);
    if (!a) return NoSuchTensor(interp, objv[p]);
    int alo[TENSOR_MAX_ORDER], ahi[TENSOR_MAX_ORDER];
    WholeBounds(a, alo, ahi);
    int pos = p + 1;
    if (Is(objv[pos], "section")) {
        if (pos + 1 >= objc) return SetMsg(interp, Err::Usage, "\"section\" must be followed by a tensor cross-section");
        if (OrvexGetSectionIndex(interp, objv[pos + 1], a, alo, ahi) != TCL_OK) return TCL_ERROR;
        pos += 2;
    }
    OpClass cls;
    int code;
    if (pos >= objc || !ParseOperator(Tcl_GetString(objv[pos]), &cls, &code) || cls != OpClass::Compare)
        return OrvexObjUsage(interp, cmdWord);
    pos++;
    const MaskWord *with = pos < objc ? FindWord(maskWords, objv[pos]) : nullptr;
    if (!with) return SetMsg(interp, Err::Usage, "comparison operator must be followed by \"scalar\" or \"tensor\"");
    if (with->kind == MaskOperand::Scalar) {
        if (objc != pos + 2) return SetMsg(interp, Err::Usage, "\"scalar\" must be followed by a single number");
        double v;
        if (Tcl_GetDoubleFromObj(interp, objv[pos + 1], &v) != TCL_OK) return TCL_ERROR;
        return OrvexBoolScalar(interp, a, alo, ahi, code, v, T);
    }
    if (pos + 1 >= objc) return SetMsg(interp, Err::Usage, "\"tensor\" must be followed by a tensor name");
    Tensor *b = FindTensor(interp, objv[pos + 1]);
    if (!b) return SetMsg(interp, Code(Err::NotFound, objv[pos + 1]), "\"", objv[pos + 1], "\" is not a tensor");
    int blo[TENSOR_MAX_ORDER], bhi[TENSOR_MAX_ORDER];
    WholeBounds(b, blo, bhi);
    pos += 2;
    if (pos < objc && Is(objv[pos], "section")) {
        if (pos + 1 >= objc) return SetMsg(interp, Err::Usage, "\"section\" must be followed by a tensor cross-section");
        if (OrvexGetSectionIndex(interp, objv[pos + 1], b, blo, bhi) != TCL_OK) return TCL_ERROR;
        pos += 2;
    }
    if (pos < objc) return SetMsg(interp, Err::Usage, "Extraneous arguments after tensor");
    return OrvexBoolTensor(interp, a, alo, ahi, b, blo, bhi, code, T);
}

// One operand as the operator meets it: the command's words, where the
// operand keyword's own words begin, the target section and the operator.
struct OperandCall {
    Tcl_Interp *interp;
    Tensor *t;
    const int *lo, *hi;
    int objc;
    Tcl_Obj *const *objv;
    int first;  // first word after the keyword
    int after;  // words after the keyword
    OpClass cls;
    int code;
    const int *components;
    int ncomponents;

    // The operator between the target section and a number, a section of
    // a tensor, or a whole tensor.
    int Scalar(double value) const {
        return ApplyScalar(interp, t, lo, hi, cls, code, components, ncomponents, value);
    }
    int Section(const Tensor *src, const int *slo, const int *shi) const {
        return ApplyTensor(interp, t, lo, hi, cls, code, components, ncomponents, src, slo, shi);
    }
    int Whole(const Tensor *src) const { return ApplyWhole(interp, t, lo, hi, cls, code, components, ncomponents, src); }
};

// ---- the operand forms: one handler per keyword ----

int ScalarOperand(const OperandCall &c) {
    double v;
    if (Tcl_GetDoubleFromObj(c.interp, c.objv[c.first], &v) != TCL_OK) return TCL_ERROR;
    if (c.after > 1) return SetMsg(c.interp, Err::Usage, "\"scalar\" keyword should be followed by only one argument");
    return c.Scalar(v);
}

int ArrayOperand(const OperandCall &c) {
    if (c.after > 1) return SetMsg(c.interp, Err::Usage, "only a single argument must follow the \"array\" keyword");
    ScratchTensor T;
    T->type = TENSOR_DOUBLE;
    if (OrvexGet(c.interp, c.objv[c.first], T.get()) != TCL_OK) return TCL_ERROR;
    return c.Whole(T.get());
}

int TensorOperand(const OperandCall &c) {
    Tcl_Interp *interp = c.interp;
    Tcl_Obj *const *objv = c.objv;
    const int first = c.first, after = c.after;
    Tensor *src = FindTensor(interp, objv[first]);
    if (!src) return NoSuchTensor(interp, objv[first]);
    int slo[TENSOR_MAX_ORDER], shi[TENSOR_MAX_ORDER];
    WholeBounds(src, slo, shi);
    if (after > 1) {
        if (!Is(objv[first + 1], "section"))
            return SetMsg(interp, Err::Usage, "Only a \"section\" directive may follow a tensor operand");
        if (after < 3) return SetMsg(interp, Err::Usage, "No section description follows \"section\" directive");
        if (OrvexGetSectionIndex(interp, objv[first + 2], src, slo, shi) != TCL_OK) return TCL_ERROR;
    }
    // Another tensor's storage cannot overlap the target, so its section
    // is used in place; the result is the same as through a copy.  A
    // tensor used on itself goes through a copy so that every element
    // read is an old value.
    if (src != c.t) return c.Section(src, slo, shi);
    ScratchTensor T;
    if (CopyToScratch(interp, src, slo, shi, T) != TCL_OK) return TCL_ERROR;
    return c.Whole(T.get());
}

int FileOperand(const OperandCall &c) {
    if (Tcl_IsSafe(c.interp)) return NotInSafeInterp(c.interp, "file");
    if (c.after > 1) return SetMsg(c.interp, Err::Usage, "Only one file name allowed");
    TensorWatch watch(c.t);
    Tcl_Channel chan = Tcl_FSOpenFileChannel(c.interp, c.objv[c.first], "r", 0777);
    if (!chan) return SetMsg(c.interp, IoCode(), "Could not read file \"", c.objv[c.first], "\"");
    ScratchTensor T;
    int rc = OrvexRead(c.interp, T.get(), chan);
    Tcl_Close(nullptr, chan);
    if (rc != TCL_OK) return TCL_ERROR;
    if (!watch.Unchanged()) return TargetChanged(c.interp, c.objv[0]);
    return c.Whole(T.get());
}

int ChannelOperand(const OperandCall &c) {
    if (c.after > 1) return SetMsg(c.interp, Err::Usage, "Only one file name allowed");
    Tcl_Obj *name = c.objv[c.first];
    int mode = 0;
    Tcl_Channel chan = Tcl_GetChannel(c.interp, Tcl_GetString(name), &mode);
    if (!chan) return SetMsg(c.interp, Code(Err::NotFound, name), "Channel \"", name, "\" is not open");
    if (!(mode & TCL_READABLE)) return SetMsg(c.interp, Err::Io, "Channel \"", name, "\" is not readable");
    TensorWatch watch(c.t);
    ScratchTensor T;
    if (OrvexRead(c.interp, T.get(), chan) != TCL_OK) return TCL_ERROR;
    if (!watch.Unchanged()) return TargetChanged(c.interp, c.objv[0]);
    return c.Whole(T.get());
}

int ContractionOperand(const OperandCall &c) {
    Tcl_Interp *interp = c.interp;
    if (c.after != 2)
        return SetMsg(interp, Err::Usage, "\"contraction\" keyword must be followed by a tensor name and a list of indices");
    Tensor *src = FindTensor(interp, c.objv[c.first]);
    if (!src) return NoSuchTensor(interp, c.objv[c.first]);
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, c.objv[c.first + 1], &n, &items) != TCL_OK) return TCL_ERROR;
    if (n == 0) return SetMsg(interp, Err::Value, "Empty index list");
    if (n > src->order) return SetMsg(interp, Err::Shape, "Length of index list is greater than tensor order");
    int idx[TENSOR_MAX_ORDER];
    for (Tcl_Size i = 0; i < n; i++)
        if (Tcl_GetIntFromObj(interp, items[i], &idx[i]) != TCL_OK) return TCL_ERROR;
    ScratchTensor T;
    if (OrvexContract(interp, src, static_cast<int>(n), idx, T.get()) != TCL_OK) return TCL_ERROR;
    return c.Whole(T.get());
}

// The two tensors named by the first two words after the keyword.
int TwoFactors(const OperandCall &c, Tensor *f[2]) {
    for (int i = 0; i < 2; i++) {
        f[i] = FindTensor(c.interp, c.objv[c.first + i]);
        if (!f[i]) return NoSuchTensor(c.interp, c.objv[c.first + i]);
    }
    return TCL_OK;
}

int MultensorOperand(const OperandCall &c) {
    Tcl_Interp *interp = c.interp;
    if (c.after != 3)
        return SetMsg(interp, Err::Usage, "multensor operation must be followed by two tensor operands and a pair of indices");
    Tensor *f[2];
    if (TwoFactors(c, f) != TCL_OK) return TCL_ERROR;
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, c.objv[c.first + 2], &n, &items) != TCL_OK) return TCL_ERROR;
    if (n != 2) return SetMsg(interp, Err::Usage, "tensors must be followed by a pair of indices");
    int idx[2];
    for (int i = 0; i < 2; i++)
        if (Tcl_GetIntFromObj(interp, items[i], &idx[i]) != TCL_OK) return TCL_ERROR;
    // "=" into a whole target of the product's type and shape that shares
    // no storage with a factor: the sums are stored in place, with the bits
    // they have through a scratch result.
    if (c.cls == OpClass::Assign && c.code == kOpCopy && !c.components && IsWholeTensor(c.t, c.lo, c.hi) &&
        CanMultiplyInto(f, idx, c.t)) {
        if (MultiplyInto(interp, f, idx, c.t) != TCL_OK) return TCL_ERROR;
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    ScratchTensor T;
    if (OrvexMultiply(interp, f, idx, T.get()) != TCL_OK) return TCL_ERROR;
    return c.Whole(T.get());
}

int OuterOperand(const OperandCall &c) {
    if (c.after != 2) return SetMsg(c.interp, Err::Usage, "outer product operation must be followed by two tensor operands");
    Tensor *f[2];
    if (TwoFactors(c, f) != TCL_OK) return TCL_ERROR;
    ScratchTensor T;
    if (OrvexOuterProduct(c.interp, f, T.get()) != TCL_OK) return TCL_ERROR;
    return c.Whole(T.get());
}

int BooleanOperand(const OperandCall &c) {
    ScratchTensor T;
    if (BooleanMask(c.interp, c.objc, c.objv, c.first, c.objv[0], T.get()) != TCL_OK) return TCL_ERROR;
    return c.Whole(T.get());
}

// The operand keywords, in the order they are tried.
struct OperandForm {
    const char *word;
    int (*run)(const OperandCall &c);
};
const OperandForm operandForms[] = {
    {"scalar", ScalarOperand},
    {"array", ArrayOperand},
    {"tensor", TensorOperand},
    {"file", FileOperand},
    {"channel", ChannelOperand},
    {"contraction", ContractionOperand},
    {"multensor", MultensorOperand},
    {"outer", OuterOperand},
    {"boolean", BooleanOperand},
};

}  // namespace

int ObjOperatorForm(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                    int k) {
    OpClass cls;
    int code;
    if (!ParseOperator(Tcl_GetString(objv[k]), &cls, &code)) return OrvexObjUsage(interp, objv[0]);
    return ObjOperand(interp, t, lo, hi, objc, objv, k, cls, code, nullptr, 0);
}

int ObjOperand(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k,
               OpClass cls, int code, int *components, int ncomponents) {
    Components owned{components};
    if (objc <= k + 2) return OrvexObjUsage(interp, objv[0]);
    // Before any operand is read.
    if (cls == OpClass::Assign && RefuseReadOnly(interp, t) != TCL_OK) return TCL_ERROR;
    Tcl_Obj *kw = objv[k + 1];
    const OperandForm *form = FindWord(operandForms, kw);
    if (!form) return SetMsg(interp, Err::Value, "Unknown tensor operand type \"", kw, "\"");
    const int first = k + 2;
    const OperandCall call{interp, t, lo, hi, objc, objv, first, objc - first, cls, code, components, ncomponents};
    return form->run(call);
}

int ObjListIndices(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                   int k) {
    if (objc <= k + 1)
        return SetMsg(interp, Err::Usage, "Usage: tensor ?sectionSpec? listindices ",
                      "?componentList? where comparisonOp operand");
    Components comps{nullptr};
    int n;
    int where;
    if (Is(objv[k + 1], "where")) {
        n = t->order;
        comps.p = reinterpret_cast<int *>(Tcl_AttemptAlloc(static_cast<unsigned>((n + 1) * sizeof(int))));
        if (!comps.p) return SetMsg(interp, Err::Memory, "out of memory");
        for (int i = 0; i < n; i++) comps.p[i] = i;
        where = k + 1;
    } else {
        Tcl_Size len;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, objv[k + 1], &len, &items) != TCL_OK) return TCL_ERROR;
        n = static_cast<int>(len);
        comps.p = reinterpret_cast<int *>(Tcl_AttemptAlloc(static_cast<unsigned>((len + 1) * sizeof(int))));
        if (!comps.p) return SetMsg(interp, Err::Memory, "out of memory");
        for (Tcl_Size i = 0; i < len; i++)
            if (Tcl_GetIntFromObj(interp, items[i], &comps.p[i]) != TCL_OK) return TCL_ERROR;
        where = k + 2;
        if (where >= objc || !Is(objv[where], "where")) return SetMsg(interp, Err::Usage, "missing \"where\" keyword");
    }
    if (where + 1 >= objc) return SetMsg(interp, Err::Usage, "\"where\" should be followed by a comparison op");
    Tcl_Obj *opw = objv[where + 1];
    const int code = ComparisonCode(Tcl_GetString(opw));
    if (!code) return SetMsg(interp, Err::Value, "unknown comparison operator \"", opw, "\"");
    int *list = comps.p;
    comps.p = nullptr;  // ObjOperand releases it from here on
    return ObjOperand(interp, t, lo, hi, objc, objv, where + 1, OpClass::ListIndices, code, list, n);
}

}  // namespace orvex
