// OrvexTk: the bridge between Orvex tensors and Tk photo images.
//
//     package require OrvexTk 4.0
//
// requires Orvex and Tk, and adds orvex::tk::put and orvex::tk::get.
#include "bridge.h"

using namespace orvextk;

namespace {

// Orvex_InitStubs requires Orvex and takes the stubs table of whichever
// copy of the library the interpreter loaded: every Orvex call of this
// package goes to that copy.
int Init(Tcl_Interp *interp) {
    if (!Tcl_InitStubs(interp, TCL_VERSION, 0)) return TCL_ERROR;
    if (!Tk_InitStubs(interp, TK_VERSION, 0)) return TCL_ERROR;
    if (!Orvex_InitStubs(interp, "4.0", 0)) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "::orvex::tk::put", PutCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::orvex::tk::get", GetCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "OrvexTk", "4.0");
}

}  // namespace

// Tcl 8.6 looks for Orvextk_Init (the prefix with only its first letter
// upper case); Tcl 9 for OrvexTk_Init.
extern "C" int Orvextk_Init(Tcl_Interp *interp) { return Init(interp); }
extern "C" int OrvexTk_Init(Tcl_Interp *interp) { return Init(interp); }
