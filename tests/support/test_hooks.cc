// Test-only commands, built into the OrvexTest variant of the library and
// never into the installed one:
//   orvex::testing::failalloc n ?persistent?  the n-th following element
//       storage allocation fails (every one from then on when persistent is
//       true); n = 0 disarms.  Returns nothing.
//   orvex::testing::pending  allocations still to come before the armed
//       failure fires (0 once it has fired or when none is armed).
//   orvex::testing::live     element storage blocks currently allocated.
//   orvex::testing::stubs::table  the package's own stubs table's magic, version
//       and count.
//   orvex::testing::stubs::provide child magic version count  provides
//       "Orvex 4.0" in the child interpreter with a copy of the stubs table
//       whose first three fields are the given ones (the slots stay the
//       package's own), as a library of another build would.
#include "cmd/commands.h"
#include "core/message.h"
#include "core/storage.h"
#include "orvex.h"

namespace {

int FailAllocCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "n ?persistent?");
        return TCL_ERROR;
    }
    long n;
    if (Tcl_GetLongFromObj(interp, objv[1], &n) != TCL_OK) return TCL_ERROR;
    int persistent = 0;
    if (objc == 3 && Tcl_GetBooleanFromObj(interp, objv[2], &persistent) != TCL_OK) return TCL_ERROR;
    if (n < 0) return orvex::SetMsg(interp, orvex::Err::Value, "allocation count must be 0 or more");
    orvex::StorageFailAfter(n, persistent != 0);
    return TCL_OK;
}

int PendingCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(orvex::StorageFailRemaining()));
    return TCL_OK;
}

int LiveCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(orvex::StorageLiveCount()));
    return TCL_OK;
}

int StubsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    const OrvexStubs &s = orvex::kStubsTable;
    Tcl_Obj *fields[3] = {Tcl_NewIntObj(s.magic), Tcl_NewIntObj(s.version), Tcl_NewIntObj(s.count)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(3, fields));
    return TCL_OK;
}

int ProvideStubsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 5) {
        Tcl_WrongNumArgs(interp, 1, objv, "child magic version count");
        return TCL_ERROR;
    }
    Tcl_Interp *child = Tcl_GetChild(interp, Tcl_GetString(objv[1]));
    if (!child) return TCL_ERROR;
    int fields[3];
    for (int i = 0; i < 3; i++)
        if (Tcl_GetIntFromObj(interp, objv[2 + i], &fields[i]) != TCL_OK) return TCL_ERROR;
    // One table at a time: the child reads it only while it requires Orvex.
    static OrvexStubs table;
    table = orvex::kStubsTable;
    table.magic = fields[0];
    table.version = fields[1];
    table.count = fields[2];
    Tcl_PkgProvideEx(child, "Orvex", "4.0", &table);
    return TCL_OK;
}

}  // namespace

extern "C" int Orvextest_Init(Tcl_Interp *interp) {
    if (Orvex_Init(interp) != TCL_OK) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "orvex::testing::failalloc", FailAllocCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "orvex::testing::pending", PendingCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "orvex::testing::live", LiveCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "orvex::testing::stubs::table", StubsCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "orvex::testing::stubs::provide", ProvideStubsCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "OrvexTest", "4.0");
}

// "load ... OrvexTest" looks for Orvextest_Init in Tcl 8.6, which lowers
// every letter of the prefix but the first, and for OrvexTest_Init in Tcl 9.
extern "C" int OrvexTest_Init(Tcl_Interp *interp) { return Orvextest_Init(interp); }
