// The object command of a tensor: reads its words and chooses what to do.
//
//   t                                 values of the whole tensor
//   t order|type|... args             first-word subcommands
//   t ?section cs?                    values of the cross-section
//   t ?section cs? write|writechannel|<analysis>|<op operand> ...
#include <cstring>

#include "cmd/commands.h"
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
    return TCL_ERROR;
}

}  // namespace orvex

using namespace orvex;

extern "C" int OrvexObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Tensor *t = static_cast<Tensor *>(cd);
    if (objc > 1) {
        int code = ObjFirstWordSubcommand(interp, t, objc, objv);
        if (code >= 0) return code;
    }
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    WholeBounds(t, lo, hi);
    int k = 1;
    const char *w1 = objc > 1 ? Tcl_GetString(objv[1]) : "";
    if (w1[0] == 's' && std::strcmp(w1, "section") == 0) {
        if (objc < 3) return SetMsg(interp, "\"section\" must be followed by a tensor cross-section");
        if (OrvexGetSectionIndex(interp, objv[2], t, lo, hi) != TCL_OK) return TCL_ERROR;
        k = 3;
    }
    if (objc <= k) return OrvexPutSection(interp, t, lo, hi);
    const char *word = Tcl_GetString(objv[k]);
    if (word[0] == 'w') {
        if (std::strcmp(word, "write") == 0) return ObjWrite(interp, t, lo, hi, objc, objv, k, false);
        if (std::strcmp(word, "writechannel") == 0) return ObjWrite(interp, t, lo, hi, objc, objv, k, true);
    }
    int code = ObjAnalysisSubcommand(interp, t, lo, hi, objc, objv, k);
    if (code >= 0) return code;
    return ObjOperatorForm(interp, t, lo, hi, objc, objv, k);
}
