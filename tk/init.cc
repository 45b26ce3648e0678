// OrvexTk: the bridge between Orvex tensors and Tk photo images.
//
//     package require OrvexTk 4.0
//
// requires Orvex and Tk, and adds orvex::tk::put and orvex::tk::get.
#include <dlfcn.h>

#include "bridge.h"

using namespace orvextk;

namespace {

// The tensors of an interpreter are the commands of the Orvex library it
// loaded; this package must call that same library, not a second copy
// found elsewhere.  (The pkgIndex entry loads Orvex first, and the copy
// already loaded is then the one this library binds to.)
int SameOrvex(Tcl_Interp *interp) {
    Tcl_CmdInfo info;
    Dl_info mine, theirs;
    if (!Tcl_GetCommandInfo(interp, "::orvex::create", &info) || !info.isNativeObjectProc) return TCL_OK;
    if (!dladdr(reinterpret_cast<void *>(&Orvex_Lookup), &mine) ||
        !dladdr(reinterpret_cast<void *>(info.objProc), &theirs) || mine.dli_fbase == theirs.dli_fbase)
        return TCL_OK;
    return SetMsg(interp, Err::Usage, "OrvexTk is linked with the Orvex library ", mine.dli_fname,
                  ", but this interpreter loaded ", theirs.dli_fname,
                  ": load OrvexTk with package require, from the directory of that library");
}

int Init(Tcl_Interp *interp) {
    if (!Tcl_InitStubs(interp, TCL_VERSION, 0)) return TCL_ERROR;
    if (!Tk_InitStubs(interp, TK_VERSION, 0)) return TCL_ERROR;
    if (!Tcl_PkgRequire(interp, "Orvex", "4.0", 0)) return TCL_ERROR;
    if (SameOrvex(interp) != TCL_OK) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "::orvex::tk::put", PutCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::orvex::tk::get", GetCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "OrvexTk", "4.0");
}

}  // namespace

// Tcl 8.6 looks for Orvextk_Init (the prefix with only its first letter
// upper case); Tcl 9 for OrvexTk_Init.
extern "C" int Orvextk_Init(Tcl_Interp *interp) { return Init(interp); }
extern "C" int OrvexTk_Init(Tcl_Interp *interp) { return Init(interp); }
