// Package entry point.
#include "cmd/commands.h"
#include "core/tcl_compat.h"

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
