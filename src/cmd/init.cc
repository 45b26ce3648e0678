// Package entry points.  A safe interpreter gets the same commands; each
// form that reaches the file system by name refuses there by itself
// (NotInSafeInterp), while channels the interpreter holds work as anywhere.
#include "cmd/commands.h"
#include "core/message.h"
#include "core/tcl_compat.h"

namespace orvex {

int NotInSafeInterp(Tcl_Interp *interp, const char *word) {
    return SetMsg(interp, Err::Safe, word, " is not allowed in a safe interpreter");
}

}  // namespace orvex

extern "C" int Orvex_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, ORVEX_TCL_VERSIONS, 0) == nullptr) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "orvex::create", CreateCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "orvex::exists", ExistsCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "orvex::expr", ExprCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "orvex::configure", ConfigureCmd, nullptr, nullptr);
    // The table is the package's client data: Orvex_InitStubs finds it.
    Tcl_PkgProvideEx(interp, "Orvex", "4.0", &orvex::kStubsTable);
    return TCL_OK;
}

extern "C" int Orvex_SafeInit(Tcl_Interp *interp) { return Orvex_Init(interp); }
