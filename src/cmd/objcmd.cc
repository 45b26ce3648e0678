// The object command of a tensor: reads its words and chooses what to do.
//
//   t                                 values of the whole tensor
//   t order|type|... args             first-word subcommands
//   t ?section cs?                    values of the cross-section
//   t ?section cs? write|writechannel|<analysis>|<op operand> ...
//
// Each position has one table of its words, compared exactly and tried in
// table order; a word that is in no table at the subcommand position is the
// operator form, which gives the usage message for a word that is no
// operator either.  The queries live here, next to the table that names
// them; every other subcommand lives in the file of its group.
#include <cstring>

#include "cmd/commands.h"
#include "cmd/words.h"
#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"

namespace orvex {

int OrvexObjUsage(Tcl_Interp *interp, Tcl_Obj *cmdWord) {
    static const char *const lines[] = {
        " order\n", " type\n", " dimensions\n", " flipindices <index_list>\n",
        " permuteindices <index_list>\n", " <cross_section> write <file>\n",
        " <cross_section> op operand\n"};
    Tcl_Obj *msg = Tcl_NewStringObj("Usage:\n", -1);
    for (const char *line : lines) {
        Tcl_AppendToObj(msg, "\t", 1);
        Tcl_AppendObjToObj(msg, cmdWord);
        Tcl_AppendToObj(msg, line, -1);
    }
    Tcl_AppendToObj(msg,
                    "The cross-section is optional. Legal valuse for \"op\"\n"
                    "are =, +=, -=, *=, /=, <, <=, >, >=, ==, and !=.\n"
                    "Legal forms for the operand are\n"
                    "\ttensor <tensor> cross_section\n"
                    "\tarray <array>\n"
                    "\tscalar <value>\n"
                    "\tfile <file_name>\n"
                    "\tcontraction <tensor> <index-pair>\n"
                    "\tmultensor <tensor> <tensor> <index-pair>\n"
                    "\touter <tensor> <tensor>\n",
                    -1);
    Tcl_SetObjResult(interp, msg);
    return SetCode(interp, Err::Usage);
}

namespace {

// ---- queries: no words after the subcommand word ----

int NoArgs(Tcl_Interp *interp, int objc, const char *msg) {
    return objc == 2 ? TCL_OK : SetMsg(interp, Err::Usage, msg);
}

int Ok(Tcl_Interp *interp, Tcl_Obj *result) {
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

int Order(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const[]) {
    if (NoArgs(interp, objc, "tensor order command accepts no arguments") != TCL_OK) return TCL_ERROR;
    return Ok(interp, Tcl_NewIntObj(t->order));
}

int Type(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const[]) {
    if (NoArgs(interp, objc, "tensor type command accepts no arguments") != TCL_OK) return TCL_ERROR;
    return Ok(interp, Tcl_NewStringObj(tensor_type_trans[t->type], -1));
}

int IsEmpty(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const[]) {
    if (NoArgs(interp, objc, "tensor is_empty command accepts no arguments") != TCL_OK) return TCL_ERROR;
    return Ok(interp, Tcl_NewBooleanObj(t->data == nullptr));
}

int Dimensions(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const[]) {
    if (NoArgs(interp, objc, "tensor dimensions command accepts no arguments") != TCL_OK) return TCL_ERROR;
    Tcl_Obj *list = Tcl_NewObj();
    for (int i = 0; i < t->order; i++) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(t->dims[i]));
    return Ok(interp, list);
}

// ---- the words at the subcommand position ----

int Write(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k) {
    return ObjWrite(interp, t, lo, hi, objc, objv, k, false);
}
int WriteChannel(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                 int k) {
    return ObjWrite(interp, t, lo, hi, objc, objv, k, true);
}

// The subcommands recognised only as the first word, objv[1].
struct FirstWord {
    const char *word;
    int (*run)(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);
};
const FirstWord firstWords[] = {
    {"order", Order},
    {"type", Type},
    {"is_empty", IsEmpty},
    {"dimensions", Dimensions},
    {"flipindices", ObjFlipIndices},
    {"permuteindices", ObjPermuteIndices},
    {"reshape", ObjReshape},
    {"swap", ObjSwap},
    {"permute", ObjPermute},
    {"delete", ObjDelete},
    {"insert", ObjInsert},
};

// The subcommands at position k, after the optional cross-section, working
// on the target bounds lo..hi.
struct SectionWord {
    const char *word;
    int (*run)(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
               int k);
};
const SectionWord sectionWords[] = {
    {"write", Write},
    {"writechannel", WriteChannel},
    {"minmax", ObjMinMax},
    {"stats", ObjStats},
    {"saturate", ObjSaturate},
    {"substitute", ObjSubstitute},
    {"sequence", ObjSequence},
    {"put", ObjPut},
    {"apply", ObjApply},
    {"listindices", ObjListIndices},
};

}  // namespace

}  // namespace orvex

using namespace orvex;

extern "C" int OrvexObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Tensor *t = static_cast<Tensor *>(cd);
    if (objc > 1) {
        if (const FirstWord *w = FindWord(firstWords, objv[1])) return w->run(interp, t, objc, objv);
    }
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    WholeBounds(t, lo, hi);
    int k = 1;
    const char *w1 = objc > 1 ? Tcl_GetString(objv[1]) : "";
    if (w1[0] == 's' && std::strcmp(w1, "section") == 0) {
        if (objc < 3) return SetMsg(interp, Err::Usage, "\"section\" must be followed by a tensor cross-section");
        if (OrvexGetSectionIndex(interp, objv[2], t, lo, hi) != TCL_OK) return TCL_ERROR;
        k = 3;
    }
    if (objc <= k) return OrvexPutSection(interp, t, lo, hi);
    if (const SectionWord *w = FindWord(sectionWords, objv[k])) return w->run(interp, t, lo, hi, objc, objv, k);
    return ObjOperatorForm(interp, t, lo, hi, objc, objv, k);
}
