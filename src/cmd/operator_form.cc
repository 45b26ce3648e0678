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
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "core/tcl_compat.h"
#include "core/tensor_watch.h"

namespace orvex {
namespace {

// Recognises an operator word: its class and its code.
bool ParseOperator(const char *w, OpClass *cls, int *code) {
    const size_t len = std::strlen(w);
    if (len == 1) {
        switch (w[0]) {
        case '=': *cls = OpClass::Assign; *code = 'c'; return true;
        case '<': *cls = OpClass::Compare; *code = '<'; return true;
        case '>': *cls = OpClass::Compare; *code = '>'; return true;
        default: return false;
        }
    }
    if (len != 2 || w[1] != '=') return false;
    switch (w[0]) {
    case '+': case '-': case '*': case '/': *cls = OpClass::Assign; *code = w[0]; return true;
    case '!': *cls = OpClass::Compare; *code = '!'; return true;
    case '=': *cls = OpClass::Compare; *code = '='; return true;
    case '<': *cls = OpClass::Compare; *code = 'l'; return true;
    case '>': *cls = OpClass::Compare; *code = 'g'; return true;
    default: return false;
    }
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
    return SetMsg(interp, "Tensor \"", cmdWord, "\" was deleted or changed while its operand was read");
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

int NoSuchTensor(Tcl_Interp *interp, Tcl_Obj *name) { return SetMsg(interp, "No such tensor \"", name, "\""); }

// "boolean <A> ?section cs? <cmp> scalar <n>" or "... <cmp> tensor <B> ?section cs?"
// from position p (the word after "boolean"): fills the mask T.
int BooleanOperand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int p, Tcl_Obj *cmdWord, Tensor *T) {
    if (objc < p + 4)
        return SetMsg(interp, "\"boolean\" clause syntax is \"boolean <tensor> ?<section>? <comparisonOp> <operand>\"");
    Tensor *a = FindTensor(interp, objv[p]);
    if (!a) return NoSuchTensor(interp, objv[p]);
    int alo[TENSOR_MAX_ORDER], ahi[TENSOR_MAX_ORDER];
    WholeBounds(a, alo, ahi);
    int pos = p + 1;
    if (Is(objv[pos], "section")) {
        if (pos + 1 >= objc) return SetMsg(interp, "\"section\" must be followed by a tensor cross-section");
        if (OrvexGetSectionIndex(interp, objv[pos + 1], a, alo, ahi) != TCL_OK) return TCL_ERROR;
        pos += 2;
    }
    OpClass cls;
    int code;
    if (pos >= objc || !ParseOperator(Tcl_GetString(objv[pos]), &cls, &code) || cls != OpClass::Compare)
        return OrvexObjUsage(interp, cmdWord);
    pos++;
    if (pos >= objc) return SetMsg(interp, "comparison operator must be followed by \"scalar\" or \"tensor\"");
    if (Is(objv[pos], "scalar")) {
        if (objc != pos + 2) return SetMsg(interp, "\"scalar\" must be followed by a single number");
        double v;
        if (Tcl_GetDoubleFromObj(interp, objv[pos + 1], &v) != TCL_OK) return TCL_ERROR;
        return OrvexBoolScalar(interp, a, alo, ahi, code, v, T);
    }
    if (Is(objv[pos], "tensor")) {
        if (pos + 1 >= objc) return SetMsg(interp, "\"tensor\" must be followed by a tensor name");
        Tensor *b = FindTensor(interp, objv[pos + 1]);
        if (!b) return SetMsg(interp, "\"", objv[pos + 1], "\" is not a tensor");
        int blo[TENSOR_MAX_ORDER], bhi[TENSOR_MAX_ORDER];
        WholeBounds(b, blo, bhi);
        pos += 2;
        if (pos < objc && Is(objv[pos], "section")) {
            if (pos + 1 >= objc) return SetMsg(interp, "\"section\" must be followed by a tensor cross-section");
            if (OrvexGetSectionIndex(interp, objv[pos + 1], b, blo, bhi) != TCL_OK) return TCL_ERROR;
            pos += 2;
        }
        if (pos < objc) return SetMsg(interp, "Extraneous arguments after tensor");
        return OrvexBoolTensor(interp, a, alo, ahi, b, blo, bhi, code, T);
    }
    return SetMsg(interp, "comparison operator must be followed by \"scalar\" or \"tensor\"");
}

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
    Tcl_Obj *kw = objv[k + 1];
    const char *word = Tcl_GetString(kw);
    ScratchTensor T;
    TensorWatch watch;
    const int first = k + 2;      // first word after the keyword
    const int after = objc - first;  // words after the keyword

    if (SameWord(word, "scalar")) {
        double v;
        if (Tcl_GetDoubleFromObj(interp, objv[first], &v) != TCL_OK) return TCL_ERROR;
        if (after > 1) return SetMsg(interp, "\"scalar\" keyword should be followed by only one argument");
        return ApplyScalar(interp, t, lo, hi, cls, code, components, ncomponents, v);
    }
    if (SameWord(word, "array")) {
        if (after > 1) return SetMsg(interp, "only a single argument must follow the \"array\" keyword");
        T->type = TENSOR_DOUBLE;
        if (OrvexGet(interp, objv[first], T.get()) != TCL_OK) return TCL_ERROR;
    } else if (SameWord(word, "tensor")) {
        Tensor *src = FindTensor(interp, objv[first]);
        if (!src) return NoSuchTensor(interp, objv[first]);
        int slo[TENSOR_MAX_ORDER], shi[TENSOR_MAX_ORDER];
        WholeBounds(src, slo, shi);
        if (after > 1) {
            if (!Is(objv[first + 1], "section"))
                return SetMsg(interp, "Only a \"section\" directive may follow a tensor operand");
            if (after < 3) return SetMsg(interp, "No section description follows \"section\" directive");
            if (OrvexGetSectionIndex(interp, objv[first + 2], src, slo, shi) != TCL_OK) return TCL_ERROR;
        }
        // Another tensor's storage cannot overlap the target, so its section
        // is used in place; the result is the same as through a copy.  A
        // tensor used on itself goes through a copy so that every element
        // read is an old value.
        if (src != t) return ApplyTensor(interp, t, lo, hi, cls, code, components, ncomponents, src, slo, shi);
        if (CopyToScratch(interp, src, slo, shi, T) != TCL_OK) return TCL_ERROR;
    } else if (SameWord(word, "file")) {
        if (after > 1) return SetMsg(interp, "Only one file name allowed");
        watch.Start(t);
        Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, objv[first], "r", 0777);
        if (!chan) return SetMsg(interp, "Could not read file \"", objv[first], "\"");
        int rc = OrvexRead(interp, T.get(), chan);
        Tcl_Close(nullptr, chan);
        if (rc != TCL_OK) return TCL_ERROR;
        if (!watch.Unchanged()) return TargetChanged(interp, objv[0]);
    } else if (SameWord(word, "channel")) {
        if (after > 1) return SetMsg(interp, "Only one file name allowed");
        int mode = 0;
        Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(objv[first]), &mode);
        if (!chan) return SetMsg(interp, "Channel \"", objv[first], "\" is not open");
        if (!(mode & TCL_READABLE)) return SetMsg(interp, "Channel \"", objv[first], "\" is not readable");
        watch.Start(t);
        if (OrvexRead(interp, T.get(), chan) != TCL_OK) return TCL_ERROR;
        if (!watch.Unchanged()) return TargetChanged(interp, objv[0]);
    } else if (SameWord(word, "contraction")) {
        if (after != 2)
            return SetMsg(interp, "\"contraction\" keyword must be followed by a tensor name and a list of indices");
        Tensor *src = FindTensor(interp, objv[first]);
        if (!src) return NoSuchTensor(interp, objv[first]);
        Tcl_Size n;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, objv[first + 1], &n, &items) != TCL_OK) return TCL_ERROR;
        if (n == 0) return SetMsg(interp, "Empty index list");
        if (n > src->order) return SetMsg(interp, "Length of index list is greater than tensor order");
        int idx[TENSOR_MAX_ORDER];
        for (Tcl_Size i = 0; i < n; i++)
            if (Tcl_GetIntFromObj(interp, items[i], &idx[i]) != TCL_OK) return TCL_ERROR;
        if (OrvexContract(interp, src, static_cast<int>(n), idx, T.get()) != TCL_OK) return TCL_ERROR;
    } else if (SameWord(word, "multensor")) {
        if (after != 3)
            return SetMsg(interp, "multensor operation must be followed by two tensor operands and a pair of indices");
        Tensor *f[2];
        for (int i = 0; i < 2; i++) {
            f[i] = FindTensor(interp, objv[first + i]);
            if (!f[i]) return NoSuchTensor(interp, objv[first + i]);
        }
        Tcl_Size n;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, objv[first + 2], &n, &items) != TCL_OK) return TCL_ERROR;
        if (n != 2) return SetMsg(interp, "tensors must be followed by a pair of indices");
        int idx[2];
        for (int i = 0; i < 2; i++)
            if (Tcl_GetIntFromObj(interp, items[i], &idx[i]) != TCL_OK) return TCL_ERROR;
        if (OrvexMultiply(interp, f, idx, T.get()) != TCL_OK) return TCL_ERROR;
    } else if (SameWord(word, "outer")) {
        if (after != 2) return SetMsg(interp, "outer product operation must be followed by two tensor operands");
        Tensor *f[2];
        for (int i = 0; i < 2; i++) {
            f[i] = FindTensor(interp, objv[first + i]);
            if (!f[i]) return NoSuchTensor(interp, objv[first + i]);
        }
        if (OrvexOuterProduct(interp, f, T.get()) != TCL_OK) return TCL_ERROR;
    } else if (SameWord(word, "boolean")) {
        if (BooleanOperand(interp, objc, objv, first, objv[0], T.get()) != TCL_OK) return TCL_ERROR;
    } else {
        return SetMsg(interp, "Unknown tensor operand type \"", kw, "\"");
    }
    return ApplyWhole(interp, t, lo, hi, cls, code, components, ncomponents, T.get());
}

int ObjListIndices(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                   int k) {
    if (objc <= k + 1)
        return SetMsg(interp, "Usage: tensor ?sectionSpec? listindices ",
                      "?componentList? where comparisonOp operand");
    Components comps{nullptr};
    int n;
    int where;
    if (Is(objv[k + 1], "where")) {
        n = t->order;
        comps.p = reinterpret_cast<int *>(Tcl_AttemptAlloc(static_cast<unsigned>((n + 1) * sizeof(int))));
        if (!comps.p) return SetMsg(interp, "out of memory");
        for (int i = 0; i < n; i++) comps.p[i] = i;
        where = k + 1;
    } else {
        Tcl_Size len;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, objv[k + 1], &len, &items) != TCL_OK) return TCL_ERROR;
        n = static_cast<int>(len);
        comps.p = reinterpret_cast<int *>(Tcl_AttemptAlloc(static_cast<unsigned>((len + 1) * sizeof(int))));
        if (!comps.p) return SetMsg(interp, "out of memory");
        for (Tcl_Size i = 0; i < len; i++)
            if (Tcl_GetIntFromObj(interp, items[i], &comps.p[i]) != TCL_OK) return TCL_ERROR;
        where = k + 2;
        if (where >= objc || !Is(objv[where], "where")) return SetMsg(interp, "missing \"where\" keyword");
    }
    if (where + 1 >= objc) return SetMsg(interp, "\"where\" should be followed by a comparison op");
    Tcl_Obj *opw = objv[where + 1];
    static const char *const words[] = {"<", ">", "<=", ">=", "==", "!="};
    static const int codes[] = {'<', '>', 'l', 'g', '=', '!'};
    int code = 0;
    for (int i = 0; i < 6; i++)
        if (Is(opw, words[i])) code = codes[i];
    if (!code) return SetMsg(interp, "unknown comparison operator \"", opw, "\"");
    int *list = comps.p;
    comps.p = nullptr;  // ObjOperand releases it from here on
    return ObjOperand(interp, t, lo, hi, objc, objv, where + 1, OpClass::ListIndices, code, list, n);
}

}  // namespace orvex
